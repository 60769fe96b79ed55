/*
 * Drives the reference-video analysis for one pane. Each public action (refresh, analyze,
 * setOption, openHistory) hands a coroutine to launch, which cancels the previous run, takes a new
 * epoch and cancellation flag, and clears busy when the work ends while still current. After every
 * await, each coroutine checks a QPointer to the model and the run's currency, and returns quietly
 * when the model is gone or the run went stale, so only the current run writes fields. Member runs
 * upload, submit and then track a job, polling through Pause on the MainLoop. Agent runs sample
 * frames locally and ask the connected ACP client. Every field write goes through assign, which
 * emits changed only on a real change.
 */
#include "k5/analysis/K5AnalysisViewModel.h"

#include "k5/acp/K5ACPReport.h"
#include "k5/acp/K5AnalysisACP.h"
#include "k5/analysis/K5AnalysisFrame.h"

#include "platform/RegularFile.h"

#include <QJsonValue>
#include <QPointer>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Why a chosen video cannot be analysed before anything is read or sent: it is empty, or it
// cannot be opened as a regular file. A non-blocking open, so a FIFO never holds the caller.
std::optional<QString> analysisSourceProblem(const std::optional<QUrl> &source) {
    // No source is not a problem here. canStart and startHint report a missing video on their own.
    if (!source)
        return std::nullopt;
    QString reason;
    // The descriptor is used only to read the size. The reason text from openDescriptor is not
    // shown; the status gets the fixed unreadable message instead.
    const int fd = RegularFile::openDescriptor(source->toLocalFile(), &reason);
    if (fd < 0)
        return K5AnalysisViewModel::unreadableVideoMessage;
    struct stat info {};
    // A failed fstat counts as not empty, so only a file known to hold 0 bytes gives the empty
    // message.
    const bool empty = ::fstat(fd, &info) == 0 && info.st_size == 0;
    ::close(fd);
    if (empty)
        return K5AnalysisViewModel::emptyVideoMessage;
    return std::nullopt;
}

} // namespace

// The poll's pause: resumes on the model's loop when the time has passed, or at once (on the
// loop's next pass) when the run is cancelled meanwhile, so a stopped poll ends without waiting.
struct K5AnalysisViewModel::Pause {
    K5AnalysisViewModel *model;
    double seconds;
    // Never ready: every pause suspends, even one of zero seconds, so the timer or cancelRun alone
    // decides when it resumes.
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const {
        K5AnalysisViewModel *m = model;
        // The handle is recorded before the timer starts, so cancelRun can find the waiting
        // coroutine and wake it early.
        m->m_pausing = waiting;
        m->m_pauseTimer = m->m_loop->after(seconds, [m, waiting] {
            // Both fields are cleared before resuming, so a later cancelRun neither cancels a
            // spent timer nor resumes this handle a second time.
            m->m_pauseTimer = 0;
            m->m_pausing = {};
            waiting.resume();
        });
    }
    void await_resume() const {}
};

K5AnalysisViewModel::K5AnalysisViewModel(QObject *parent)
    : K5AnalysisViewModel(K5AnalysisService(), MainLoop::shared(), parent) {}

K5AnalysisViewModel::K5AnalysisViewModel(K5AnalysisService service, MainLoop &loop, QObject *parent)
    : QObject(parent), m_service(std::move(service)), m_loop(&loop) {}

K5AnalysisViewModel::~K5AnalysisViewModel() {
    // Cancelling first sets the run's flag and posts a wake-up for any pending poll pause, so the
    // poll returns on a later loop pass instead of waiting out its interval. The agent client is
    // then closed.
    cancelRun();
    if (m_client)
        m_client->close();
}

// Returns whether the field changed, so a caller can chain a dependent reset, as setModelID does
// with the consent.
template <class T> bool K5AnalysisViewModel::assign(T &field, const T &value) {
    if (field == value)
        return false;
    field = value;
    emit changed();
    return true;
}

void K5AnalysisViewModel::setModelID(const QString &id) {
    // Consent is cleared only when the id really changes; choosing the same model again keeps it.
    if (assign(m_modelID, id))
        assign(m_consent, false);
}

void K5AnalysisViewModel::setFocus(const QString &focus) { assign(m_focus, focus); }
void K5AnalysisViewModel::setConsent(bool consent) { assign(m_consent, consent); }
void K5AnalysisViewModel::setStatus(const QString &status) { assign(m_status, status); }
void K5AnalysisViewModel::setHistoryID(const QString &id) { assign(m_historyID, id); }

