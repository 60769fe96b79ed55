/*
 * K5BoardModel keeps one tab's shot board over the editor model, the window's shared K5BoardInputs
 * and the job service, and reports what changed through its signals. Project, file and route
 * changes all pass through followProject and followRoute, which recompute the shown shot, its take
 * and its options from the inputs and the job list. Each form (new shot, edit shot, confirmation)
 * freezes the document key, project id, shot and draft revision when it opens, and a save or
 * submission is refused once these no longer match. Asynchronous service calls keep their shot in
 * m_busyShots until they finish, and report only while the same document is still shown.
 */
#include "k5/board/K5BoardModel.h"

#include "editor/EditorModel.h"
#include "k5/K5Jobs.h"
#include "k5/board/K5BoardInputs.h"
#include "k5/board/K5JobView.h"
#include "platform/UserDefaults.h"

#include <QDir>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

K5BoardModel::K5BoardModel(EditorModel &model, K5BoardInputs &inputs,
                           std::function<void()> openTimeline, K5Jobs &service, QObject *parent)
    : QObject(parent), m_model(model), m_inputs(inputs), m_openTimeline(std::move(openTimeline)),
      m_service(service), m_route(K5BoardRoutes::stored()) {
    // Seeding the key here means the first project or file signal takes the document-change path
    // only if the path really differs from the one at construction.
    m_lastKey = documentKey();
    connect(&m_model, &EditorModel::projectChanged, this, &K5BoardModel::followProject);
    // A save-as changes the file URL and so the key; followProject compares keys itself, so both
    // signals can share it.
    connect(&m_model, &EditorModel::fileURLChanged, this, &K5BoardModel::followProject);
    connect(&m_service, &K5Jobs::jobsChanged, this, &K5BoardModel::changed);
    connect(&m_service, &K5Jobs::connectedChanged, this, &K5BoardModel::changed);
    connect(&m_service, &K5Jobs::ledgerWarningChanged, this, &K5BoardModel::changed);
    connect(&m_service, &K5Jobs::credentialRevisionChanged, this, [this] {
        m_showOrloWorkflows = false;
        emit changed();
    });
    // One route for every window: a switch made in another board shows here too.
    connect(&UserDefaults::notifier(), &UserDefaults::Notifier::changed, this,
            [this](const QString &key) {
                // followRoute ignores a route equal to the current one, so the store made by this
                // board's own setRoute does not restore the shot state a second time.
                if (key == K5BoardRoutes::storageKey)
                    followRoute(K5BoardRoutes::stored());
            });
}

std::optional<QString> K5BoardModel::documentKey() const {
    return K5BoardLookup::projectKey(m_model.fileURL());
}

const K5Shot *K5BoardModel::selectedShot() const {
    return K5BoardLookup::selectedShot(m_model.project(), m_selection);
}

// The lambda captures the service by reference and is only called while projectJobs runs.
QList<K5Job> K5BoardModel::projectJobs() const {
    const K5Jobs &service = m_service;
    return K5BoardLookup::projectJobs(
        m_service.jobs(),
        [&service](const QUuid &intent) { return service.canonicalWickPath(intent); },
        m_model.project().k5ProjectID, documentKey());
}

// Without a route the board's current route is used, so callers see only jobs the board would
// show.
QList<K5Job> K5BoardModel::jobs(const QUuid &shot, std::optional<K5BoardRoute> route) const {
    return K5BoardLookup::jobsFor(projectJobs(), shot, route.value_or(m_route));
}

std::optional<K5Job> K5BoardModel::selectedJob() const {
    const K5Shot *shot = selectedShot();
    if (!shot)
        return std::nullopt;
    // The remembered take is used when it is among this shot's jobs on the route; otherwise the
    // newest job is used.
    return K5BoardLookup::selectedJob(jobs(shot->id), m_takeSelection);
}

bool K5BoardModel::formMatchesContext() const {
    const K5Shot *shot = selectedShot();
    // Both sides are compared as optionals: a form opened on an unsaved tab with no shot matches a
    // tab that still has neither.
    return K5BoardLookup::formMatchesContext(m_formWick, documentKey(), m_formShot,
                                             shot ? std::optional<QUuid>(shot->id) : std::nullopt);
}

