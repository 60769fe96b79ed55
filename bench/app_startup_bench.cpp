// Start-up to a visible window: the program started as a user starts it, under its own Xvfb
// with a fresh home folder, timed on the wall clock from the start of the process to the map
// of its first window (seen on the X server, as a window manager sees it), with the processor
// time the program spent until then and the time its dynamic loader took before main (read
// from the loader's own statistics). Goals on two cores (taskset -c 0,1): 300 ms with an empty
// tab, 500 ms with a 2,000-clip project restored, at p95. LUMO_STARTUP_RUNS sets the number of
// starts per case (10); LUMO_STARTUP_PROGRAM names another build of the program to start (to
// compare with this one).
#include "editor/EditorModel.h"

#include "BenchMedia.h"
#include "UiTiming.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <x86intrin.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

QString programPath() {
    const QString other = qEnvironmentVariable("LUMO_STARTUP_PROGRAM");
    return other.isEmpty() ? QStringLiteral(LUMO_PROGRAM) : other;
}

int startsPerCase() {
    const int runs = qEnvironmentVariableIntValue("LUMO_STARTUP_RUNS");
    return runs > 0 ? runs : 10;
}

// A virtual X server of our own: its display number comes back through a pipe (-displayfd),
// so no number is guessed.
class VirtualDisplay {
  public:
    VirtualDisplay() {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        const int writeEnd = fds[1];
        m_server.setChildProcessModifier([writeEnd] {
            ::dup2(writeEnd, 3);
            ::setpgid(0, 0);
        });
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start(QStringLiteral("Xvfb"),
                       {"-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
        ::close(writeEnd);
        QByteArray number;
        pollfd pfd{fds[0], POLLIN, 0};
        while (!number.endsWith('\n') && ::poll(&pfd, 1, 20000) > 0) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1)
                break;
            number.append(c);
        }
        ::close(fds[0]);
        bool ok = false;
        const int n = number.trimmed().toInt(&ok);
        if (ok)
            m_name = ":" + QByteArray::number(n);
    }
    ~VirtualDisplay() {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            m_server.waitForFinished(5000);
        }
    }
    const QByteArray &name() const { return m_name; }

  private:
    QProcess m_server;
    QByteArray m_name;
};

