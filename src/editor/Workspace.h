// The open project tabs of the main window, one EditorModel each, and which one is in front.
// Menus, key commands, Magic and the tool server reach the project only through active().
// The workspace is its models' EditorHost: it answers the tab questions itself and hands
// window questions (alerts, panels, full screen) to the Window it is given.
//
// Tabs are remembered across launches under "tabSlots" and "activeTab"; each tab's own keys
// carry its slot. Main thread only.
#pragma once

#include "editor/EditorHost.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class EditorModel;
class MagicState;
class MainLoop;

class Workspace : public QObject, public EditorHost {
    Q_OBJECT
  public:
    // What the workspace needs of the application around it beyond a model's host.
    class Window : public EditorHost {
      public:
        QStringList arguments() const override { return {}; }
        // A window other than the main one has the keyboard: it is asked to close (a sheet is
        // left alone) and the answer is true, so the tabs stay as they are.
        virtual bool closeOtherKeyWindow() { return false; }
    };

    // `arguments` are the program's (the first is the program path). The tabs are restored at
    // once. Window, loop and Magic state default to none, the shared loop and the shared state.
    explicit Workspace(QStringList arguments, Window *window = nullptr, MainLoop *loop = nullptr,
                       MagicState *magic = nullptr, QObject *parent = nullptr);
    ~Workspace() override;

    // The restored slot list for a stored "tabSlots" value: one empty slot when the value is
    // absent, not a list of strings or empty; later copies of a slot and slots that can't name
    // files are left out.
    static QStringList restoredSlots(const QVariant &stored);
    // A slot made for a new tab: 8 upper-case hexadecimal digits that no slot in `taken` has.
    static QString freshSlot(const QStringList &taken);
    static bool isUsableSlot(const QString &slot);

    QList<EditorModel *> tabs() const override;
    EditorModel *active() const { return m_active; }
    qsizetype count() const { return qsizetype(m_tabs.size()); }
    qsizetype indexOf(const EditorModel *model) const;
    bool persists() const { return m_persists; }
    // Tab changes are refused silently while Magic holds the window.
    bool isMagicBusy() const;

    void activate(EditorModel *model) override;
    void showTab(int offset);
    void showNextTab() { showTab(1); }
    void showPreviousTab() { showTab(-1); }
    // Opens a new empty tab after the active one and activates it; none when refused.
    EditorModel *newTab() override;
    void open(const QString &path);
    // A batch handed over by the application; projects open as tabs, the rest is imported.
    // Runs on the main loop after waiting (at most 3 s) for the front tab's restore.
    void openFiles(const QStringList &paths, bool atLaunch);
    void close(EditorModel *model);
    void closeActiveTab();
    void closeOtherTabs(EditorModel *keeping);
    // The quit question: asks every tab (front tab first), then writes them all. A tab whose
    // work could be written nowhere says so in its alert, comes to the front, and the quit is
    // cancelled. A "Don't Save" answer drops its tab's work only when the quit goes ahead.
    bool canCloseAll();
    // Writes every tab at termination (signals, session end) without asking anything.
    void flushAll();
    // A termination request: from now on no question is shown (an alert already open, ended
    // by the termination, counts as no answer: 0), and every tab is written.
    void terminate();

    // True until the application has finished launching (a woken tab's restore waits).
    void setLaunching(bool value) { m_launching = value; }

    // EditorHost
    QStringList arguments() const override { return m_arguments; }
    bool isLaunching() const override { return m_launching; }
    EditorModel *activeModel() const override { return m_active; }
    void openDocument(const QString &path) override { open(path); }
    void activateApplication() override;
    bool isMainWindowVisible() const override;
    void enterViewerScreen() override;
    void leaveViewerScreen() override;
    void endTextEditing() override;
    bool isMouseButtonDown() const override;
    int runAlert(const Alert &alert) override;
    void openAlert(const Alert &alert, std::function<void(int)> answered) override;
    std::optional<QString> chooseFileToOpen(const QString &title) override;
    std::optional<QString> chooseFileToSave(const QString &title,
                                            const QString &suggestedName) override;
    std::optional<QString> chooseDocument(const DocumentPanel &panel) override;
    QStringList chooseMedia(const MediaPanel &panel) override;
    QStringList recentDocuments() const override;
    void noteRecentDocument(const QString &path) override;
    void clearRecentDocuments() override;

  signals:
    // The list of tabs changed (a tab was added or removed).
    void tabsChanged();
    // Another tab came to the front.
    void activeChanged(EditorModel *model);
    // Anything the active model announces, relayed, as well as the two above.
    void changed();

  private:
    Q_SLOT void relayActiveChange();
    void watchActive();
    void persist();
    EditorModel *makeModel(const QString &slot, bool isBackground);
    void retire(EditorModel *model);
    void openFilesNow(const QStringList &paths, bool atLaunch);

    QStringList m_arguments;
    Window *m_window;
    MainLoop *m_loop;
    MagicState *m_magic;
    bool m_persists = true;
    bool m_launching = false;
    bool m_terminating = false;
    std::vector<std::unique_ptr<EditorModel>> m_tabs;
    EditorModel *m_active = nullptr;
    QList<QMetaObject::Connection> m_activeWatch;
    // Closed tabs, deleted on the next pass of the main loop (a close may come from the tab).
    std::vector<std::unique_ptr<EditorModel>> m_retired;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