K5BoardLookup::Refresh K5BoardModel::refresh() const {
    const K5Jobs &service = m_service;
    return K5BoardLookup::refresh(
        m_model.project(), m_service.jobs(),
        [&service](const QUuid &intent) { return service.canonicalWickPath(intent); },
        documentKey(), m_selection, m_takeSelection, m_route);
}

// A conflict exists only on the edit sheet, for the same document, project and shot, when the
// shot's draft revision has moved since the form opened (for example, the form was opened at
// revision 3 and the saved shot now has 4).
std::optional<K5Shot> K5BoardModel::conflictShot() const {
    if (m_sheet != BoardSheet::editShot || !formMatchesContext())
        return std::nullopt;
    if (m_formProject != m_model.project().k5ProjectID)
        return std::nullopt;
    const K5Shot *shot = selectedShot();
    if (!shot || shot->draftRevision() == m_formDraftRevision)
        return std::nullopt;
    return *shot;
}

void K5BoardModel::appear() {
    // Unlike documentChanged, this keeps the open sheet and the notification, and only re-reads
    // the remembered selection.
    m_lastKey = documentKey();
    restoreSelection();
}

void K5BoardModel::setRoute(K5BoardRoute route) {
    if (route == m_route)
        return;
    // Storing first lets other windows follow through the user defaults notifier.
    K5BoardRoutes::store(route);
    followRoute(route);
}

void K5BoardModel::followRoute(K5BoardRoute route) {
    if (route == m_route)
        return;
    m_route = route;
    // The shot's take and options are recomputed for the new route; the ORLO workflow list starts
    // hidden again.
    m_showOrloWorkflows = false;
    restoreShotState();
}

void K5BoardModel::selectShot(const QUuid &shot) {
    m_selection = shot;
    // followProject sees that the shown shot differs from m_lastShown and brings back that shot's
    // remembered take and options.
    followProject();
    emit changed();
}

void K5BoardModel::selectTake(const QUuid &job, const QUuid &shot) {
    m_takeSelection = job;
    // Takes are remembered per document key and shot; on an unsaved tab the choice lives only in
    // m_takeSelection.
    if (const auto key = documentKey())
        m_inputs.selectedTakes[*key].insert(shot, job);
    emit changed();
}

void K5BoardModel::rememberOptions(const QUuid &shot) {
    if (const auto key = documentKey())
        m_inputs.options[*key].insert(shot, m_options);
}

void K5BoardModel::restoreSelection() {
    const auto key = documentKey();
    m_selection.reset();
    // A remembered shot counts only while it still exists in the project; otherwise the selection
    // stays empty and selectedShot falls back to the first shot.
    if (key) {
        if (auto remembered = m_inputs.selectedShots.constFind(*key);
            remembered != m_inputs.selectedShots.cend() && m_model.project().k5Shots) {
            for (const K5Shot &shot : *m_model.project().k5Shots)
                if (shot.id == *remembered)
                    m_selection = shot.id;
        }
    }
    restoreShotState();
}

void K5BoardModel::restoreShotState() {
    m_comparisonID.reset();
    const K5Shot *shot = selectedShot();
    // m_lastShown is what followProject compares against to notice a different shown shot later.
    m_lastShown = shot ? std::optional<QUuid>(shot->id) : std::nullopt;
    const K5BoardLookup::ShotState state =
        K5BoardLookup::restoreShotState(m_inputs, documentKey(), shot, projectJobs());
    m_takeSelection = state.takeSelection;
    m_options = state.options;
    emit changed();
}

void K5BoardModel::documentChanged(const std::optional<QString> &key) {
    m_selection.reset();
    m_takeSelection.reset();
    setNotification(std::nullopt);
    // A sheet survives a document switch only when it was opened for the new key, as when
    // followProject adopts the review's first save.
    if (m_formWick != key)
        setSheet(std::nullopt);
    restoreSelection();
}

