#include "app/AppDelegate.h"
#include "app/AppStart.h"
#include "app/InstanceChannel.h"
#include "app/LaunchModes.h"
#include "app/MainWindow.h"
#include "app/MenuBar.h"
#include "diagnostics/DiagnosticRunner.h"
#include "diagnostics/launch/LaunchRunner.h"
#include "editor/EditorModel.h"
#include "mcp/AgentRunLink.h"
#include "mcp/MCPServer.h"
#include "platform/HeapPolicy.h"
#include "platform/UserDefaults.h"
#include "platform/av/AvLibraries.h"
#include "render/CompositionBuilder.h"
#include "ui/kit/ShortcutStore.h"
#include "ui/kit/ThemeStore.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QMenuBar>
#include <QScreen>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QStringList argumentList(int argc, char *argv[]) {
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list.append(QString::fromLocal8Bit(argv[i]));
    return list;
}

// Files named on the command line (%F), made absolute against the working folder.
QStringList fileArguments(const QStringList &arguments) {
    QStringList files;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (a.startsWith(u'-'))
            continue;
        files.append(QDir::cleanPath(QFileInfo(a).absoluteFilePath()));
    }
    return files;
}

bool hasSwitches(const QStringList &arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments[i].startsWith(QStringLiteral("--")))
            return true;
    return false;
}

void setNames() {
    QCoreApplication::setOrganizationName(QStringLiteral("lumo-k5"));
    QCoreApplication::setApplicationName(QStringLiteral("lumo-k5"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMO_VERSION));
}

// SIGTERM and SIGINT end the run through the event loop, so every tab is written first.
int signalPipe[2] = {-1, -1};
void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

// Only the lock's holder may own the tab slots and drafts, so a start that can neither hand
// its files over nor take the lock waits for the running instance rather than open a second
// window over the same tabs.
constexpr int instanceWaitMs = 60'000;

// False when this start must end: the files went to the running instance, or it never let go.
bool becomeTheInstance(QLockFile &lock, const std::optional<QStringList> &files, int &status) {
    const auto waiting = [] {
        std::fputs("lumo-k5: another lumo-k5 is running and not answering; waiting for it "
                   "(up to 60 s)\n",
                   stderr);
    };
    switch (InstanceChannel::start(lock, files, instanceWaitMs, waiting)) {
    case InstanceChannel::Start::handedOver:
        status = 0;
        return false;
    case InstanceChannel::Start::owner:
        return true;
    case InstanceChannel::Start::unlocked:
        std::fprintf(stderr, "lumo-k5: can't take the instance lock %s; starting without it\n",
                     qPrintable(lock.fileName()));
        return true;
    case InstanceChannel::Start::gaveUp:
        break;
    }
    std::fputs("lumo-k5: the running lumo-k5 did not answer within 60 s, so no second window "
               "was opened over its tabs\n",
               stderr);
    status = 1;
    return false;
}

// Starts opening FFmpeg's libraries, and the tabs' filler video with them, once the window has
// been drawn: the loader's lock, held for the whole load, would otherwise hold up the plugins Qt
// opens as it builds the window. A window never exposed (started hidden) starts them later.
class MediaLibrariesAfterFirstDraw : public QObject {
  public:
    explicit MediaLibrariesAfterFirstDraw(QWindow *window) : m_window(window) {
        if (m_window)
            m_window->installEventFilter(this);
        QTimer::singleShot(m_window ? 2000 : 0, this, &MediaLibrariesAfterFirstDraw::startLoading);
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed()) {
            m_window->removeEventFilter(this);
            // After the draw the expose event leads to.
            QTimer::singleShot(0, this, &MediaLibrariesAfterFirstDraw::startLoading);
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    static void startLoading() {
        AvLibraries::startLoading();
        BaseVideo::releaseLoading();
    }

    QWindow *m_window;
};

} // namespace

