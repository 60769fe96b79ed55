#include "app/AppDelegate.h"

#include "app/settings/Updates.h"
#include "editor/EditorModel.h"
#include "editor/Workspace.h"
#include "k5/K5Jobs.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPool.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

AppDelegate *runningDelegate = nullptr;

// How long the end of a run waits for the shared pool's running jobs.
constexpr int exitJobWaitMs = 2000;
int exitStatus = 0;
// An update being installed is waited for however long it takes: cut short, it would leave the
// program's files of two versions.
bool exitWaitsForEverything = false;

// Runs as the application object goes, before the pool's own unbounded wait. A job still
// running then (a speech model or Haar cascades loading at background priority on a busy
// machine) would hold the end, and the instance lock with it, for as long as the machine stays
// busy. Everything the run keeps is written by then, so the end skips the teardown instead.
void endWithoutWaitingLong() {
    if (exitWaitsForEverything)
        return;
    workPool().clear();
    if (workPool().waitForDone(exitJobWaitMs))
        return;
    UserDefaults::flush();
    std::fflush(nullptr);
    std::_Exit(exitStatus);
}

} // namespace

AppDelegate::AppDelegate(Workspace &workspace, QObject *parent)
    : QObject(parent), m_workspace(workspace) {
    runningDelegate = this;
    m_workspace.setLaunching(true);
    connect(&m_workspace, &Workspace::activeChanged, this, &AppDelegate::setModel);
}

AppDelegate::~AppDelegate() {
    if (runningDelegate == this)
        runningDelegate = nullptr;
}

AppDelegate *AppDelegate::current() { return runningDelegate; }

void AppDelegate::finishLaunching() {
    m_launching = false;
    m_workspace.setLaunching(false);
    // Generation jobs of earlier sessions and other processes go on from here.
    K5Jobs::shared().startPolling();
    // Never for diagnostic and scripted runs: Updates::start returns on any "--" argument.
    QTimer::singleShot(1000, this, [] { Updates::shared().start(QCoreApplication::arguments()); });
}

void AppDelegate::setModel(EditorModel *model) {
    m_model = model;
    flushPending();
}

void AppDelegate::enqueue(const QStringList &paths) {
    if (paths.isEmpty())
        return;
    if (m_launching)
        m_openedAtLaunch = true;
    m_pending += paths;
    flushPending();
}

void AppDelegate::flushPending() {
    if (!m_model || m_pending.isEmpty())
        return;
    const QStringList files = std::exchange(m_pending, {});
    const bool atLaunch = m_openedAtLaunch && !m_flushedOnce;
    m_flushedOnce = true;
    m_workspace.openFiles(files, atLaunch);
}

bool AppDelegate::shouldTerminate() { return m_workspace.canCloseAll(); }

void AppDelegate::willTerminate() { m_workspace.flushAll(); }

void AppDelegate::terminate() {
    if (m_terminating)
        return;
    m_terminating = true;
    m_workspace.terminate();
    // The exit waits for the shared pool's jobs. Those not started yet (analysers, speech,
    // thumbnails of every clip being restored) serve nobody now, and on a loaded machine their
    // backlog held the exit for minutes: only the jobs already running are waited for.
    workPool().clear();
    // Ends every event loop, an open question's too; loops started later return at once.
    QCoreApplication::exit(0);
}

void AppDelegate::limitExitWait(int status) {
    exitStatus = status;
    exitWaitsForEverything = Updates::sharedIsBusy();
    qAddPostRoutine(endWithoutWaitingLong);
}

bool AppDelegate::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        terminate();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