void K5BoardModel::followProject() {
    const auto key = documentKey();
    if (key != m_lastKey) {
        // The reference review saves an unsaved project itself before it writes its shots:
        // that first save is this tab's own document, and closing the review would drop them.
        if (!m_lastKey && m_sheet == BoardSheet::review)
            m_formWick = key;
        m_lastKey = key;
        documentChanged(key);
        return;
    }
    // Same document: the shown shot can still change, for example when the selected shot is
    // removed and the first shot takes its place.
    const K5Shot *shot = selectedShot();
    const std::optional<QUuid> shown = shot ? std::optional<QUuid>(shot->id) : std::nullopt;
    if (shown != m_lastShown) {
        m_showOrloWorkflows = false;
        restoreShotState();
        return;
    }
    emit changed();
}

void K5BoardModel::setSheet(std::optional<BoardSheet> sheet) {
    // The typed API key is cleared whenever the account sheet closes, before the no-change check.
    const bool leavingAccount = m_sheet == BoardSheet::account && sheet != BoardSheet::account;
    if (leavingAccount)
        m_apiKey.clear();
    if (sheet == m_sheet)
        return;
    m_sheet = sheet;
    emit sheetChanged();
}

void K5BoardModel::setNotification(std::optional<QString> text) {
    if (text == m_notification)
        return;
    m_notification = std::move(text);
    emit notificationChanged();
}

void K5BoardModel::setProblem(std::optional<QString> text) {
    if (text == m_problem)
        return;
    m_problem = std::move(text);
    emit problemChanged();
}

void K5BoardModel::setTitle(const QString &text) {
    m_title = text;
    emit formChanged();
}

void K5BoardModel::setPrompt(const QString &text) {
    // Only a real change of text discards the format report; setting the same prompt keeps it.
    if (text != m_prompt)
        m_formatReport.reset();
    m_prompt = text;
    emit formChanged();
}

void K5BoardModel::setFormatMode(K5SemanticMode mode) {
    if (mode == m_formatMode)
        return;
    m_formatMode = mode;
    m_formatReport.reset();
    emit formChanged();
}

void K5BoardModel::setFormatSeconds(double seconds) {
    // NaN never equals itself: it counts as a change, as any other new value.
    if (seconds == m_formatSeconds)
        return;
    m_formatSeconds = seconds;
    m_formatReport.reset();
    emit formChanged();
}

void K5BoardModel::checkFormat() {
    const K5Result<K5PromptReview::Report> report =
        K5PromptReview::check(m_prompt, m_formatMode, m_formatSeconds);
    // On failure the earlier report is kept and the reason goes to the problem banner.
    if (!report) {
        setProblem(report.message());
        return;
    }
    m_formatReport = report.value();
    emit formChanged();
}

void K5BoardModel::setPlannedCutText(const QString &text) {
    m_plannedCutText = text;
    emit formChanged();
}

void K5BoardModel::setApiKey(const QString &text) { m_apiKey = text; }

bool K5BoardModel::startForm() {
    // An unsaved document is first offered a save; if the user cancels, there is still no URL and
    // the form does not open.
    if (!m_model.fileURL())
        m_model.saveAs();
    if (!m_model.fileURL())
        return false;
    K5Problem problem;
    // The report is made before ensureK5ProjectID so a reason the editor raises on its alert comes
    // back here in the board's sentence.
    K5BoardText::EditorReport report(m_model);
    if (!m_model.ensureK5ProjectID(&problem)) {
        setProblem(report.take(problem.errorDescription));
        return false;
    }
    return true;
}

void K5BoardModel::startNewShot() {
    if (!startForm())
        return;
    m_title.clear();
    m_prompt.clear();
    m_plannedCutText.clear();
    m_editMessage.clear();
    // The new-shot form freezes the project id and document key that saveForm later checks.
    m_formProject = m_model.project().k5ProjectID;
    m_formWick = documentKey();
    emit formChanged();
    setSheet(BoardSheet::newShot);
}

void K5BoardModel::startDirector() {
    if (!startForm())
        return;
    setSheet(BoardSheet::director);
}

