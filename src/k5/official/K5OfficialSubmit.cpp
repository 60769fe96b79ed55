// The paid submission of an official request: the intent lock, then the shot's registration
// lock, the job that already stands for the request found or a new one registered with the
// confirming key's fingerprint and its inputs archived, the shot lock released, and the job
// advanced once. Every lock is taken without waiting; each release reloads the store.
#include "k5/official/K5OfficialSteps.h"

#include "k5/K5Gateway.h"
#include "k5/K5Jobs.h"
#include "k5/official/K5OfficialTransport.h"
#include "k5/official/K5OfficialWorker.h"
#include "model/K5Shot.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Settings key for the sha256 hex of the API token read when the job was registered or bound. A
// "preparing" job that has it is bound to that key; one without it is treated as an older record
// and bound by officialSubmitBindLegacy before anything is sent.
const QString officialSubmitChargeKey = QStringLiteral("charge_key_fingerprint");
// Settings key for the confirmed request as compact JSON. officialSubmitMatches decodes it and
// compares it by content with a new submission.
const QString officialSubmitRequestKey = QStringLiteral("request");

// Builds "what “path”: reason" from an errno value passed in by the caller. lockShot saves errno
// first, because the retries after it can overwrite it.
K5PlatformError officialSubmitErrno(const QString &what, const QString &path, int error) {
    return {QStringLiteral("%1 “%2”: %3")
                .arg(what, path, QString::fromLocal8Bit(std::strerror(error)))};
}

// Copies an open regular file into a new file, by the kernel where it can (a reflink on file
// systems that share extents).
K5OfficialResult<K5Done> officialSubmitCopy(int in, const QString &from, const QString &to) {
    // O_EXCL with O_NOFOLLOW refuses an existing file or a symlink at the target, so the copy
    // never writes through something already there. Mode 0600 keeps the copy private to the user.
    const int out = ::open(QFile::encodeName(to).constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return officialSubmitErrno(QStringLiteral("Cannot make"), to, errno);
    // Closes the output descriptor on every return, including each error path below.
    struct CloseOut {
        int fd;
        ~CloseOut() { ::close(fd); }
    } closeOut{out};
    bool kernel = true;
    std::vector<char> piece;
    for (;;) {
        ssize_t moved = -1;
        if (kernel) {
            // Null offsets make the kernel advance both file positions, so each pass resumes where
            // the last one stopped. A pass moves at most 1 GiB, and a return of 0 means end of
            // input.
            moved = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
            // These errors mean the kernel cannot copy between these two files (EXDEV, for
            // example, across file systems). The loop falls back to read/write with a 1 MiB
            // buffer. Because the positions already advanced, any bytes copied so far are not
            // copied twice.
            if (moved < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernel = false;
                piece.resize(1 << 20);
                continue;
            }
        } else {
            moved = ::read(in, piece.data(), piece.size());
            // Handles short writes: `done` grows until the whole piece read is written. An
            // interrupted write is retried, and a write of zero bytes is reported as EIO.
            for (ssize_t done = 0; moved > 0 && done < moved;) {
                const ssize_t wrote = ::write(out, piece.data() + done, size_t(moved - done));
                if (wrote < 0 && errno == EINTR)
                    continue;
                if (wrote <= 0)
                    return officialSubmitErrno(QStringLiteral("Cannot copy into"), to,
                                               wrote < 0 ? errno : EIO);
                done += wrote;
            }
        }
        // An interrupted read or kernel copy has moved nothing, so the pass is simply retried.
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0)
            return officialSubmitErrno(QStringLiteral("Cannot copy"), from, errno);
        // Zero bytes moved means the input is exhausted and the copy is complete.
        if (moved == 0)
            return K5Done{};
    }
}

