/*
 * Runs an external command-line tool as a child process to read its contract, check sign-in and
 * analyze an exported clip. Every call goes through runBlocking(). It makes a private temporary
 * folder and starts the tool in its own session with a filtered environment, sending both outputs
 * into a reply file. It then waits under a deadline and a cancel token, stops the whole process
 * group, and parses the reply as a JSON object. analyze() orders the work: consent, check(),
 * export of the selection into a second private folder, its digest, then the analyze run.
 */
#include "K5RenoiseClient.h"

#include "platform/AppPaths.h"
#include "platform/GroupGuard.h"
#include "platform/Sha256.h"
#include "platform/sandbox/ProcessGroup.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutex>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef LUMO_K5_RENOISE_HOST
#define LUMO_K5_RENOISE_HOST "api.renoise.example"
#endif

// The host comes from LUMO_K5_RENOISE_HOST when that is defined at build time.
const QString K5RenoiseClient::defaultBase = QStringLiteral("https://") +
                                             QStringLiteral(LUMO_K5_RENOISE_HOST) +
                                             QStringLiteral("/api/public/v1");

namespace {

// Process-wide test overrides guarded by one mutex; zero limits and an empty folder or environment
// mean the defaults are used.
struct RenoiseTesting {
    QMutex lock;
    double analyzeLimit = 0;
    double otherLimit = 0;
    QString temporary;
    QStringList environment;
};

// A function-local static, built on first use and shared by every client and thread.
RenoiseTesting &renoiseTesting() {
    static RenoiseTesting testing;
    return testing;
}

QString renoiseTemporary() {
    QMutexLocker locker(&renoiseTesting().lock);
    return renoiseTesting().temporary.isEmpty() ? QDir::tempPath() : renoiseTesting().temporary;
}

// A folder of our own: made here (no intermediate folders), 0700 whatever the umask.
std::optional<QString> renoiseMakeFolder(const QString &prefix, QString *error) {
    const QString path = QDir(renoiseTemporary())
                             .filePath(prefix + QUuid::createUuid().toString(QUuid::WithoutBraces));
    // mkdir fails on an existing path, so the folder is always new; chmod follows because mkdir's
    // mode is reduced by the umask.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 ||
        ::chmod(QFile::encodeName(path).constData(), 0700) != 0) {
        *error = QStringLiteral("无法建立临时目录：") + QString::fromLocal8Bit(strerror(errno));
        return std::nullopt;
    }
    return path;
}

// The run's child and its cancel, shared with the cancel action.
struct RenoiseProcess {
    QMutex lock;
    // Set only while the child is known to be running, and cleared under the same lock before the
    // group is swept, so a late cancel never signals a group id that may have been reused.
    qint64 group = 0; // the child's process group while it runs
    bool cancelled = false;

    void cancel() {
        QMutexLocker locker(&lock);
        cancelled = true;
        // A negative pid signals the whole process group; the child called setsid(), so its group
        // id equals its pid.
        if (group > 0)
            ::kill(pid_t(-group), SIGTERM);
    }
    bool isCancelled() {
        QMutexLocker locker(&lock);
        return cancelled;
    }
};

// Whatever is left of the group once its leader has gone (a launcher's child that still
// uploads or writes): TERM, up to a second, then KILL. Exited members that nobody has reaped yet
// (the group's guard is reaped by whoever inherits it) run nothing and are not waited for.
void renoiseSweepGroup(qint64 group) {
    if (group > 0)
        ProcessGroup::stop(pid_t(group));
}

} // namespace

K5RenoiseClient::Places K5RenoiseClient::currentPlaces() {
    return {AppPaths::folder(AppPaths::Kind::data, QStringLiteral("Tools")), QDir::homePath(),
            qgetenv("PATH")};
}

QStringList K5RenoiseClient::candidateFolders(const Places &places) {
    // Search order: the app's Tools folder, ~/.local/bin, /opt/homebrew/bin, /usr/local/bin, then
    // each PATH entry in order. Relative and empty PATH entries are dropped by the absolute-path
    // test below, and an unset PATH adds nothing.
    QStringList folders{places.tools, places.home + QStringLiteral("/.local/bin"),
                        QStringLiteral("/opt/homebrew/bin"), QStringLiteral("/usr/local/bin")};
    if (!places.path.isNull())
        folders << QFile::decodeName(places.path).split(QLatin1Char(':'));
    QStringList absolute;
    for (const QString &folder : std::as_const(folders))
        if (folder.startsWith(QLatin1Char('/')))
            absolute << folder;
    return absolute;
}

