// The state and steps of the Renoise analysis sheet, on the main thread: the segment made once,
// the tool found, the identity check, the consented run, the stop and the project guard. The
// client's work runs on the pool; an answer is applied only while the pane still holds the
// ticket of the request that produced it (and, for a success, while the segment still belongs
// to the open project). The typed key lives here only: never stored, never logged, emptied on
// close and on a project change.
#pragma once

#include "k5/reference/K5ReferenceCancel.h"
#include "k5/renoise/K5RenoiseClient.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

class K5RenoisePane : public QObject {
    Q_OBJECT
  public:
    static inline const QString unsaved = QStringLiteral("请先保存工程，再分析该工程的参考片。");
    static inline const QString noTool = QStringLiteral(
        "未安装 Renoise 官方 CLI。安装后重新打开，可使用 CLI 登录或输入 Renoise API Key。");
    static inline const QString checking = QStringLiteral("正在核对 Renoise 身份…");
    static inline const QString connected = QStringLiteral("已连接 Renoise。分析会使用云端积分。");
    static inline const QString notAuthorized =
        QStringLiteral("尚未授权。可输入本次使用的 Key，或先在官方 CLI 登录。");
    static inline const QString running = QStringLiteral("正在提取所选片段并请求云分析…");
    static inline const QString returned =
        QStringLiteral("已返回分析。原片时码按所选片段起点换算。");
    static inline const QString stopped =
        QStringLiteral("已停止等待。已送达的云分析可能继续计费，请先核对 Renoise 记录。");
    static inline const QString switched =
        QStringLiteral("工程已切换。请回到原工程重新选择参考片段。");

    // The open project: its document file (empty for a project never saved) and its id.
    struct Project {
        QString file;
        std::optional<QUuid> id;
    };

    K5RenoisePane(QUrl source, double startSeconds, double endSeconds, QString directorNotes,
                  std::optional<K5ReferenceFile> reviewedSource, QObject *parent = nullptr);
    ~K5RenoisePane() override;

    const QUrl &source() const { return m_source; }
    double startSeconds() const { return m_start; }
    double endSeconds() const { return m_end; }
    const QString &directorNotes() const { return m_notes; }

    const std::optional<K5RenoiseSelection> &selection() const { return m_selection; }
    bool hasClient() const { return m_client.has_value(); }
    bool checked() const { return m_checked; }
    const QString &key() const { return m_key; }
    bool consent() const { return m_consent; }
    bool busy() const { return m_busy; }
    const QString &status() const { return m_status; }
    const std::optional<K5RenoiseReport> &output() const { return m_output; }

    void setKey(const QString &key);
    void setConsent(bool consent);

    // The project as it is when the sheet opens (no change event).
    void setProject(const Project &project) { m_project = project; }
    // A later change of the tab's document file or project id.
    void setProjectChanged(const Project &project);

    bool selectionMatchesProject() const;
    void prepare();
    void checkAuthorization();
    void analyzeSelection();
    void stopWaiting();
    // The "停止本地等待" button: stop, then say what a stop means for credits.
    void stopButton();
    void projectChanged();
    // The sheet closes: stop waiting and forget the key.
    void close();
    // Writes the report's document to `path` atomically; a failure becomes the status.
    bool saveReport(const QString &path);

    // Tests: where the tool is looked up (default: K5RenoiseClient::locate()).
    void setLocatorForTesting(std::function<std::optional<QString>()> locate) {
        m_locate = std::move(locate);
    }

  signals:
    void changed();

  private:
    std::optional<QString> trimmedKey() const;
    void setStatus(const QString &status);

    QUrl m_source;
    double m_start = 0;
    double m_end = 0;
    QString m_notes;
    std::optional<K5ReferenceFile> m_reviewed;
    Project m_project;

    std::optional<K5RenoiseSelection> m_selection;
    std::optional<K5RenoiseClient> m_client;
    bool m_checked = false;
    QString m_key;
    bool m_consent = false;
    bool m_busy = false;
    QString m_status;
    std::optional<K5RenoiseReport> m_output;
    K5ReferenceCancelPtr m_task;
    QUuid m_ticket = QUuid::createUuid();
    std::function<std::optional<QString>()> m_locate;
};
