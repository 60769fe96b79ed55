/*
 * Holds the state of the official generation pane and drives its two asynchronous steps.
 * requestQuote snapshots the settings, shot, project and document, then runs the media checks on
 * workers. finishQuote validates the result, checks that nothing changed, and builds a quote: if
 * an earlier intent still stands it shows a notice, otherwise it opens a review. confirm saves the
 * shot and runs paneSubmit, ending in finishSubmission. m_busy is set before each step and cleared
 * in its finish method. A standing intent is kept as a job id plus the notice it produced;
 * followStanding updates or clears it whenever the job store changes.
 */
#include "k5/official/K5OfficialPaneModel.h"

#include "editor/EditorModel.h"
#include "k5/K5Jobs.h"
#include "k5/official/K5OfficialKeys.h"
#include "k5/official/K5OfficialSteps.h"
#include "k5/official/K5OfficialWorker.h"
#include "model/Project.h"

#include <QFileInfo>

#include <algorithm>

#include <qcoro/qcorotask.h>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

using PaneInputs = QList<std::pair<K5OfficialRole, QUrl>>;

// The media checks one after another, each on a worker; the first refusal ends them.
QCoro::Task<K5OfficialResult<QList<K5OfficialInput>>> paneInspect(PaneInputs pairs) {
    // Inputs are checked in the order of the pairs, and the first error is returned as it stands,
    // with no partial list.
    QList<K5OfficialInput> inputs;
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        QCoro::Task<K5OfficialResult<K5OfficialInput>> checking =
            K5OfficialInput::inspect(pairs[i].second, pairs[i].first);
        K5OfficialResult<K5OfficialInput> input = co_await std::move(checking);
        if (!input)
            co_return input.error();
        inputs.append(input.value());
    }
    co_return inputs;
}

// Records the quote (a durable write, so on a worker), then verifies it against its digest and
// runs the paid submission; the job standing for the intent.
QCoro::Task<K5OfficialResult<K5Job>> paneSubmit(K5OfficialQuote quote, K5Jobs *store) {
    // The recorded quote's digest is what submit verifies against, so recording must finish before
    // submitting starts.
    QCoro::Task<K5OfficialResult<QString>> recording =
        k5OfficialOnWorker<K5OfficialResult<QString>>([quote] { return quote.record(); });
    K5OfficialResult<QString> digest = co_await std::move(recording);
    if (!digest)
        co_return digest.error();
    QCoro::Task<K5OfficialResult<std::pair<K5OfficialQuote, K5Job>>> submitting =
        K5OfficialQuote::submit(quote.id, digest.value(), quote.project, quote.wick, quote.shotID,
                                K5OfficialAPI::shared(), store);
    K5OfficialResult<std::pair<K5OfficialQuote, K5Job>> submitted = co_await std::move(submitting);
    if (!submitted)
        co_return submitted.error();
    // Only the job is passed on; the returned quote is dropped.
    co_return submitted.value().second;
}

// Uses the URL's path, so the file name appears without scheme or folder.
QString paneFileName(const QUrl &url) { return QFileInfo(url.path()).fileName(); }

} // namespace

// For example "Shot 3 · <region label> · <mode label>".
QString K5OfficialReview::summary() const {
    return shot.title + u" · "_s + K5OfficialRegions::label(quote.request.region) + u" · "_s +
           label(quote.request.mode);
}

// For example a 6-second 768P 16:9 request reads "请求生成 6 秒 · 768P · 16:9".
QString K5OfficialReview::requestLine() const {
    return u"请求生成 "_s + QString::number(quote.request.duration) + u" 秒 · "_s +
           quote.request.resolution + u" · "_s + quote.request.ratio;
}

// Names only the host of the region's base URL, the same host the key sheet note names.
QString K5OfficialReview::destination() const {
    return u"以下镜头稿和选中素材将发送至 "_s +
           K5OfficialRegions::baseURL(quote.request.region).host() + u"。"_s;
}

