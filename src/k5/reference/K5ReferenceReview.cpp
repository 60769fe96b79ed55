/*
 * Runs the review of one local reference video: it scans the file on the thread pool into editable
 * draft rows, edits their cuts and texts, has prompt candidates written, and writes every row into
 * the project's shots. Each long task (scan, write, apply) starts with begin(), which replaces the
 * cancel token and bumps m_generation. Each late result checks current(generation) before touching
 * state, so stopRunning() makes any result still in flight a no-op. The writing coroutine also
 * checks the shared m_alive flag after each suspension. appear() records the document and project
 * id that applyChecked() later insists on.
 */
#include "k5/reference/K5ReferenceReview.h"

#include "editor/EditorModel.h"
#include "k5/K5Jobs.h"
#include "k5/rea/K5ReferenceCommand.h"
#include "k5/reference/K5ReferenceEvidence.h"
#include "k5/reference/K5ReferenceIdentity.h"
#include "k5/reference/K5ReferenceWriter.h"
#include "platform/RegularFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Runs `work` on the main thread unless the review is gone by then.
template <class F> void onReviewThread(QPointer<K5ReferenceReview> review, F work) {
    // A queued call on the application object runs the lambda in the main event loop, whichever
    // pool thread posts it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [review, work = std::move(work)]() mutable {
            // The QPointer is null once the review has been destroyed, so a result that arrives
            // after that is dropped.
            if (review)
                work(*review);
        },
        Qt::QueuedConnection);
}

// The one member gateway of every review: no fixed credential, so each request takes the
// stored member credential as it is then.
const K5Gateway &reviewWriterGateway() {
    // A function-local static is built once, on first use, and C++ makes that initialisation
    // thread-safe.
    static const K5Gateway gateway;
    return gateway;
}

// A type counts as video when its own name or any ancestor's name starts with "video/"; an invalid
// type never does.
bool isReferenceVideoType(const QMimeType &type) {
    if (!type.isValid())
        return false;
    if (type.name().startsWith("video/"_L1))
        return true;
    for (const QString &parent : type.allAncestors())
        if (parent.startsWith("video/"_L1))
            return true;
    return false;
}

} // namespace

K5ReferenceReview::K5ReferenceReview(EditorModel &model, K5Jobs &jobs, QObject *parent)
    : QObject(parent), m_model(model), m_jobs(jobs) {}

// Clearing the shared flag first lets a suspended writing() coroutine, which holds its own copy of
// the flag, see that the object is gone before it touches members. Cancelling the token asks a
// running scan or reference check to stop.
K5ReferenceReview::~K5ReferenceReview() {
    *m_alive = false;
    if (m_cancel)
        m_cancel->cancel();
}

// Linear search by id; nullopt when nothing is selected or the selected row has since been
// removed.
std::optional<qsizetype> K5ReferenceReview::selectedIndex() const {
    if (!m_selected)
        return std::nullopt;
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == *m_selected)
            return i;
    return std::nullopt;
}

// Setting the same text again emits nothing.
void K5ReferenceReview::setIntentKeep(const QString &text) {
    if (text == m_intentKeep)
        return;
    m_intentKeep = text;
    emit changed();
}

void K5ReferenceReview::setIntentReplace(const QString &text) {
    if (text == m_intentReplace)
        return;
    m_intentReplace = text;
    emit changed();
}

// The editor keeps rows in increasing start order, so each row ends where the next begins and the
// last ends at the scan's duration (0 with no scan). Starts 0, 4.2 and 9 with duration 12 give
// ends 4.2, 9 and 12.
double K5ReferenceReview::rowEnd(qsizetype i) const {
    if (i + 1 < m_rows.size())
        return m_rows[i + 1].start;
    return m_scan ? m_scan->duration : 0;
}

