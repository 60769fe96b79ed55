// The one main window: the toolbar row (tab strip, Magic button, Export) over the content of
// the tabs, one ContentView per tab kept alive in a stack, the menu bar and the key commands.
// It owns the workspace of tabs and answers the window questions of its models (alerts, file
// panels, the full-screen viewer). Main thread only.
#pragma once

#include "editor/Workspace.h"

#include <QHash>
#include <QMainWindow>

#include <memory>

class ContentView;
class K5BoardInputs;
class KeyCommands;
class MagicButton;
class MagicState;
class MainLoop;
class MenuBar;
class QStackedWidget;
class TabStrip;

class MainWindow : public QMainWindow, public Workspace::Window {
    Q_OBJECT
  public:
    static constexpr int defaultWidth = 1480;
    static constexpr int defaultHeight = 940;
    static constexpr int minimumWidth = 1080;
    static constexpr int minimumHeight = 680;

    // `arguments` are the program's; loop and Magic state default to the shared ones.
    explicit MainWindow(const QStringList &arguments, MainLoop *loop = nullptr,
                        MagicState *magic = nullptr, QWidget *parent = nullptr);
    ~MainWindow() override;

    Workspace &workspace() { return *m_workspace; }
    MenuBar &menus() { return *m_menus; }
    TabStrip &tabStrip() { return *m_tabStrip; }
    QWidget *toolbar() const { return m_toolbar; }
    ContentView *contentView(EditorModel *model) const { return m_views.value(model); }
    ContentView *activeContentView() const;
    // Called for "Quit" and by the close button: the quit question, then the end.
    void requestQuit();
    void showAbout();

    // Workspace::Window
    QStringList arguments() const override { return m_arguments; }
    bool isMainWindowVisible() const override { return isVisible(); }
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
    void activateApplication() override;
    QStringList recentDocuments() const override;
    void noteRecentDocument(const QString &path) override;
    void clearRecentDocuments() override;
    bool closeOtherKeyWindow() override;

  protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    void syncViews();
    void showActive();
    void layoutToolbar();

    QStringList m_arguments;
    MagicState &m_magic;
    std::unique_ptr<Workspace> m_workspace;
    QWidget *m_toolbar = nullptr;
    QWidget *m_toolbarRow = nullptr;
    TabStrip *m_tabStrip = nullptr;
    MagicButton *m_magicButton = nullptr;
    QWidget *m_exportButton = nullptr;
    QStackedWidget *m_stack = nullptr;
    QHash<EditorModel *, ContentView *> m_views;
    // The shot board's memory of this window, handed to every tab's board.
    std::unique_ptr<K5BoardInputs> m_boardInputs;
    MenuBar *m_menus = nullptr;
    KeyCommands *m_keys = nullptr;
    bool m_quitting = false;
};