// 0 when no agent client is held.
qint64 K5AnalysisViewModel::agentGroup() const { return m_client ? m_client->processGroup() : 0; }

std::optional<K5AnalysisModel> K5AnalysisViewModel::selectedModel() const {
    // An empty id means no choice. An id missing from the current catalogue, such as one left over
    // after a reload, also gives none.
    if (m_modelID.isEmpty())
        return std::nullopt;
    for (const K5AnalysisModel &model : m_models)
        if (model.id == m_modelID)
            return model;
    return std::nullopt;
}

bool K5AnalysisViewModel::needsConsent() const {
    // Every agent provider needs consent. The member route needs it only for a selected remote
    // model, and not at all while no model is selected.
    if (m_provider != K5AnalysisProvider::trivo)
        return true;
    const std::optional<K5AnalysisModel> model = selectedModel();
    return model && model->isRemote();
}

bool K5AnalysisViewModel::canStart() const {
    // The source check opens the file on every call, so a video that was emptied or removed
    // disables start without being chosen again.
    if (!m_source || m_busy || analysisSourceProblem(m_source))
        return false;
    if (needsConsent() && !m_consent)
        return false;
    if (m_provider == K5AnalysisProvider::trivo) {
        const std::optional<K5AnalysisModel> model = selectedModel();
        return model && model->selectable;
    }
    // Agent route: only a connected session that declared image input.
    return m_acpReady && m_acpReady->supportsImage;
}

// Checks go from the first missing step (video, then model or connection, then image input) to
// consent last, so the sentence names the earliest thing to fix. The message for an unreadable or
// empty video is put in status by choose, not here.
QString K5AnalysisViewModel::startHint() const {
    if (canStart() || m_busy)
        return {};
    if (!m_source)
        return u"请先选择视频。"_s;
    if (m_provider == K5AnalysisProvider::trivo) {
        if (m_models.isEmpty())
            return u"成员模型尚未读取，请点击「刷新连接」。"_s;
        const std::optional<K5AnalysisModel> model = selectedModel();
        if (!model)
            return u"请先选择成员模型连接。"_s;
        if (!model->selectable)
            return u"所选模型连接不能分析视频，请换一个模型。"_s;
    } else {
        if (!K5AnalysisProviders::executable(m_provider))
            return u"未安装 "_s + K5AnalysisProviders::executableName(m_provider) +
                   u"。安装并登录后可重新连接。"_s;
        if (!m_acpReady)
            return u"尚未连接 "_s + K5AnalysisProviders::rawValue(m_provider) +
                   u"，请点击「刷新连接」。"_s;
        if (!m_acpReady->supportsImage)
            return noImageMessage;
    }
    if (needsConsent() && !m_consent)
        return u"请勾选上方的发送授权，每次授权只用于一次反推。"_s;
    return {};
}

void K5AnalysisViewModel::noteLoginDemand(const K5Error &error, QString program) {
    // Agents may ask for a login at any request (some only when prompted): the terminal login
    // is offered whenever one does.
    if (!K5AnalysisACP::isLoginRequired(error) || m_provider == K5AnalysisProvider::trivo)
        return;
    // Without a program, the provider's executable is looked up. If none is installed, no terminal
    // login is offered.
    if (program.isEmpty())
        program = K5AnalysisProviders::executable(m_provider).value_or(QString());
    if (!program.isEmpty())
        assign(m_terminalLogin, K5AnalysisProviders::terminalLogin(m_provider, program));
}

bool K5AnalysisViewModel::isCurrent(const Run &run) const {
    // A run is stale once a newer launch or a stop replaced the epoch, or once its own flag was
    // set by cancelRun.
    return m_epoch == run.epoch && !run.cancel->load();
}

void K5AnalysisViewModel::cancelRun() {
    // The flag is shared with the running work (upload and frame sampling receive it), so setting
    // it reaches them as well as the currency checks.
    if (m_task)
        m_task->store(true);
    // The pause's timer is cancelled first so it cannot also resume the handle. The resume is
    // posted rather than made directly, so the coroutine goes on in a later loop pass and not
    // inside this caller's stack.
    if (m_pausing) {
        m_loop->cancel(m_pauseTimer);
        const std::coroutine_handle<> waiting = m_pausing;
        m_pausing = {};
        m_loop->post([waiting] { waiting.resume(); });
    }
}

