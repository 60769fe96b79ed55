/*
 * Runs the local rule measurement as a Python child inside a sandbox. runLocalRules first checks
 * the plan, the interpreter and the core script folder. It then creates a private work folder
 * under the temporary path and writes request.json there. Next it starts the sandbox program with
 * a small environment whose PATH leads with the folder that holds ffmpeg and ffprobe. It polls the
 * child in slices for cancellation and the optional time limit, and maps exit code 2 and other
 * failures to problems. After the child ends it checks the plan again, then decodes result.json
 * and checks it against the shots. The WorkFolder guard deletes the folder on every return after
 * it is created.
 */
#include "K5REARun.h"

#include "platform/sandbox/Sandbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The polling interval. A cancel or time-limit check waits at most about this long before the
// child is stopped.
constexpr int runSliceMilliseconds = 120;
const QString coreScript = u"analyze_reviewed.py"_s;

bool isExecutableFile(const QString &path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Removes the work folder when the run ends, however it ends.
struct WorkFolder {
    QString path;
    // path is set only after mkdir succeeds, so a folder this run did not create is never removed.
    ~WorkFolder() {
        if (!path.isEmpty())
            QDir(path).removeRecursively();
    }
};

} // namespace

namespace K5REABook {

// Candidates in order: resources beside the executable, the installed share folder, then the build
// tree. The first that holds the script wins. Empty means none was found and leads to noCore.
QString coreFolder() {
    QStringList candidates;
    if (QCoreApplication::instance()) {
        const QDir dir(QCoreApplication::applicationDirPath());
        candidates << dir.filePath(u"resources/K5REACore"_s)
                   << dir.filePath(u"../share/lumo-k5/K5REACore"_s);
    }
#ifdef LUMO_K5_BUILD_DIR
    candidates << QStringLiteral(LUMO_K5_BUILD_DIR "/resources/K5REACore");
#endif
    for (const QString &candidate : std::as_const(candidates))
        if (QFileInfo(QDir(candidate).filePath(coreScript)).isFile())
            return QFileInfo(candidate).absoluteFilePath();
    return {};
}

// ~/.local/bin and /usr/local/bin come first, then PATH entries in order. Empty and relative
// entries are skipped. A folder counts only if both ffmpeg and ffprobe in it are executable files.
// Example: PATH "bin:/opt/x" skips "bin" and checks /opt/x.
QString toolFolder(const QString &home, const QByteArray &pathVariable) {
    QStringList candidates{QDir(home).filePath(u".local/bin"_s), u"/usr/local/bin"_s};
    for (const QByteArray &entry : pathVariable.split(':'))
        if (!entry.isEmpty())
            candidates.append(QString::fromLocal8Bit(entry));
    for (const QString &candidate : std::as_const(candidates)) {
        if (!candidate.startsWith(u'/'))
            continue;
        if (isExecutableFile(candidate + u"/ffmpeg"_s) &&
            isExecutableFile(candidate + u"/ffprobe"_s))
            return candidate;
    }
    return {};
}

K5ReferenceOutcome<QList<K5REAFinding>>
runLocalRules(const K5ReferenceScan &scan, const QList<K5REAShot> &shots, const QString &python,
              const K5ReferenceCancelPtr &cancel, const RunSetup &setup) {
    // A cancellation seen by checkPlan is reported as K5Cancelled, not as a problem.
    if (auto checked = checkPlan(scan, shots); !checked.ok()) {
        if (checked.isCancelled())
            return K5Cancelled{};
        return *checked.problem();
    }
    // The interpreter must be an absolute path to an executable file.
    if (!python.startsWith(u'/') || !isExecutableFile(python))
        return K5Problem{noPython};
    // setup.core overrides the search. An empty override falls back to coreFolder().
    const QString core = setup.core.isEmpty() ? coreFolder() : setup.core;
    const QString script = QDir(core).filePath(coreScript);
    if (core.isEmpty() || !QFileInfo(script).isFile())
        return K5Problem{noCore};

    WorkFolder work;
    const QString folder =
        QDir(setup.temporary).filePath(u"lumo-k5-rea-"_s + json::uuidString(QUuid::createUuid()));
    // mkdir fails if the name already exists, so a folder is never reused. Mode 0700 keeps it
    // private to the user.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        return K5Problem{u"无法创建工作目录："_s + QString::fromLocal8Bit(std::strerror(errno))};
    work.path = folder;
    const QString request = QDir(folder).filePath(u"request.json"_s);
    const QString result = QDir(folder).filePath(u"result.json"_s);
    {
        // QSaveFile commits only complete bytes, so a failed write leaves no partial request.
        QSaveFile file(request);
        if (!file.open(QIODevice::WriteOnly) || file.write(requestJson(scan, shots)) < 0 ||
            !file.commit())
            return K5Problem{file.errorString()};
    }
    const QString tools = toolFolder(setup.home, setup.pathVariable);
    if (tools.isEmpty())
        return K5Problem{noTools};
    const QString bwrap = setup.sandbox ? *setup.sandbox : Sandbox::program();
    if (bwrap.isEmpty())
        return K5Problem{sandboxMissing};

    // HOME and TMPDIR point into the work folder, so the child's home and temporary files land
    // inside it and are removed with it.
    const QList<std::pair<QString, QString>> environment{{u"PATH"_s, tools + u":/usr/bin:/bin"_s},
                                                         {u"HOME"_s, folder},
                                                         {u"TMPDIR"_s, folder},
                                                         {u"LANG"_s, u"en_US.UTF-8"_s},
                                                         {u"OPENBLAS_NUM_THREADS"_s, u"1"_s},
                                                         {u"OMP_NUM_THREADS"_s, u"1"_s}};
    ChildProcess::Spec spec;
    spec.program = bwrap;
    // The interpreter is started by absolute path with -I (isolated mode) and -B (no .pyc files
    // written), then the script, request and result paths.
    spec.arguments = Sandbox::arguments(folder, environment, QFileInfo(python).absoluteFilePath(),
                                        {u"-I"_s, u"-B"_s, script, request, result});
    for (const auto &[name, value] : environment)
        spec.environment.append(name + u'=' + value);
    spec.workingDirectory = folder;

    ChildProcess child;
    if (!child.start(spec))
        return K5Problem{sandboxMissing};
    QElapsedTimer clock;
    clock.start();
    // waitForExit returns false while the child is still running, and each false return leads to
    // one round of checks.
    while (!child.waitForExit(runSliceMilliseconds)) {
        if (isCancelled(cancel)) {
            stopProcess(child);
            return K5Cancelled{};
        }
        // timeLimit is in seconds and elapsed() in milliseconds. Example: a limit of 90 stops the
        // child after the first slice that ends past 90000 ms.
        if (setup.timeLimit && double(clock.elapsed()) > *setup.timeLimit * 1000) {
            stopProcess(child);
            return K5Problem{measurementFailed};
        }
    }
    // A cancel that arrives after the child exits still wins, and its result is discarded.
    if (isCancelled(cancel))
        return K5Cancelled{};
    // A missing exit code is not equal to 0, so it also falls to measurementFailed.
    const std::optional<int> status = child.exitCode();
    if (status == 2)
        return K5Problem{missingDependencies};
    if (status != 0)
        return K5Problem{measurementFailed};

    // The plan is checked again after the child ends, so anything checkPlan tests that changed
    // during the measurement fails the run.
    if (auto checked = checkPlan(scan, shots); !checked.ok()) {
        if (checked.isCancelled())
            return K5Cancelled{};
        return *checked.problem();
    }
    QFile file(result);
    // Only a regular file is read: a FIFO left there must not hang the run.
    if (!QFileInfo(result).isFile() || !file.open(QIODevice::ReadOnly))
        return K5Problem{u"result.json: "_s +
                         (QFileInfo::exists(result) ? file.errorString() : u"没有结果文件"_s)};
    const K5ReferenceOutcome<Result> decoded = decodeResult(file.readAll());
    if (!decoded.ok())
        return *decoded.problem();
    // Decoding only parses the file. checkResult then matches the findings to the requested shots.
    return checkResult(decoded.value(), shots);
}

} // namespace K5REABook
