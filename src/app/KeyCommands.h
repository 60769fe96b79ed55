// The main window's key commands: one application event filter that sees every key press
// before the menus and the focused widget, turns it into a shortcut action and carries it out
// on the workspace's active tab. Menu items keep their own Ctrl combinations; a text field
// being edited keeps its keys. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <optional>

class EditorModel;
class QKeyEvent;
class QWidget;
class Workspace;
enum class ShortcutAction;

class KeyCommands : public QObject {
    Q_OBJECT
  public:
    // The zoom factor of one Zoom In or Out, and the still length Freeze Frame inserts: the
    // menus and the keys do the same.
    static constexpr double zoomStep = 1.4;
    static constexpr double freezeFrameSeconds = 2.0;

    // What the filter does with one key press, from what it knows at that moment.
    struct Context {
        bool hasKeyWindow = true;
        bool recording = false; // the settings page records a shortcut
        bool magicShowRunning = false;
        bool hasCombo = true;         // the key makes a combination (Escape does not)
        bool isPlainEscape = false;   // Escape with no Shift, Ctrl, Alt or Meta
        bool textEditing = false;     // a text field of the key window has focus
        bool plainMenuKey = false;    // a menu item's plain key
        bool editorGate = true;       // viewer-only, the editor surface, or Ctrl held
        bool keyWindowIsMain = true;  // the key window is the main window with its editor
        bool keyWindowFree = true;    // no dialog over it
        bool hasAction = false;       // a shortcut action holds the combination
        bool menuKeepsIt = false;     // the action's menu item carries this Ctrl combination
        bool gestureInFlight = false; // a timeline drag, trim or marquee is under way
    };
    enum class Decision {
        pass,    // menus and the focused widget get it as usual
        deliver, // the focused widget gets it, the menus do not
        escape,  // leave the full-screen viewer or clear the selections
        perform, // carry out the action here
        gesture, // Escape abandons the gesture under way, nothing else
    };
    static Decision decide(const Context &context);

    KeyCommands(Workspace &workspace, QObject *parent = nullptr);

    // Installs the filter on the application; the window whose editor the keys drive.
    void install(QWidget *mainWindow);
    void setMainWindow(QWidget *window) { m_mainWindow = window; }
    // The editor (timeline) has been shown in the main window at least once.
    void setEditorShown(bool shown) { m_editorShown = shown; }

    // Carries out one action on a tab.
    static void perform(ShortcutAction action, EditorModel &model, Workspace &workspace);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    Decision decideFor(QKeyEvent *event, std::optional<ShortcutAction> *action) const;
    void escape(EditorModel &model);

    Workspace &m_workspace;
    QPointer<QWidget> m_mainWindow;
    bool m_editorShown = false;
};