void K5AnalysisViewModel::clearResult() {
    // Only the output fields are cleared; status is left for the caller to set.
    assign(m_report, QString());
    assign(m_prompt, QString());
    assign(m_reportData, std::optional<QByteArray>());
}

void K5AnalysisViewModel::launch(Work work) {
    // The old run's flag is set before the new epoch is taken, so the old run is stale on both
    // counts.
    cancelRun();
    const Run run{QUuid::createUuid(), std::make_shared<std::atomic<bool>>(false)};
    m_epoch = run.epoch;
    m_task = run.cancel;
    assign(m_busy, true);
    QCoro::connect(work(run), this, [this, run](const K5Result<K5Done> &done) {
        // A stale run leaves busy and status to the newer state.
        if (m_epoch != run.epoch)
            return;
        // A cancelled run's error is not shown. A current run's failure message becomes the status
        // line.
        if (!done.ok() && !run.cancel->load())
            assign(m_status, done.message());
        // The flag is reset only if it still belongs to this run.
        if (m_task == run.cancel)
            m_task.reset();
        assign(m_busy, false);
    });
}

void K5AnalysisViewModel::stop() {
    // The new epoch comes first, so the stopped run's completion handler sees a mismatch and skips
    // its busy and status writes.
    m_epoch = QUuid::createUuid();
    cancelRun();
    m_task.reset();
    assign(m_busy, false);
    // With the client closed and dropped, analyze's agent branch and askDirector find no session
    // until refresh connects again.
    if (m_client) {
        m_client->close();
        m_client.reset();
    }
    assign(m_acpReady, std::optional<K5ACPReady>());
}

void K5AnalysisViewModel::choose(const QUrl &source) {
    // An empty URL stores none.
    assign(m_source, source.isEmpty() ? std::optional<QUrl>() : std::optional<QUrl>(source));
    assign(m_consent, false);
    clearResult();
    // The status shows the new video's problem, or is cleared when it has none.
    assign(m_status, analysisSourceProblem(m_source).value_or(QString()));
    // Dropping the retry record gives the next submission a fresh key, even if the upload returns
    // the same asset.
    m_retry.reset();
}

void K5AnalysisViewModel::select(K5AnalysisProvider provider) {
    stop();
    assign(m_provider, provider);
    assign(m_consent, false);
    // Models and history are cleared here for every provider. refresh clears them only on the
    // member route.
    assign(m_models, QList<K5AnalysisModel>());
    assign(m_modelID, QString());
    assign(m_history, QStringList());
    assign(m_historyID, QString());
    clearResult();
    m_retry.reset();
    refresh();
}

void K5AnalysisViewModel::refresh() {
    stop();
    // The loading line stays until the run sets its own status or fails. A missing agent program
    // replaces it below.
    assign(m_status, loadingMessage);
    assign(m_consent, false);
    assign(m_terminalLogin, std::optional<QString>());
    if (m_provider == K5AnalysisProvider::trivo) {
        assign(m_models, QList<K5AnalysisModel>());
        assign(m_modelID, QString());
        assign(m_history, QStringList());
        assign(m_historyID, QString());
        launch([this](Run run) { return loadCatalogue(run); });
        return;
    }
    // No executable: the status names the missing program and nothing is launched, so busy stays
    // false.
    const std::optional<QString> program = K5AnalysisProviders::executable(m_provider);
    if (!program) {
        assign(m_status, u"未安装 "_s + K5AnalysisProviders::executableName(m_provider) +
                             u"。安装并登录后可重新连接。"_s);
        return;
    }
    const QString found = *program;
    launch([this, found](Run run) { return connectAgent(found, run); });
}

void K5AnalysisViewModel::analyze() {
    if (!canStart() || !m_source)
        return;
    // Inputs are copied before the run starts, so later edits to the source, focus or consent do
    // not reach it.
    const QUrl source = *m_source;
    const QString focus = m_focus;
    const bool consent = m_consent;
    // Each consent covers exactly one run.
    assign(m_consent, false);
    clearResult();
    const std::optional<K5AnalysisModel> model = selectedModel();
    // With the member route and no selected model neither branch runs; canStart already rejected
    // that case.
    if (m_provider == K5AnalysisProvider::trivo && model) {
        const K5AnalysisModel chosen = *model;
        launch([this, source, chosen, focus, consent](Run run) {
            return runMemberAnalysis(source, chosen, focus, consent, run);
        });
    } else if (m_client) {
        // The run holds its own shared reference to the client, so a later stop or reconnect that
        // drops m_client does not free the session under it.
        const std::shared_ptr<K5AnalysisACP> client = m_client;
        launch([this, source, client, focus, consent](Run run) {
            return runAgentAnalysis(source, client, focus, consent, run);
        });
    }
}