// Returns the first candidate that is a regular file (a symlink to one counts) and is executable;
// nullopt when none is.
std::optional<QString> K5RenoiseClient::locate(const Places &places) {
    for (const QString &folder : candidateFolders(places)) {
        const QString candidate = folder + QStringLiteral("/renoise");
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return candidate;
    }
    return std::nullopt;
}

QStringList K5RenoiseClient::arguments(Operation operation, const QString &clip) const {
    // Global options come before the subcommand; --json asks for the machine-readable reply that
    // runBlocking() parses.
    QStringList words{QStringLiteral("--base-url"), m_base, QStringLiteral("--json"),
                      QStringLiteral("--no-color")};
    switch (operation) {
    case Operation::analyze:
        words << QStringLiteral("analyze") << clip << QStringLiteral("--mode")
              << QStringLiteral("template") << QStringLiteral("--target") << QStringLiteral("video")
              << QStringLiteral("--language") << QStringLiteral("zh") << QStringLiteral("--timeout")
              << QStringLiteral("4m");
        break;
    case Operation::contract:
        words << QStringLiteral("contract");
        break;
    case Operation::account:
        words << QStringLiteral("auth") << QStringLiteral("status");
        break;
    }
    return words;
}

// The analyze limit of 250 s is ten seconds above the 4m timeout the tool itself is given; other
// operations get 20 s.
double K5RenoiseClient::timeLimit(Operation operation) {
    QMutexLocker locker(&renoiseTesting().lock);
    if (operation == Operation::analyze)
        return renoiseTesting().analyzeLimit > 0 ? renoiseTesting().analyzeLimit : 250;
    return renoiseTesting().otherLimit > 0 ? renoiseTesting().otherLimit : 20;
}

QStringList K5RenoiseClient::childEnvironment(const QStringList &environment,
                                              const std::optional<QString> &key) {
    // An empty key counts as none, so an inherited RENOISE_API_KEY then passes through unchanged.
    const bool typed = key && !key->isEmpty();
    QStringList kept;
    for (const QString &entry : environment) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        // Entries without '=' or with an empty name are dropped, as is any name not in
        // passedEnvironmentNames.
        if (equals <= 0)
            continue;
        const QString name = entry.left(equals);
        if (!passedEnvironmentNames.contains(name))
            continue;
        // A typed key replaces the inherited one and is added once at the end.
        if (typed && name == QStringLiteral("RENOISE_API_KEY"))
            continue;
        kept << entry;
    }
    if (typed)
        kept << QStringLiteral("RENOISE_API_KEY=") + *key;
    return kept;
}

bool K5RenoiseClient::keyHasInvalidCharacters(const QByteArray &key) {
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        // Any byte outside 0x21 to 0x7e refuses the key, which covers spaces, control characters
        // and every byte of a non-ASCII character.
        if (byte < 0x21 || byte > 0x7e)
            return true;
    }
    return false;
}

bool K5RenoiseClient::keyRefused(const QString &key) {
    const QByteArray bytes = key.toUtf8();
    // The limit applies to UTF-8 bytes, not characters.
    return bytes.size() > keyLimit || keyHasInvalidCharacters(bytes);
}