int main(int argc, char *argv[]) {
    HeapPolicy::limitArenas();
    // Answered before any application object exists, so it works without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("lumo-k5 " LUMO_VERSION);
            return 0;
        }
    }
    const QStringList arguments = argumentList(argc, argv);
    LaunchModes &modes = LaunchModes::shared();
    installDiagnosticRunner(modes);
    Launch::installChain();

    // The tool run and the stdio bridge need no display.
    if (const auto mode = LaunchModes::requested(arguments);
        mode && !LaunchModes::needsDisplay(*mode)) {
        QCoreApplication app(argc, argv);
        setNames();
        AppStart::prepare();
        if (const auto status = modes.dispatch(arguments))
            return *status;
        return app.exec();
    }

    // A plain launch hands its files to the editor already running, if there is one. Named
    // before the lock is taken, which records the holder's name.
    setNames();
    const bool plainLaunch = !hasSwitches(arguments);
    // Test launches ("--open", "--selftest", "--format-check") keep no tabs or drafts of the
    // user's.
    const bool ownsTabs = !arguments.contains(QStringLiteral("--open")) &&
                          !arguments.contains(QStringLiteral("--selftest")) &&
                          !arguments.contains(QStringLiteral("--format-check"));
    // Declared first, so it is let go last, after every tab was written.
    QLockFile instanceLock(InstanceChannel::lockPath());
    int startStatus = 0;
    if (plainLaunch && !becomeTheInstance(instanceLock, fileArguments(arguments), startStatus))
        return startStatus;

    // A diagnostic run needs no screen: without a display it goes offscreen.
    if (LaunchModes::requested(arguments) == LaunchModes::Mode::diagnostics &&
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setNames();
    AppStart::prepareWindows(ThemeStore::shared());
    QApplication::setQuitOnLastWindowClosed(false);

    if (const auto status = modes.dispatch(arguments))
        return *status;
    if (!plainLaunch && ownsTabs && !becomeTheInstance(instanceLock, std::nullopt, startStatus))
        return startStatus;

    // From here on a signal waits in the pipe until the tabs can be written.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }

    // An "--open" run walks the editor's scripted steps, which need the editor on screen.
    if (arguments.contains(QStringLiteral("--open")))
        UserDefaults::setValue(QStringLiteral("lumoK5.workspace.surface"), QStringLiteral("edit"));
    // The tabs' filler video waits for the window to be drawn (see MediaLibrariesAfterFirstDraw).
    BaseVideo::holdLoading();
    MainWindow window(arguments);
    AppDelegate delegate(window.workspace());
    delegate.setModel(window.workspace().active());
    // Outside AI apps reach the front tab through the loopback tool server.
    MCPServer::shared().setLogsCalls(arguments.contains(QStringLiteral("--magic-ai")));
    MCPServer::shared().follow(window.workspace());
    AgentRunLink::installShared();

    InstanceChannel channel;
    if (plainLaunch && !channel.listen())
        std::fputs("lumo-k5: can't listen for files from later starts\n", stderr);
    QObject::connect(&channel, &InstanceChannel::filesReceived, &delegate, &AppDelegate::enqueue);
    QObject::connect(&channel, &InstanceChannel::raiseRequested, &window,
                     [&window] { window.activateApplication(); });

    // A termination request (a signal, the session's end, a quit from the platform) writes
    // every tab without a question and ends the run.
    if (signalPipe[0] >= 0) {
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &delegate, [&delegate] {
            char c;
            [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &c, 1);
            delegate.terminate();
        });
    }
    app.installEventFilter(&delegate);
    // The session saving its state: no question, but every tab is written.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &delegate,
                     [&delegate](QSessionManager &) { delegate.willTerminate(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                     [&delegate] { delegate.willTerminate(); });

    // The window fills its screen once in the life of the user's settings.
    const QString filled = QStringLiteral("filledScreenOnFirstLaunch");
    if (!UserDefaults::boolValue(filled)) {
        if (QScreen *screen =
                window.screen() ? window.screen() : QGuiApplication::primaryScreen()) {
            window.setGeometry(screen->availableGeometry());
            UserDefaults::setValue(filled, true);
        }
    }
    window.show();
    MediaLibrariesAfterFirstDraw mediaLibraries(window.windowHandle());
    // Files named on the command line wait for the first tab like files from the desktop.
    if (plainLaunch)
        delegate.enqueue(fileArguments(arguments));
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.finishLaunching(); });
    if (arguments.contains(QStringLiteral("--dump-menu"))) {
        QTimer::singleShot(4000, &window, [&window] {
            for (const QString &line :
                 MenuBar::dump(window.menus().specs(), window.workspace(), ShortcutStore::shared()))
                std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        });
    }
    const int status = app.exec();
    AvLibraries::finishLoading();
    AppDelegate::limitExitWait(status);
    return status;
}