QStringList K5OfficialReview::materials() const {
    QStringList lines;
    for (const K5OfficialInput &input : quote.request.inputs)
        lines.append(K5OfficialRoles::label(input.role) + u" · "_s + paneFileName(input.source));
    return lines;
}

// The estimate and price revision are taken from the quote, not recomputed here.
QString K5OfficialReview::estimate() const {
    return u"按 "_s + quote.priceRevision + u" 核对的公开单价预估 "_s + quote.displayedEstimate +
           u"，最终以官方账单为准。"_s;
}

QUrl K5OfficialReview::pricingURL() const {
    return K5OfficialRegions::pricingURL(quote.request.region);
}

K5OfficialPaneModel::K5OfficialPaneModel(EditorModel &model, std::optional<K5Shot> shot,
                                         K5Jobs *store, QObject *parent)
    : QObject(parent), m_model(model), m_store(store), m_shot(std::move(shot)) {
    // The same store choice (the given one, else the shared one) is made again in followStanding
    // and finishQuote, so all three see one job list.
    connect(m_store ? m_store : &K5Jobs::shared(), &K5Jobs::jobsChanged, this,
            &K5OfficialPaneModel::followStanding);
}

// The notice is stored beside the job id so that followStanding can tell when some other notice
// has replaced it.
void K5OfficialPaneModel::noteStanding(const K5Job &earlier) {
    m_notice = K5OfficialTransport::standingReason(earlier);
    m_standing = {earlier.id, m_notice};
}

void K5OfficialPaneModel::followStanding() {
    // Another notice took its place since: nothing to follow.
    if (!m_standing || m_notice != m_standing->second) {
        m_standing.reset();
        return;
    }
    const K5Jobs &store = m_store ? *m_store : K5Jobs::shared();
    // Looks up the standing job by id: a terminal job ends the loop and falls through to clearing,
    // and a live one only refreshes its notice.
    for (const K5Job &job : store.jobs()) {
        if (job.id != m_standing->first)
            continue;
        if (job.isTerminal())
            break;
        // Still standing: the notice says what the intent is now.
        if (const QString now = K5OfficialTransport::standingReason(job); now != m_notice) {
            noteStanding(job);
            emit changed();
        }
        return;
    }
    // The intent ended (marked not accepted, cancelled, finished) or is gone: a new quote may
    // be made, so the refusal goes.
    m_standing.reset();
    m_notice.clear();
    emit changed();
}

QStringList K5OfficialPaneModel::resolutions() { return {u"768P"_s, u"2K"_s}; }

// Frame modes take no ratio; references mode puts the adaptive choice before the fixed ratios.
QStringList K5OfficialPaneModel::ratioChoices(K5SemanticMode mode) {
    if (K5OfficialModes::usesFrames(mode))
        return {};
    if (mode == K5SemanticMode::references)
        return QStringList{K5OfficialPaneText::adaptive} + K5OfficialRequest::ratios();
    return K5OfficialRequest::ratios();
}

QString K5OfficialPaneModel::ratioLabel(const QString &ratio) {
    return ratio == K5OfficialPaneText::adaptive ? u"自适应"_s : ratio;
}

QList<K5OfficialRole> K5OfficialPaneModel::roles(K5SemanticMode mode) {
    return K5OfficialRoles::allowed(mode);
}

// For extensions {"mp4", "mov"} this gives "<label> (*.mp4 *.MP4 *.mov *.MOV)".
QString K5OfficialPaneModel::nameFilter(K5OfficialRole role) {
    // The file chooser matches patterns with case on this system.
    QStringList patterns;
    for (const QString &extension : K5OfficialRoles::fileExtensions(role))
        patterns << u"*."_s + extension << u"*."_s + extension.toUpper();
    return K5OfficialRoles::label(role) + u" ("_s + patterns.join(u' ') + u')';
}

QString K5OfficialPaneModel::keyStatus() const {
    return m_configured ? u"官方 Key 已配置"_s : u"官方 Key 未配置"_s;
}

QString K5OfficialPaneModel::keyButtonTitle() const {
    return m_configured ? u"管理 Key"_s : u"配置 Key"_s;
}

