// The member's failure report from the workbench ("/v1/workbench/diagnostics"): reading its
// summary and rows, the saved JSON form, and the load and export behind the diagnostics sheet.
// The sheet only shows a `K5DiagnosticsLoad`; everything it decides lives here.
#pragma once

#include "k5/K5Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <optional>

namespace K5DiagnosticsReport {

inline const QString path = QStringLiteral("/v1/workbench/diagnostics");
inline const QString changedOrMalformed =
    QStringLiteral("成员身份或诊断报告格式已改变，请重新读取。");
inline const QString suggestedName = QStringLiteral("TRIVO-成员诊断.json");
inline constexpr int maxRows = 10;

struct Summary {
    QString description;
    QStringList rows;
};

// The summary line and the first ten failure rows; the shape error when "scope" is not
// "member" or a required member is missing or of another type.
K5Result<Summary> read(const QJsonObject &reply);
// The whole reply as saved: pretty printed, keys sorted, slashes as they are.
QByteArray write(const QJsonObject &reply);
// "采集于 " and the collection time in the user's locale, or the text as received when it is
// not an ISO 8601 time with fractional seconds.
QString collectedMessage(const QString &generatedAt);
// Writes the report whole or not at all.
K5Result<K5Done> save(const QByteArray &report, const QString &file);

} // namespace K5DiagnosticsReport

// The state of one diagnostics sheet: a load runs when it is made and again on every
// `reload()`, replacing the one before; a replaced or abandoned load changes nothing. Main
// thread only.
class K5DiagnosticsLoad : public QObject {
    Q_OBJECT
  public:
    explicit K5DiagnosticsLoad(QObject *parent = nullptr);

    const std::optional<QByteArray> &report() const { return m_report; }
    const QString &description() const { return m_description; }
    const QStringList &rows() const { return m_rows; }
    const QString &message() const { return m_message; }
    bool busy() const { return m_busy; }
    int load() const { return m_load; }

    // "重新读取": a new load, the running one dropped.
    void reload();
    // Saves the report to the chosen file; nothing without a report.
    void exportTo(const QString &file);

  signals:
    void changed();

  private:
    void start();
    void answered(const QString &credential, const K5Result<QJsonObject> &reply);
    void fail(const QString &message);

    std::optional<QByteArray> m_report;
    QString m_description;
    QStringList m_rows;
    QString m_message;
    bool m_busy = true;
    int m_load = 0;
};