// Copies one input to a random hidden name in the intent folder and checks the copy's digest
// against the confirmed sha256. It then moves the copy to its archive name. Hashing the copy
// rather than the source means the archived bytes are exactly the verified ones, even if the
// source changes during the copy.
K5OfficialResult<K5Done> officialSubmitArchiveOne(const K5OfficialInput &input, int index,
                                                  const QString &folder) {
    const QString archived = K5OfficialTransport::stagedReferencePath(folder, index, input);
    const QString temporary = QDir(folder).filePath(
        QStringLiteral(".input-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Unlinks the temporary on every exit. After a successful move the name no longer exists, so
    // this unlink finds nothing.
    struct RemoveTemporary {
        QByteArray name;
        ~RemoveTemporary() { ::unlink(name.constData()); }
    } removeTemporary{QFile::encodeName(temporary)};

    const QString source = input.source.toLocalFile();
    QString reason;
    // Regular when quoted is no promise now: a FIFO put there is refused, never waited on.
    const int in = RegularFile::openDescriptor(source, &reason);
    if (in < 0)
        return K5PlatformError{QStringLiteral("Cannot read “%1”: %2").arg(source, reason)};
    K5OfficialResult<K5Done> copied = officialSubmitCopy(in, source, temporary);
    ::close(in);
    if (!copied)
        return copied;
    const K5Result<QString> digest = K5Gateway::fileDigest(temporary);
    if (!digest)
        return K5OfficialError::from(digest.error());
    // A differing digest means the file changed after the user confirmed it, so nothing is
    // archived.
    if (digest.value() != input.sha256)
        return K5Problem{QStringLiteral("素材在确认后已更改，请重新核对。")};
    struct stat present;
    // lstat counts a symlink as present too. An existing archive with the same digest is accepted
    // as already done, and any other refuses the intent rather than replacing it.
    if (::lstat(QFile::encodeName(archived).constData(), &present) == 0) {
        const K5Result<QString> existing = K5Gateway::fileDigest(archived);
        if (!existing || existing.value() != input.sha256)
            return K5Problem{QStringLiteral("此意图已有不同的归档素材。")};
        return K5Done{};
    }
    if (K5Result<K5Done> moved = K5Ledger::moveWithoutReplacing(temporary, archived); !moved)
        return K5OfficialError::from(moved.error());
    return K5Done{};
}

// The record stands for this submission (the draft revision is the caller's check).
bool officialSubmitMatches(const K5Job &job, const K5OfficialSubmission &submission,
                           const QUrl &canonical) {
    // Every identifying field must be equal, and a missing or empty settings map, or one without a
    // request, never matches. The draft revision is deliberately left to the callers.
    if (job.provider != QStringLiteral("minimax") || job.projectID != submission.project ||
        job.wickURL != canonical || job.shotID != submission.shot ||
        job.prompt != submission.prompt || !job.providerSettings ||
        job.providerSettings->isEmpty() ||
        !job.providerSettings->contains(officialSubmitRequestKey))
        return false;
    // A stored request that fails to decode counts as no match. A decoded one is compared by
    // content only, through matchesContent.
    const K5OfficialResult<K5OfficialRequest> stored =
        K5OfficialTransport::decodedRequest(job.providerSettings->value(officialSubmitRequestKey));
    return stored && stored.value().matchesContent(submission.request);
}

// The locks of one submission, released latest first.
struct OfficialSubmitLocks {
    // Held from the start of officialSubmitLocked until submitOfficial calls releaseAll.
    K5Ledger::IntentLock intent;
    // Taken after the intent lock and released as soon as a job is saved, so other windows are
    // kept out only while a registration is written.
    K5Ledger::IntentLock shot;
    K5Ledger::IntentLock earlier; // a legacy intent bound under another id
    // submitOfficial calls this once, whatever the outcome. The shot lock may already have been
    // released on the registration paths.
    void releaseAll() {
        shot.unlock();
        earlier.unlock();
        intent.unlock();
    }
};

// Waits for the context's save and converts its error into the official error type.
QCoro::Task<K5OfficialResult<K5Done>> officialSubmitSave(const K5OfficialContext &context,
                                                         const K5Job &job) {
    QCoro::Task<K5Result<K5Done>> saving = context.save(job);
    K5Result<K5Done> saved = co_await std::move(saving);
    if (!saved)
        co_return K5OfficialError::from(saved.error());
    co_return K5Done{};
}

// Loads the whole ledger on the store's ledger worker. The result holds both the readable jobs and
// the issues for records that could not be read.
QCoro::Task<K5OfficialResult<K5Ledger::Scan>> officialSubmitScan(K5Jobs *store) {
    std::function<K5Result<K5Ledger::Scan>()> work = [] { return K5Ledger::loadAll(); };
    QCoro::Task<K5Result<K5Ledger::Scan>> scanning = store->onLedger(std::move(work));
    K5Result<K5Ledger::Scan> scan = co_await std::move(scanning);
    if (!scan)
        co_return K5OfficialError::from(scan.error());
    co_return scan.value();
}

// Binds a "preparing" job of an older version (no fingerprint) to the key now in the store,
// then advances it once.
QCoro::Task<K5OfficialResult<QUuid>>
officialSubmitBindLegacy(K5Jobs *store, OfficialSubmitLocks *locks, K5Job existing,
                         K5OfficialSubmission submission, QUrl canonical,
                         K5OfficialContext context) {
    // When the standing job belongs to a different intent, its own lock is also required, so no
    // other window advances it during binding. For the same id, the intent lock already held
    // covers it.
    if (existing.id != submission.intent) {
        QCoro::Task<K5Result<K5Ledger::IntentLock>> locking = store->requireLock(existing.id);
        K5Result<K5Ledger::IntentLock> taken = co_await std::move(locking);
        if (!taken)
            co_return K5OfficialError::from(taken.error());
        locks->earlier = std::move(taken.value());
    }
    // Reloaded under the lock because the scanned copy may be stale. If the job no longer matches,
    // has left "preparing", has a task id or was bound meanwhile, its id is answered and nothing
    // is sent.
    QCoro::Task<K5Result<K5Job>> loading = store->loadJob(existing.id);
    K5Result<K5Job> loaded = co_await std::move(loading);
    if (!loaded)
        co_return K5OfficialError::from(loaded.error());
    K5Job job = loaded.value();
    if (!officialSubmitMatches(job, submission, canonical) ||
        job.phase != QStringLiteral("preparing") || job.runID ||
        job.providerSettings->contains(officialSubmitChargeKey))
        co_return job.id;
    // Rescans so that an unreadable record for this shot refuses binding, just as it refuses a new
    // registration.
    QCoro::Task<K5OfficialResult<K5Ledger::Scan>> scanning = officialSubmitScan(store);
    K5OfficialResult<K5Ledger::Scan> scan = co_await std::move(scanning);
    if (!scan)
        co_return scan.error();
    if (K5OfficialResult<K5Done> guarded = K5OfficialTransport::guardLedgerIssues(
            scan.value().issues, submission.project, canonical, submission.shot);
        !guarded)
        co_return guarded.error();
    // The key that will pay now. Its fingerprint replaces whatever binding the old record lacked.
    const K5OfficialResult<QString> key = context.api.token(submission.request.region);
    if (!key)
        co_return key.error();
    // Earlier upload receipts go: they were made under a key nobody confirmed.
    job.providerSettings = QMap<QString, QString>{
        {officialSubmitRequestKey, job.providerSettings->value(officialSubmitRequestKey)},
        {officialSubmitChargeKey, K5Gateway::sha256Hex(key.value())}};
    {
        // The binding is saved before advance can send the create call, so the fingerprint is on
        // disk first.
        QCoro::Task<K5OfficialResult<K5Done>> saving = officialSubmitSave(context, job);
        if (K5OfficialResult<K5Done> saved = co_await std::move(saving); !saved)
            co_return saved.error();
    }
    // Only the shot lock goes here; the intent lock and any earlier-intent lock stay held through
    // the step.
    locks->shot.unlock();
    // `manual` lets advance run the submission step of this "preparing" job.
    QCoro::Task<K5OfficialResult<K5Done>> stepping =
        K5OfficialTransport::advance(&job, true, context);
    K5OfficialResult<K5Done> stepped = co_await std::move(stepping);
    if (!stepped)
        co_return stepped.error();
    // advance changes the job only in memory, so the result is saved here. A failed step returns
    // its error without this save.
    QCoro::Task<K5OfficialResult<K5Done>> saving = officialSubmitSave(context, job);
    if (K5OfficialResult<K5Done> saved = co_await std::move(saving); !saved)
        co_return saved.error();
    co_return job.id;
}

} // namespace

std::optional<K5Job> K5OfficialTransport::standingJob(const QList<K5Job> &jobs,
                                                      const K5OfficialSubmission &submission,
                                                      const QUrl &canonical) {
    // `jobs` is newest first, so the first non-terminal match is the newest one standing.
    for (const K5Job &job : jobs)
        if (!job.isTerminal() && officialSubmitMatches(job, submission, canonical))
            return job;
    return std::nullopt;
}

QString K5OfficialTransport::standingReason(const K5Job &earlier) {
    // The intent's first eight characters, upper case. For example, "1a2b3c4d-…" is shown as
    // "1A2B3C4D".
    const QString intent = earlier.id.toString(QUuid::WithoutBraces).toUpper().left(8);
    // A task id means the provider accepted the job and it is in flight.
    if (earlier.runID)
        return QStringLiteral("未发送新的付费请求：同一镜头和设置已有在途官方任务（意图 ") +
               intent + QStringLiteral("），进度见下方候选与任务。");
    // Still "preparing" means it was registered but never sent, so it can be resumed from its task
    // card.
    if (earlier.phase == QStringLiteral("preparing"))
        return QStringLiteral("未发送新的付费请求：同一镜头和设置已登记官方意图 ") + intent +
               QStringLiteral("，尚未发出；请在其任务卡上按原意图恢复。");
    // Any other case has no task id while in "submitting" or "unknown". It cannot be queried or
    // resent until the user checks the console and marks it not accepted.
    return QStringLiteral("未发送新的付费请求：同一镜头和设置的上一请求（意图 ") + intent +
           QStringLiteral("）受理结果未确认。请先核对官方控制台；确认未受理后，在其任务卡上标记"
                          "为未受理，再重新核对用量。");
}

K5OfficialResult<K5Ledger::IntentLock> K5OfficialTransport::lockShot(const QUuid &shot) {
    // The root is joined without a separator, so rootDirectory() is taken to end in one.
    const QString folder = K5Ledger::rootDirectory() + QStringLiteral("official-shot-locks");
    const QByteArray folderName = QFile::encodeName(folder);
    // An existing folder is fine. ENOENT means the ledger root itself is missing, so it is created
    // and the mkdir retried once. Any other failure reports the first errno.
    if (::mkdir(folderName.constData(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        if (error != ENOENT || !QDir().mkpath(K5Ledger::rootDirectory()) ||
            (::mkdir(folderName.constData(), 0700) != 0 && errno != EEXIST))
            return officialSubmitErrno(QStringLiteral("Cannot make the folder"), folder, error);
    }
    // The name depends only on the shot id, so every window and process computes the same file for
    // the same shot.
    const QString name = folder + u'/' + shot.toString(QUuid::WithoutBraces).toUpper();
    // The file is created once and reused afterwards. It is the flock on it, not its existence,
    // that marks the shot as taken.
    const int fd = ::open(QFile::encodeName(name).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return K5Problem{QStringLiteral("无法登记官方投递意图。")};
    // LOCK_NB never waits. Because flock belongs to the open file description, a second open of
    // this file refuses even inside the same process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return K5Problem{QStringLiteral("镜头正在另一窗口登记，请稍后查看原任务。")};
    }
    // The lock lasts as long as the descriptor handed to IntentLock stays open.
    return K5Ledger::IntentLock(fd);
}

K5OfficialResult<K5Done>
K5OfficialTransport::guardLedgerIssues(const QList<K5Ledger::Issue> &issues, const QUuid &project,
                                       const QUrl &wick, const QUuid &shot) {
    // An issue without a binding could belong to any shot, so it always refuses. A bound issue
    // refuses only for the same provider, project, document and shot; one bound to another shot
    // does not block.
    for (const K5Ledger::Issue &issue : issues) {
        const std::optional<K5Ledger::Binding> &b = issue.binding;
        if (!b || (b->provider == QStringLiteral("minimax") && b->project == project &&
                   b->wick == wick && b->shot == shot))
            return K5Problem{QStringLiteral("存在无法核对的历史任务，请先检查账本再付费提交。")};
    }
    return K5Done{};
}

K5OfficialResult<K5Done> K5OfficialTransport::archiveInputsNow(const K5OfficialRequest &request,
                                                               const QUuid &intent) {
    const QString folder = K5Ledger::intentDirectory(intent);
    // Inputs are archived in order, and the first failure stops the loop. Inputs archived before
    // it stay in the folder.
    for (int i = 0; i < request.inputs.size(); ++i)
        if (K5OfficialResult<K5Done> one = officialSubmitArchiveOne(request.inputs[i], i, folder);
            !one)
            return one;
    return K5Done{};
}

QCoro::Task<K5OfficialResult<K5Done>> K5OfficialTransport::archiveInputs(K5OfficialRequest request,
                                                                         QUuid intent) {
    // The request and intent are captured by value so that the worker owns its own copies.
    std::function<K5OfficialResult<K5Done>()> work = [request, intent] {
        return archiveInputsNow(request, intent);
    };
    co_return co_await k5OfficialOnWorker(std::move(work));
}

namespace {

// The submission from its intent lock on; the caller releases whatever is still held.
QCoro::Task<K5OfficialResult<QUuid>> officialSubmitLocked(K5Jobs *store, OfficialSubmitLocks *locks,
                                                          K5OfficialSubmission submission,
                                                          QUrl canonical, K5SubmittedDraft draft,
                                                          K5OfficialContext context) {
    using namespace K5OfficialTransport;
    {
        // The intent lock comes first. It is required without waiting, so a second confirmation of
        // the same intent fails here.
        QCoro::Task<K5Result<K5Ledger::IntentLock>> locking = store->requireLock(submission.intent);
        K5Result<K5Ledger::IntentLock> taken = co_await std::move(locking);
        if (!taken)
            co_return K5OfficialError::from(taken.error());
        locks->intent = std::move(taken.value());
    }
    {
        const QUuid shot = submission.shot;
        // The shot lock is taken on the ledger worker because it may create folders and files.
        std::function<K5OfficialResult<K5Ledger::IntentLock>()> work = [shot] {
            return lockShot(shot);
        };
        QCoro::Task<K5OfficialResult<K5Ledger::IntentLock>> locking =
            store->onLedger(std::move(work));
        K5OfficialResult<K5Ledger::IntentLock> taken = co_await std::move(locking);
        if (!taken)
            co_return taken.error();
        locks->shot = std::move(taken.value());
    }

    // The job that already stands for this request, if any.
    std::optional<K5Job> existing;
    // A record under this very intent means the same intent was confirmed again. It must match
    // and, when the record has a draft revision, carry the same one. Without such a record, a scan
    // looks for another intent standing for this shot and request.
    if (QFile::exists(K5Ledger::jobURL(submission.intent))) {
        QCoro::Task<K5Result<K5Job>> loading = store->loadJob(submission.intent);
        K5Result<K5Job> loaded = co_await std::move(loading);
        if (!loaded)
            co_return K5OfficialError::from(loaded.error());
        const K5Job &job = loaded.value();
        if (!officialSubmitMatches(job, submission, canonical) ||
            (job.draftRevision && *job.draftRevision != draft.revision))
            co_return K5Problem{QStringLiteral("同一投递编号已有其他工程、镜头修订或素材。")};
        existing = job;
    } else {
        QCoro::Task<K5OfficialResult<K5Ledger::Scan>> scanning = officialSubmitScan(store);
        K5OfficialResult<K5Ledger::Scan> scan = co_await std::move(scanning);
        if (!scan)
            co_return scan.error();
        if (K5OfficialResult<K5Done> guarded = guardLedgerIssues(
                scan.value().issues, submission.project, canonical, submission.shot);
            !guarded)
            co_return guarded.error();
        existing = standingJob(scan.value().jobs, submission, canonical);
    }

    if (existing) {
        const bool bound = existing->providerSettings->contains(officialSubmitChargeKey);
        // A bound "preparing" job may only be sent by the key it was confirmed with. A different
        // current token refuses here.
        if (existing->phase == QStringLiteral("preparing") && bound) {
            const K5OfficialResult<QString> key = context.api.token(submission.request.region);
            if (!key)
                co_return key.error();
            if (K5Gateway::sha256Hex(key.value()) !=
                existing->providerSettings->value(officialSubmitChargeKey))
                co_return K5Problem{QStringLiteral("此意图属于确认时的官方 Key。")};
        }
        // A started job, one with a task id, or a bound "preparing" job is answered by its id, and
        // nothing new is sent. Only an unbound "preparing" job goes on to binding.
        if (existing->phase != QStringLiteral("preparing") || existing->runID || bound)
            co_return existing->id;
        QCoro::Task<K5OfficialResult<QUuid>> binding =
            officialSubmitBindLegacy(store, locks, *existing, submission, canonical, context);
        co_return co_await std::move(binding);
    }

    // A new registration.
    const QByteArray encoded =
        QJsonDocument(submission.request.toJson()).toJson(QJsonDocument::Compact);
    K5Job job;
    job.id = submission.intent;
    job.projectID = submission.project;
    job.wickURL = canonical;
    job.shotID = submission.shot;
    job.prompt = submission.prompt;
    // Only the first input becomes the reference URL; with no inputs, it stays unset.
    if (!submission.request.inputs.isEmpty())
        job.referenceURL = submission.request.inputs.first().source;
    job.duration = submission.request.duration;
    job.workflowID = K5OfficialRequest::modelID;
    // Creation time comes from the system clock, not from context.clock.
    job.createdAt = K5OfficialSchedule::systemNow();
    job.phase = QStringLiteral("preparing");
    job.draftVersionID = draft.versionID;
    job.draftRevision = draft.revision;
    job.provider = QStringLiteral("minimax");
    job.progress = 0;
    // The token is read before anything is written, so a missing key leaves no archive and no
    // record behind.
    const K5OfficialResult<QString> key = context.api.token(submission.request.region);
    if (!key)
        co_return key.error();
    job.providerSettings =
        QMap<QString, QString>{{officialSubmitRequestKey, QString::fromUtf8(encoded)},
                               {officialSubmitChargeKey, K5Gateway::sha256Hex(key.value())}};
    {
        // Inputs are archived before the record is saved, so the job is never visible without its
        // inputs. A failure here saves no record.
        QCoro::Task<K5OfficialResult<K5Done>> archiving =
            archiveInputs(submission.request, submission.intent);
        if (K5OfficialResult<K5Done> archived = co_await std::move(archiving); !archived)
            co_return archived.error();
    }
    {
        QCoro::Task<K5OfficialResult<K5Done>> saving = officialSubmitSave(context, job);
        if (K5OfficialResult<K5Done> saved = co_await std::move(saving); !saved)
            co_return saved.error();
    }
    // The shot lock is released once the record is saved. The reload lets the store list the new
    // job before the slow step runs.
    locks->shot.unlock();
    {
        QCoro::Task<> reloading = store->reload();
        co_await std::move(reloading);
    }

    // The step runs on the in-memory job, with `manual` allowing the submission step.
    QCoro::Task<K5OfficialResult<K5Done>> stepping = advance(&job, true, context);
    K5OfficialResult<K5Done> stepped = co_await std::move(stepping);
    if (stepped) {
        QCoro::Task<K5OfficialResult<K5Done>> saving = officialSubmitSave(context, job);
        if (K5OfficialResult<K5Done> saved = co_await std::move(saving); !saved)
            co_return saved.error();
        co_return job.id;
    }
    // The ledger shows why the job stopped.
    if (!job.message)
        job.message = stepped.error().message();
    QCoro::Task<K5OfficialResult<K5Done>> saving = officialSubmitSave(context, job);
    K5OfficialResult<K5Done> saved = co_await std::move(saving);
    // Once the failed step is recorded, its error is what the caller sees.
    if (saved)
        co_return stepped.error();
    // The save's error stands, but an accepted task's id must still reach the person.
    if (job.runID)
        co_return withTaskID(saved.error(), *job.runID);
    co_return saved.error();
}

} // namespace

QCoro::Task<K5OfficialResult<QUuid>>
K5OfficialTransport::submitOfficial(K5Jobs *store, K5OfficialSubmission submission,
                                    K5OfficialContext context) {
    // Checks the saved document on disk for this project, shot and prompt. The check's own problem
    // is returned when it fails.
    K5Problem draftProblem;
    const std::optional<K5SubmittedDraft> draft =
        K5SubmittedDraft::verified(submission.wick.toLocalFile(), submission.project,
                                   submission.shot, submission.prompt, std::nullopt, &draftProblem);
    if (!draft)
        co_return draftProblem;
    // The canonical URL is what records store and what matching compares.
    const QUrl canonical = K5Jobs::canonicalURL(submission.wick);
    if (K5OfficialResult<K5Done> valid = submission.request.validate(submission.prompt); !valid)
        co_return valid.error();
    if (K5Result<K5Done> target =
            K5Jobs::verifyTarget(canonical, submission.project, submission.shot);
        !target)
        co_return K5OfficialError::from(target.error());
    // A caller gone before anything is registered leaves nothing behind.
    if (isCancelled(context.cancel))
        co_return K5Problem{cancelledMessage};

    // The locks are owned here, so they are released whichever way officialSubmitLocked returns,
    // including its early returns.
    OfficialSubmitLocks locks;
    QCoro::Task<K5OfficialResult<QUuid>> locked =
        officialSubmitLocked(store, &locks, submission, canonical, *draft, context);
    K5OfficialResult<QUuid> result = co_await std::move(locked);
    // The locks are released before the reload, so the store sees whatever the submission saved.
    locks.releaseAll();
    QCoro::Task<> reloading = store->reload();
    co_await std::move(reloading);
    co_return result;
}