QString K5OfficialPaneModel::durationTitle() const {
    return u"时长 "_s + QString::number(m_duration) + u" 秒"_s;
}

QString K5OfficialPaneModel::quoteTitle() const {
    return m_busy ? K5OfficialPaneText::working : K5OfficialPaneText::quote;
}

// A quote needs a configured key, no step running, and a shot whose prompt is not blank.
bool K5OfficialPaneModel::canQuote() const {
    return m_configured && !m_busy && m_shot && !m_shot->prompt.trimmed().isEmpty();
}

QString K5OfficialPaneModel::keySheetTitle() const {
    return u"MiniMax 官方 · "_s + K5OfficialRegions::label(m_region);
}

QString K5OfficialPaneModel::keySheetNote() const {
    return u"此 Key 单独存入本机密钥环，仅发送给 "_s + K5OfficialRegions::baseURL(m_region).host() +
           u"。"_s;
}

void K5OfficialPaneModel::refreshConfigured() {
    // Only whether there is one: the key's text goes out of scope here.
    m_configured = K5OfficialKeys::key(m_region).ok();
}

void K5OfficialPaneModel::appear() {
    refreshConfigured();
    emit changed();
}

void K5OfficialPaneModel::setRegion(K5OfficialRegion region) {
    if (region == m_region)
        return;
    // Switching region drops any typed key and notice, because they belonged to the other region's
    // key.
    m_region = region;
    m_rawKey.clear();
    m_notice.clear();
    refreshConfigured();
    emit changed();
}

void K5OfficialPaneModel::setMode(K5SemanticMode mode) {
    if (mode == m_mode)
        return;
    m_mode = mode;
    // Text mode has no adaptive ratio, so a held adaptive choice falls back to 16:9.
    if (mode == K5SemanticMode::text && m_ratio == K5OfficialPaneText::adaptive)
        m_ratio = u"16:9"_s;
    m_notice.clear();
    emit changed();
}

void K5OfficialPaneModel::setResolution(const QString &resolution) {
    if (resolution == m_resolution || !resolutions().contains(resolution))
        return;
    m_resolution = resolution;
    emit changed();
}

void K5OfficialPaneModel::setRatio(const QString &ratio) {
    if (ratio == m_ratio || !ratioChoices(m_mode).contains(ratio))
        return;
    m_ratio = ratio;
    emit changed();
}

// Out-of-range values are moved to the nearest end: 3 becomes 4 and 20 becomes 15. changed is
// emitted only when the value moves.
void K5OfficialPaneModel::setDuration(int seconds) {
    seconds = std::clamp(seconds, 4, 15);
    if (seconds == m_duration)
        return;
    m_duration = seconds;
    emit changed();
}

void K5OfficialPaneModel::setShot(std::optional<K5Shot> shot) {
    const std::optional<QUuid> before = m_shot ? std::optional(m_shot->id) : std::nullopt;
    const std::optional<QUuid> after = shot ? std::optional(shot->id) : std::nullopt;
    m_shot = std::move(shot);
    // Files, review and notice are cleared only when the shot's identity changes; edits to the
    // same shot keep them.
    if (before != after)
        resetForShot();
    emit changed();
}

void K5OfficialPaneModel::resetForShot() {
    m_files.clear();
    m_review.reset();
    m_notice.clear();
    m_rawKey.clear();
}

void K5OfficialPaneModel::setNotice(const QString &notice) {
    m_notice = notice;
    emit changed();
}

void K5OfficialPaneModel::addChosenFiles(K5OfficialRole role, const QList<QUrl> &chosen) {
    const int limit = K5OfficialRoles::maxCount(role);
    // A role of one file takes the new choice in place of the old one.
    QList<QUrl> list = limit == 1 ? QList<QUrl>() : m_files.value(role);
    for (const QUrl &url : chosen)
        if (!list.contains(url))
            list.append(url);
    if (list.size() > limit) {
        setNotice(K5OfficialRoles::label(role) + u"最多 "_s + QString::number(limit) + u" 项。"_s);
        return;
    }
    m_files.insert(role, list);
    emit changed();
}

