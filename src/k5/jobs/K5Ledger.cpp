/*
 * Keeps each generation intent's records on disk and checks them against one another when they are
 * read back. Every read goes through readLedgerFile, which accepts only a regular file and never
 * follows a link, and then decodes the bytes into a Binding, Accepted, Cancellation or K5Job;
 * loadJobIn cross-checks all of these. save fills an existing "v2" folder in place, or else fills
 * a staging folder and publishes it with a rename that never replaces anything. Each write is
 * followed by a folder flush. Exclusion rests on flock over "lock" (non-blocking, owned by
 * IntentLock) and "dispatch.lock" (blocking); save itself takes no lock.
 */
#include "k5/jobs/K5Ledger.h"

#include "k5/K5Gateway.h"
#include "k5/jobs/K5JobJson.h"
#include "k5/jobs/K5LedgerScan.h"
#include "model/JsonCoding.h"
#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace K5Ledger {

namespace {

// Records are small single objects; anything larger is not one of ours.
constexpr qint64 ledgerRecordLimit = qint64(16) << 20;

K5Problem problemOf(const char16_t *text) { return K5Problem{QString::fromUtf16(text)}; }

// Builds "what “path”: message", where the message is the C library's text for the errno value. A
// caller passes errno as it stood just after the failing call.
K5PlatformError ledgerErrno(const QString &what, const QString &path, int error) {
    return {u"%1 “%2”: %3"_s.arg(what, path, QString::fromLocal8Bit(std::strerror(error)))};
}

// Uses lstat, so a link counts as present even when it dangles and is never followed; any lstat
// failure, not only ENOENT, reads as absent.
bool ledgerExists(const QString &path) {
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The bytes of a record file: only a regular file, never through a link, never waiting on a
// FIFO. `missing` is set (and nothing returned as an error) when the file does not exist.
K5Result<QByteArray> readLedgerFile(const QString &path, bool *missing = nullptr) {
    if (missing)
        *missing = false;
    // O_NOFOLLOW makes a link in the last component fail to open, and O_NONBLOCK keeps the open
    // from waiting on a FIFO; the FIFO is then turned away by the S_ISREG check.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        // `missing` is set only for ENOENT, and the error is still returned, so the caller decides
        // whether absence is acceptable.
        if (error == ENOENT && missing)
            *missing = true;
        return ledgerErrno(u"Cannot read"_s, path, error);
    }
    struct stat info;
    // The size is checked before anything is allocated: at most 16 << 20 = 16,777,216 bytes.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > ledgerRecordLimit) {
        ::close(fd);
        return K5PlatformError{u"“%1” is not a ledger record file."_s.arg(path)};
    }
    // The buffer is sized from fstat. If the file later grows, only the first st_size bytes are
    // read; if it shrinks, the loop stops at end of file and the truncate below drops the unfilled
    // tail.
    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return ledgerErrno(u"Cannot read"_s, path, error);
        }
        if (got == 0)
            break;
        filled += got;
    }
    ::close(fd);
    bytes.truncate(qsizetype(filled));
    return bytes;
}

// A parse error is reported with the file name alone, not the full path.
K5Result<QJsonObject> readLedgerObject(const QString &path) {
    K5Result<QByteArray> bytes = readLedgerFile(path);
    if (!bytes)
        return bytes.error();
    QString error;
    const auto object = K5Json::parseObject(bytes.value(), &error);
    if (!object)
        return K5PlatformError{u"%1: %2"_s.arg(QFileInfo(path).fileName(), error)};
    return *object;
}

template <class T> K5Result<T> readLedgerRecord(const QString &path) {
    K5Result<QJsonObject> object = readLedgerObject(path);
    if (!object)
        return object.error();
    return T::fromJson(object.value());
}

