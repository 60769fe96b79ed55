/*
 * Runs the sheet's steps in order: prepare makes the segment and the client once and then starts
 * the identity check, the check sets m_checked, and only a checked, consented and idle pane may
 * analyze. Each request takes a fresh ticket and cancel token and hands copies of the client and
 * its inputs to a pool task. Its queued answer is dropped when the pane is gone or the ticket has
 * since been replaced. stopWaiting runs on a new check, a stop, a project change and close; it
 * replaces the ticket and clears consent, so an answer still pending from before cannot be
 * applied.
 */
#include "K5RenoisePane.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QThreadPool>

namespace {

// Gives the canonical path when the file exists and the absolute path otherwise, the same rule the
// selection uses for its projectURL, so both resolve one file to the same text.
QString renoiseResolved(const QString &path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(info.absoluteFilePath()).absoluteFilePath() : canonical;
}

// `work` on the pool, then `done` with its outcome on the main thread.
template <class Work, class Done> void renoiseInBackground(Work work, Done done) {
    // The completion is queued on the application object, so it runs on the main thread's event
    // loop after the work has returned.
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

K5RenoisePane::K5RenoisePane(QUrl source, double startSeconds, double endSeconds,
                             QString directorNotes, std::optional<K5ReferenceFile> reviewedSource,
                             QObject *parent)
    : QObject(parent), m_source(std::move(source)), m_start(startSeconds), m_end(endSeconds),
      m_notes(std::move(directorNotes)), m_reviewed(std::move(reviewedSource)),
      m_locate([] { return K5RenoiseClient::locate(); }) {}

K5RenoisePane::~K5RenoisePane() {
    // A pending run is told to stop; its answer can still arrive, but it finds the QPointer null
    // and does nothing. The key's characters are overwritten before the string is released.
    if (m_task)
        m_task->cancel();
    m_key.fill(QChar(0));
}

void K5RenoisePane::setKey(const QString &key) {
    if (key == m_key)
        return;
    m_key = key;
    emit changed();
}

void K5RenoisePane::setConsent(bool consent) {
    if (consent == m_consent)
        return;
    m_consent = consent;
    emit changed();
}

// Emits even when the text is unchanged, unlike the two setters above.
void K5RenoisePane::setStatus(const QString &status) {
    m_status = status;
    emit changed();
}

// A key of only whitespace counts as no key.
std::optional<QString> K5RenoisePane::trimmedKey() const {
    const QString trimmed = m_key.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

bool K5RenoisePane::selectionMatchesProject() const {
    // Without a segment, or with a project never saved, nothing matches. Otherwise both the
    // resolved document file and the id must equal those the segment was made for.
    if (!m_selection || m_project.file.isEmpty())
        return false;
    return renoiseResolved(m_project.file) == m_selection->projectURL &&
           m_project.id == m_selection->projectID;
}

void K5RenoisePane::prepare() {
    // The segment is made at most once, and it is kept even when the tool is not found.
    if (m_selection)
        return;
    if (m_project.file.isEmpty()) {
        setStatus(unsaved);
        return;
    }
    const auto made =
        K5RenoiseSelection::make(QUrl::fromLocalFile(renoiseResolved(m_project.file)), m_project.id,
                                 m_source, m_reviewed, m_start, m_end, m_notes);
    if (!made.ok()) {
        setStatus(made.message());
        return;
    }
    m_selection = made.value();
    const std::optional<QString> tool = m_locate();
    if (!tool) {
        setStatus(noTool);
        return;
    }
    m_client.emplace(*tool);
    emit changed();
    checkAuthorization();
}

void K5RenoisePane::checkAuthorization() {
    if (!m_client || !selectionMatchesProject())
        return;
    // Cancels any earlier request and clears consent before the new ticket is taken.
    stopWaiting();
    const QUuid ticket = QUuid::createUuid();
    m_ticket = ticket;
    m_busy = true;
    m_checked = false;
    m_status = checking;
    const auto cancel = std::make_shared<K5ReferenceCancel>();
    m_task = cancel;
    emit changed();
    // Copies, so the worker reads nothing the main thread may change meanwhile.
    const K5RenoiseClient client = *m_client;
    const std::optional<QString> key = trimmedKey();
    QPointer<K5RenoisePane> self(this);
    renoiseInBackground([client, key, cancel] { return client.check(key, cancel); },
                        [self, ticket](const K5ReferenceOutcome<bool> &answer) {
                            if (!self || self->m_ticket != ticket)
                                return;
                            if (answer.ok()) {
                                // A success counts only while the segment still belongs to the
                                // open project; otherwise m_checked stays false.
                                if (self->selectionMatchesProject()) {
                                    self->m_checked = answer.value();
                                    self->m_status = answer.value() ? connected : notAuthorized;
                                }
                            } else {
                                self->m_status = answer.message();
                            }
                            self->m_busy = false;
                            emit self->changed();
                        });
}

void K5RenoisePane::analyzeSelection() {
    if (!m_client || !m_selection || !m_checked || !m_consent || !selectionMatchesProject() ||
        m_busy)
        return;
    const std::optional<QString> key = trimmedKey();
    // Consent is read before it is cleared, so every run needs the user to consent again.
    const bool consent = m_consent;
    const QUuid ticket = QUuid::createUuid();
    m_ticket = ticket;
    m_busy = true;
    m_consent = false;
    // The previous report is dropped first, so a failed or stopped run leaves none.
    m_output.reset();
    m_status = running;
    const auto cancel = std::make_shared<K5ReferenceCancel>();
    m_task = cancel;
    emit changed();
    const K5RenoiseClient client = *m_client;
    const K5RenoiseSelection selection = *m_selection;
    QPointer<K5RenoisePane> self(this);
    renoiseInBackground([client, selection, key, consent,
                         cancel] { return client.analyze(selection, key, consent, cancel); },
                        [self, ticket](const K5ReferenceOutcome<K5RenoiseReport> &answer) {
                            if (!self || self->m_ticket != ticket)
                                return;
                            if (answer.ok()) {
                                if (self->selectionMatchesProject()) {
                                    self->m_output = answer.value();
                                    self->m_status = returned;
                                }
                            } else {
                                self->m_status = answer.message();
                            }
                            self->m_busy = false;
                            emit self->changed();
                        });
}

void K5RenoisePane::stopWaiting() {
    if (m_task)
        m_task->cancel();
    m_task.reset();
    // A new ticket makes every answer still on its way stale.
    m_ticket = QUuid::createUuid();
    m_busy = false;
    m_consent = false;
    emit changed();
}

void K5RenoisePane::stopButton() {
    stopWaiting();
    setStatus(stopped);
}

void K5RenoisePane::setProjectChanged(const Project &project) {
    m_project = project;
    projectChanged();
}

void K5RenoisePane::projectChanged() {
    // A change event that still names the same file and id keeps the check, the key and the
    // report.
    if (selectionMatchesProject())
        return;
    stopWaiting();
    m_checked = false;
    m_output.reset();
    m_key.fill(QChar(0));
    m_key.clear();
    setStatus(switched);
}

void K5RenoisePane::close() {
    stopWaiting();
    m_key.fill(QChar(0));
    m_key.clear();
    emit changed();
}

bool K5RenoisePane::saveReport(const QString &path) {
    if (!m_output)
        return false;
    // QSaveFile replaces `path` only on commit, so a failed or short write leaves any earlier file
    // at `path` in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(m_output->document) != m_output->document.size() || !file.commit()) {
        setStatus(file.errorString());
        return false;
    }
    return true;
}