void K5OfficialPaneModel::removeFile(const QUrl &url, K5OfficialRole role) {
    if (!m_files.contains(role))
        return;
    // changed is emitted even when the URL was not held for that role.
    m_files[role].removeAll(url);
    emit changed();
}

void K5OfficialPaneModel::openKeySheet() {
    m_rawKey.clear();
    m_showKey = true;
    emit changed();
}

void K5OfficialPaneModel::closeKeySheet() {
    if (!m_showKey && m_rawKey.isEmpty())
        return;
    m_showKey = false;
    m_rawKey.clear();
    emit changed();
}

void K5OfficialPaneModel::setRawKey(const QString &typed) {
    if (typed == m_rawKey)
        return;
    m_rawKey = typed;
    emit changed();
}

void K5OfficialPaneModel::applyKey(bool remove) {
    // Removing a region's key that was never stored is no error.
    const K5OfficialResult<K5Done> done =
        remove ? K5OfficialKeys::remove(m_region) : K5OfficialKeys::save(m_rawKey, m_region);
    // The sheet closes and the typed key is cleared whatever the outcome, so the key's text is
    // never kept after an apply; after a failure the configured flag is not refreshed.
    m_showKey = false;
    m_rawKey.clear();
    if (!done) {
        m_notice = done.message();
    } else {
        refreshConfigured();
    }
    emit changed();
}

void K5OfficialPaneModel::requestQuote() {
    const Project &project = m_model.project();
    // A busy pane is also answered with the saved-shot notice; each of the four conditions sets
    // the same notice.
    if (m_busy || !m_shot || !project.k5ProjectID || !m_model.fileURL()) {
        setNotice(K5OfficialPaneText::needsSavedShot);
        return;
    }
    PaneInputs pairs;
    // Pairs follow the order of the mode's roles, and only roles allowed in the current mode are
    // sent; files kept under other roles are ignored.
    for (K5OfficialRole role : roles(m_mode))
        for (const QUrl &url : m_files.value(role))
            pairs.append({role, url});
    K5OfficialRequest request;
    request.region = m_region;
    request.mode = m_mode;
    request.resolution = m_resolution;
    // Frame modes always send the adaptive ratio, whatever ratio is held.
    request.ratio = K5OfficialModes::usesFrames(m_mode) ? K5OfficialPaneText::adaptive : m_ratio;
    request.duration = m_duration;
    const K5Shot shot = *m_shot;
    const QUuid projectID = *project.k5ProjectID;
    const QString document = *m_model.fileURL();

    m_busy = true;
    m_notice.clear();
    emit changed();
    // The pane is the context of the connection, so the continuation runs on the pane's thread
    // with the snapshot taken above.
    QCoro::connect(paneInspect(pairs), this,
                   [this, request, shot, projectID,
                    document](const K5OfficialResult<QList<K5OfficialInput>> &inputs) {
                       finishQuote(inputs, request, shot, projectID, document);
                   });
}

// Compares whole shots by equality, so any edit to the shot since the snapshot counts as not
// saved.
bool K5OfficialPaneModel::shotStillSaved(const K5Shot &shot) const {
    const Project &project = m_model.project();
    if (!project.k5Shots)
        return false;
    for (const K5Shot &held : *project.k5Shots)
        if (held == shot)
            return true;
    return false;
}

// Both sides are compared in canonical form, the form the quote's wick holds.
bool K5OfficialPaneModel::documentIs(const QUrl &wick) const {
    // The quote keeps the document's resolved name; one opened through a linked folder is the
    // same document.
    return m_model.fileURL() &&
           K5Jobs::canonicalURL(QUrl::fromLocalFile(*m_model.fileURL())) == wick;
}

