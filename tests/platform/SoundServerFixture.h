// A sound server of the test's own: the `pulseaudio` program as a child process in its own
// process group, with a null sink, a private folder (home, runtime folder, socket), and
// PULSE_SERVER pointing this process at it, so the real output path runs without touching the
// user's own server, and tests running side by side each have theirs. pulseaudio warns when run
// as root but runs: it is kept off D-Bus, real-time scheduling and shared memory, which a
// test machine may not offer. When it cannot start, why() says what it printed.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class TestSoundServer {
  public:
    static constexpr const char *sinkName = "lumo_test";

    TestSoundServer() : m_dir(QDir::tempPath() + QStringLiteral("/lumo-pulse-XXXXXX")) {
        const QString root = m_dir.path();
        for (const char *sub : {"run", "state", "config"})
            QDir(root).mkpath(QString::fromLatin1(sub));
        m_socket = root + QStringLiteral("/run/native");
        m_savedServer = qgetenv("PULSE_SERVER");
        m_savedCookie = qgetenv("PULSE_COOKIE");
        m_hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
        m_hadCookie = qEnvironmentVariableIsSet("PULSE_COOKIE");
        // What libpulse in this process connects to; the cookie stays in the test's folder.
        qputenv("PULSE_SERVER", serverString().toUtf8());
        qputenv("PULSE_COOKIE", (root + QStringLiteral("/cookie")).toUtf8());
    }

    ~TestSoundServer() {
        stop();
        if (m_hadServer)
            qputenv("PULSE_SERVER", m_savedServer);
        else
            qunsetenv("PULSE_SERVER");
        if (m_hadCookie)
            qputenv("PULSE_COOKIE", m_savedCookie);
        else
            qunsetenv("PULSE_COOKIE");
    }

    TestSoundServer(const TestSoundServer &) = delete;
    TestSoundServer &operator=(const TestSoundServer &) = delete;

    QString serverString() const { return QStringLiteral("unix:") + m_socket; }
    QString why() const { return m_why; }
    bool isRunning() const { return m_process && m_process->state() != QProcess::NotRunning; }

    // Starts the server (again, on the same socket) and waits until it answers.
    bool start() {
        if (!m_dir.isValid())
            return fail(QStringLiteral("no temporary folder for the sound server"));
        stop();
        const QString root = m_dir.path();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(serverEnvironment());
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->setChildProcessModifier([] { ::setpgid(0, 0); });
        m_process->start(
            QStringLiteral("pulseaudio"),
            {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no",
             "--high-priority=no", "--disable-shm=yes", "--log-target=stderr", "--log-level=error",
             "-L", QStringLiteral("module-null-sink sink_name=%1 rate=48000").arg(sinkName), "-L",
             QStringLiteral("module-native-protocol-unix socket=\"%1\" "
                            "auth-anonymous=1")
                 .arg(m_socket)});
        if (!m_process->waitForStarted(10000))
            return fail(QStringLiteral("pulseaudio did not start: ") + m_process->errorString());
        QElapsedTimer waited;
        waited.start();
        while (!pactl({"info"})) {
            if (m_process->state() == QProcess::NotRunning || waited.elapsed() > 20000) {
                const QByteArray printed = m_process->readAll();
                stop();
                return fail(QStringLiteral("pulseaudio did not answer on %1; it printed: %2")
                                .arg(m_socket, QString::fromLocal8Bit(printed)));
            }
            QThread::msleep(20);
        }
        return true;
    }

    // Stops the server by its process id (and its process group), as a user would.
    void stop() { signalServer(SIGTERM); }
    // Ends it at once, as a crash would.
    void kill() { signalServer(SIGKILL); }

    // pactl against this server: what it printed, none when it failed.
    std::optional<QString> pactl(const QStringList &arguments) const {
        QProcess process;
        process.setProcessEnvironment(clientEnvironment());
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
        process.start(QStringLiteral("pactl"), arguments);
        if (!process.waitForFinished(10000)) {
            ::kill(-pid_t(process.processId()), SIGKILL);
            process.waitForFinished(2000);
            return std::nullopt;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return std::nullopt;
        return QString::fromLocal8Bit(process.readAllStandardOutput());
    }

    static QString monitor(const QString &sink = QString::fromLatin1(sinkName)) {
        return sink + QStringLiteral(".monitor");
    }

    // True once `source` gives sound whose peak is `level` (within `tolerance`); a sink just
    // made, or just given a stream, plays silence for a moment first. Gives up after about 10 s.
    bool hears(const QString &source, float level, float tolerance = 0.01f) const {
        for (int attempt = 0; attempt < 25; ++attempt) {
            float peak = 0;
            for (float sample : record(source, 0.4))
                peak = std::max(peak, std::abs(sample));
            if (std::abs(peak - level) < tolerance)
                return true;
        }
        return false;
    }

    // Mono float samples recorded from `source` (a sink's monitor) for about `seconds`.
    std::vector<float> record(const QString &source, double seconds) const {
        QProcess process;
        process.setProcessEnvironment(clientEnvironment());
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
        process.start(QStringLiteral("parec"),
                      {"-d", source, "--raw", "--format=float32le", "--channels=1", "--rate=48000",
                       "--latency-msec=20"});
        std::vector<float> samples;
        if (!process.waitForStarted(10000))
            return samples;
        process.waitForFinished(int(seconds * 1000));
        ::kill(-pid_t(process.processId()), SIGTERM);
        process.waitForFinished(5000);
        const QByteArray bytes = process.readAllStandardOutput();
        samples.resize(size_t(bytes.size()) / sizeof(float));
        // Nothing heard leaves no buffer: memcpy must not be handed its null pointer.
        if (!samples.empty())
            std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
        return samples;
    }

  private:
    bool fail(const QString &why) {
        m_why = why;
        return false;
    }

    void signalServer(int signal) {
        if (!m_process)
            return;
        if (m_process->state() != QProcess::NotRunning) {
            ::kill(-pid_t(m_process->processId()), signal);
            if (!m_process->waitForFinished(10000)) {
                ::kill(-pid_t(m_process->processId()), SIGKILL);
                m_process->waitForFinished(5000);
            }
        }
        m_process.reset();
    }

    QProcessEnvironment serverEnvironment() const {
        const QString root = m_dir.path();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name :
             {"PULSE_SERVER", "PULSE_SINK", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("HOME"), root);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/run"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), root + QStringLiteral("/run"));
        environment.insert(QStringLiteral("PULSE_STATE_PATH"), root + QStringLiteral("/state"));
        return environment;
    }

    QProcessEnvironment clientEnvironment() const {
        QProcessEnvironment environment = serverEnvironment();
        environment.insert(QStringLiteral("PULSE_SERVER"), serverString());
        return environment;
    }

    QTemporaryDir m_dir;
    QString m_socket;
    QString m_why;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_savedServer;
    QByteArray m_savedCookie;
    bool m_hadServer = false;
    bool m_hadCookie = false;
};

