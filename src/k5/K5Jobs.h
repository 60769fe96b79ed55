// The one store of all generation jobs in a process (`shared()`), on the main thread. Its job
// list is a copy of the ledger (jobs/K5Ledger.h), re-read by `reload()` after every change any
// step makes; beside it the store carries the member connection the views watch (`connected`,
// `credentialRevision`), a 60-second cache of the member identity of the current credential,
// the factory of member gateways, and the hook through which official jobs reach the official
// video flow. Published fields signal only when their value changes.
//
// Every ledger file operation runs on the store's one serial ledger worker; the main thread
// awaits it (QCoro), so steps keep their order and the interface never waits on the disk. The
// worker's scan remembers each record file's stamp and reads only what changed. Lock
// descriptors stay with the main-thread flow that took them. Time comes from MainLoop.
#pragma once

#include "k5/K5Credentials.h"
#include "k5/K5Error.h"
#include "k5/K5Gateway.h"
#include "k5/K5Network.h"
#include "k5/K5WebSession.h"
#include "k5/jobs/K5Job.h"
#include "k5/jobs/K5Ledger.h"
#include "k5/reference/K5ReferenceCancel.h"
#include "model/K5Shot.h"
#include "platform/MainLoop.h"
#include "platform/SerialQueue.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class K5LedgerScanner;
class QRegularExpression;

// What one confirmed request for a shot's video carries into `K5Jobs::submit`.
struct K5SubmitInput {
    QUuid projectID;                         // the project's generation id
    QUrl wickURL;                            // the project document as the caller knows it
    K5Shot shot;                             // only its id is used
    QString prompt;                          // the draft text being submitted
    std::optional<QUrl> reference;           // quick profiles: the reference image
    QString workflowID;                      // set by the two forwarding submissions
    qint64 duration = 0;                     // whole seconds
    std::optional<K5OrloRequest> request;    // recipe runs only
    QUuid intent;                            // chosen by the caller, one per confirmation
    std::optional<QString> expectedRevision; // the draft revision the user confirmed
    bool fine = false;                       // quick profiles: the fine (2MP) profile
    // The caller's: cancelled before the run is marked "submitting", the submission stops
    // with "操作已取消。" and sends no create; after that the run's outcome stands.
    K5ReferenceCancelPtr cancel;
};

class K5Jobs : public QObject {
    Q_OBJECT
  public:
    // Makes the member gateway every job operation uses, for a credential.
    using GatewayFactory = std::function<K5Gateway(const QString &credential)>;
    // The official video flow's handler of one official ("minimax") job: continues it (with
    // `manual`, queries at once) and answers the job as it left it.
    using OfficialHandler = std::function<QCoro::Task<K5Result<K5Job>>(K5Job job, bool manual)>;

    static K5Jobs &shared();
    // A store of its own (tests, the `k5` command line); the default factory makes a gateway
    // fixed to the credential. Starts a reload of the ledger.
    explicit K5Jobs(GatewayFactory gateway = {}, QObject *parent = nullptr);
    ~K5Jobs() override;

    // Installed once by the application at start-up; empty until the official flow exists.
    static inline OfficialHandler officialHandler;
    // Hands an official job to `officialHandler`; "官方连接尚未就绪。" while none is installed.
    static QCoro::Task<K5Result<K5Job>> continueOfficial(K5Job job, bool manual);

    // ---- the member credential ----
    // Saves the session as the member credential ("session:" + Base64 JSON). The save's error
    // comes back unchanged and changes nothing; on success the store is connected and its
    // revision moves on.
    K5Result<K5Done> store(const K5WebSession &session);
    // The same for a typed member key.
    K5Result<K5Done> storeKey(const QString &key);
    // Removes the stored credential and looks again whether one is still available (the
    // environment may hold one).
    K5Result<K5Done> disconnect();
    // A member credential is available (stored, or from the environment).
    bool connected() const { return m_connected; }
    qint64 credentialRevision() const { return m_credentialRevision; }