void K5OfficialPaneModel::finishQuote(const K5OfficialResult<QList<K5OfficialInput>> &inputs,
                                      const K5OfficialRequest &snapshot, const K5Shot &shot,
                                      const QUuid &project, const QString &document) {
    // Cleared first, so every return below leaves the pane able to quote again.
    m_busy = false;
    if (!inputs) {
        setNotice(inputs.message());
        return;
    }
    K5OfficialRequest request = snapshot;
    request.inputs = inputs.value();
    if (K5OfficialResult<K5Done> valid = request.validate(shot.prompt); !valid) {
        setNotice(valid.message());
        return;
    }
    // Checked again after the await, because the project, document, selected shot or saved shot
    // may have changed while the files were being checked.
    if (m_model.isBackground() || m_model.project().k5ProjectID != project ||
        m_model.fileURL() != document || !m_shot || m_shot->id != shot.id ||
        !shotStillSaved(shot)) {
        setNotice(message(K5EditError::changedDuringImport));
        return;
    }
    K5OfficialResult<K5OfficialQuote> quote = K5OfficialQuote::make(
        QUuid::createUuid(), project, QUrl::fromLocalFile(document), shot, request);
    if (!quote) {
        setNotice(quote.message());
        return;
    }
    // An earlier intent for the same shot and request would answer the confirmation, so none
    // is offered: the notice says which and why.
    const K5OfficialQuote &made = quote.value();
    const K5Jobs &store = m_store ? *m_store : K5Jobs::shared();
    // A match ends here with a notice and no review, so no second paid request is offered for the
    // same shot and request.
    if (const std::optional<K5Job> earlier = K5OfficialTransport::standingJob(
            store.jobs(),
            K5OfficialSubmission{made.project, made.wick, made.shotID, made.prompt, made.request,
                                 made.id},
            made.wick)) {
        noteStanding(*earlier);
        emit changed();
        return;
    }
    m_review = K5OfficialReview{quote.value(), shot};
    emit changed();
}

void K5OfficialPaneModel::closeReview() {
    if (!m_review)
        return;
    m_review.reset();
    emit changed();
}

void K5OfficialPaneModel::confirm(K5OfficialReview review) {
    // The sheet closes first, whatever follows: one review is confirmed at most once.
    m_review.reset();
    const Project &project = m_model.project();
    if (m_busy || m_model.isBackground() || project.k5ProjectID != review.quote.project ||
        !documentIs(review.quote.wick) || !m_shot || m_shot->id != review.quote.shotID ||
        !shotStillSaved(review.shot)) {
        setNotice(K5OfficialPaneText::changedAfterQuote);
        return;
    }
    m_busy = true;
    emit changed();
    K5Problem saving;
    // The shot is written before the paid submission, and a failed write goes straight to
    // finishSubmission, so m_busy is cleared either way.
    if (!m_model.writeK5Shot(review.shot.id, &saving)) {
        finishSubmission(review.quote, K5OfficialError(K5Problem{saving.errorDescription}));
        return;
    }
    const K5OfficialQuote quote = review.quote;
    // The quote is captured by value for finishSubmission, which may run after the review and shot
    // have changed.
    QCoro::connect(paneSubmit(quote, m_store), this,
                   [this, quote](const K5OfficialResult<K5Job> &outcome) {
                       finishSubmission(quote, outcome);
                   });
}

void K5OfficialPaneModel::finishSubmission(const K5OfficialQuote &quote,
                                           const K5OfficialResult<K5Job> &outcome) {
    m_busy = false;
    // Another document in the tab meanwhile: the outcome is not this pane's to show.
    if (documentIs(quote.wick)) {
        // A failure shows its sentence. A job with another id than the quote is an earlier intent,
        // so it becomes the standing notice. Otherwise the new intent's short id is shown, but
        // only while the same shot is still selected.
        if (!outcome)
            m_notice = outcome.message();
        else if (m_shot && m_shot->id == quote.shotID && outcome.value().id != quote.id)
            noteStanding(outcome.value());
        else if (m_shot && m_shot->id == quote.shotID)
            m_notice = u"已登记官方意图 "_s +
                       outcome.value().id.toString(QUuid::WithoutBraces).toUpper().left(8) +
                       u"，进度见下方候选与任务。"_s;
    }
    // changed is emitted in every case, so the busy state clears even when the outcome is not
    // shown.
    emit changed();
}