K5ReferenceOutcome<QJsonObject>
K5RenoiseClient::runBlocking(const QStringList &arguments, const std::optional<QString> &key,
                             double timeout, const K5ReferenceCancelPtr &cancel) const {
    QString error;
    const std::optional<QString> folder =
        renoiseMakeFolder(QStringLiteral("lumo-k5-renoise-io-"), &error);
    if (!folder)
        return K5Problem{error};
    struct FolderGone {
        QString path;
        ~FolderGone() { QDir(path).removeRecursively(); }
    } folderGone{*folder};

    const QString replyPath = *folder + QStringLiteral("/reply");
    // O_EXCL and O_NOFOLLOW in a folder just created ensure the reply is a new file, readable only
    // by this user.
    const int reply = ::open(QFile::encodeName(replyPath).constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (reply < 0)
        return K5Problem{replyNotOpened};
    struct Closed {
        int fd;
        ~Closed() { ::close(fd); }
    } closed{reply};

    QStringList source;
    {
        QMutexLocker locker(&renoiseTesting().lock);
        source = renoiseTesting().environment;
    }
    // Uses the test override if set, otherwise this process's own environment, filtered by
    // childEnvironment().
    if (source.isEmpty())
        source = QProcessEnvironment::systemEnvironment().toStringList();
    QProcessEnvironment environment;
    for (const QString &entry : childEnvironment(source, key)) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        // childEnvironment() keeps only entries with '=' at position 1 or later, so splitting at
        // the first '=' always yields a name.
        environment.insert(entry.left(equals), entry.mid(equals + 1));
    }

    QProcess child;
    child.setProgram(m_executable);
    child.setArguments(arguments);
    child.setWorkingDirectory(*folder);
    child.setProcessEnvironment(environment);
    child.setStandardInputFile(QProcess::nullDevice());
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    // A session of its own, so the whole group can be stopped; both outputs into the reply.
    // The session ends with us, however we end.
    GroupGuard::prepare();
    // dup2 clears close-on-exec on its copies, so the child keeps stdout and stderr on the reply
    // file across exec while the original descriptor is not inherited.
    child.setChildProcessModifier([reply] {
        ::setsid();
        ::dup2(reply, STDOUT_FILENO);
        ::dup2(reply, STDERR_FILENO);
        GroupGuard::armInChild();
    });

    auto process = std::make_shared<RenoiseProcess>();
    K5ReferenceCancel::Subscription watching =
        K5ReferenceCancel::onCancel(cancel, [process] { process->cancel(); });
    qint64 group = 0;
    {
        // Starting under the lock that cancel() takes means a cancel either arrives before the
        // start, which then never happens, or after group is set, when it signals the running
        // group.
        QMutexLocker locker(&process->lock);
        if (process->cancelled)
            return K5Cancelled{};
        child.start();
        if (!child.waitForStarted(-1))
            return K5Problem{child.errorString()};
        group = child.processId();
        process->group = group;
    }

    // Waits in 120 ms slices, so the deadline and the cancel flag are noticed within about that
    // long.
    QDeadlineTimer deadline(qint64(timeout * 1000));
    while (!child.waitForFinished(120)) {
        if (child.state() == QProcess::NotRunning || deadline.hasExpired() ||
            process->isCancelled())
            break;
    }
    // A child still running after the deadline or a cancel gets TERM sent to its group, up to 20 ×
    // 50 ms = 1 s to exit, then KILL and an unbounded wait.
    if (child.state() != QProcess::NotRunning) {
        ::kill(pid_t(-group), SIGTERM);
        for (int look = 0; look < 20 && !child.waitForFinished(50); ++look) {
        }
        if (child.state() != QProcess::NotRunning) {
            ::kill(pid_t(-group), SIGKILL);
            child.waitForFinished(-1);
        }
    }
    bool cancelled = false;
    {
        QMutexLocker locker(&process->lock);
        cancelled = process->cancelled;
        // Clearing the group before the sweep keeps cancel() from signalling it afterwards.
        process->group = 0;
    }
    watching.reset();
    renoiseSweepGroup(group);
    // A cancel wins over any reply; a run stopped only by the deadline is not cancelled, and its
    // reply is parsed like any other.
    if (cancelled)
        return K5Cancelled{};

    // Read through a limit whatever the size said: something may still have been writing.
    QFile file(replyPath);
    if (!file.open(QIODevice::ReadOnly))
        return K5Problem{replyInvalid};
    // Reading one byte past the limit distinguishes an oversized reply from one exactly at the
    // limit.
    const QByteArray bytes = file.read(replyLimit + 1);
    if (bytes.size() > replyLimit)
        return K5Problem{replyTooLarge};
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject())
        return K5Problem{replyInvalid};
    const QJsonObject object = document.object();
    // Success needs a normal exit with code 0 and no "error" key; anything else is classified from
    // error.status.
    const bool exitedWell = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    if (exitedWell && !object.contains(QStringLiteral("error")))
        return object;
    const QJsonValue status =
        object.value(QStringLiteral("error")).toObject().value(QStringLiteral("status"));
    const double code = status.toDouble(-1);
    // Only an integral number is mapped. Example: {"error":{"status":429}} gives rateLimited,
    // while 429.5, a string status or a missing one gives failed.
    if (status.isDouble() && code == std::floor(code)) {
        if (code == 401 || code == 403)
            return K5Problem{unauthorized};
        if (code == 402)
            return K5Problem{noCredits};
        if (code == 429)
            return K5Problem{rateLimited};
    }
    return K5Problem{failed};
}

K5ReferenceOutcome<QJsonObject> K5RenoiseClient::run(Operation operation, const QString &clip,
                                                     const std::optional<QString> &key,
                                                     const K5ReferenceCancelPtr &cancel) const {
    return runBlocking(arguments(operation, clip), key, timeLimit(operation), cancel);
}