// NaN, infinite and negative values become 0, then the time is rounded to hundredths and split.
// For example, 75.456 gives c = 7546, minutes 1, seconds 75 - 60 = 15 and hundredths 46, so
// "01:15.46".
QString K5ReferenceReview::reviewTimecode(double seconds) {
    const double clamped = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    const long long c = std::llround(clamped * 100);
    const long long minutes = c / 6000;
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld.%02lld", minutes, c / 100 - 60 * minutes,
                  c % 100);
    return QString::fromLatin1(text);
}

// A value containing "://" is parsed as a URL and anything else as a local path. The canonical URL
// is turned back into a local path. A missing or empty file URL yields nullopt.
std::optional<QString> K5ReferenceReview::canonicalWickOf(const EditorModel &model) {
    const std::optional<QString> &file = model.fileURL();
    if (!file || file->isEmpty())
        return std::nullopt;
    const QUrl url = file->contains("://"_L1) ? QUrl(*file) : QUrl::fromLocalFile(*file);
    return K5Jobs::canonicalURL(url).toLocalFile();
}

// Compares against the values recorded by appear() or the last apply. A value that was never
// recorded is not compared, so a tab that had no document file passes the document check.
bool K5ReferenceReview::formIdentityChanged() const {
    if (m_formWick) {
        const std::optional<QString> now = canonicalWickURL();
        if (!now || *now != *m_formWick)
            return true;
    }
    if (!m_formProjectID)
        return false;
    const std::optional<QUuid> &id = m_model.project().k5ProjectID;
    return !id || *id != *m_formProjectID;
}

// Rows with a target update an existing shot and the others are added: 5 rows, 2 of them with
// targets, give 3 added and 2 updated.
QString K5ReferenceReview::applyMessage() const {
    qsizetype updated = 0;
    for (const K5ReferenceDraft &row : m_rows)
        updated += row.target ? 1 : 0;
    return u"追加 %1 个，更新 %2 个。现有剪辑、绑定片段、字幕和音轨保持原位。"_s.arg(
        QString::number(m_rows.size() - updated), QString::number(updated));
}

QString K5ReferenceReview::applyAction() const {
    return u"写入 %1 份镜头稿"_s.arg(QString::number(m_rows.size()));
}

QList<K5REAShot> K5ReferenceReview::reaShots() const {
    return K5ReferenceCommand::reaShots(m_rows, m_scan ? m_scan->duration : 0);
}

// Empty when no row is selected.
QString K5ReferenceReview::directorNotes() const {
    const std::optional<qsizetype> i = selectedIndex();
    if (!i)
        return {};
    const K5ReferenceDraft &row = m_rows[*i];
    return u"镜头："_s + row.title + u"\n保留："_s + row.keep + u"\n替换："_s + row.replace +
           u"\n导演稿："_s + row.prompt;
}

// This gives formIdentityChanged() its baseline, so an apply after the tab switched document or
// project is refused.
void K5ReferenceReview::appear() {
    m_formWick = canonicalWickURL();
    m_formProjectID = m_model.project().k5ProjectID;
    emit changed();
}

void K5ReferenceReview::disappear() {
    stopRunning();
    if (m_preview)
        m_preview->pause();
    m_preview.reset();
    emit changed();
}

void K5ReferenceReview::setNotice(const QString &text) {
    m_notice = text;
    emit changed();
}

// An empty phase is what makes busy() false again.
void K5ReferenceReview::setPhase(const QString &phase) {
    m_phase = phase;
    emit changed();
}

// Bumping the generation turns every result of the stopped task, whether already posted or still
// coming, into a no-op. Clearing the phase ends busy().
void K5ReferenceReview::stopRunning() {
    if (m_cancel)
        m_cancel->cancel();
    m_cancel.reset();
    ++m_generation;
    m_phase.clear();
    emit changed();
}