// The same for a record that may be absent: none when the file does not exist.
template <class T> K5Result<std::optional<T>> readOptionalRecord(const QString &path) {
    // Only a file that does not exist becomes an empty result; a link, a non-regular file or a
    // read error is still an error.
    bool missing = false;
    K5Result<QByteArray> bytes = readLedgerFile(path, &missing);
    if (!bytes)
        return missing ? K5Result<std::optional<T>>(std::optional<T>())
                       : K5Result<std::optional<T>>(bytes.error());
    QString error;
    const auto object = K5Json::parseObject(bytes.value(), &error);
    if (!object)
        return K5PlatformError{u"%1: %2"_s.arg(QFileInfo(path).fileName(), error)};
    K5Result<T> record = T::fromJson(*object);
    if (!record)
        return record.error();
    return std::optional<T>(record.value());
}

// Whether a valid local cancellation lies in the intent folder `folder`.
K5Result<bool> cancelIntentIn(const QString &folder, const K5Job &job) {
    K5Result<std::optional<Cancellation>> stored =
        readOptionalRecord<Cancellation>(folder + u"cancel-intent.json"_s);
    if (!stored)
        return stored.error();
    if (!stored.value())
        return false;
    if (!job.memberID ||
        !(*stored.value() == Cancellation{Binding::of(job), *job.memberID, job.workflowID}))
        return problemOf(u"本机取消请求与原工程、成员或生成意图不一致。");
    return true;
}

