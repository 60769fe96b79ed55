/*
 * Runs the per-shot handbook sheet's state on the main thread. runRules and exportHandbook each
 * set the busy flag and a status note, store a fresh cancel token and give copies of the scan,
 * rows, findings and reviews to a job on the global thread pool. The job's outcome comes back
 * through a queued call on the application object. That call stores the findings or the export
 * folder and the note, clears busy and emits changed. A QPointer guards the call, so a pane
 * destroyed mid-task is not touched. The destructor and stop only cancel the token.
 */
#include "K5REAHandbookPane.h"

#include "k5/rea/K5REAExport.h"
#include "k5/rea/K5REARun.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

// The choices a reviewer is offered. setReview stores whatever text it gets and does not check it
// against this list.
const QStringList K5REAHandbookPane::methods{
    QStringLiteral("实拍"),     QStringLiteral("AI 生成"),  QStringLiteral("代码／模板"),
    QStringLiteral("3D／动画"), QStringLiteral("混合制作"), QStringLiteral("其他")};

namespace {

// `work` on the pool, then `done` with its outcome on the main thread.
template <class Work, class Done> void handbookInBackground(Work work, Done done) {
    // The callables and the outcome are moved, never shared. The outcome is posted to the
    // application object's thread with a queued connection, so `done` runs in the main event loop
    // and not on the pool thread.
    QThreadPool::globalInstance()->start(
        [work = std::move(work), done = std::move(done)]() mutable {
            auto outcome = work();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [done = std::move(done), outcome = std::move(outcome)]() mutable { done(outcome); },
                Qt::QueuedConnection);
        });
}

} // namespace

// The default run and export call straight into K5REABook. The testing setters replace them.
K5REAHandbookPane::K5REAHandbookPane(K5ReferenceScan scan, QList<K5REAShot> rows, QObject *parent)
    : QObject(parent), m_scan(std::move(scan)), m_rows(std::move(rows)),
      m_run([](const K5ReferenceScan &scan, const QList<K5REAShot> &rows, const QString &python,
               const K5ReferenceCancelPtr &cancel) {
          return K5REABook::runLocalRules(scan, rows, python, cancel);
      }),
      m_export([](const K5ReferenceScan &scan, const QList<K5REAShot> &rows,
                  const QList<K5REAFinding> &findings, const QHash<QUuid, QString> &reviews,
                  const QString &destination, const K5ReferenceCancelPtr &cancel) {
          return K5REABook::exportHandbook(scan, rows, findings, reviews, destination, cancel);
      }) {}

// The worker keeps going until it sees the token. Its result is then dropped because the QPointer
// in the callback is null.
K5REAHandbookPane::~K5REAHandbookPane() {
    if (m_task)
        m_task->cancel();
}

QString K5REAHandbookPane::summary() const {
    return QString::number(m_rows.size()) + QStringLiteral(" 个已审片段 · ") +
           QFileInfo(m_scan.source.path).fileName();
}

QString K5REAHandbookPane::proposedExportName() const {
    return QFileInfo(m_scan.source.path).completeBaseName() + QStringLiteral("-制作手册");
}

// Linear scan by id that returns the first match. A row missing from the last run's findings gives
// nullopt.
std::optional<K5REAFinding> K5REAHandbookPane::finding(const QUuid &row) const {
    for (const K5REAFinding &f : m_findings)
        if (f.id == row)
            return f;
    return std::nullopt;
}

QString K5REAHandbookPane::methodText(const QUuid &row) const {
    if (const std::optional<K5REAFinding> f = finding(row))
        if (const std::optional<QString> text = f->productionMethodText())
            return *text;
    // With no findings at all (never run, or a run that returned an empty list) every row shows
    // notRun. Once any finding exists, a row without a finding or without method text shows
    // tooFewFrames.
    return m_findings.isEmpty() ? notRun : tooFewFrames;
}

QString K5REAHandbookPane::review(const QUuid &row) const { return m_reviews.value(row); }