// The previous token is replaced without being cancelled, so callers stop the running task first
// or check busy() before calling. Emitting changed() is left to the caller.
quint64 K5ReferenceReview::begin(const QString &phase) {
    m_cancel = std::make_shared<K5ReferenceCancel>();
    ++m_generation;
    m_phase = phase;
    return m_generation;
}

// No-op without a preview; playback is paused first so it does not run on from the new position.
void K5ReferenceReview::seekPreview(double seconds) {
    if (!m_preview)
        return;
    m_preview->pause();
    m_preview->seek(seconds);
}

// Any pending candidate is dropped, because a candidate belongs to the row it was written for. An
// id matching no row still becomes the selection, but the preview stays where it is.
void K5ReferenceReview::selectRow(const QUuid &id) {
    m_selected = id;
    m_pending.reset();
    for (const K5ReferenceDraft &row : m_rows)
        if (row.id == id) {
            seekPreview(row.start);
            break;
        }
    emit rowsChanged();
    emit changed();
}

// ---- choosing and scanning ----

bool K5ReferenceReview::isReferenceVideo(const QString &path) {
    // A file that cannot be opened counts as not video.
    QFile file(path);
    if (!RegularFile::open(file))
        return false;
    // Only the first 4096 bytes are sniffed for the content type.
    const QByteArray head = file.read(4096);
    QMimeDatabase db;
    const QMimeType byContent = db.mimeTypeForData(head);
    if (isReferenceVideoType(byContent))
        return true;
    // The content says nothing: the name may.
    if (byContent.isDefault())
        return isReferenceVideoType(db.mimeTypeForFile(path, QMimeDatabase::MatchExtension));
    return false;
}

// Refused while busy. The path is made absolute and cleaned before checking. With unapplied edits
// the path only waits in m_replacement, because startScan() would wipe the rows.
void K5ReferenceReview::chooseSource(const QString &path) {
    if (busy())
        return;
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The empty check is made on the raw path, since an empty path made absolute names the current
    // directory.
    if (path.isEmpty() || !isReferenceVideo(clean)) {
        setNotice(notVideo);
        return;
    }
    if (m_localChanges) {
        m_replacement = clean;
        emit changed();
        return;
    }
    startScan(clean);
}

// Returns false only for a refusal (busy, or not exactly one path). A single unreadable or
// non-video path still counts as handled and leaves a notice.
bool K5ReferenceReview::acceptDrop(const QStringList &paths) {
    if (busy())
        return false;
    if (paths.size() != 1) {
        setNotice(oneDrop);
        return false;
    }
    if (paths.front().isEmpty()) {
        setNotice(u"无法读取拖入的视频。"_s);
        return true;
    }
    chooseSource(paths.front());
    return true;
}

void K5ReferenceReview::confirmReplacement() {
    if (!m_replacement || busy())
        return;
    // The path is copied before the optional is reset, and the replacement is cleared before the
    // scan starts.
    const QString path = *m_replacement;
    m_replacement.reset();
    startScan(path);
}

void K5ReferenceReview::cancelReplacement() {
    m_replacement.reset();
    emit changed();
}

// Everything from the previous source is cleared before the new generation begins. The pool task
// captures copies of the token and generation, never `this`, and returns through onReviewThread.
void K5ReferenceReview::startScan(const QString &path) {
    stopRunning();
    if (m_preview)
        m_preview->pause();
    m_preview.reset();
    m_scan.reset();
    m_rows.clear();
    m_pending.reset();
    m_source = path;
    m_notice.clear();
    m_localChanges = false;
    const quint64 generation = begin(u"scan"_s);
    const K5ReferenceCancelPtr cancel = m_cancel;
    // An injected scanner takes precedence over the real scan.
    Scanner scanner = m_scanner ? m_scanner : [](const QString &p, const K5ReferenceCancelPtr &c) {
        return K5ReferenceScan::scan(QUrl::fromLocalFile(p), c);
    };
    QPointer<K5ReferenceReview> self(this);
    QThreadPool::globalInstance()->start([self, scanner, path, cancel, generation] {
        K5ReferenceOutcome<K5ReferenceScan> outcome = scanner(path, cancel);
        onReviewThread(self, [outcome = std::move(outcome), generation](K5ReferenceReview &r) {
            // A stopped scan changes nothing, whatever it brings.
            if (!r.current(generation) || outcome.isCancelled())
                return;
            // A failed scan leaves its message and clears the phase, but keeps the rows empty.
            if (!outcome.ok()) {
                r.m_notice = outcome.message();
                r.setPhase({});
                return;
            }
            r.finishScan(outcome.value());
        });
    });
    emit rowsChanged();
    emit changed();
}