void K5AnalysisViewModel::setOption(const K5ACPOption &option, const QString &value) {
    // No client, or a value equal to the current one, sends nothing.
    if (!m_client || value == option.current)
        return;
    // Consent is cleared here, as it is when the model changes.
    assign(m_consent, false);
    assign(m_status, u"正在应用 "_s + option.name + u"…"_s);
    const std::shared_ptr<K5AnalysisACP> client = m_client;
    launch(
        [this, option, value, client](Run run) { return applyOption(option, value, client, run); });
}

void K5AnalysisViewModel::openHistory() {
    if (m_historyID.isEmpty())
        return;
    clearResult();
    const QString job = m_historyID;
    // No reply in hand, so track reads the job once before following it.
    launch([this, job](Run run) { return track(job, std::nullopt, run); });
}

QCoro::Task<K5Result<K5Done>> K5AnalysisViewModel::loadCatalogue(Run run) {
    // The QPointer tells the coroutine after each await whether the model still exists.
    QPointer<K5AnalysisViewModel> self(this);
    const K5AnalysisService service = m_service;
    // Both requests are on their way before either is awaited.
    QCoro::Task<K5Result<QList<K5AnalysisModel>>> catalogue = service.models();
    QCoro::Task<K5Result<QList<QJsonObject>>> listing = service.history();
    K5Result<QList<K5AnalysisModel>> models = co_await std::move(catalogue);
    // The history's failure counts as an empty list; it is waited for either way.
    K5Result<QList<QJsonObject>> history = co_await std::move(listing);
    // A stale run's results are dropped, failures included, so nothing of it reaches the fields or
    // the status.
    if (!self || !isCurrent(run))
        co_return K5Done{};
    // A catalogue failure ends the run with its error, which the launch handler puts in status.
    if (!models)
        co_return models.error();
    assign(m_models, models.value());
    assign(m_modelID, K5AnalysisJobs::defaultID(models.value()));
    QStringList ids;
    if (history)
        for (const QJsonObject &job : history.value())
            if (const QJsonValue id = job.value(u"id"_s); id.isString())
                ids.append(id.toString());
    assign(m_history, ids);
    // The status is cleared only when at least one model is selectable; for example, three models
    // with none selectable give the no-vision message.
    bool selectable = false;
    for (const K5AnalysisModel &model : models.value())
        selectable = selectable || model.selectable;
    assign(m_status, selectable ? QString() : noVisionModelMessage);
    co_return K5Done{};
}

QCoro::Task<K5Result<K5Done>> K5AnalysisViewModel::connectAgent(QString program, Run run) {
    QPointer<K5AnalysisViewModel> self(this);
    const K5AnalysisProvider provider = m_provider;
    // The process starts before any await, and a failure returns before a client is kept.
    K5Result<std::shared_ptr<K5AnalysisACP>> launched = K5AnalysisACP::launch(
        program, K5AnalysisProviders::arguments(provider), K5AnalysisACP::defaultTimeout);
    if (!launched)
        co_return launched.error();
    const std::shared_ptr<K5AnalysisACP> client = launched.value();
    // The client is stored before connecting, so stop or the destructor can close it while connect
    // is still pending.
    m_client = client;
    QCoro::Task<K5Result<K5ACPReady>> connecting = client->connect();
    K5Result<K5ACPReady> ready = co_await std::move(connecting);
    // Gone or superseded: the newer state is not ours to touch.
    if (!self || !isCurrent(run))
        co_return K5Done{};
    if (!ready) {
        // The program that was launched is the one passed on, so the login offer names the same
        // executable.
        noteLoginDemand(ready.error(), program);
        co_return ready.error();
    }
    assign(m_acpReady, std::optional<K5ACPReady>(ready.value()));
    // A session without image input stays connected, but the status explains why start is
    // disabled.
    assign(m_status, ready.value().supportsImage ? QString() : noImageMessage);
    co_return K5Done{};
}

