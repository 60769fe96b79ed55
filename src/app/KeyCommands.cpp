/*
 * Filters every key press and shortcut override in the application and decides whether a key
 * belongs to the editor, to the focused widget, to a timeline gesture or to Qt's own handling.
 * After install(), eventFilter calls decideFor, which collects a Context from the shortcut store,
 * the active tab, the key window, the focus widget and any running canvas gesture. decide then
 * turns that Context into one Decision. For an editor decision, eventFilter runs escape or perform
 * on the workspace's active tab. Editor keys work only in the main window once m_editorShown is
 * true and m_mainWindow has been set by install.
 */
#include "app/KeyCommands.h"

#include "app/ContentView.h"
#include "app/ViewerScreen.h"

#include "editor/EditorModel.h"
#include "editor/MagicState.h"
#include "editor/Workspace.h"
#include "platform/UserDefaults.h"
#include "ui/kit/ShortcutStore.h"
#include "ui/timeline/TimelineCanvas.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace {

// Counts only widgets that take typing; read-only editors and non-editable combo boxes return
// false, so keys pressed there still reach the editor's commands.
bool isTextEditing(const QWidget *focus) {
    if (!focus)
        return false;
    if (const auto *line = qobject_cast<const QLineEdit *>(focus))
        return !line->isReadOnly();
    if (const auto *text = qobject_cast<const QTextEdit *>(focus))
        return !text->isReadOnly();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(focus))
        return !plain->isReadOnly();
    if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(focus))
        return !spin->isReadOnly();
    if (const auto *combo = qobject_cast<const QComboBox *>(focus))
        return combo->isEditable();
    return false;
}

// Reads the stored surface on every key, so a change to the setting applies to the next key.
bool showsBoard() { return ContentView::surfaceIsBoard(); }

// The canvas whose gesture is under way, if any: it owns Escape until the gesture ends.
TimelineCanvas *canvasInGesture() {
    TimelineCanvas *canvas = TimelineCanvas::current();
    return canvas && canvas->drag().kind != TimelineDrag::Kind::none ? canvas : nullptr;
}

} // namespace

// The checks run in priority order. Shortcut recording or a running magic show always passes
// first, and an in-flight gesture claims Escape before text editing. Example: on the board surface
// without Ctrl, with a tab that is not viewer-only, editorGate is false, so a plain menu key is
// delivered and any other key passes.
KeyCommands::Decision KeyCommands::decide(const Context &c) {
    if (!c.hasKeyWindow || c.recording || c.magicShowRunning)
        return Decision::pass;
    if (c.isPlainEscape && c.gestureInFlight)
        return Decision::gesture;
    if (c.textEditing)
        return c.hasCombo && c.plainMenuKey ? Decision::deliver : Decision::pass;
    const bool editor = c.editorGate && c.keyWindowIsMain && c.keyWindowFree;
    if (!editor)
        return c.hasCombo && c.plainMenuKey ? Decision::deliver : Decision::pass;
    if (c.isPlainEscape)
        return Decision::escape;
    // Passes when no action is bound, or when a menu item already carries this combo, so the menu
    // runs it instead of the filter.
    if (!c.hasCombo || !c.hasAction || c.menuKeepsIt)
        return Decision::pass;
    return Decision::perform;
}

KeyCommands::KeyCommands(Workspace &workspace, QObject *parent)
    : QObject(parent), m_workspace(workspace) {}

void KeyCommands::install(QWidget *mainWindow) {
    m_mainWindow = mainWindow;
    qApp->installEventFilter(this);
}

// `action` is written only when the event maps to a combo. Otherwise it keeps its value, which
// eventFilter starts as nullopt.
KeyCommands::Decision KeyCommands::decideFor(QKeyEvent *event,
                                             std::optional<ShortcutAction> *action) const {
    const ShortcutStore &store = ShortcutStore::shared();
    EditorModel *tab = m_workspace.active();
    QWidget *keyWindow = QApplication::activeWindow();
    const std::optional<KeyCombo> combo = KeyCombo::fromEvent(*event);
    const Qt::KeyboardModifiers mods = event->modifiers();

    Context c;
    c.hasKeyWindow = keyWindow != nullptr;
    c.recording = store.recording().has_value();
    c.magicShowRunning = MagicState::shared().showRunning();
    c.hasCombo = combo.has_value();
    c.isPlainEscape =
        event->key() == Qt::Key_Escape &&
        !(mods & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    c.textEditing = isTextEditing(QApplication::focusWidget());
    c.plainMenuKey = combo && store.isPlainMenuKey(*combo);
    // On the board surface, only Ctrl-combos or a viewer-only tab open the editor's gate.
    c.editorGate = (tab && tab->viewerOnly()) || !showsBoard() || (mods & Qt::ControlModifier);
    // Compares against the main window's top-level window, so a key in any other top-level window
    // never drives the editor.
    c.keyWindowIsMain = m_editorShown && m_mainWindow && keyWindow == m_mainWindow->window();
    c.keyWindowFree = !QApplication::activeModalWidget() && !QApplication::activePopupWidget();
    c.gestureInFlight = canvasInGesture() != nullptr;
    if (combo) {
        *action = store.action(*combo);
        c.hasAction = action->has_value();
        if (*action) {
            const QList<KeyCombo> combos = store.combos(**action);
            // The menu keeps the action only when the pressed combo has the command modifier and
            // is the first combo stored for that action.
            c.menuKeepsIt = ShortcutActions::hasMenuItem(**action) && combo->command &&
                            !combos.isEmpty() && combos.first() == *combo;
        }
    }
    return decide(c);
}

bool KeyCommands::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    // Other event types, and key events on non-widget objects, pass through untouched.
    if ((type != QEvent::ShortcutOverride && type != QEvent::KeyPress) || !watched->isWidgetType())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    std::optional<ShortcutAction> action;
    const Decision decision = decideFor(key, &action);
    if (decision == Decision::pass)
        return false;
    // Every decision except pass claims the override, including deliver and gesture, so a menu
    // shortcut never fires alongside them.
    if (type == QEvent::ShortcutOverride) {
        // Accepted: no menu shortcut runs, and the key press goes on to the focused widget.
        event->accept();
        return true;
    }
    // Deliver lets the press continue to the focused widget, which handles it itself.
    if (decision == Decision::deliver)
        return false;
    if (decision == Decision::gesture) {
        // The canvas has the focus since the press; should another widget have it, the key
        // still goes to the gesture.
        TimelineCanvas *canvas = canvasInGesture();
        // Returning false when the canvas is the target lets normal delivery handle it, and avoids
        // sending the event to the canvas a second time.
        if (!canvas || watched == canvas)
            return false;
        QCoreApplication::sendEvent(canvas, event);
        return true;
    }
    EditorModel *tab = m_workspace.active();
    // Without an active tab, the key is still consumed, so neither a menu nor the focused widget
    // acts on it.
    if (!tab)
        return true;
    if (decision == Decision::escape)
        escape(*tab);
    else if (action)
        perform(*action, *tab, m_workspace);
    return true;
}