void K5BoardModel::editDraft(const K5Shot &shot) {
    m_formShot = shot.id;
    m_formWick = documentKey();
    m_formProject = m_model.project().k5ProjectID;
    m_editMessage.clear();
    // The frozen draft revision is what conflictShot and editK5Shot compare against to catch edits
    // made elsewhere.
    m_formDraftRevision = shot.draftRevision();
    m_plannedCutText =
        shot.plannedSeconds ? K5BoardLookup::decimalText(*shot.plannedSeconds) : QString();
    m_title = shot.title;
    m_prompt = shot.prompt;
    emit formChanged();
    setSheet(BoardSheet::editShot);
}

void K5BoardModel::openAccount() {
    m_apiKey.clear();
    setSheet(BoardSheet::account);
}

void K5BoardModel::openLogin() {
    m_apiKey.clear();
    setSheet(BoardSheet::login);
}

bool K5BoardModel::saveForm(bool editing) {
    // Every refusal keeps the typed text and shows the message in the form instead of closing it.
    const auto refuse = [this](const QString &message) {
        m_editMessage = message;
        emit formChanged();
        return false;
    };
    if (documentKey() != m_formWick || m_model.project().k5ProjectID != m_formProject)
        return refuse(u"目标工程已切换，表单保留。"_s);
    const QString name = m_title.trimmed();
    // The outer optional is empty for text that is not a positive number ("abc", "-2"); an empty
    // field gives an inner empty value, meaning no planned seconds.
    const auto planned = K5BoardLookup::plannedSeconds(m_plannedCutText);
    if (!planned)
        return refuse(u"计划剪入时长应为正数。"_s);
    K5Problem problem;
    K5BoardText::EditorReport report(m_model);
    if (editing) {
        // An edit also needs the shown shot to still be the one the form was opened for.
        if (!formMatchesContext() || !m_formShot)
            return refuse(u"目标镜头已改变，表单保留。"_s);
        if (!m_model.editK5Shot(*m_formShot, name, m_prompt, *planned, m_formDraftRevision,
                                &problem))
            return refuse(report.take(problem.errorDescription));
        setSheet(std::nullopt);
        setNotification(u"镜头稿已保存到工程。"_s);
        emit changed();
        return true;
    }
    const auto made = m_model.addK5Shot(name, m_prompt, *planned, &problem);
    if (!made)
        return refuse(report.take(problem.errorDescription));
    // The new shot goes into the document at once, as every other shot write does.
    const bool written = m_model.writeK5Shot(made->id, &problem);
    // Selecting the new shot and following the project makes the board show it before the outcome
    // of the write is reported.
    m_selection = made->id;
    followProject();
    if (!written) {
        // The shot stays in the open project (autosave keeps it); the form says why the file
        // was not written and keeps the typed text, now as an edit of the new shot.
        m_formShot = made->id;
        m_formDraftRevision = made->draftRevision();
        m_editMessage = report.take(problem.errorDescription);
        emit formChanged();
        setSheet(BoardSheet::editShot);
        return false;
    }
    setSheet(std::nullopt);
    setNotification(u"镜头已加入工程。"_s);
    return true;
}

void K5BoardModel::keepMyTextOnLatest() {
    const auto saved = conflictShot();
    if (!saved)
        return;
    // Moving the baseline to the saved revision lets the next save pass the revision check while
    // the typed text is kept.
    m_formDraftRevision = saved->draftRevision();
    m_editMessage = u"已更新比较基准。请核对上方文字后保存。"_s;
    emit formChanged();
}

void K5BoardModel::continueAsNewShot() {
    // The frozen document key and project id stay, so saveForm still refuses if the tab has moved
    // on.
    m_formShot.reset();
    m_editMessage.clear();
    emit formChanged();
    setSheet(BoardSheet::newShot);
}

void K5BoardModel::saveMemberKey() {
    const K5Result<K5Done> saved = m_service.storeKey(m_apiKey);
    // The typed key is cleared and the sheet closed whatever storeKey returned.
    m_apiKey.clear();
    setSheet(std::nullopt);
    if (saved)
        setNotification(u"成员凭据已保存。"_s);
    else
        setProblem(saved.message());
}

