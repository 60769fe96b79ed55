// The state and steps of the per-shot handbook sheet ("逐镜制作手册"), on the main thread: the
// rules run and the export started on the pool and stopped through one cancel token, the
// marks a person sets, the one open evidence group, the status line and the chosen Python.
// Only the Python choice outlives the sheet (the user default "lumoK5.rea.python").
#pragma once

#include "k5/rea/K5REABook.h"
#include "k5/reference/K5ReferenceCancel.h"
#include "k5/reference/K5ReferenceScan.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

class K5REAHandbookPane : public QObject {
    Q_OBJECT
  public:
    static inline const QString title = QStringLiteral("逐镜制作手册");
    static inline const QString explanation = QStringLiteral(
        "实测画面纹理和相邻帧变化；制作方式是待审核的规则推断。未运行规则也可导出关键帧和导演稿。");
    static inline const QString notRun = QStringLiteral("规则尚未运行");
    static inline const QString tooFewFrames = QStringLiteral("有效帧不足");
    static inline const QString unmarked = QStringLiteral("待审");
    static inline const QString measuring = QStringLiteral("正在本机按当前审定时码测量…");
    static inline const QString runStopped = QStringLiteral("已停止本地分析。");
    static inline const QString exporting = QStringLiteral("正在提取真实关键帧并写入制作手册…");
    static inline const QString exportCancelled = QStringLiteral("已取消导出。");
    static const QStringList methods;

    using Run = std::function<K5ReferenceOutcome<QList<K5REAFinding>>(
        const K5ReferenceScan &, const QList<K5REAShot> &, const QString &python,
        const K5ReferenceCancelPtr &)>;
    using Export = std::function<K5ReferenceOutcome<K5Done>(
        const K5ReferenceScan &, const QList<K5REAShot> &, const QList<K5REAFinding> &,
        const QHash<QUuid, QString> &, const QString &destination, const K5ReferenceCancelPtr &)>;

    K5REAHandbookPane(K5ReferenceScan scan, QList<K5REAShot> rows, QObject *parent = nullptr);
    ~K5REAHandbookPane() override;

    const K5ReferenceScan &scan() const { return m_scan; }
    const QList<K5REAShot> &rows() const { return m_rows; }
    const QList<K5REAFinding> &findings() const { return m_findings; }
    bool busy() const { return m_busy; }
    const QString &note() const { return m_note; }
    const std::optional<QString> &lastExport() const { return m_lastExport; }
    const std::optional<QUuid> &expanded() const { return m_expanded; }

    // "12 个已审片段 · 广告.mp4".
    QString summary() const;
    // The export's proposed folder name: "广告-制作手册".
    QString proposedExportName() const;
    // The first finding of the row, if any.
    std::optional<K5REAFinding> finding(const QUuid &row) const;
    QString methodText(const QUuid &row) const;
    // The marked method, or the empty text when unmarked.
    QString review(const QUuid &row) const;
    // The empty text (or "待审") removes the mark. Ignored while busy.
    void setReview(const QUuid &row, const QString &method);
    const QHash<QUuid, QString> &reviews() const { return m_reviews; }
    void setExpanded(const QUuid &row, bool open);

    // The configured interpreter, else lumo-k5's own runtime.
    static QString pythonPath();
    // Stores the chosen file's path; reads nothing.
    void choosePython(const QString &path);

    void runRules();
    void exportHandbook(const QString &destination);
    // Cancels the run or export in flight; nothing else.
    void stop();

    // Tests and benchmarks: what a run and an export call.
    void setRunForTesting(Run run) { m_run = std::move(run); }
    void setExportForTesting(Export exporter) { m_export = std::move(exporter); }

  signals:
    void changed();

  private:
    K5ReferenceScan m_scan;
    QList<K5REAShot> m_rows;
    QList<K5REAFinding> m_findings;
    QHash<QUuid, QString> m_reviews;
    std::optional<QUuid> m_expanded;
    K5ReferenceCancelPtr m_task;
    bool m_busy = false;
    QString m_note;
    std::optional<QString> m_lastExport;
    Run m_run;
    Export m_export;
};