    // The identity ("member:" + external id, or "principal:" + numeric id) of the account
    // behind the credential: from the cache when confirmed for this credential less than 60 s
    // ago, else from "/auth/me". Only the credential's SHA-256 is kept.
    QCoro::Task<K5Result<QString>> confirmMember(K5Gateway gateway, QString credential);
    GatewayFactory gateway() const { return m_gateway; }

    // ---- the ledger as the views see it ----
    // All readable jobs, newest first.
    const QList<K5Job> &jobs() const { return m_jobs; }
    // One warning about the ledger, or none.
    const std::optional<QString> &ledgerWarning() const { return m_ledgerWarning; }
    // The canonical path of a listed job's document, as of the reload that read it.
    QString canonicalWickPath(const QUuid &intent) const { return m_canonicalWicks.value(intent); }
    // Re-reads the ledger on the worker and publishes what changed. Never fails, never writes.
    QCoro::Task<> reload();

    // ---- ledger operations on the worker ----
    QCoro::Task<K5Result<K5Job>> loadJob(QUuid intent);
    QCoro::Task<K5Result<K5Done>> save(K5Job job);
    // The per-intent lock, taken without waiting; one held elsewhere is not held.
    QCoro::Task<K5Result<K5Ledger::IntentLock>> lock(QUuid intent);
    // The same; a lock held elsewhere fails "该任务正由另一个窗口或 Agent 处理。".
    QCoro::Task<K5Result<K5Ledger::IntentLock>> requireLock(QUuid intent);
    // Runs `work` on the ledger worker after everything queued before it.
    template <class T> QCoro::Task<T> onLedger(std::function<T()> work);

    // ---- the checks every step shares ----
    // The one form in which document URLs are compared: cleaned, links resolved, a missing
    // tail kept as written.
    static QUrl canonicalURL(const QUrl &fileURL);
    // Reads the saved document (a regular file only: a FIFO is refused at once) and checks
    // that it still holds the project and, when given, the shot. "目标工程已移动或身份已改变。"
    // or "镜头尚未保存在目标工程。"; read and decoding errors as they are. Synchronous, any
    // thread.
    static K5Result<K5Done> verifyTarget(const QUrl &wick, const QUuid &project,
                                         const std::optional<QUuid> &shot);
    // The folder that receives a job's take (<document folder>/lumo-k5-media/<PROJECT>/<INTENT>/).
    static QString mediaFolder(const K5Job &job) { return job.mediaFolder(); }
    // An RFC 3339 instant (date, time, zone; optional fraction) under `key`; none otherwise.
    static std::optional<QDateTime> replyDate(const QString &key, const QJsonObject &object);

    // ---- member runs ----
    // Brings the run's state into the job (caller holds the intent's lock): checks that the
    // run is this intent's, member's and recipe version's, copies its status, progress, queue
    // and times, and for a succeeded run downloads the one final video beside the document,
    // verified, and records the job "ready". Writes only what changed, then reloads.
    QCoro::Task<K5Result<K5Done>> pollRun(K5Job job, std::optional<QJsonObject> reply = {});
    // Finds the run of an intent whose submission reply was lost, by its idempotency key in
    // "/v1/runs?limit=500"; true when found and attached (phase "queued"), false when not
    // listed. Does not save.
    static QCoro::Task<K5Result<bool>> recoverRun(K5Job *job, K5Gateway gateway);
    // The same refresh on the caller's record, which ends as the refresh left it; with a
    // credential given, no lookup is made. A take whose download or check failed is marked
    // `downloadStopped` with the reason and fetched again only when `retake` (the user asked).
    QCoro::Task<K5Result<K5Done>> refreshRun(K5Job *job, std::optional<QJsonObject> reply,
                                             std::optional<QString> credential,
                                             bool retake = false);