void K5BoardModel::disconnectMember() {
    const K5Result<K5Done> removed = m_service.disconnect();
    if (!removed) {
        setSheet(std::nullopt);
        setProblem(removed.message());
        return;
    }
    m_apiKey.clear();
    setSheet(std::nullopt);
    // Removing the stored key can leave the service connected through credentials from the
    // environment, and the notice then says so.
    setNotification(m_service.connected() ? u"密钥环凭据已清除，当前仍使用环境提供的成员凭据。"_s
                                          : u"已断开成员连接。"_s);
}

QString K5BoardModel::jobKey(const K5Job &job) {
    // The job's document as a local path, comparable with documentKey.
    return K5Jobs::canonicalURL(job.wickURL).toLocalFile();
}

std::optional<QString> K5BoardModel::submissionProblem(const K5Shot &shot) const {
    return submissionProblem(shot, jobs(shot.id));
}

std::optional<QString> K5BoardModel::submissionProblem(const K5Shot &shot,
                                                       const QList<K5Job> &shotJobs) const {
    K5JobView::SubmissionContext context;
    context.documentKey = documentKey();
    context.projectID = m_model.project().k5ProjectID;
    context.connected = m_service.connected();
    context.prompt = shot.prompt;
    context.reference = m_options.reference;
    // A shot counts as busy while a submission or recheck started by this board is pending.
    context.busy = m_busyShots.contains(shot.id);
    context.shotJobs = shotJobs;
    return K5JobView::submissionProblem(context);
}

K5BoardModel::ConfirmState K5BoardModel::confirmState() const {
    ConfirmState state;
    if (!m_filmReview)
        return state;
    const K5FilmReview &review = *m_filmReview;
    const auto key = documentKey();
    // Stale means the board has moved to another document, project or shown shot; changed means
    // the shown shot's draft differs from the frozen one.
    state.stale = !formMatchesContext() || !key || *key != review.wick ||
                  m_model.project().k5ProjectID != review.project;
    const K5Shot *shot = selectedShot();
    state.changed = !shot || shot->draftRevision() != review.shot.draftRevision();
    state.enabled = !state.stale && !state.changed && !submissionProblem(review.shot);
    return state;
}

void K5BoardModel::setFine(bool fine) {
    if (fine == m_options.fine)
        return;
    m_options.fine = fine;
    if (const K5Shot *shot = selectedShot())
        rememberOptions(shot->id);
    emit changed();
}

void K5BoardModel::setSeconds(qint64 seconds) {
    // The length is clamped before comparing: 20 becomes 15, 3 becomes 5.
    seconds = std::clamp<qint64>(seconds, 5, 15);
    if (seconds == m_options.seconds)
        return;
    m_options.seconds = seconds;
    if (const K5Shot *shot = selectedShot())
        rememberOptions(shot->id);
    emit changed();
}

void K5BoardModel::setReference(const QString &path) {
    // The path is cleaned ("a/./b" becomes "a/b") and always stored and remembered, even when
    // unchanged.
    m_options.reference = QDir::cleanPath(path);
    if (const K5Shot *shot = selectedShot())
        rememberOptions(shot->id);
    emit changed();
}

void K5BoardModel::setShowOrloWorkflows(bool shown) {
    if (shown == m_showOrloWorkflows)
        return;
    m_showOrloWorkflows = shown;
    emit changed();
}

void K5BoardModel::openSubmitReview(const K5Shot &shot) {
    const auto key = documentKey();
    const auto project = m_model.project().k5ProjectID;
    // A review needs a saved document and a project id; otherwise nothing opens.
    if (!key || !project)
        return;
    // The shot and options are copied now, so later edits to either show up as a change rather
    // than being submitted silently.
    m_filmReview = K5FilmReview{*project, *key, shot, m_options};
    m_formWick = key;
    m_formShot = shot.id;
    setSheet(BoardSheet::confirm);
}