// Copies the project's shots; empty when the project has none.
QList<K5Shot> K5ReferenceReview::projectShots() const {
    QList<K5Shot> shots;
    if (const auto &list = m_model.project().k5Shots)
        for (const K5Shot &shot : *list)
            shots.append(shot);
    return shots;
}

// Without a factory there is no preview, and then splitAtPlayhead() always refuses.
std::unique_ptr<K5ReviewPreview> K5ReferenceReview::makePreview(const QString &path) const {
    return m_previewFactory ? m_previewFactory(path) : nullptr;
}

// The rows are built from the scan and the project's existing shots, and the first row is
// selected. The notice says the drafts were restored when any row already targets a shot.
void K5ReferenceReview::finishScan(const K5ReferenceScan &scan) {
    m_scan = scan;
    m_rows = K5ReferenceDraft::drafts(scan, projectShots(), m_intentKeep, m_intentReplace);
    m_selected = m_rows.isEmpty() ? std::nullopt : std::optional<QUuid>(m_rows.front().id);
    m_preview = makePreview(m_source.value_or(QString()));
    seekPreview(0);
    bool restored = false;
    for (const K5ReferenceDraft &row : m_rows)
        restored = restored || row.target.has_value();
    m_notice =
        restored ? u"已载入此参考片上次保存的镜头稿。"_s : u"已在本机拆片，请核对候选切点。"_s;
    m_phase.clear();
    m_cancel.reset();
    emit rowsChanged();
    emit changed();
}

// ---- the shot editor ----

void K5ReferenceReview::splitAtPlayhead() {
    // NaN without a preview, so the finiteness check below refuses.
    const double t = m_preview ? m_preview->currentTime() : std::nan("");
    const auto refuse = [this] { setNotice(splitRefused); };
    if (!m_scan || !m_preview || !std::isfinite(t))
        return refuse();
    // The cut must lie strictly inside the video, at least cutTolerance from either end.
    if (!(t > cutTolerance && t < m_scan->duration - cutTolerance))
        return refuse();
    // Scanning from the end finds the last row starting before t, which is the row the playhead is
    // in.
    qsizetype h = -1;
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i)
        if (m_rows[i].start < t) {
            h = i;
            break;
        }
    if (h < 0)
        return refuse();
    const double oldEnd = rowEnd(h);
    // Both halves must be longer than cutTolerance. For a row from 4 to 9 split at t = 6, the new
    // row covers 6 to 9 and gets a 3-second prompt, and the old row is refreshed to 2 seconds.
    if (!(t > m_rows[h].start + cutTolerance && oldEnd - t > cutTolerance))
        return refuse();
    K5ReferenceDraft row;
    row.id = QUuid::createUuid();
    row.start = t;
    row.title = m_rows[h].title + splitSuffix;
    row.keep = m_rows[h].keep;
    row.replace = m_rows[h].replace;
    row.method = K5ReferenceDraft::localMethod;
    // oldEnd is taken before the insert, because afterwards rowEnd(h) returns t.
    row.prompt = K5ReferenceWriter::localPrompt(row.keep, row.replace, oldEnd - t);
    m_rows.insert(h + 1, row);
    refreshLocalPrompt(h);
    m_selected = row.id;
    m_pending.reset();
    m_localChanges = true;
    seekPreview(t);
    emit rowsChanged();
    emit changed();
}

