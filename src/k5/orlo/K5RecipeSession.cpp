/*
 * Keeps the state behind one shot's recipe pane and runs its three asynchronous steps: loading the
 * catalogue, checking a request, and confirming the review that check produced. Every setter emits
 * its change signal only when the value really changes, and choosing a workflow or a mode runs its
 * reset reaction. Each catalogue load reads the m_reload token, so a later refresh or credential
 * change makes an older answer drop out. A check captures the current choices, probes each file,
 * verifies the request against the freshly published version, and only then stores a Review.
 * confirm consumes that review before it writes the shot and submits once through K5Jobs, and each
 * coroutine stops if the session is destroyed while it waits.
 */
#include "k5/orlo/K5RecipeSession.h"

#include "editor/EditorModel.h"
#include "k5/K5Gateway.h"
#include "k5/K5Jobs.h"
#include "k5/orlo/K5OrloCheck.h"
#include "k5/orlo/K5OrloProbe.h"
#include "k5/orlo/K5OrloStaging.h"

#include <algorithm>

using namespace Qt::StringLiterals;

K5RecipeSession::K5RecipeSession(EditorModel &model, std::optional<K5Shot> shot, K5Jobs &service,
                                 QObject *parent)
    : QObject(parent), m_model(&model), m_service(&service), m_shot(std::move(shot)) {
    // A credential change clears the catalogue, files, choice and review and starts a fresh load.
    connect(&service, &K5Jobs::credentialRevisionChanged, this,
            &K5RecipeSession::resetForCredential);
    // These only re-announce status, because canCheck and hasActiveJob read the connection, jobs,
    // project and document live instead of caching them.
    connect(&service, &K5Jobs::connectedChanged, this, &K5RecipeSession::statusChanged);
    connect(&service, &K5Jobs::jobsChanged, this, &K5RecipeSession::statusChanged);
    connect(&model, &EditorModel::projectChanged, this, &K5RecipeSession::statusChanged);
    connect(&model, &EditorModel::fileURLChanged, this, &K5RecipeSession::statusChanged);
}

EditorModel *K5RecipeSession::model() const { return m_model.data(); }

// ---- derived ----

std::optional<K5OrloWorkflow> K5RecipeSession::selectedWorkflow() const {
    // A linear scan by id. An empty m_chosen, or an id missing from the catalogue, yields nullopt,
    // which roles, roleLabel, setSeconds, chooseFiles and check all treat as having no workflow.
    for (const K5OrloWorkflow &workflow : m_catalog)
        if (workflow.id() == m_chosen)
            return workflow;
    return std::nullopt;
}

QList<K5OrloRole> K5RecipeSession::roles() const {
    const std::optional<K5OrloWorkflow> workflow = selectedWorkflow();
    QList<K5OrloRole> shown;
    if (!workflow)
        return shown;
    // The mode's own order is kept and only filtered. If the mode lists three roles and the
    // version has slots for the first and third, the result is those two in that order.
    for (K5OrloRole role : K5OrloModes::roles(m_mode))
        if (workflow->mediaSlots.contains(role))
            shown.append(role);
    return shown;
}

std::optional<QUuid> K5RecipeSession::projectID() const {
    // m_model is a QPointer, so a destroyed model reads as having no project instead of dangling.
    if (!m_model)
        return std::nullopt;
    return m_model->project().k5ProjectID;
}

std::optional<QString> K5RecipeSession::document() const {
    if (!m_model)
        return std::nullopt;
    return m_model->fileURL();
}

bool K5RecipeSession::hasActiveJob() const {
    const std::optional<QUuid> project = projectID();
    const std::optional<QString> path = document();
    // If any piece is missing, no job can match, so nothing counts as active.
    if (!m_service || !project || !m_shot || !path)
        return false;
    // The local path is made canonical through K5Jobs::canonicalURL before it is compared with
    // each job's wickURL, so two spellings of one file still match.
    const QUrl wick = K5Jobs::canonicalURL(QUrl::fromLocalFile(*path));
    return std::any_of(m_service->jobs().begin(), m_service->jobs().end(), [&](const K5Job &job) {
        return !job.isTerminal() && job.projectID == *project && job.shotID == m_shot->id &&
               job.wickURL == wick;
    });
}

bool K5RecipeSession::canCheck() const {
    // Every condition must hold. A prompt made only of whitespace counts as empty and keeps the
    // check disabled.
    return m_service && m_service->connected() && !m_busy && !m_loading && !hasActiveJob() &&
           m_shot && !m_shot->prompt.trimmed().isEmpty();
}

bool K5RecipeSession::showsModeHint() const {
    return m_mode == K5OrloMode::text || m_mode == K5OrloMode::last;
}