    // ---- intents and their runs ----
    // Creates the intent (or answers it again when it exists with the same inputs) and
    // submits its run. Checks the saved draft, the member and the document before taking the
    // intent's lock, which is held to the end of the dispatch.
    QCoro::Task<K5Result<QUuid>> submit(K5SubmitInput input);
    // A cinematic quick profile (`fine`: the 2MP one) with a PNG or JPEG reference.
    QCoro::Task<K5Result<QUuid>> submitQuickProfile(K5SubmitInput input);
    // A recipe run of `input.request`: its recipe, length and first input's file.
    QCoro::Task<K5Result<QUuid>> submitRecipe(K5SubmitInput input);
    // Runs a saved intent whose lock the caller holds: a recorded cancellation stops it,
    // otherwise its run is submitted. `job` ends as the steps left it.
    QCoro::Task<K5Result<K5Done>> dispatch(K5Job *job, K5ReferenceCancelPtr cancel = {});
    // Checks, previews and posts the run once (idempotency key of the intent); an unsettled
    // job first looks for its run by that key. Failures leave "preparing" or "unknown".
    QCoro::Task<K5Result<K5Done>> submitRun(K5Job *job, K5ReferenceCancelPtr cancel = {});
    // The run seed: the top 52 bits of the intent.
    static qint64 runSeed(const QUuid &intent);

    // ---- cancellation and resuming ----
    // Records a cancel intent (every process sees it at once) and applies it when the
    // intent's lock is free; a held lock leaves it to its holder.
    QCoro::Task<K5Result<K5Done>> cancel(QUuid intent);
    // Applies the recorded cancel intent to a job whose lock the caller holds: a local stop
    // before anything was sent, else a checked remote cancellation. `reading` is the pass's or
    // command's credential.
    QCoro::Task<K5Result<K5Done>> applyLocalCancellation(K5Job *job,
                                                         K5Credentials::Reading *reading);
    // Restores a finished job's missing take from its run (never paying again) or carries an
    // unfinished intent on; `quietly` makes a busy intent a no-op.
    QCoro::Task<K5Result<K5Done>> redownload(QUuid intent, bool quietly);

    // ---- polling ----
    // Starts the passes once per store: the first at once, each next one 4 s after the last
    // ended (MainLoop).
    void startPolling();
    bool polling() const { return m_polling; }
    // One pass over the ledger; never fails.
    QCoro::Task<> pollOnce();

  signals:
    void connectedChanged(bool connected);
    void credentialRevisionChanged(qint64 revision);
    void jobsChanged();
    void ledgerWarningChanged();
    // A polling pass has ended.
    void pollPassFinished();

  private:
    void stored(bool connected);
    QCoro::Task<> pollPass();
    QCoro::Task<> pollJob(K5Job listed, K5Credentials::Reading *reading);

    // ---- the steps every operation shares (jobs/K5JobsSteps.cpp) ----
    // Each answers `gone()` when the store went away while it waited, so a caller that gets
    // anything else may go on using the store.
    struct Member {
        QString credential;
        K5Gateway gateway; // fixed to the credential
        QString id;        // the confirmed identity
    };
    // The intent's lock taken without waiting and, when held, its record read under it.
    struct Locked {
        K5Ledger::IntentLock lock;
        K5Result<K5Job> job;
    };
    static K5Problem gone();
    // `onLedger` for a result; "gone" when the store went away meanwhile.
    template <class T> QCoro::Task<K5Result<T>> onLedgerChecked(std::function<K5Result<T>()> work);
    static bool isGone(const K5Error &error);
    // The credential read and its member confirmed.
    QCoro::Task<K5Result<Member>> member(K5Credentials::Reading *reading);
    // `confirmMember` and `recoverRun`, answering "gone" as the other steps do.
    QCoro::Task<K5Result<QString>> identify(K5Gateway gateway, QString credential);
    QCoro::Task<K5Result<bool>> recover(K5Job *job, K5Gateway gateway);
    QCoro::Task<K5Result<Locked>> lockAndLoad(QUuid intent);
    // `verifyTarget` on the ledger worker.
    QCoro::Task<K5Result<K5Done>> checkTarget(QUrl wick, QUuid project, std::optional<QUuid> shot);
    // Reading a run: GET "/v1/runs/<run>".
    QCoro::Task<K5Result<QJsonObject>> fetchRun(K5Gateway gateway, QString run);
    // The run object is the job's run at its recipe and expected version, in a known status;
    // `withKey`: carrying the intent's idempotency key too.
    static bool runIsJobs(const QJsonObject &run, const K5Job &job, bool withKey = false);
    static const QRegularExpression &runIDForm();
    // Receiving a succeeded run's take beside the document and recording the job "ready"; a
    // failed download or check stops the job with the reason (`retake`: the user asked again).
    QCoro::Task<K5Result<K5Done>> receiveTake(K5Job *job, K5Gateway gateway, bool retake);
    // Recording a failure: its sentence becomes the job's message (beside whatever the caller
    // changed) and the job is saved; answers the failure, or the save's error.
    QCoro::Task<K5Result<K5Done>> recordFailure(K5Job *job, K5Error error);
    // The pass's record of a failure: the fresh record gets it unless it already says so.
    QCoro::Task<> noteFailure(QUuid intent, K5Error error);
    // The run refresh with the credential of `reading`.
    QCoro::Task<K5Result<K5Done>> refreshWith(K5Job *job, K5Credentials::Reading *reading,
                                              bool retake);