// Row 0 cannot be removed, since it starts the video. Removing row i lets row i-1 run on to the
// removed row's end: with starts 0, 4 and 9, removing index 1 makes row 0 cover 0 to 9, so its
// prompt is refreshed.
void K5ReferenceReview::removeCut(qsizetype i) {
    if (i < 1 || i >= m_rows.size())
        return;
    m_rows.removeAt(i);
    refreshLocalPrompt(i - 1);
    m_selected = m_rows[i - 1].id;
    m_pending.reset();
    m_localChanges = true;
    seekPreview(m_rows[i - 1].start);
    m_notice = merged;
    emit rowsChanged();
    emit changed();
}

// The new start must stay strictly between the previous row's start and this row's end, each with
// cutTolerance, which keeps the rows in order. Both neighbouring durations change, so both prompts
// are refreshed.
void K5ReferenceReview::moveCut(qsizetype i, double x) {
    if (!(i >= 1 && i < m_rows.size() && std::isfinite(x) &&
          x > m_rows[i - 1].start + cutTolerance && x < rowEnd(i) - cutTolerance)) {
        setNotice(moveRefused);
        return;
    }
    m_rows[i].start = x;
    refreshLocalPrompt(i);
    refreshLocalPrompt(i - 1);
    m_pending.reset();
    m_localChanges = true;
    seekPreview(x);
    emit rowsChanged();
    emit changed();
}

// A frame step is frames / fps seconds: at 25 fps, -1 moves the cut 0.04 s earlier. moveCut()
// still validates the move, so index 0 or an out-of-range step leaves a refusal notice.
void K5ReferenceReview::stepCut(qsizetype i, int frames) {
    if (!m_scan || !(m_scan->fps > 0) || i < 0 || i >= m_rows.size())
        return;
    moveCut(i, m_rows[i].start + frames / m_scan->fps);
}

// Only prompts that come from the local template are regenerated; hand-written and member-written
// prompts are kept.
void K5ReferenceReview::refreshLocalPrompt(qsizetype i) {
    if (i < 0 || i >= m_rows.size() || m_rows[i].method != K5ReferenceDraft::localMethod)
        return;
    K5ReferenceDraft &row = m_rows[i];
    row.prompt = K5ReferenceWriter::localPrompt(row.keep, row.replace, rowEnd(i) - row.start);
}

// An unknown id gives an empty string.
QString K5ReferenceReview::draftText(const QUuid &id, Field field) const {
    for (const K5ReferenceDraft &row : m_rows) {
        if (row.id != id)
            continue;
        switch (field) {
        case Field::title:
            return row.title;
        case Field::prompt:
            return row.prompt;
        case Field::keep:
            return row.keep;
        case Field::replace:
            return row.replace;
        }
    }
    return {};
}

void K5ReferenceReview::setDraftText(const QUuid &id, Field field, const QString &text) {
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        K5ReferenceDraft &row = m_rows[i];
        if (row.id != id)
            continue;
        // A reference into the row, so the assignment below edits the chosen field in place.
        QString &slot = field == Field::title    ? row.title
                        : field == Field::prompt ? row.prompt
                        : field == Field::keep   ? row.keep
                                                 : row.replace;
        if (slot == text)
            return;
        slot = text;
        // Editing the prompt marks it as hand-written, so later cut moves or intent edits no
        // longer overwrite it. Editing keep or replace regenerates a local prompt, and the title
        // affects no prompt.
        if (field == Field::prompt)
            row.method = handMethod;
        else if (field != Field::title)
            refreshLocalPrompt(i);
        m_pending.reset();
        m_localChanges = true;
        emit rowsChanged();
        emit changed();
        return;
    }
}