QString K5RecipeSession::roleLabel(K5OrloRole role) const {
    const std::optional<K5OrloWorkflow> workflow = selectedWorkflow();
    if (workflow && workflow->mediaSlots.contains(role))
        return workflow->mediaSlots.value(role).label;
    return K5OrloRoles::rawValue(role);
}

bool K5RecipeSession::projectHolds(const K5Shot &shot) const {
    if (!m_model || !m_model->project().k5Shots)
        return false;
    for (const K5Shot &each : *m_model->project().k5Shots)
        if (each == shot)
            return true;
    return false;
}

// ---- setters ----

void K5RecipeSession::setShot(std::optional<K5Shot> shot) {
    // The whole optional shot is compared, so an edit to the same shot still replaces it and
    // re-announces status.
    if (shot == m_shot)
        return;
    m_shot = std::move(shot);
    emit statusChanged();
}

void K5RecipeSession::setChosen(const QString &id) {
    if (id == m_chosen)
        return;
    m_chosen = id;
    emit choiceChanged();
    // A nonempty choice resets mode, seconds and ratio to that workflow's defaults. Any change of
    // choice, including to empty, drops the files and the review.
    applyWorkflowDefaults();
}

void K5RecipeSession::setMode(K5OrloMode mode) {
    if (mode == m_mode)
        return;
    m_mode = mode;
    emit choiceChanged();
    // A new mode drops the files, the review and the message, since files picked for one mode's
    // roles do not carry over.
    resetForMode();
}

void K5RecipeSession::setSeconds(qint64 seconds) {
    // The clamp runs before the equality test. The inner max keeps the upper bound at or above the
    // minimum, so with minimum 4 and maximum 2 every value becomes 4. Without a workflow, the
    // value is stored as given.
    if (const std::optional<K5OrloWorkflow> workflow = selectedWorkflow())
        seconds = std::clamp(seconds, workflow->secondsMinimum,
                             std::max(workflow->secondsMinimum, workflow->secondsMaximum));
    if (seconds == m_seconds)
        return;
    m_seconds = seconds;
    emit choiceChanged();
}

void K5RecipeSession::setRatio(const QString &ratio) {
    if (ratio == m_ratio)
        return;
    m_ratio = ratio;
    emit choiceChanged();
}

void K5RecipeSession::setLoading(bool value) {
    if (value == m_loading)
        return;
    m_loading = value;
    emit statusChanged();
}

void K5RecipeSession::setBusy(bool value) {
    if (value == m_busy)
        return;
    m_busy = value;
    emit statusChanged();
}

void K5RecipeSession::setMessage(const QString &value) {
    if (value == m_message)
        return;
    m_message = value;
    emit statusChanged();
}

void K5RecipeSession::setReview(std::optional<Review> value) {
    if (value == m_review)
        return;
    m_review = std::move(value);
    emit reviewChanged();
}

void K5RecipeSession::clearFiles() {
    // The early return means filesChanged fires only when something was actually dropped.
    if (m_files.isEmpty())
        return;
    m_files.clear();
    emit filesChanged();
}

// ---- the catalogue ----

void K5RecipeSession::start() { QCoro::Task<> load = loadCatalog(); }

void K5RecipeSession::refresh() {
    if (m_busy)
        return;
    // A new token is made before loading, so any load still waiting for its answer sees a mismatch
    // and discards it. Refresh is ignored while a check or confirmation is busy.
    m_reload = QUuid::createUuid();
    QCoro::Task<> load = loadCatalog();
}

QCoro::Task<> K5RecipeSession::loadCatalog() {
    QPointer<K5RecipeSession> self(this);
    const QUuid token = m_reload;
    // Everything before the await runs synchronously. The catalogue, files, message and choice are
    // all cleared before the fetch starts.
    setLoading(true);
    if (!m_catalog.isEmpty()) {
        m_catalog.clear();
        emit catalogChanged();
    }
    clearFiles();
    setMessage({});
    setChosen({});
    // When not connected, no fetch is made: loading ends at once and the message explains why.
    if (!m_service || !m_service->connected()) {
        setLoading(false);
        setMessage(notConnectedText);
        co_return;
    }
    K5Result<QList<K5OrloWorkflow>> fetched = co_await K5OrloWorkflow::fetchCatalogue(K5Gateway());
    // If the session was destroyed during the fetch, the coroutine returns without touching any
    // member.
    if (!self)
        co_return;
    // A newer token means this load was replaced: its answer is dropped whole.
    const bool current = token == m_reload;
    // loadAnswered fires even for a stale load, with false, so a listener learns the fetch ended
    // without its result being shown.
    emit loadAnswered(current);
    if (!current)
        co_return;
    // A failed fetch leaves the catalogue empty and shows the service's own message.
    if (!fetched) {
        setLoading(false);
        setMessage(fetched.message());
        co_return;
    }
    m_catalog = fetched.value();
    emit catalogChanged();
    if (m_catalog.isEmpty()) {
        setChosen({});
        setLoading(false);
        setMessage(emptyCatalogueText);
        co_return;
    }
    // The first workflow becomes the choice. Its defaults are applied after loading is already
    // false.
    m_chosen = m_catalog.first().id();
    emit choiceChanged();
    setLoading(false);
    applyWorkflowDefaults();
}