// Watches the root window for top-level windows being mapped.
class MapWatch {
  public:
    explicit MapWatch(const QByteArray &display) {
        m_connection = xcb_connect(display.constData(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        m_ok = true;
    }
    ~MapWatch() {
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    bool ok() const { return m_ok; }
    void drain() {
        while (xcb_generic_event_t *e = xcb_poll_for_event(m_connection))
            std::free(e);
    }
    // The wall time (UiTiming::wallMs) at which a window not of the override-redirect kind was
    // mapped, within `timeoutMs`; `alive` is asked between waits.
    std::optional<double> waitForMap(int timeoutMs, const std::function<bool()> &alive) {
        const double until = UiTiming::wallMs() + timeoutMs;
        pollfd pfd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        while (UiTiming::wallMs() < until) {
            while (xcb_generic_event_t *e = xcb_poll_for_event(m_connection)) {
                const bool mapped =
                    (e->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                    !reinterpret_cast<xcb_map_notify_event_t *>(e)->override_redirect;
                std::free(e);
                if (mapped)
                    return UiTiming::wallMs();
            }
            if (xcb_connection_has_error(m_connection) || !alive())
                return std::nullopt;
            ::poll(&pfd, 1, 5);
        }
        return std::nullopt;
    }

  private:
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    bool m_ok = false;
};

// Time-stamp counter ticks per millisecond, which the loader's statistics count in.
double ticksPerMs() {
    static const double rate = [] {
        const double w0 = UiTiming::wallMs();
        const unsigned long long t0 = __rdtsc();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const unsigned long long t1 = __rdtsc();
        return double(t1 - t0) / (UiTiming::wallMs() - w0);
    }();
    return rate;
}

// Processor time of a running process so far, ms.
double processCpuMs(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // Fields after the command name, which ends at the last ')': state is field 3, utime 14.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = fields[11].toDouble() + fields[12].toDouble();
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

struct Start {
    double wallMs = 0;
    double cpuMs = 0;
    double loaderMs = -1;
};

// Starts the program with `arguments` and a home folder `home`, until its first window maps;
// then asks it to stop (SIGTERM writes its tabs) and waits for it.
std::optional<Start> startOnce(const QByteArray &display, MapWatch &watch, const QString &home,
                               const QStringList &arguments, QString &failure) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home);
    // A runtime folder of its own: the single-instance channel there must not find another
    // running copy of the program and hand the start over to it.
    const QString runtime = home + QStringLiteral("-run");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("statistics"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(home);
    program.setChildProcessModifier([] { ::setpgid(0, 0); });
    watch.drain();
    const double t0 = UiTiming::wallMs();
    program.start(programPath(), arguments);
    if (!program.waitForStarted(10000)) {
        failure = QStringLiteral("the program did not start");
        return std::nullopt;
    }
    const auto mapped =
        watch.waitForMap(30000, [&] { return program.state() == QProcess::Running; });
    Start s;
    s.cpuMs = processCpuMs(program.processId());
    ::kill(pid_t(program.processId()), SIGTERM);
    if (!program.waitForFinished(30000)) {
        ::kill(-pid_t(program.processId()), SIGKILL);
        program.waitForFinished(5000);
    }
    const QString log = QString::fromLocal8Bit(program.readAllStandardError());
    if (!mapped) {
        failure = QStringLiteral("no window was mapped: ") + log.right(400);
        return std::nullopt;
    }
    s.wallMs = *mapped - t0;
    static const QRegularExpression total(
        QStringLiteral("total startup time in dynamic loader:\\s*(\\d+) cycles"));
    if (const auto m = total.match(log); m.hasMatch())
        s.loaderMs = m.captured(1).toDouble() / ticksPerMs();
    return s;
}

void reportStarts(benchmark::State &state, const std::vector<Start> &starts, double goalMs) {
    UiTiming::Times times;
    std::vector<double> loader;
    for (const Start &s : starts) {
        times.wall.push_back(s.wallMs);
        times.cpu.push_back(s.cpuMs);
        if (s.loaderMs >= 0)
            loader.push_back(s.loaderMs);
    }
    UiTiming::report(state, times, goalMs);
    state.counters["loader_median_ms"] = UiTiming::percentile(loader, 50);
    state.counters["loader_p95_ms"] = UiTiming::percentile(loader, 95);
    state.counters["starts"] = double(starts.size());
}

void runStarts(benchmark::State &state, const QStringList &arguments, const QString &home,
               double goalMs, const std::function<bool()> &prepare = {}) {
    VirtualDisplay display;
    if (display.name().isEmpty()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    MapWatch watch(display.name());
    if (!watch.ok()) {
        state.SkipWithError("could not watch the display");
        return;
    }
    std::vector<Start> starts;
    QString failure;
    for (auto _ : state) {
        for (int i = 0; i < startsPerCase(); ++i) {
            if (prepare && !prepare()) {
                state.SkipWithError("the home folder could not be prepared");
                return;
            }
            const auto s = startOnce(display.name(), watch, home, arguments, failure);
            if (!s) {
                state.SkipWithError(qPrintable(failure));
                return;
            }
            starts.push_back(*s);
        }
    }
    reportStarts(state, starts, goalMs);
}

// A fresh home folder for every start: nothing stored, one empty tab.
void BM_StartToWindowEmptyTab(benchmark::State &state) {
    QTemporaryDir root;
    const QString home = QDir(root.path()).filePath(QStringLiteral("home"));
    runStarts(state, {}, home, 300, [&] {
        QDir(home).removeRecursively();
        return QDir().mkpath(home);
    });
}
BENCHMARK(BM_StartToWindowEmptyTab)->Unit(benchmark::kMillisecond)->Iterations(1);

// A 2,000-clip project over 300 media files (not there: the restore marks them missing, as
// the start-up after a move does) opened once and left by SIGTERM; every timed start then
// restores it into its tab.
void BM_StartToWindowRestoringProject(benchmark::State &state) {
    QTemporaryDir root;
    const QString home = QDir(root.path()).filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    Project p;
    for (int i = 0; i < 300; ++i) {
        MediaAsset a;
        a.path = QDir(root.path()).filePath(QStringLiteral("media/shot%1.mp4").arg(i));
        a.name = QStringLiteral("shot%1.mp4").arg(i);
        a.kind = MediaKind::video;
        a.duration = 30;
        a.width = 1920;
        a.height = 1080;
        a.fps = 30;
        a.hasAudio = true;
        p.assets.append(a);
    }
    for (int k = 0; k < 1000; ++k) {
        const MediaAsset &a = p.assets[k % p.assets.size()];
        Clip v(p.videoTracks[0].id, ClipKind::video, k * 2.0, 2.0);
        v.assetID = a.id;
        v.sourceStart = double(k % 20);
        v.linkID = QUuid::createUuid();
        Clip s = v;
        s.id = QUuid::createUuid();
        s.kind = ClipKind::audio;
        s.trackID = p.audioTracks[0].id;
        p.clips.append(v);
        p.clips.append(s);
    }
    const QString document = QDir(home).filePath(QStringLiteral("Restored.wick"));
    {
        EditorModel writer{QString()};
        writer.setProject(p);
        if (!writer.save(document)) {
            state.SkipWithError("the document could not be written");
            return;
        }
    }
    VirtualDisplay display;
    MapWatch watch(display.name());
    QString failure;
    if (display.name().isEmpty() || !watch.ok() ||
        !startOnce(display.name(), watch, home, {document}, failure)) {
        state.SkipWithError(qPrintable(QStringLiteral("the first start failed ") + failure));
        return;
    }
    std::vector<Start> starts;
    for (auto _ : state) {
        for (int i = 0; i < startsPerCase(); ++i) {
            const auto s = startOnce(display.name(), watch, home, {}, failure);
            if (!s) {
                state.SkipWithError(qPrintable(failure));
                return;
            }
            starts.push_back(*s);
        }
    }
    reportStarts(state, starts, 500);
}
BENCHMARK(BM_StartToWindowRestoringProject)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
