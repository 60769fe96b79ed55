// Everything below the toolbar for one tab: the prompt that restores the tab's last project,
// the viewer alone (full-screen viewer), or the surface bar over the shot board or the editor
// with its four panels and two splitters. Panels that other parts of the program provide sit
// in their places as plain widgets until then. One per tab, kept alive while the tab lives.
// Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class EditorModel;
class Hairline;
class K5BoardInputs;
class K5ShotBoard;
class MagicState;
class PanelLayout;
class QLabel;
class QPushButton;
class QStackedLayout;
class Splitter;
class WindowDropCatcher;
class SurfacePicker;

class ContentView : public QWidget {
    Q_OBJECT
  public:
    // `boardInputs` is the window's board memory; without it the view keeps its own.
    ContentView(EditorModel &model, PanelLayout &layout, MagicState &magic,
                const QStringList &arguments, QWidget *parent = nullptr,
                K5BoardInputs *boardInputs = nullptr);
    ~ContentView() override;

    EditorModel &model() const { return m_model; }
    enum class Page { restore, surface, viewerOnly };
    Page page() const;
    bool showsEditor() const;

    // The panel places (tests and later panels find them by name too).
    QWidget *library() const { return m_library; }
    QWidget *viewer() const { return m_viewer; }
    QWidget *inspector() const { return m_inspector; }
    QWidget *timeline() const { return m_timeline; }
    QWidget *board() const { return m_board; }
    // The shot board while it is on screen (made anew each time it appears).
    K5ShotBoard *shotBoard() const;
    SurfacePicker *surfacePicker() const { return m_surfacePicker; }

    // The stored surface: the board unless "lumoK5.workspace.surface" is "edit".
    static bool surfaceIsBoard();
    static void setSurface(bool board);

  signals:
    // The editor layout became visible (key commands then drive it).
    void editorShown();

  protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

  private:
    void refresh();
    void layoutEditor();
    void showImportError();
    void applyMagicStage();
    void placeBoard(bool shown);

    EditorModel &m_model;
    PanelLayout &m_layout;
    MagicState &m_magic;
    QStackedLayout *m_pages = nullptr;
    // Restore prompt.
    QWidget *m_restore = nullptr;
    QLabel *m_restoreName = nullptr;
    QLabel *m_restoreNote = nullptr;
    // Surface column.
    QWidget *m_surface = nullptr;
    QWidget *m_bar = nullptr;
    SurfacePicker *m_surfacePicker = nullptr;
    QWidget *m_board = nullptr;
    std::unique_ptr<K5BoardInputs> m_ownInputs;
    K5BoardInputs *m_boardInputs = nullptr;
    QPointer<K5ShotBoard> m_shotBoard;
    QPointer<WindowDropCatcher> m_dropCatcher;
    QWidget *m_editor = nullptr;
    QWidget *m_library = nullptr;
    Splitter *m_librarySplitter = nullptr;
    QWidget *m_viewer = nullptr;
    Hairline *m_inspectorLine = nullptr;
    QWidget *m_inspector = nullptr;
    Splitter *m_timelineSplitter = nullptr;
    QWidget *m_timeline = nullptr;
    // Viewer-only page.
    QWidget *m_viewerOnly = nullptr;
    bool m_alertOpen = false;
};