// ---- reactions ----

void K5RecipeSession::resetForCredential() {
    if (!m_catalog.isEmpty()) {
        m_catalog.clear();
        emit catalogChanged();
    }
    clearFiles();
    // The choice is cleared directly, and choiceChanged is emitted even if it was already empty.
    m_chosen.clear();
    emit choiceChanged();
    setReview(std::nullopt);
    // A new token, so a load started under the old credential is discarded when it answers.
    m_reload = QUuid::createUuid();
    emit statusChanged();
    QCoro::Task<> load = loadCatalog();
}

void K5RecipeSession::applyWorkflowDefaults() {
    clearFiles();
    setReview(std::nullopt);
    const std::optional<K5OrloWorkflow> workflow = selectedWorkflow();
    if (!workflow)
        return;
    const QList<K5OrloMode> modes = workflow->modes();
    // A workflow with no modes falls back to text. setMode runs resetForMode only when the mode
    // actually changes.
    setMode(modes.isEmpty() ? K5OrloMode::text : modes.first());
    // Seconds and ratio are written directly, without setSeconds' clamp, and a single
    // choiceChanged covers both.
    m_seconds = workflow->defaultSeconds;
    m_ratio = workflow->defaultRatio;
    emit choiceChanged();
}

void K5RecipeSession::resetForMode() {
    clearFiles();
    setReview(std::nullopt);
    setMessage({});
}

// ---- files ----

void K5RecipeSession::chooseFiles(K5OrloRole role, const QList<QUrl> &picked) {
    const std::optional<K5OrloWorkflow> workflow = selectedWorkflow();
    if (picked.isEmpty() || !workflow || !workflow->mediaSlots.contains(role))
        return;
    const K5OrloMediaSlot slot = workflow->mediaSlots.value(role);
    // A slot with maximum 1 replaces whatever it held. Other slots add to their current list and
    // skip duplicates. For example, with maximum 3, two files already held and two new files
    // picked, the list reaches 4 and the pick is refused.
    QList<QUrl> list = slot.maximum == 1 ? QList<QUrl>{} : m_files.value(role);
    for (const QUrl &file : picked)
        if (!list.contains(file))
            list.append(file);
    if (list.size() > slot.maximum) {
        // On refusal the message names the slot's label and maximum, and the stored files stay
        // unchanged.
        setMessage(slot.label + u"最多 "_s + QString::number(slot.maximum) + u" 份。"_s);
        return;
    }
    // When every picked file was already held, the list is unchanged and no signal fires.
    if (m_files.value(role) == list && m_files.contains(role))
        return;
    m_files.insert(role, list);
    emit filesChanged();
}

void K5RecipeSession::removeFile(const QUrl &file, K5OrloRole role) {
    if (!m_files.contains(role))
        return;
    // The role's key stays in the map even when its list becomes empty.
    QList<QUrl> &list = m_files[role];
    if (list.removeAll(file) > 0)
        emit filesChanged();
}

// ---- the check ----

void K5RecipeSession::check() {
    const std::optional<K5OrloWorkflow> workflow = selectedWorkflow();
    const std::optional<QUuid> project = projectID();
    const std::optional<QString> path = document();
    if (!workflow || !canCheck() || !project || !path)
        return;
    QList<QPair<K5OrloRole, QUrl>> pairs;
    // Only the current mode's roles are collected, in mode order and then in pick order. Files
    // held under another mode's roles are not sent.
    for (K5OrloRole role : K5OrloModes::roles(m_mode))
        for (const QUrl &file : m_files.value(role))
            pairs.append({role, file});
    // A snapshot of the choices, the credential revision, project, document and shot. It fixes
    // what the request is built from and is compared again after the awaits.
    Captured captured{*workflow, m_mode, m_seconds, m_ratio, m_service->credentialRevision(),
                      *project,  *path,  *m_shot};
    // While busy, canCheck is false and refresh does nothing, until finished is emitted.
    setBusy(true);
    setMessage({});
    QCoro::Task<> steps = checkSteps(std::move(captured), std::move(pairs));
}