// An unknown id gives 0.
double K5ReferenceReview::draftStart(const QUuid &id) const {
    for (const K5ReferenceDraft &row : m_rows)
        if (row.id == id)
            return row.start;
    return 0;
}

// An unknown id is ignored; known ids go through moveCut()'s checks.
void K5ReferenceReview::setDraftStart(const QUuid &id, double x) {
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == id)
            return moveCut(i, x);
}

std::optional<QUuid> K5ReferenceReview::draftTarget(const QUuid &id) const {
    for (const K5ReferenceDraft &row : m_rows)
        if (row.id == id)
            return row.target;
    return std::nullopt;
}

// The baseline is a copy of the targeted project shot as it is now. It stays unset when there is
// no target or the id matches no shot.
void K5ReferenceReview::setDraftTarget(const QUuid &id, const std::optional<QUuid> &target) {
    for (K5ReferenceDraft &row : m_rows) {
        if (row.id != id)
            continue;
        row.target = target;
        row.baseline.reset();
        if (target)
            for (const K5Shot &shot : projectShots())
                if (shot.id == *target) {
                    row.baseline = shot;
                    break;
                }
        m_localChanges = true;
        emit rowsChanged();
        emit changed();
        return;
    }
}

// ---- shot writing ----

QString K5ReferenceReview::memberLabel(bool keyframe, const QString &model) {
    // Only the first seven characters of the skill revision are shown.
    return u"Qwen · "_s + (keyframe ? u"单帧参考"_s : u"文字"_s) + u" · "_s + model +
           u" · Skill "_s + K5ReferenceWriter::skillRevision.left(7);
}

// Only a candidate is produced; the row changes in adoptCandidate(). Because m_writer becomes
// localMethod, an adopted local candidate stays refreshable.
void K5ReferenceReview::localCandidate(qsizetype i) {
    if (i < 0 || i >= m_rows.size())
        return;
    m_pending = K5ReferenceWriter::localPrompt(m_rows[i].keep, m_rows[i].replace,
                                               rowEnd(i) - m_rows[i].start);
    m_writer = K5ReferenceDraft::localMethod;
    emit changed();
}

// The row is copied so edits made during the request do not change what is sent. The credential
// revision is captured so that a member switch can be detected. A text-only request needs some
// intent; a keyframe request does not.
void K5ReferenceReview::writeCandidate(qsizetype i, bool keyframe) {
    if (i < 0 || i >= m_rows.size())
        return;
    const K5ReferenceDraft row = m_rows[i];
    const double end = rowEnd(i);
    const qint64 revision = m_jobs.credentialRevision();
    if (!keyframe && row.keep.trimmed().isEmpty() && row.replace.trimmed().isEmpty()) {
        setNotice(noIntent);
        return;
    }
    stopRunning();
    const quint64 generation = begin(u"write"_s);
    m_pending.reset();
    m_notice =
        keyframe ? u"正在准备一张关键帧并写稿…"_s : u"正在向当前成员的 Qwen 请求本镜文字稿…"_s;
    emit changed();
    writing(generation, row, end, keyframe, revision);
}

// Before each JSON call, the returned function checks that the review still exists, that its
// generation is current and that the credential revision has not changed. Otherwise it returns a
// problem without reaching the gateway.
K5ReferenceWriter::JSONCall K5ReferenceReview::guardedMemberJSON(quint64 generation,
                                                                 qint64 revision) {
    QPointer<K5ReferenceReview> self(this);
    return [self, generation,
            revision](QString path, QByteArray method,
                      std::optional<QJsonObject> body) -> QCoro::Task<K5Result<QJsonObject>> {
        if (!self || !self->current(generation))
            co_return K5Problem{u"操作已取消。"_s};
        if (self->m_jobs.credentialRevision() != revision)
            co_return K5Problem{credentialSwitched};
        QCoro::Task<K5Result<QJsonObject>> call =
            reviewWriterGateway().json(std::move(path), std::move(method), std::move(body));
        co_return co_await std::move(call);
    };
}