// A "sound server" that accepts connections and never says a word, with PULSE_SERVER pointing
// this process at it; it counts the connections it took.
class SilentSoundServer {
  public:
    SilentSoundServer() : m_dir(QDir::tempPath() + QStringLiteral("/lumo-silent-XXXXXX")) {
        m_savedServer = qgetenv("PULSE_SERVER");
        m_hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
        const QByteArray path = (m_dir.path() + QStringLiteral("/native")).toLocal8Bit();
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_listener < 0 || size_t(path.size()) >= sizeof(address.sun_path))
            return;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
            ::listen(m_listener, 16) != 0)
            return;
        qputenv("PULSE_SERVER", QByteArray("unix:") + path);
        m_listening = true;
        m_thread = std::thread([this] { acceptAll(); });
    }

    ~SilentSoundServer() {
        m_ending = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int connection : m_connections)
            ::close(connection);
        if (m_listener >= 0)
            ::close(m_listener);
        if (m_hadServer)
            qputenv("PULSE_SERVER", m_savedServer);
        else
            qunsetenv("PULSE_SERVER");
    }

    SilentSoundServer(const SilentSoundServer &) = delete;
    SilentSoundServer &operator=(const SilentSoundServer &) = delete;

    bool isListening() const { return m_listening; }
    int accepted() const { return m_accepted.load(); }

  private:
    void acceptAll() {
        while (!m_ending) {
            pollfd wait{m_listener, POLLIN, 0};
            if (::poll(&wait, 1, 20) <= 0)
                continue;
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            m_connections.push_back(connection); // held open, never answered
            ++m_accepted;
        }
    }

    QTemporaryDir m_dir;
    int m_listener = -1;
    bool m_listening = false;
    std::atomic<bool> m_ending{false};
    std::atomic<int> m_accepted{0};
    std::vector<int> m_connections; // the accepting thread's, until it is joined
    std::thread m_thread;
    QByteArray m_savedServer;
    bool m_hadServer = false;
};