    QCoro::Task<K5Result<K5Done>> failSubmission(K5Job *job, bool unsettled, K5Error error,
                                                 bool posted);
    QCoro::Task<K5Result<K5Done>> submitSteps(K5Job *job, bool unsettled, QString credential,
                                              K5Credentials::Reading *reading, bool *posted,
                                              K5ReferenceCancelPtr cancel);
    QCoro::Task<K5Result<bool>> hasCancelIntent(K5Job job);
    QCoro::Task<K5Result<K5Done>> cancelRemotely(K5Job *job, K5Credentials::Reading *reading);
    QCoro::Task<K5Result<QUuid>> createIntent(K5SubmitInput input, QString member,
                                              std::optional<K5SubmittedDraft> draft);
    QCoro::Task<K5Result<K5Done>> continueIntent(K5Job *job, bool quietly);
    QCoro::Task<K5Result<K5Done>> saveAndReload(K5Job job);

    struct IdentityCache {
        QString fingerprint;
        QString member;
        double at = 0; // MainLoop media time
    };

    GatewayFactory m_gateway;
    bool m_connected = false;
    qint64 m_credentialRevision = 0;
    std::optional<IdentityCache> m_identityCache;
    QList<K5Job> m_jobs;
    std::optional<QString> m_ledgerWarning;
    QHash<QUuid, QString> m_canonicalWicks;
    std::shared_ptr<K5LedgerScanner> m_scanner;
    std::shared_ptr<QList<K5Job>> m_published; // the worker's copy of what `m_jobs` holds
    std::unique_ptr<SerialQueue> m_ledger;
    bool m_polling = false;
    TimerHandle m_pollTimer = 0;
};

// A result of the ledger worker handed to the awaiting main-thread flow.
template <class T> class K5LedgerCall : public K5Wake {
  public:
    std::optional<T> result;
};

template <class T> QCoro::Task<T> K5Jobs::onLedger(std::function<T()> work) {
    auto call = std::make_shared<K5LedgerCall<T>>();
    m_ledger->async([call, work = std::move(work)]() mutable {
        call->result.emplace(work());
        K5LedgerCall<T> *raw = call.get();
        // The last reference travels with the wake, so the object dies on its own thread.
        QMetaObject::invokeMethod(
            raw, [call = std::move(call)] { call->wake(); }, Qt::QueuedConnection);
    });
    co_await qCoro(call.get(), &K5Wake::woken);
    co_return std::move(*call->result);
}

template <class T>
QCoro::Task<K5Result<T>> K5Jobs::onLedgerChecked(std::function<K5Result<T>()> work) {
    QPointer<K5Jobs> self(this);
    QCoro::Task<K5Result<T>> task = onLedger(std::move(work));
    K5Result<T> result = co_await std::move(task);
    if (!self)
        co_return gone();
    co_return result;
}