bool K5BoardModel::submit(const K5FilmReview &review) {
    // Every frozen fact is checked again, since the document, shot or draft may have changed while
    // the confirmation sheet was open.
    if (m_route != K5BoardRoute::orlo || !formMatchesContext())
        return false;
    if (documentKey() != review.wick || m_model.project().k5ProjectID != review.project)
        return false;
    const K5Shot *shot = selectedShot();
    if (!shot || shot->draftRevision() != review.shot.draftRevision())
        return false;
    if (submissionProblem(review.shot) || !review.options.reference)
        return false;
    K5Problem problem;
    // The shot is written to the document before the job is sent; if that write fails nothing is
    // submitted.
    if (!m_model.writeK5Shot(review.shot.id, &problem)) {
        setSheet(std::nullopt);
        setProblem(problem.errorDescription);
        return false;
    }
    // The shot is marked busy before the call so a second submit or recheck is refused until
    // leaveBusy runs.
    m_busyShots.insert(review.shot.id);
    setSheet(std::nullopt);
    emit changed();

    K5SubmitInput input;
    input.projectID = review.project;
    input.wickURL = QUrl::fromLocalFile(review.wick);
    input.shot = review.shot;
    input.prompt = review.shot.prompt;
    input.reference = QUrl::fromLocalFile(*review.options.reference);
    input.fine = review.options.fine;
    input.duration = review.options.seconds;
    // Each submission gets a fresh intent id.
    input.intent = QUuid::createUuid();
    input.expectedRevision = review.shot.draftRevision();
    QCoro::connect(m_service.submitQuickProfile(std::move(input)), this,
                   [this, review](const K5Result<QUuid> &result) {
                       // The result is reported only if this tab still shows the submitted
                       // document; the new take is selected only when the same shot is still
                       // shown.
                       const bool here = documentKey() == review.wick;
                       if (result) {
                           const K5Shot *shown = selectedShot();
                           if (here && shown && shown->id == review.shot.id) {
                               selectTake(result.value(), review.shot.id);
                               setNotification(u"已记录生成任务，可在候选与任务中查看。"_s);
                           }
                       } else if (here) {
                           setProblem(result.message());
                       }
                       leaveBusy(review.shot.id);
                   });
    return true;
}

void K5BoardModel::askCancel(const K5Job &job) {
    // The job is held until confirmCancel or clearCancelIntent, and cancelIntentChanged is emitted
    // each time.
    m_cancelIntent = job;
    emit cancelIntentChanged();
}

void K5BoardModel::clearCancelIntent() {
    if (!m_cancelIntent)
        return;
    m_cancelIntent.reset();
    emit cancelIntentChanged();
}

void K5BoardModel::confirmCancel(const K5Job &job) {
    const auto key = documentKey();
    const K5Shot *shot = selectedShot();
    const auto shown = selectedJob();
    // Cancelling is allowed only for the take currently shown for the shown shot in the same
    // document and project.
    if (!key || jobKey(job) != *key || m_model.project().k5ProjectID != job.projectID || !shot ||
        shot->id != job.shotID || !shown || shown->id != job.id)
        return;
    const QString wick = jobKey(job);
    QCoro::connect(m_service.cancel(job.id), this, [this, wick](const K5Result<K5Done> &result) {
        // A failure is reported only if the document is still shown; actionFinished is emitted in
        // every case.
        if (!result && documentKey() == wick)
            setProblem(result.message());
        emit actionFinished();
    });
}

void K5BoardModel::recheck(const K5Job &job) {
    const auto key = documentKey();
    const K5Shot *shot = selectedShot();
    // A shot that already has a call pending is not rechecked again.
    if (!key || jobKey(job) != *key || m_model.project().k5ProjectID != job.projectID || !shot ||
        shot->id != job.shotID || m_busyShots.contains(job.shotID))
        return;
    // Busy is marked before the redownload starts and cleared in leaveBusy whatever the result.
    m_busyShots.insert(job.shotID);
    emit changed();
    const QString wick = jobKey(job);
    const QUuid shotID = job.shotID;
    QCoro::connect(m_service.redownload(job.id, false), this,
                   [this, wick, shotID](const K5Result<K5Done> &result) {
                       if (documentKey() == wick) {
                           if (result)
                               setNotification(u"已核对原任务状态。"_s);
                           else
                               setProblem(result.message());
                       }
                       leaveBusy(shotID);
                   });
}

void K5BoardModel::leaveBusy(const QUuid &shot) {
    // Both signals follow so the board redraws the shot and any waiting action can end.
    m_busyShots.remove(shot);
    emit changed();
    emit actionFinished();
}