// One Escape undoes only one layer. Leaving viewer-only comes first, then the viewer screen, and
// only then does it clear all four selections and return to the move tool.
void KeyCommands::escape(EditorModel &model) {
    if (model.viewerOnly()) {
        model.toggleViewerOnly();
        return;
    }
    if (ViewerScreen::isOn()) {
        // The window is still in the mode though no tab shows it: put it back all the same.
        m_workspace.leaveViewerScreen();
        return;
    }
    model.setSelection({});
    model.setMediaSelection({});
    model.setFolderSelection({});
    model.setIncomingSelection({});
    model.setTool(Tool::move);
}

// Tab closing and tab switching go to the workspace. Every other action acts on the given tab's
// model.
void KeyCommands::perform(ShortcutAction action, EditorModel &m, Workspace &ws) {
    using A = ShortcutAction;
    switch (action) {
    case A::new_:
        m.openNewTab();
        break;
    case A::open:
        m.showOpenPanel();
        break;
    case A::save:
        m.save();
        break;
    case A::saveAs:
        m.saveAs();
        break;
    case A::importMedia:
        m.showImportPanel();
        break;
    case A::export_:
        m.setShowExport(true);
        break;
    case A::closeTab:
        ws.closeActiveTab();
        break;
    case A::previousTab:
        ws.showPreviousTab();
        break;
    case A::nextTab:
        ws.showNextTab();
        break;
    case A::undo:
        m.undo();
        break;
    case A::redo:
        m.redo();
        break;
    case A::playPause:
        m.togglePlay();
        break;
    case A::stepBack:
        m.step(-1);
        break;
    case A::stepForward:
        m.step(1);
        break;
    case A::previousEdit:
        m.jumpToEdit(false);
        break;
    case A::nextEdit:
        m.jumpToEdit(true);
        break;
    case A::goToStart:
        m.seek(0);
        break;
    case A::goToEnd:
        // Seeks to the project's full duration as read at the time of the key press.
        m.seek(m.project().duration());
        break;
    case A::loop:
        // Each toggle reads the current state and sets its opposite, so repeating the key flips
        // the state back.
        m.setLoop(!m.loop());
        break;
    case A::fullScreenViewer:
        m.toggleViewerOnly();
        break;
    case A::selectTool:
        m.setTool(Tool::move);
        break;
    case A::cutTool:
        m.setTool(Tool::cut);
        break;
    case A::split:
        m.splitAtPlayhead();
        break;
    case A::addDissolve:
        m.addDissolve();
        break;
    case A::detachAudio:
        m.detachAudio();
        break;
    case A::duplicate:
        m.duplicateClips();
        break;
    case A::freezeFrame:
        m.insertFreezeFrame(freezeFrameSeconds);
        break;
    case A::reverse:
        m.toggleReverse();
        break;
    case A::copyProperties:
        m.copyProperties();
        break;
    case A::pasteProperties:
        m.pasteProperties();
        break;
    case A::copyGrade:
        m.copyGrade();
        break;
    case A::pasteGrade:
        m.pasteGrade();
        break;
    case A::delete_:
        m.deleteSelected(false);
        break;
    case A::rippleDelete:
        m.deleteSelected(true);
        break;
    case A::rippleTrimStart:
        m.rippleTrimToPlayhead(true);
        break;
    case A::rippleTrimEnd:
        m.rippleTrimToPlayhead(false);
        break;
    case A::addText:
        m.placeAtPlayhead(DragPayload::text());
        break;
    case A::revealInMedia:
        m.revealInMedia();
        break;
    case A::addMarker:
        m.addMarker();
        break;
    case A::setIn:
        m.setInAtPlayhead();
        break;
    case A::setOut:
        m.setOutAtPlayhead();
        break;
    case A::clearInOut:
        m.clearInOut();
        break;
    case A::zoomIn:
        m.zoom(zoomStep);
        break;
    case A::zoomOut:
        // Zoom out passes the reciprocal of zoomStep, which zoom in passes unchanged.
        m.zoom(1.0 / zoomStep);
        break;
    case A::zoomToFit:
        m.zoomToFit();
        break;
    case A::snapping:
        m.setSnapping(!m.snapping());
        break;
    case A::sticky:
        m.setSticky(!m.sticky());
        break;
    case A::skimming:
        m.setSkimming(!m.skimming());
        break;
    case A::audioScrubbing:
        m.setAudioScrub(!m.audioScrub());
        break;
    }
}