K5ReferenceOutcome<bool> K5RenoiseClient::check(const std::optional<QString> &key,
                                                const K5ReferenceCancelPtr &cancel) const {
    // A refused key fails before any process is started.
    if (key && keyRefused(*key))
        return K5Problem{badKey};
    // The contract is read without a key; only the account query receives it.
    K5ReferenceOutcome<QJsonObject> contract = run(Operation::contract, {}, std::nullopt, cancel);
    if (!contract.ok())
        return contract.isCancelled() ? K5ReferenceOutcome<bool>(K5Cancelled{})
                                      : K5ReferenceOutcome<bool>(*contract.problem());
    const QJsonObject &c = contract.value();
    const QJsonValue version = c.value(QStringLiteral("contractVersion"));
    const QJsonValue machine = c.value(QStringLiteral("capabilities"))
                                   .toObject()
                                   .value(QStringLiteral("machineReadableIO"));
    // The contract must give a version of exactly 1 and machineReadableIO of exactly true inside a
    // capabilities object.
    if (!version.isDouble() || version.toDouble() != 1 ||
        !c.value(QStringLiteral("capabilities")).isObject() || machine != QJsonValue(true))
        return K5Problem{badContract};
    K5ReferenceOutcome<QJsonObject> account = run(Operation::account, {}, key, cancel);
    if (!account.ok())
        return account.isCancelled() ? K5ReferenceOutcome<bool>(K5Cancelled{})
                                     : K5ReferenceOutcome<bool>(*account.problem());
    const QJsonValue authenticated = account.value().value(QStringLiteral("authenticated"));
    // Anything but a boolean true, including a missing field, yields false rather than a problem;
    // analyze() turns that into notSignedIn.
    return authenticated.isBool() && authenticated.toBool();
}

K5ReferenceOutcome<K5RenoiseReport>
K5RenoiseClient::analyze(const K5RenoiseSelection &selection, const std::optional<QString> &key,
                         bool consent, const K5ReferenceCancelPtr &cancel) const {
    // Consent is required before anything runs, including the check.
    if (!consent)
        return K5Problem{noConsent};
    K5ReferenceOutcome<bool> checked = check(key, cancel);
    if (checked.isCancelled())
        return K5Cancelled{};
    if (!checked.ok())
        return *checked.problem();
    if (!checked.value())
        return K5Problem{notSignedIn};
    if (isCancelled(cancel))
        return K5Cancelled{};
    QString error;
    const std::optional<QString> work =
        renoiseMakeFolder(QStringLiteral("lumo-k5-renoise-"), &error);
    if (!work)
        return K5Problem{error};
    struct FolderGone {
        QString path;
        ~FolderGone() { QDir(path).removeRecursively(); }
    } folderGone{*work};
    // The clip lives in its own private folder, which folderGone removes on every return.
    const QString clip = *work + QStringLiteral("/selected-clip.mp4");
    K5ReferenceOutcome<K5Done> exported = selection.exportClip(clip, cancel);
    if (exported.isCancelled())
        return K5Cancelled{};
    if (!exported.ok())
        return *exported.problem();
    // The digest is taken of the exported file, the same file handed to the analyze run.
    const NativeMediaDigest::Result digest = NativeMediaDigest::file(clip);
    if (isCancelled(cancel))
        return K5Cancelled{};
    if (!digest.ok())
        return K5Problem{digest.error};
    K5ReferenceOutcome<QJsonObject> reply = run(Operation::analyze, clip, key, cancel);
    if (reply.isCancelled())
        return K5Cancelled{};
    if (!reply.ok())
        return *reply.problem();
    // The report is built from the reply, the selection and the clip's digest.
    return K5RenoiseReport::make(reply.value(), selection, digest.digest);
}

// A value of 0 or less restores the default for that kind of limit.
void K5RenoiseClient::setTimeLimitsForTesting(double analyze, double other) {
    QMutexLocker locker(&renoiseTesting().lock);
    renoiseTesting().analyzeLimit = analyze;
    renoiseTesting().otherLimit = other;
}

// An empty folder restores QDir::tempPath().
void K5RenoiseClient::setTemporaryForTesting(const QString &folder) {
    QMutexLocker locker(&renoiseTesting().lock);
    renoiseTesting().temporary = folder;
}

// An empty list restores the system environment.
void K5RenoiseClient::setEnvironmentForTesting(const QStringList &environment) {
    QMutexLocker locker(&renoiseTesting().lock);
    renoiseTesting().environment = environment;
}