QCoro::Task<K5Result<K5Done>>
K5AnalysisViewModel::applyOption(K5ACPOption option, QString value,
                                 std::shared_ptr<K5AnalysisACP> client, Run run) {
    QPointer<K5AnalysisViewModel> self(this);
    // Only a value the session's filtered options offer is ever sent.
    QCoro::Task<K5Result<K5ACPReady>> setting = client->setConfigOption(option.id, value);
    K5Result<K5ACPReady> ready = co_await std::move(setting);
    if (!self || !isCurrent(run))
        co_return K5Done{};
    if (!ready) {
        // The session's state is unknown now: a reconnect comes before the next analysis.
        assign(m_acpReady, std::optional<K5ACPReady>());
        noteLoginDemand(ready.error());
        co_return ready.error();
    }
    assign(m_acpReady, std::optional<K5ACPReady>(ready.value()));
    // Clears the applying line set by setOption.
    assign(m_status, QString());
    co_return K5Done{};
}

QCoro::Task<K5Result<K5Done>> K5AnalysisViewModel::runMemberAnalysis(QUrl source,
                                                                     K5AnalysisModel model,
                                                                     QString focus, bool consent,
                                                                     Run run) {
    QPointer<K5AnalysisViewModel> self(this);
    const K5AnalysisService service = m_service;
    assign(m_status, uploadingMessage);
    // The run's cancellation flag is handed to the upload along with the local path.
    QCoro::Task<K5Result<QString>> uploading = service.upload(source.toLocalFile(), run.cancel);
    const K5Result<QString> asset = co_await std::move(uploading);
    if (!self || !isCurrent(run))
        co_return K5Done{};
    if (!asset)
        co_return asset.error();

    // The same inputs after a failed submission go out under the same key, so the service
    // sees a repeat rather than a second job.
    QString key;
    // For example, a failed submission for asset A, model m at version 2 and focus F leaves its
    // key in m_retry. A second try with the same four values sends that key again, while a version
    // 3 model gets a new one.
    if (m_retry && m_retry->asset == asset.value() && m_retry->id == model.id &&
        m_retry->version == model.version && m_retry->focus == focus)
        key = m_retry->key;
    else
        key = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Recorded before submitting, so a failed submission leaves it in place for the next attempt.
    m_retry = Retry{asset.value(), model.id, model.version, focus, key};

    assign(m_status, submittingMessage);
    QCoro::Task<K5Result<QJsonObject>> creating =
        service.createJob(asset.value(), model, focus, consent, key);
    const K5Result<QJsonObject> job = co_await std::move(creating);
    if (!self || !isCurrent(run))
        co_return K5Done{};
    if (!job)
        co_return job.error();
    const QJsonValue id = job.value().value(u"id"_s);
    if (!id.isString())
        co_return K5Problem{noJobIDMessage};
    // A job id came back, so the submission is done and its key is not reused.
    m_retry.reset();
    // The new id goes to the front of the history unless it is listed already.
    if (!m_history.contains(id.toString())) {
        QStringList history = m_history;
        history.prepend(id.toString());
        assign(m_history, history);
    }
    assign(m_historyID, id.toString());
    // The creation reply is passed in as the first reply, so tracking starts without a second
    // read.
    QCoro::Task<K5Result<K5Done>> tracking = track(id.toString(), job.value(), run);
    co_return co_await std::move(tracking);
}

QCoro::Task<K5Result<K5Done>>
K5AnalysisViewModel::runAgentAnalysis(QUrl source, std::shared_ptr<K5AnalysisACP> client,
                                      QString focus, bool consent, Run run) {
    QPointer<K5AnalysisViewModel> self(this);
    assign(m_status, samplingMessage);
    QCoro::Task<K5Result<QList<K5AnalysisFrame>>> sampling =
        K5AnalysisFrames::sample(source.toLocalFile(), run.cancel);
    const K5Result<QList<K5AnalysisFrame>> frames = co_await std::move(sampling);
    if (!self || !isCurrent(run))
        co_return K5Done{};
    if (!frames)
        co_return frames.error();
    // The status names how many frames were sampled before the agent is asked.
    assign(m_status, u"正在分析 "_s + QString::number(frames.value().size()) + u" 张抽帧…"_s);
    QCoro::Task<K5Result<QString>> asking = client->analyze(frames.value(), focus, consent);
    const K5Result<QString> reply = co_await std::move(asking);
    if (!self || !isCurrent(run))
        co_return K5Done{};
    if (!reply) {
        // A failed turn leaves the agent unusable: it is reconnected before the next analysis.
        assign(m_acpReady, std::optional<K5ACPReady>());
        noteLoginDemand(reply.error());
        co_return reply.error();
    }
    // The agent's reply is split into the report text and the prompt.
    const K5ACPReport report(reply.value());
    assign(m_report, report.text);
    assign(m_prompt, report.prompt);
    assign(m_status, doneMessage);
    co_return K5Done{};
}