QCoro::Task<> K5RecipeSession::checkSteps(Captured captured, QList<QPair<K5OrloRole, QUrl>> pairs) {
    QPointer<K5RecipeSession> self(this);
    // Every failure path ends the same way: message set, busy cleared, finished emitted once.
    const auto fail = [this](const QString &text) {
        setMessage(text);
        setBusy(false);
        emit finished();
    };
    K5OrloRequest request;
    request.workflowID = captured.workflow.workflowID;
    request.version = captured.workflow.version;
    request.mode = captured.mode;
    request.duration = captured.seconds;
    request.ratio = captured.ratio;
    // Files are probed one at a time, in order. The first failure ends the check and discards the
    // attachments already probed.
    for (const auto &[role, file] : pairs) {
        K5Result<K5OrloAttachment> probed = co_await K5OrloProbe::probe(file, role);
        if (!self)
            co_return;
        if (!probed) {
            fail(probed.message());
            co_return;
        }
        request.inputs.append(probed.value());
    }
    // The request is checked against the detail the service publishes now, not against the
    // catalogue copy, and is then validated against it.
    K5Result<K5OrloWorkflow> fresh = co_await K5OrloStaging::verifiedDetail(request, K5Gateway());
    if (!self)
        co_return;
    if (!fresh) {
        fail(fresh.message());
        co_return;
    }
    if (K5Result<K5Done> valid = K5OrloCheck::validate(request, fresh.value()); !valid) {
        fail(valid.message());
        co_return;
    }
    // After the awaits, the check is void if the model went to the background, or if the project,
    // document, shot id, credential revision or chosen workflow changed. It is also void if the
    // project no longer holds the captured shot.
    const bool changed = !m_model || !m_service || m_model->isBackground() ||
                         projectID() != captured.project || document() != captured.document ||
                         !m_shot || m_shot->id != captured.shot.id ||
                         !projectHolds(captured.shot) ||
                         m_service->credentialRevision() != captured.credentialRevision ||
                         m_chosen != captured.workflow.id();
    if (changed) {
        fail(::message(K5EditError::changedDuringImport));
        co_return;
    }
    // The review gets a fresh id, which later becomes the submission intent. The document is
    // stored as a plain local-file URL.
    setReview(Review{QUuid::createUuid(), captured.project, QUrl::fromLocalFile(captured.document),
                     captured.shot, request, captured.workflow.label});
    setBusy(false);
    emit finished();
}

// ---- the review ----

void K5RecipeSession::dismissReview() { setReview(std::nullopt); }

void K5RecipeSession::confirm(const Review &review) {
    // Confirming removes the review first, so the same one can never be sent twice.
    if (!m_review || m_review->id != review.id)
        return;
    setReview(std::nullopt);
    const std::optional<QUuid> project = projectID();
    const std::optional<QString> path = document();
    // Everything is checked again at confirmation. review.wick is compared with the current path
    // in the same non-canonical form it was stored in.
    const bool refused = m_busy || hasActiveJob() || !m_model || m_model->isBackground() ||
                         project != review.project || !path ||
                         QUrl::fromLocalFile(*path) != review.wick || !m_shot ||
                         m_shot->id != review.shot.id || !projectHolds(review.shot);
    if (refused) {
        setMessage(changedText);
        return;
    }
    // Busy is set before the coroutine starts, so a second confirm or refresh made meanwhile is
    // refused.
    setBusy(true);
    QCoro::Task<> steps = confirmSteps(review);
}

QCoro::Task<> K5RecipeSession::confirmSteps(Review review) {
    QPointer<K5RecipeSession> self(this);
    // The problem starts with the needs-open-project message, so that message shows if the model
    // or service is gone. writeK5Shot can replace it with its own.
    K5Problem problem{::message(K5EditError::needsOpenProject)};
    // The shot is written before anything is submitted. If the write fails, nothing is sent.
    if (!m_model || !m_service || !m_model->writeK5Shot(review.shot.id, &problem)) {
        setMessage(problem.errorDescription);
        setBusy(false);
        emit finished();
        co_return;
    }
    K5SubmitInput input;
    input.projectID = review.project;
    input.wickURL = review.wick;
    input.shot = review.shot;
    input.prompt = review.shot.prompt;
    input.request = review.request;
    input.intent = review.id;
    // The shot's draft revision is sent as the expected revision, and the review id as the intent.
    input.expectedRevision = review.shot.draftRevision();
    K5Result<QUuid> submitted = co_await m_service->submitRecipe(std::move(input));
    if (!self)
        co_return;
    if (!submitted) {
        setMessage(submitted.message());
    } else {
        const std::optional<QString> path = document();
        // The success message appears only if the tab still holds the reviewed document. Otherwise
        // the message is left as it was.
        if (path && QUrl::fromLocalFile(*path) == review.wick)
            setMessage(registeredText);
    }
    setBusy(false);
    emit finished();
}