void K5REAHandbookPane::setReview(const QUuid &row, const QString &method) {
    if (m_busy)
        return;
    // Clearing on "待审" keeps m_reviews to real choices only, so the export never receives the
    // placeholder as a method.
    if (method.isEmpty() || method == unmarked)
        m_reviews.remove(row);
    else
        m_reviews.insert(row, method);
    emit changed();
}

// Only one row can be open. Closing a row that is not the open one leaves the open one as it is.
void K5REAHandbookPane::setExpanded(const QUuid &row, bool open) {
    if (open)
        m_expanded = row;
    else if (m_expanded == row)
        m_expanded.reset();
    emit changed();
}

QString K5REAHandbookPane::pythonPath() {
    const QString chosen = UserDefaults::value(K5REABook::pythonKey).toString();
    // An empty stored value falls back to the default interpreter.
    return chosen.isEmpty() ? K5REABook::defaultPython() : chosen;
}

void K5REAHandbookPane::choosePython(const QString &path) {
    if (path.isEmpty() || m_busy)
        return;
    UserDefaults::setValue(K5REABook::pythonKey, path);
    m_note = QStringLiteral("已选 ") + QFileInfo(path).fileName() +
             QStringLiteral("，点击运行后才读取视频。");
    emit changed();
}

void K5REAHandbookPane::runRules() {
    if (m_busy)
        return;
    m_busy = true;
    m_note = measuring;
    // The interpreter path is read once, before the job starts. A later choice affects only the
    // next run.
    const QString python = pythonPath();
    const auto cancel = std::make_shared<K5ReferenceCancel>();
    m_task = cancel;
    emit changed();
    QPointer<K5REAHandbookPane> self(this);
    // The job captures copies of the scan, rows and run callable, so the worker never reads the
    // pane's members.
    handbookInBackground([run = m_run, scan = m_scan, rows = m_rows, python,
                          cancel] { return run(scan, rows, python, cancel); },
                         [self](const K5ReferenceOutcome<QList<K5REAFinding>> &outcome) {
                             if (!self)
                                 return;
                             if (outcome.ok()) {
                                 // Findings are replaced as a whole. On failure or cancel the
                                 // previous findings stay, and only the note changes.
                                 self->m_findings = outcome.value();
                                 self->m_note = QStringLiteral("已完成 ") +
                                                QString::number(self->m_findings.size()) +
                                                QStringLiteral(" 段测量，请复核制作方式。");
                             } else {
                                 self->m_note =
                                     outcome.isCancelled() ? runStopped : outcome.message();
                             }
                             // Busy is cleared only here. After stop(), new runs, exports and
                             // review edits are still refused until the worker has actually
                             // returned.
                             self->m_busy = false;
                             emit self->changed();
                         });
}

void K5REAHandbookPane::exportHandbook(const QString &destination) {
    if (m_busy || destination.isEmpty())
        return;
    m_busy = true;
    m_note = exporting;
    const auto cancel = std::make_shared<K5ReferenceCancel>();
    m_task = cancel;
    emit changed();
    QPointer<K5REAHandbookPane> self(this);
    handbookInBackground(
        [exporter = m_export, scan = m_scan, rows = m_rows, findings = m_findings,
         reviews = m_reviews, destination,
         cancel] { return exporter(scan, rows, findings, reviews, destination, cancel); },
        [self, destination](const K5ReferenceOutcome<K5Done> &outcome) {
            if (!self)
                return;
            if (outcome.ok()) {
                // Set only on success. A failed or cancelled export leaves the previous export
                // folder in place.
                self->m_lastExport = destination;
                self->m_note = QStringLiteral("已导出制作手册和 ") +
                               QString::number(self->m_rows.size()) +
                               QStringLiteral(" 张原片关键帧。");
            } else {
                self->m_note = outcome.isCancelled() ? exportCancelled : outcome.message();
            }
            self->m_busy = false;
            emit self->changed();
        });
}

// Does not clear busy or the token; the completion callback does that.
void K5REAHandbookPane::stop() {
    if (m_task)
        m_task->cancel();
}
