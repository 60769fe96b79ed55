#include "media/FFmpeg.h"

#include "platform/GroupGuard.h"
#include "platform/sandbox/ProcessGroup.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>

#include <atomic>
#include <mutex>

#include <unistd.h>

namespace {

std::mutex overrideLock;
QString executableOverride;
std::atomic<double> stallTimeoutOverride{0};

bool isExecutableFile(const QString &path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Reads the key=value lines of "-progress pipe:1"; only values that move count as progress, so
// a program repeating the same report while stuck still times out.
class ProgressWatch {
  public:
    bool feed(const QByteArray &bytes) {
        m_partial += bytes;
        bool moved = false;
        qsizetype end;
        while ((end = m_partial.indexOf('\n')) >= 0) {
            const QByteArray line = m_partial.left(end).trimmed();
            m_partial.remove(0, end + 1);
            const qsizetype eq = line.indexOf('=');
            if (eq <= 0)
                continue;
            const QByteArray key = line.left(eq);
            if (key != "total_size" && key != "out_time_us" && key != "frame")
                continue;
            const QByteArray value = line.mid(eq + 1);
            auto it = m_last.find(key);
            if (it == m_last.end() || *it != value) {
                m_last.insert(key, value);
                moved = true;
            }
        }
        return moved;
    }

  private:
    QByteArray m_partial;
    QHash<QByteArray, QByteArray> m_last;
};

// The whole group, then the leader reaped.
void stopGroup(QProcess &process) {
    ProcessGroup::stop(pid_t(process.processId()));
    process.waitForFinished(-1);
}

} // namespace

std::optional<QString> FFmpeg::executablePath() {
    {
        std::lock_guard lock(overrideLock);
        if (!executableOverride.isEmpty()) {
            if (isExecutableFile(executableOverride))
                return executableOverride;
            return std::nullopt;
        }
    }
    QStringList candidates;
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath() + QStringLiteral("/ffmpeg");
    candidates << QStringLiteral("/usr/local/bin/ffmpeg") << QStringLiteral("/usr/bin/ffmpeg");
    for (const QString &candidate : candidates)
        if (isExecutableFile(candidate))
            return candidate;
    return std::nullopt;
}

bool FFmpeg::run(const QString &executable, const QStringList &arguments) {
    return run(executable, arguments, nullptr);
}

bool FFmpeg::run(const QString &executable, const QStringList &arguments,
                 const std::atomic<bool> *cancel) {
    QProcess process;
    // A group of its own that ends with us.
    GroupGuard::prepare();
    process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        GroupGuard::armInChild();
    });
    process.setProgram(executable);
    process.setArguments(
        QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-progress", "pipe:1"} +
        arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Frame buffers on huge pages where the system offers them, and kept in the heap for the
    // next frame instead of mapped and unmapped one by one: half the page faults of the defaults
    // (a fault is dear in a virtual machine). The file written is the same.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("GLIBC_TUNABLES")))
        environment.insert(QStringLiteral("GLIBC_TUNABLES"),
                           QStringLiteral("glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold="
                                          "67108864:glibc.malloc.trim_threshold=268435456"));
    process.setProcessEnvironment(environment);
    process.start();
    if (!process.waitForStarted(-1))
        return false;

    const double overrideSeconds = stallTimeoutOverride.load();
    const qint64 timeoutMs =
        qint64((overrideSeconds > 0 ? overrideSeconds : defaultStallTimeout) * 1000);
    ProgressWatch progress;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    while (!process.waitForFinished(100) && process.state() != QProcess::NotRunning) {
        if (cancel && cancel->load()) {
            stopGroup(process);
            return false;
        }
        if (progress.feed(process.readAllStandardOutput()))
            sinceProgress.restart();
        else if (sinceProgress.elapsed() > timeoutMs) {
            stopGroup(process);
            return false;
        }
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void FFmpeg::setExecutableForTesting(const QString &path) {
    std::lock_guard lock(overrideLock);
    executableOverride = path;
}

void FFmpeg::setStallTimeoutForTesting(double seconds) { stallTimeoutOverride.store(seconds); }