// The parameters are taken by value because they must outlive the suspensions. `alive` is checked
// after every co_await, because `this` may be gone by then.
QCoro::Task<> K5ReferenceReview::writing(quint64 generation, K5ReferenceDraft row, double end,
                                         bool keyframe, qint64 revision) {
    const std::shared_ptr<bool> alive = m_alive;
    // A failure of a stopped or destroyed task changes nothing.
    const auto fail = [this, alive, generation](const QString &message) {
        if (!*alive || !current(generation))
            return;
        m_notice = message;
        m_cancel.reset();
        setPhase({});
    };
    std::optional<QImage> picture;
    if (keyframe) {
        if (!m_scan)
            co_return fail(rangeChanged);
        // The row's range is looked up afresh; it is absent when the row was removed since the
        // request began.
        std::optional<K5REAShot> range;
        for (const K5REAShot &shot : reaShots())
            if (shot.id == row.id)
                range = shot;
        if (!range)
            co_return fail(rangeChanged);
        // The scan and token are copied so that the pool thread never reads members.
        const K5ReferenceScan scan = *m_scan;
        const K5ReferenceCancelPtr cancel = m_cancel;
        KeyframeSource source =
            m_keyframes ? m_keyframes
                        : [](const QString &path, const K5REAShot &shot, double fps,
                             const K5ReferenceCancelPtr &c) -> K5ReferenceOutcome<QImage> {
            K5ReferenceOutcome<K5ReferenceEvidence::Keyframe> frame =
                K5ReferenceEvidence::keyframe(path, shot, fps, c);
            if (!frame.ok())
                return frame.isCancelled() ? K5ReferenceOutcome<QImage>(K5Cancelled{})
                                           : K5ReferenceOutcome<QImage>(*frame.problem());
            return frame.value().image;
        };
        QFuture<K5ReferenceOutcome<QImage>> work =
            QtConcurrent::run([scan, range = *range, cancel, source] {
                // The pool thread first checks that the reference file is still the scanned one,
                // then checks for cancellation, and only then extracts the frame.
                K5ReferenceOutcome<K5Done> same = K5ReferenceIdentity::verify(scan.source);
                if (!same.ok())
                    return same.isCancelled() ? K5ReferenceOutcome<QImage>(K5Cancelled{})
                                              : K5ReferenceOutcome<QImage>(*same.problem());
                if (isCancelled(cancel))
                    return K5ReferenceOutcome<QImage>(K5Cancelled{});
                return source(scan.source.path, range, scan.fps, cancel);
            });
        K5ReferenceOutcome<QImage> image = co_await std::move(work);
        // A cancelled or superseded keyframe ends silently, without a notice.
        if (!*alive || !current(generation) || image.isCancelled())
            co_return;
        if (!image.ok())
            co_return fail(image.message());
        picture = image.value();
    }
    // With no picture the request is text-only.
    QCoro::Task<K5Result<K5ReferenceWriter::QwenReply>> asking = K5ReferenceWriter::memberPrompt(
        row, end, std::move(picture), guardedMemberJSON(generation, revision));
    K5Result<K5ReferenceWriter::QwenReply> reply = co_await std::move(asking);
    if (!*alive || !current(generation))
        co_return;
    if (!reply)
        co_return fail(reply.message());
    m_cancel.reset();
    // The candidate is kept only if the same row is still selected and the same member credential
    // is active. Otherwise it is discarded and a notice says so.
    if (m_selected == row.id && m_jobs.credentialRevision() == revision) {
        m_pending = reply.value().text;
        m_writer = memberLabel(keyframe, reply.value().model);
        m_notice = u"候选稿返回，请审阅后采用。"_s;
    } else {
        m_notice = replyDropped;
    }
    setPhase({});
}

