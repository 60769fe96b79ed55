#include "app/AppDelegate.h"

#include "app/settings/Updates.h"
#include "editor/EditorModel.h"
#include "editor/Workspace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

namespace {
AppDelegate *runningDelegate = nullptr;
}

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
    // Ends every event loop, an open question's too; loops started later return at once.
    QCoreApplication::exit(0);
}

bool AppDelegate::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        terminate();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