// Makes every missing folder of the path owner-only, flushing each new entry into its parent.
K5Result<K5Done> makeLedgerFolder(const QString &folder) {
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QString built;
    for (const QString &part : absolute.split(u'/', Qt::SkipEmptyParts)) {
        const QString parent = built.isEmpty() ? u"/"_s : built;
        built += u'/' + part;
        const QByteArray name = QFile::encodeName(built);
        if (::mkdir(name.constData(), 0700) == 0) {
            syncFolder(parent);
            continue;
        }
        const int error = errno;
        struct stat info;
        if (error != EEXIST || ::stat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
            return ledgerErrno(u"Cannot make the folder"_s, built,
                               error == EEXIST ? ENOTDIR : error);
    }
    return K5Done{};
}

// The static cache sits behind a mutex, so chmod runs once for each new root value rather than on
// every call, whichever thread asks.
QString ledgerRoot() {
    static std::mutex madeLock;
    static QString made;
    const QString root = AppPaths::folder(AppPaths::Kind::state, u"K5Jobs"_s);
    std::lock_guard lock(madeLock);
    if (made != root) {
        ::chmod(QFile::encodeName(root).constData(), 0700);
        made = root;
    }
    return root;
}

bool isQuickProfile(const QString &workflow) {
    return workflow == K5Gateway::quickProfileStandardID ||
           workflow == K5Gateway::quickProfileFineID;
}

// The intent folder is made before the lock file is opened. LOCK_NB means EWOULDBLOCK returns an
// IntentLock that is not held, as a success. Because flock belongs to the open file description, a
// second open in this same process is also refused.
K5Result<IntentLock> takeLock(const QUuid &intent) {
    const QString folder = intentDirectory(intent);
    if (K5Result<K5Done> made = makeLedgerFolder(folder); !made)
        return made.error();
    const int fd = ::open(QFile::encodeName(folder + u"lock"_s).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return problemOf(u"无法打开生成记录锁。");
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return IntentLock(fd);
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
        return IntentLock();
    return problemOf(u"无法读取生成记录锁。");
}

} // namespace

Binding Binding::of(const K5Job &job) {
    return {job.id, job.projectID, job.shotID, job.wickURL, job.providerName()};
}

QJsonObject Binding::toJson() const {
    K5Json::Writer out;
    out.put("intent"_L1, intent);
    out.put("project"_L1, project);
    out.put("shot"_L1, shot);
    out.put("wick"_L1, wick);
    out.put("provider"_L1, provider);
    return out.object();
}

// The Reader accessors report a missing or ill-typed field by throwing K5Json::Failure, which is
// turned here into an error result.
K5Result<Binding> Binding::fromJson(const QJsonObject &object) {
    try {
        const K5Json::Reader in(object, u"binding"_s);
        return Binding{in.uuid("intent"_L1), in.uuid("project"_L1), in.uuid("shot"_L1),
                       in.url("wick"_L1), in.string("provider"_L1)};
    } catch (const K5Json::Failure &failure) {
        return K5PlatformError{failure.message};
    }
}

QJsonObject Accepted::toJson() const {
    return {{u"binding"_s, binding.toJson()},
            {u"workflow"_s, workflow},
            {u"version"_s, version},
            {u"run"_s, run}};
}

// A failure inside the nested binding is caught by Binding::fromJson and passed on as its error.
K5Result<Accepted> Accepted::fromJson(const QJsonObject &object) {
    try {
        const K5Json::Reader in(object, u"accepted.json"_s);
        K5Result<Binding> binding = Binding::fromJson(in.object("binding"_L1));
        if (!binding)
            return binding.error();
        return Accepted{binding.value(), in.string("workflow"_L1), in.string("version"_L1),
                        in.string("run"_L1)};
    } catch (const K5Json::Failure &failure) {
        return K5PlatformError{failure.message};
    }
}

QJsonObject Cancellation::toJson() const {
    return {{u"binding"_s, binding.toJson()}, {u"member"_s, member}, {u"workflow"_s, workflow}};
}

K5Result<Cancellation> Cancellation::fromJson(const QJsonObject &object) {
    try {
        const K5Json::Reader in(object, u"cancel-intent.json"_s);
        K5Result<Binding> binding = Binding::fromJson(in.object("binding"_L1));
        if (!binding)
            return binding.error();
        return Cancellation{binding.value(), in.string("member"_L1), in.string("workflow"_L1)};
    } catch (const K5Json::Failure &failure) {
        return K5PlatformError{failure.message};
    }
}

QString rootDirectory() { return ledgerRoot() + u'/'; }

QString intentDirectory(const QUuid &intent) {
    return rootDirectory() + json::uuidString(intent) + u'/';
}

// Tests the name "…/v2" without its slash; anything at that name, even a file or a link, selects
// the v2 layout.
QString recordDirectory(const QUuid &intent) {
    const QString folder = intentDirectory(intent);
    const QString v2 = folder + u"v2/"_s;
    return ledgerExists(v2.chopped(1)) ? v2 : folder;
}

QString recordURL(const QUuid &intent, const QString &name) {
    return recordDirectory(intent) + name;
}

QString jobURL(const QUuid &intent) { return recordURL(intent, u"job.json"_s); }

QString bindingURL(const QUuid &intent) { return recordURL(intent, u"binding.json"_s); }

std::optional<Binding> storedBinding(const QUuid &intent) {
    return storedBindingIn(rootDirectory(), intent);
}

// A missing, unreadable or mismatched-format binding all give none, so the caller cannot tell them
// apart.
std::optional<Binding> storedBindingIn(const QString &root, const QUuid &intent) {
    const QString folder = root + json::uuidString(intent) + u'/';
    const QString records = ledgerExists(folder + u"v2"_s) ? folder + u"v2/"_s : folder;
    K5Result<Binding> stored = readLedgerRecord<Binding>(records + u"binding.json"_s);
    return stored ? std::optional(stored.value()) : std::nullopt;
}

K5Result<K5Job> loadJob(const QUuid &intent) { return loadJobIn(rootDirectory(), intent); }

// The job and binding come from the record folder. The acceptance is read only from
// "v2/accepted.json" and the cancel intent only from the intent folder itself, so the older layout
// never yields an acceptance.
K5Result<K5Job> loadJobIn(const QString &root, const QUuid &intent) {
    const QString folder = root + json::uuidString(intent) + u'/';
    const QString records = ledgerExists(folder + u"v2"_s) ? folder + u"v2/"_s : folder;
    K5Result<QByteArray> bytes = readLedgerFile(records + u"job.json"_s);
    if (!bytes)
        return bytes.error();
    K5Result<K5Job> decoded = K5Job::decode(bytes.value());
    if (!decoded)
        return decoded;
    K5Job job = std::move(decoded.value());
    if (job.id != intent)
        return problemOf(u"生成记录身份损坏。");
    const Binding expected = Binding::of(job);
    K5Result<std::optional<Binding>> stored =
        readOptionalRecord<Binding>(records + u"binding.json"_s);
    if (!stored)
        return stored.error();
    // An absent binding passes this check; a present one must equal the binding derived from the
    // job.
    if (stored.value() && !(*stored.value() == expected))
        return problemOf(u"任务记录与原始工程绑定不一致。");
    K5Result<std::optional<Accepted>> accepted =
        readOptionalRecord<Accepted>(folder + u"v2/accepted.json"_s);
    if (!accepted)
        return accepted.error();
    if (accepted.value()) {
        const Accepted &a = *accepted.value();
        // The acceptance must agree with every field the job already has: a job without a run id
        // or request takes both from the acceptance.
        if (!(a.binding == expected) || a.workflow != job.workflowID ||
            (job.runID && *job.runID != a.run) ||
            (job.orloRequest && job.orloRequest->version != a.version))
            return problemOf(u"本地受理凭据与任务记录不符。");
        // The run id is always taken from the acceptance; the recovered version is set only for
        // providers other than the paid one.
        job.runID = a.run;
        if (job.provider != u"minimax"_s)
            job.recoveredWorkflowVersion = a.version;
    }
    K5Result<bool> cancelled = cancelIntentIn(folder, job);
    if (!cancelled)
        return cancelled.error();
    // Stored as true or left empty, never false.
    job.localCancellation = cancelled.value() ? std::optional(true) : std::nullopt;
    return job;
}

K5Result<K5Done> save(const K5Job &job) {
    const Binding binding = Binding::of(job);
    const bool paid = job.provider == u"minimax"_s;
    const QString folder = intentDirectory(job.id);
    // An existing binding in whichever folder records live now must equal the new one; otherwise
    // nothing at all is written.
    if (const QString path = recordDirectory(job.id) + u"binding.json"_s; ledgerExists(path)) {
        K5Result<Binding> stored = readLedgerRecord<Binding>(path);
        if (!stored)
            return stored.error();
        if (!(stored.value() == binding))
            return problemOf(u"任务绑定已改变，原记录已保留。");
    }

    const QString v2 = folder + u"v2"_s;
    const bool staging = !ledgerExists(v2);
    // With "v2" present, records are written in place. A paid job stages in the fixed
    // ".v2-paid-pending", so a failed save leaves it for the next attempt. Any other job stages
    // under a fresh random name, which is removed at the end.
    const QString target = !staging ? v2
                           : paid   ? folder + u".v2-paid-pending"_s
                                    : folder + u".v2-"_s + json::uuidString(QUuid::createUuid());
    if (staging)
        if (K5Result<K5Done> made = makeLedgerFolder(target); !made)
            return made.error();
    // A staging folder of this save (not a paid one) goes at the end, whatever happened.
    struct RemoveStaging {
        QString path;
        // After a successful publish the staging path no longer exists, so the destructor removes
        // nothing; after a failed one it deletes the whole non-paid staging folder.
        ~RemoveStaging() {
            if (!path.isEmpty() && ledgerExists(path))
                QDir(path).removeRecursively();
        }
    } removeStaging{staging && !paid ? target : QString()};

    const auto writeRecord = [&](const QString &name, const QJsonObject &object) {
        return writeDurably(target + u'/' + name, K5Json::compact(object));
    };
    const QString legacyJob = folder + u"job.json"_s;
    if (staging) {
        // A binding already present in the staging folder must match; otherwise the legacy
        // snapshot and the binding are written fresh.
        if (const QString path = target + u"/binding.json"_s; ledgerExists(path)) {
            K5Result<Binding> pending = readLedgerRecord<Binding>(path);
            if (!pending)
                return pending.error();
            if (!(pending.value() == binding))
                return problemOf(u"待发布记录与原意图绑定不一致。");
        } else {
            // A snapshot of the intent folder's job.json is taken at most once per staging folder,
            // before anything in the save can overwrite it.
            if (ledgerExists(legacyJob) && !ledgerExists(target + u"/legacy-at-copy.json"_s)) {
                K5Result<QByteArray> legacy = readLedgerFile(legacyJob);
                if (!legacy)
                    return legacy.error();
                if (K5Result<K5Done> copied =
                        writeDurably(target + u"/legacy-at-copy.json"_s, legacy.value());
                    !copied)
                    return copied;
            }
            if (K5Result<K5Done> written = writeRecord(u"binding.json"_s, binding.toJson());
                !written)
                return written;
        }
        // A paid job still preparing with no run may be staged only if the legacy record agrees:
        // same binding, also preparing, and no run.
        if (paid && job.phase == u"preparing"_s && !job.runID && ledgerExists(legacyJob)) {
            K5Result<QByteArray> bytes = readLedgerFile(legacyJob);
            if (!bytes)
                return bytes.error();
            K5Result<K5Job> legacy = K5Job::decode(bytes.value());
            if (!legacy)
                return legacy.error();
            const K5Job &old = legacy.value();
            if (!(Binding::of(old) == binding) || old.phase != u"preparing"_s || old.runID)
                return problemOf(u"旧版已记录终态、受理或待核对意图，请重新读取原记录。");
        }
    }

    // An acceptance is recorded only when there is a run id and one of these conditions holds.
    // Once written it is only compared, never rewritten, so a different run or version is refused.
    if (job.runID && (paid || job.orloRequest || job.recoveredWorkflowVersion ||
                      isQuickProfile(job.workflowID))) {
        const Accepted accepted{binding, job.workflowID, job.workflowVersion(), *job.runID};
        const QString path = target + u"/accepted.json"_s;
        if (ledgerExists(path)) {
            K5Result<Accepted> stored = readLedgerRecord<Accepted>(path);
            if (!stored)
                return stored.error();
            if (!(stored.value() == accepted))
                return problemOf(u"已受理的任务编号或配方发生冲突。");
        } else if (K5Result<K5Done> written = writeRecord(u"accepted.json"_s, accepted.toJson());
                   !written) {
            return written;
        }
    }

    // encode gives nothing when a number in the record is not finite.
    const auto encoded = job.encode();
    if (!encoded)
        return K5PlatformError{u"job.json: a number of the record is not finite."_s};
    if (K5Result<K5Done> written = writeDurably(target + u"/job.json"_s, *encoded); !written)
        return written;

    // For a paid job the intent folder's own job.json is overwritten as well. A finished job is
    // copied as it is; any other becomes phase "unknown" with no run id and a message, so that
    // file never shows a live run.
    if (paid) {
        K5Job guard = job;
        if (!job.isTerminal()) {
            guard.phase = u"unknown"_s;
            guard.runID.reset();
            guard.message = u"此收费意图由新版 lumo-k5 管理，请在新版核对。"_s;
        }
        const auto bytes = guard.encode();
        if (!bytes)
            return K5PlatformError{u"job.json: a number of the record is not finite."_s};
        if (K5Result<K5Done> written = writeDurably(legacyJob, *bytes); !written)
            return written;
    }

    // Publishing comes last, after every record in the staging folder is durable; if "v2" has
    // appeared in the meantime the rename fails with EEXIST.
    if (staging) {
        // Never over a "v2" that appeared meanwhile (an empty one included).
        if (K5Result<K5Done> published = moveWithoutReplacing(target, v2); !published)
            return published;
    }
    return K5Done{};
}

K5Result<Scan> loadAll() {
    K5LedgerScanner scanner;
    return scanner.scan();
}

// The lock this object holds is released first, so assigning over a held lock does not leak it.
IntentLock &IntentLock::operator=(IntentLock &&other) noexcept {
    if (this != &other) {
        unlock();
        m_descriptor = other.release();
    }
    return *this;
}

void IntentLock::unlock() {
    if (m_descriptor < 0)
        return;
    ::flock(m_descriptor, LOCK_UN);
    ::close(m_descriptor);
    m_descriptor = -1;
}

// Gives up ownership without unlocking or closing; the caller now owns the descriptor.
int IntentLock::release() {
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    return descriptor;
}

K5Result<IntentLock> lock(const QUuid &intent) { return takeLock(intent); }

// A lock that is merely busy, which lock() treats as success, becomes an error here.
K5Result<IntentLock> requireLock(const QUuid &intent) {
    K5Result<IntentLock> taken = takeLock(intent);
    if (taken && !taken.value().held())
        return problemOf(u"该任务正由另一个窗口或 Agent 处理。");
    return taken;
}

void unlock(IntentLock &held) { held.unlock(); }

// The lock file is opened in the intent folder but the folder is not created, so this fails when
// the intent folder does not exist yet. The wait is retried when a signal interrupts it.
K5Result<K5Done> withDispatchLock(const QUuid &intent,
                                  const std::function<K5Result<K5Done>()> &action) {
    const int fd =
        ::open(QFile::encodeName(intentDirectory(intent) + u"dispatch.lock"_s).constData(),
               O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return problemOf(u"无法打开提交与取消记录。");
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        ::close(fd);
        return problemOf(u"无法同步提交与取消记录。");
    }
    // The action's result is returned only after the lock is released and the descriptor closed.
    K5Result<K5Done> result = action();
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return result;
}

K5Result<bool> hasCancelIntent(const K5Job &job) {
    return cancelIntentIn(intentDirectory(job.id), job);
}

// The job is reloaded under the dispatch lock, so the comparison is with what is on disk, not with
// the caller's copy. Repeating the call on a finished or already cancelled job succeeds without
// writing.
K5Result<K5Done> recordCancelIntent(const K5Job &job, const QString &member) {
    return withDispatchLock(job.id, [&]() -> K5Result<K5Done> {
        K5Result<K5Job> loaded = loadJob(job.id);
        if (!loaded)
            return loaded.error();
        const K5Job &stored = loaded.value();
        if (!(Binding::of(stored) == Binding::of(job)) || stored.workflowID != job.workflowID ||
            !stored.memberID || *stored.memberID != member)
            return problemOf(u"取消请求与投递时的工程或成员不一致。");
        if (stored.isTerminal() || stored.localCancellation.value_or(false))
            return K5Done{};
        const Cancellation record{Binding::of(stored), member, stored.workflowID};
        // Written to the intent folder rather than "v2", which is where cancelIntentIn reads it.
        return writeDurably(intentDirectory(job.id) + u"cancel-intent.json"_s,
                            K5Json::compact(record.toJson()));
    });
}

K5Result<K5Done> writeDurably(const QString &path, const QByteArray &bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return K5PlatformError{u"Cannot write “%1”: %2"_s.arg(path, file.errorString())};
    // On a short write, cancelWriting discards the temporary file, so the existing `path` stays
    // untouched.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return K5PlatformError{u"Cannot write “%1”: %2"_s.arg(path, file.errorString())};
    }
    // QSaveFile flushes the file to the device before its rename; the rename itself becomes
    // durable once the folder is flushed.
    if (!file.commit())
        return K5PlatformError{u"Cannot write “%1”: %2"_s.arg(path, file.errorString())};
    // errno here is whatever syncFolder left, which it keeps from the failing open or fsync.
    if (!syncFolder(QFileInfo(path).absolutePath()))
        return ledgerErrno(u"Cannot flush the folder of"_s, path, errno);
    return K5Done{};
}

K5Result<K5Done> moveWithoutReplacing(const QString &from, const QString &to) {
    // RENAME_NOREPLACE makes the rename fail with EEXIST when anything is at `to`, including an
    // empty folder, where a plain rename would replace it.
    if (::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD,
                    QFile::encodeName(to).constData(), RENAME_NOREPLACE) != 0)
        return ledgerErrno(u"Cannot move into place"_s, to, errno);
    if (!syncFolder(QFileInfo(to).absolutePath()))
        return ledgerErrno(u"Cannot flush the folder of"_s, to, errno);
    return K5Done{};
}

bool syncFolder(const QString &folder) {
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    // errno is saved across close and put back, so the caller reports the fsync error rather than
    // one from close.
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

} // namespace K5Ledger