// The candidate's writer label becomes the row's method.
void K5ReferenceReview::adoptCandidate(qsizetype i) {
    if (i < 0 || i >= m_rows.size() || !m_pending)
        return;
    m_rows[i].prompt = *m_pending;
    m_rows[i].method = m_writer;
    m_pending.reset();
    m_localChanges = true;
    emit rowsChanged();
    emit changed();
}

void K5ReferenceReview::discardCandidate() {
    m_pending.reset();
    emit changed();
}

// ---- applying ----

void K5ReferenceReview::applyDrafts() {
    if (!m_scan || busy())
        return;
    if (!canonicalWickURL()) {
        if (m_saveAs)
            m_saveAs();
        else
            m_model.saveAs();
        if (!canonicalWickURL())
            return;
    }
    const quint64 generation = begin(u"apply"_s);
    emit changed();
    const K5ReferenceScan scan = *m_scan;
    QPointer<K5ReferenceReview> self(this);
    K5ReferenceIdentity::verifyDetached(
        scan.source, m_cancel, [self, scan, generation](K5ReferenceOutcome<K5Done> same) {
            onReviewThread(self, [scan, generation, same](K5ReferenceReview &r) {
                // Stopped during the reference check: nothing is written.
                if (!r.current(generation) || same.isCancelled())
                    return;
                if (!same.ok()) {
                    r.m_notice = same.message();
                    r.m_cancel.reset();
                    r.setPhase({});
                    return;
                }
                r.applyChecked(scan);
            });
        });
}

// The steps run in order: the document and project must still be the recorded ones, the project
// gets an id, and the document on disk must carry that id. Only then are the shots computed and
// committed, and the rows retargeted.
void K5ReferenceReview::applyChecked(const K5ReferenceScan &scan) {
    const auto fail = [this](const QString &message) {
        m_notice = message;
        m_cancel.reset();
        emit rowsChanged();
        setPhase({});
    };
    const std::optional<QString> wick = canonicalWickURL();
    if (!wick || formIdentityChanged())
        return fail(otherProject);
    // Later identity checks compare against this document.
    m_formWick = wick;
    K5Problem problem;
    const std::optional<QUuid> id = m_model.ensureK5ProjectID(&problem);
    if (!id)
        return fail(problem.errorDescription);
    m_formProjectID = id;
    if (!EditorModel::verifyDocumentProjectID(*wick, *id, &problem))
        return fail(problem.errorDescription);
    const K5ReferenceOutcome<QList<K5Shot>> written =
        K5ReferenceDraft::write(m_rows, scan, projectShots());
    if (!written.ok())
        return fail(written.message());
    const QList<K5Shot> shots = written.value();
    // One commitEdit replaces the project's shot list as a whole, so the apply is a single edit.
    m_model.commitEdit([&shots](Project &project) {
        SharedList<K5Shot> list;
        for (const K5Shot &shot : shots)
            list.append(shot);
        project.k5Shots = std::move(list);
    });
    // A row without a target takes its own id as its target, and its baseline comes from the shots
    // just written. A second apply then updates those shots instead of adding new ones.
    for (K5ReferenceDraft &row : m_rows) {
        const QUuid target = row.target.value_or(row.id);
        row.target = target;
        row.baseline.reset();
        for (const K5Shot &shot : shots)
            if (shot.id == target) {
                row.baseline = shot;
                break;
            }
    }
    // An empty row list, or a problem reported by the write, fails after the commit has already
    // been made. Otherwise the edits count as applied and closing no longer asks.
    if (m_rows.isEmpty() || !m_model.writeK5Shot(*m_rows.front().target, &problem))
        return fail(m_rows.isEmpty() ? u"目标镜头不存在。"_s : problem.errorDescription);
    m_localChanges = false;
    m_notice = u"已保存 %1 份镜头稿，时间线未改动。"_s.arg(QString::number(m_rows.size()));
    m_cancel.reset();
    emit rowsChanged();
    setPhase({});
}