QCoro::Task<K5Result<K5Done>>
K5AnalysisViewModel::track(QString job, std::optional<QJsonObject> first, Run run) {
    QPointer<K5AnalysisViewModel> self(this);
    const K5AnalysisService service = m_service;
    QJsonObject reply;
    if (first) {
        reply = *first;
    } else {
        QCoro::Task<K5Result<QJsonObject>> reading = service.job(job);
        const K5Result<QJsonObject> read = co_await std::move(reading);
        if (!self || !isCurrent(run))
            co_return K5Done{};
        if (!read)
            co_return read.error();
        reply = read.value();
    }
    // Each pass checks currency, classifies the latest reply, and then either finishes or pauses
    // pollInterval seconds and reads the job again.
    for (;;) {
        if (!self || !isCurrent(run))
            co_return K5Done{};
        const K5Result<K5AnalysisJobs::Step> step = K5AnalysisJobs::step(reply);
        if (!step)
            co_return step.error();
        switch (step.value().kind) {
        case K5AnalysisJobs::Step::Kind::succeeded: {
            // A succeeded job is read once more with the flag set, and that reply carries the
            // report.
            QCoro::Task<K5Result<QJsonObject>> reading = service.job(job, true);
            const K5Result<QJsonObject> report = co_await std::move(reading);
            if (!self || !isCurrent(run))
                co_return K5Done{};
            if (!report)
                co_return report.error();
            co_return showReport(report.value(), run);
        }
        // Failure and cancellation end the run without an error; their text stays in status as the
        // outcome, so the launch handler writes nothing over it.
        case K5AnalysisJobs::Step::Kind::failed:
        case K5AnalysisJobs::Step::Kind::cancelled:
            assign(m_status, step.value().status);
            co_return K5Done{};
        case K5AnalysisJobs::Step::Kind::running:
            assign(m_status, step.value().status);
            break;
        }
        // The pause ends early when cancelRun wakes it, and the check right after then ends the
        // loop.
        co_await Pause{this, pollInterval};
        if (!self || !isCurrent(run))
            co_return K5Done{};
        QCoro::Task<K5Result<QJsonObject>> reading = service.job(job);
        const K5Result<QJsonObject> read = co_await std::move(reading);
        if (!self || !isCurrent(run))
            co_return K5Done{};
        if (!read)
            co_return read.error();
        reply = read.value();
    }
}

K5Result<K5Done> K5AnalysisViewModel::showReport(const QJsonObject &reply, const Run &run) {
    // Checks currency again before writing, because this method can also be called apart from
    // track.
    if (!isCurrent(run))
        return K5Done{};
    const K5Result<K5AnalysisJobs::Report> report = K5AnalysisJobs::report(reply);
    // A report that cannot be read becomes the run's error and leaves the result fields as they
    // were.
    if (!report)
        return report.error();
    assign(m_prompt, report.value().prompt);
    assign(m_report, report.value().report);
    assign(m_reportData, std::optional<QByteArray>(report.value().reportData));
    assign(m_status, doneMessage);
    return K5Done{};
}

QCoro::Task<K5Result<K5AnalysisViewModel::Reply>> K5AnalysisViewModel::askDirector(QString prompt) {
    // Not a launched run: busy is not set and only the epoch is watched.
    if (m_provider == K5AnalysisProvider::trivo || !m_client || !m_acpReady || m_busy)
        co_return K5Problem{notReadyMessage};
    QPointer<K5AnalysisViewModel> self(this);
    const QUuid epoch = m_epoch;
    const std::shared_ptr<K5AnalysisACP> client = m_client;
    QCoro::Task<K5Result<QString>> asking = client->ask(prompt);
    K5Result<QString> reply = co_await std::move(asking);
    // A stop, refresh or new launch during the prompt changes the epoch, so the reply is turned
    // into the session-changed problem.
    if (!self || self->m_epoch != epoch)
        co_return K5Problem{sessionChangedMessage};
    if (!reply) {
        noteLoginDemand(reply.error());
        co_return reply.error();
    }
    // The label starts with the provider's raw value, followed by every option of the connected
    // session as name=current.
    QStringList parts{K5AnalysisProviders::rawValue(m_provider)};
    if (m_acpReady)
        for (const K5ACPOption &option : m_acpReady->options)
            parts.append(option.name + u'=' + option.current);
    co_return Reply{reply.value(), parts.join(u" · "_s)};
}
