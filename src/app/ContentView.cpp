/*
 * Builds a tab's content as three pages in one stacked layout: a restore prompt while a session
 * path is pending, a surface page with a picker bar over either the shot board or the editor, and
 * a viewer-only page. refresh() picks the page from the model and the stored surface choice, moves
 * the single PreviewView between the editor and the viewer-only page, and builds or drops the shot
 * board. layoutEditor() places the editor's panels by hand from PanelLayout's sizes. Model
 * signals, the picker, the splitters and the magic stage drive these methods, and drops go to the
 * model's import unless the board surface is showing.
 */
#include "app/ContentView.h"

#include "app/PanelLayout.h"
#include "app/SurfacePicker.h"
#include "app/settings/SettingsWindow.h"
#include "editor/EditorModel.h"
#include "editor/ErrorReport.h"
#include "editor/MagicState.h"
#include "k5/K5Jobs.h"
#include "k5/board/K5BoardInputs.h"
#include "magic/LocalRun.h"
#include "platform/UserDefaults.h"
#include "playback/SourcePreviewState.h"
#include "ui/board/K5ShotBoard.h"
#include "ui/inspector/InspectorView.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/SharedAlert.h"
#include "ui/kit/Splitter.h"
#include "ui/kit/Theme.h"
#include "ui/library/LibraryView.h"
#include "ui/library/WindowDropCatcher.h"
#include "ui/timeline/TimelinePanel.h"
#include "ui/viewer/PreviewView.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// A panel's place until the panel itself is built: its background and nothing else.
class PanelPlace : public QWidget {
  public:
    // Which theme colour the place paints: bg, panel, or transport for the viewer.
    enum class Fill { bg, panel, viewer };
    PanelPlace(const QString &name, Fill fill, QWidget *parent) : QWidget(parent), m_fill(fill) {
        setObjectName(name);
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        switch (m_fill) {
        case Fill::bg:
            p.fillRect(rect(), Theme::bg());
            break;
        case Fill::panel:
            p.fillRect(rect(), Theme::panel());
            break;
        case Fill::viewer:
            p.fillRect(rect(), Theme::transport());
            break;
        }
    }

  private:
    Fill m_fill;
};

class Background : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Theme::bg()); }
};

QLabel *plainLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

// The surface choice lives in UserDefaults, not in the view, so every ContentView reads and writes
// the same setting.
bool ContentView::surfaceIsBoard() { return K5Surface::storedIsBoard(); }

void ContentView::setSurface(bool board) {
    // Stored as "board" or "edit" under K5Surface's key.
    UserDefaults::setValue(K5Surface::storageKey, board ? u"board"_s : u"edit"_s);
}

ContentView::ContentView(EditorModel &model, PanelLayout &layout, MagicState &magic,
                         const QStringList &arguments, QWidget *parent, K5BoardInputs *boardInputs)
    : QWidget(parent), m_model(model), m_layout(layout), m_magic(magic),
      m_boardInputs(boardInputs) {
    // Without inputs from the window, the view makes and owns its own; m_boardInputs points at
    // whichever one is used.
    if (!m_boardInputs) {
        m_ownInputs = std::make_unique<K5BoardInputs>();
        m_boardInputs = m_ownInputs.get();
    }
    setAcceptDrops(true);
    setAutoFillBackground(false);
    // Pages are added in the order restore, surface, viewer-only; refresh selects them by widget,
    // not by index.
    m_pages = new QStackedLayout(this);

    // The restore prompt.
    m_restore = new Background(this);
    auto *prompt = new QVBoxLayout(m_restore);
    prompt->setSpacing(14);
    prompt->addStretch();
    m_restoreName = plainLabel({}, m_restore);
    m_restoreName->setFont(Theme::font(22));
    m_restoreNote = plainLabel({}, m_restore);
    m_restoreNote->setFont(Theme::font(13));
    prompt->addWidget(m_restoreName);
    prompt->addWidget(m_restoreNote);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *resume = new QPushButton(u"继续上次工程…"_s, m_restore);
    resume->setDefault(true);
    auto *fresh = new QPushButton(u"新建工程"_s, m_restore);
    buttons->addWidget(resume);
    buttons->addWidget(fresh);
    buttons->addStretch();
    prompt->addLayout(buttons);
    prompt->addStretch();
    connect(resume, &QPushButton::clicked, this, [this] { m_model.chooseSessionFile(); });
    connect(fresh, &QPushButton::clicked, this, [this] { m_model.openNewTab(); });
    m_pages->addWidget(m_restore);

    // The surface column: the bar, a hairline, the board or the editor.
    m_surface = new Background(this);
    auto *column = new QVBoxLayout(m_surface);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_bar = new PanelPlace(u"surfaceBar"_s, PanelPlace::Fill::panel, m_surface);
    auto *bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(16, 6, 16, 6);
    // Picker ids follow the list's order, 0 for the board and 1 for the timeline editor, which the
    // picked handler and refresh both rely on.
    m_surfacePicker = new SurfacePicker({u"导演镜头板"_s, u"时间线剪辑"_s}, m_bar);
    m_surfacePicker->setAccessibleName(u"工作区"_s);
    bar->addWidget(m_surfacePicker);
    bar->addStretch();
    column->addWidget(m_bar);
    column->addWidget(new Hairline(false, true, m_surface));
    auto *surfaceStack = new QWidget(m_surface);
    auto *surfaceLayout = new QStackedLayout(surfaceStack);
    m_board = new PanelPlace(u"shotBoard"_s, PanelPlace::Fill::bg, surfaceStack);
    (new QVBoxLayout(m_board))->setContentsMargins(0, 0, 0, 0);
    m_editor = new Background(surfaceStack);
    surfaceLayout->addWidget(m_board);
    surfaceLayout->addWidget(m_editor);
    column->addWidget(surfaceStack, 1);
    // Picking the surface already shown does nothing; switching to the board pauses playback and
    // clears the source preview first.
    connect(m_surfacePicker, &SurfacePicker::picked, this, [this](int id) {
        const bool board = id == 0;
        if (board == surfaceIsBoard())
            return;
        setSurface(board);
        if (board) {
            m_model.pause();
            m_model.sourcePreview().clear();
        }
        refresh();
    });

    // The editor's panels are children of m_editor with no layout; layoutEditor sets their
    // geometry.
    m_library = new LibraryView(m_model, m_editor);
    m_librarySplitter = new Splitter(true, m_editor);
    m_viewer = new PreviewView(m_model, m_editor);
    m_inspectorLine = new Hairline(true, false, m_editor);
    m_inspector = new InspectorView(m_model, m_editor);
    m_timelineSplitter = new Splitter(false, m_editor);
    m_timeline = new PanelPlace(u"timeline"_s, PanelPlace::Fill::panel, m_editor);
    auto *timelineLayout = new QVBoxLayout(m_timeline);
    timelineLayout->setContentsMargins(0, 0, 0, 0);
    auto *timelinePanel = new TimelinePanel(m_model, m_timeline);
    timelineLayout->addWidget(timelinePanel);
    // Drops no panel takes land on this root: over the timeline they go to its canvas, elsewhere
    // they import.
    QPointer<TimelinePanel> panel(timelinePanel);
    // The canvas is looked up on each drop through a QPointer, so once the panel is gone the
    // lookup gives null.
    auto *catcher = new WindowDropCatcher(
        m_model, this, [panel]() -> TimelineCanvas * { return panel ? panel->canvas() : nullptr; });
    // A closed tab's model is freed before this view's deferred delete, whose event still passes
    // the filter: with the model gone the catcher stands down.
    catcher->setActive([model = QPointer<EditorModel>(&m_model)] {
        // The catcher is active only where this view itself takes drops: in viewer-only mode, or
        // on the editor surface.
        return model && (model->viewerOnly() || !surfaceIsBoard());
    });
    m_dropCatcher = catcher;
    auto *topLine = new Hairline(false, false, m_editor);
    topLine->setObjectName(u"editorTopLine"_s);
    m_pages->addWidget(m_surface);

    // x is the divider's position in window coordinates; the editor's left edge in the window is
    // passed along so PanelLayout can turn that position into a library width.
    connect(m_librarySplitter, &Splitter::dragged, this, [this](double x) {
        const double left = m_editor->mapTo(window(), QPoint(0, 0)).x();
        m_layout.setLibraryWidth(PanelLayout::libraryWidthFor(x, left));
    });
    connect(m_timelineSplitter, &Splitter::dragged, this, [this](double y) {
        // The area is the whole content below the toolbar, the surface bar included.
        const double top = mapTo(window(), QPoint(0, 0)).y();
        // top + height() is the area's bottom edge in window coordinates, the reference for the
        // timeline's height.
        m_layout.setTimelineHeight(
            PanelLayout::timelineHeightFor(y, top + height(), double(height())));
    });
    connect(&m_layout, &PanelLayout::changed, this, &ContentView::layoutEditor);

    // Viewer-only: the viewer alone, black.
    m_viewerOnly = new PanelPlace(u"viewerOnly"_s, PanelPlace::Fill::viewer, this);
    (new QVBoxLayout(m_viewerOnly))->setContentsMargins(0, 0, 0, 0);
    m_pages->addWidget(m_viewerOnly);

    // A library width given among the arguments overrides the stored one.
    if (const auto width = PanelLayout::libraryWidthOption(arguments))
        m_layout.setLibraryWidth(*width);

    // Each of these three signals can change which page shows.
    for (auto signal : {&EditorModel::pendingSessionPathChanged, &EditorModel::restoreTicketChanged,
                        &EditorModel::viewerOnlyChanged})
        connect(&m_model, signal, this, &ContentView::refresh);
    connect(&m_model, &EditorModel::importErrorChanged, this, &ContentView::showImportError);
    // When the model raises showAgents, the settings window opens on the tab after --settings-tab,
    // or on "magic" when the option is absent or is the last argument; the flag is then lowered so
    // it can be raised again.
    connect(&m_model, &EditorModel::showAgentsChanged, this, [this, arguments] {
        if (!m_model.showAgents())
            return;
        const qsizetype i = arguments.indexOf(u"--settings-tab"_s);
        const QString tab = i >= 0 && i + 1 < arguments.size() ? arguments[i + 1] : u"magic"_s;
        UserDefaults::setValue(u"settingsTab"_s, tab);
        SettingsWindow::open();
        m_model.setShowAgents(false);
    });
    connect(&m_magic, &MagicState::stageChanged, this, &ContentView::applyMagicStage);
    applyMagicStage();
    LocalRun::setBeep([] { QApplication::beep(); });
    // The first page is chosen during construction.
    refresh();
}

// The drop catcher goes first: it filters the root's events, and its test asks this view,
// which is no longer one while its base class tears the children down.
ContentView::~ContentView() {
    // The shot board is deleted here too; deleting through a null QPointer does nothing.
    delete m_dropCatcher.data();
    delete m_shotBoard.data();
}

K5ShotBoard *ContentView::shotBoard() const { return m_shotBoard; }

void ContentView::placeBoard(bool shown) {
    if (!shown) {
        // Leaving the screen ends the board's view state; the window's inputs keep the rest.
        if (m_shotBoard) {
            m_shotBoard->hide();
            m_shotBoard->deleteLater();
            m_shotBoard = nullptr;
        }
        return;
    }
    // Already built, so nothing changes.
    if (m_shotBoard)
        return;
    // The board's callback switches to the editor surface and refreshes, which schedules this
    // board's deletion through placeBoard(false).
    m_shotBoard = new K5ShotBoard(
        m_model, *m_boardInputs,
        [this] {
            setSurface(false);
            refresh();
        },
        K5Jobs::shared(), m_board);
    m_board->layout()->addWidget(m_shotBoard);
}

// A pending session path outranks viewer-only mode.
ContentView::Page ContentView::page() const {
    if (m_model.pendingSessionPath())
        return Page::restore;
    return m_model.viewerOnly() ? Page::viewerOnly : Page::surface;
}

bool ContentView::showsEditor() const { return page() == Page::surface && !surfaceIsBoard(); }

void ContentView::refresh() {
    const Page p = page();
    if (p == Page::restore) {
        // The path holds a value here, because page() returns restore only when it does.
        const QString path = *m_model.pendingSessionPath();
        m_restoreName->setText(QFileInfo(path).fileName());
        if (m_model.isRestoring())
            m_restoreNote->setText(u"正在恢复上次工程…"_s);
        else if (m_model.hasUnsavedWork())
            m_restoreNote->setText(u"请选择上次的工程文件，继续恢复未保存的修改。"_s);
        else
            m_restoreNote->setText(u"请选择上次的工程文件，或从新工程开始。"_s);
        placeBoard(false);
        m_pages->setCurrentWidget(m_restore);
        return;
    }
    // The one viewer moves to the page that shows it.
    if (p == Page::viewerOnly) {
        placeBoard(false);
        if (m_viewer->parentWidget() != m_viewerOnly)
            m_viewerOnly->layout()->addWidget(m_viewer);
        m_pages->setCurrentWidget(m_viewerOnly);
        return;
    }
    // Coming back from viewer-only mode: the viewer leaves that page's layout and is reparented to
    // the editor, show() is needed because reparenting hides a widget, and the inspector line is
    // raised above it.
    if (m_viewer->parentWidget() != m_editor) {
        m_viewerOnly->layout()->removeWidget(m_viewer);
        m_viewer->setParent(m_editor);
        m_viewer->show();
        m_inspectorLine->raise();
    }
    const bool board = surfaceIsBoard();
    placeBoard(board);
    m_surfacePicker->setCurrent(board ? 0 : 1);
    // The surface stack is the board place's parent, and its layout shows either the board or the
    // editor.
    static_cast<QStackedLayout *>(m_board->parentWidget()->layout())
        ->setCurrentWidget(board ? m_board : m_editor);
    m_pages->setCurrentWidget(m_surface);
    layoutEditor();
    // editorShown is emitted only when the editor surface is both chosen and visible.
    if (!board && isVisible())
        emit editorShown();
}

// The timeline spans the full width below a row of row height h - timeline - thickness, clamped at
// 0. Across that row, left to right, sit the library, the library splitter, the viewer, a 1-pixel
// line and the inspector, with the viewer taking what remains. For example, h = 700 with a
// 200-pixel timeline leaves a row of 500 minus the splitter thickness.
void ContentView::layoutEditor() {
    if (!m_editor)
        return;
    // The area's height is the whole content (surface bar included); the editor fills what the
    // bar leaves.
    const int w = m_editor->width();
    const int h = m_editor->height();
    const double areaHeight = height();
    // The timeline's pixel height comes from the whole view's height and the stored layout value,
    // not from m_editor's height.
    const int timelineHeight =
        int(std::lround(PanelLayout::timelinePanelHeight(areaHeight, m_layout.timelineHeight())));
    const int rowHeight = std::max(0, h - timelineHeight - Splitter::thickness);
    const int libraryWidth = int(std::lround(m_layout.libraryWidth()));
    const int inspectorWidth = int(PanelLayout::inspectorWidth);
    int x = 0;
    m_library->setGeometry(x, 0, libraryWidth, rowHeight);
    x += libraryWidth;
    m_librarySplitter->setGeometry(x, 0, Splitter::thickness, rowHeight);
    x += Splitter::thickness;
    const int viewerWidth = std::max(0, w - x - 1 - inspectorWidth);
    // In viewer-only mode the viewer lives on its own page, whose layout places it.
    if (m_viewer->parentWidget() == m_editor)
        m_viewer->setGeometry(x, 0, viewerWidth, rowHeight);
    x += viewerWidth;
    m_inspectorLine->setGeometry(x, 0, 1, rowHeight);
    m_inspector->setGeometry(x + 1, 0, inspectorWidth, rowHeight);
    m_timelineSplitter->setGeometry(0, rowHeight, w, Splitter::thickness);
    m_timeline->setGeometry(0, rowHeight + Splitter::thickness, w, timelineHeight);
    // The top line is found by its object name on every pass and raised so panels never cover it.
    if (QWidget *top = m_editor->findChild<QWidget *>(u"editorTopLine"_s)) {
        top->setGeometry(0, 0, w, 1);
        top->raise();
    }
}

void ContentView::applyMagicStage() {
    // Any magic stage locks the editor: panels stop taking mouse events, splitters freeze and the
    // source preview is cleared.
    const bool locked = m_magic.stage().has_value();
    for (QWidget *w : {m_library, m_viewer, m_inspector, m_timeline})
        w->setAttribute(Qt::WA_TransparentForMouseEvents, locked);
    m_librarySplitter->setLocked(locked);
    m_timelineSplitter->setLocked(locked);
    if (locked)
        m_model.sourcePreview().clear();
}

void ContentView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Laid out now, and again after this event, once the stacked layouts have resized m_editor to
    // the new size.
    QTimer::singleShot(0, this, &ContentView::layoutEditor);
    layoutEditor();
}

void ContentView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Showing re-picks the page and brings up an error reported while the view was hidden.
    refresh();
    if (m_model.importError())
        showImportError();
}

void ContentView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Only a hide the program itself asked for drops the board; a spontaneous hide, such as
    // minimising, keeps it.
    if (!event->spontaneous())
        placeBoard(false);
}

void ContentView::showImportError() {
    // One alert at a time, and none while hidden; showEvent shows the error later.
    if (!m_model.importError() || m_alertOpen || !isVisible())
        return;
    m_alertOpen = true;
    // After the current event: the error may be set from inside another dialog's handler.
    QPointer<ContentView> self(this);
    // The alert runs its own event loop, during which the view can be deleted, so self is checked
    // before the alert and again after it.
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        if (const auto text = self->m_model.importError()) {
            // The part that failed names its alert; why it failed goes under its sentence.
            SharedAlert alert;
            alert.title = ErrorReport::title(self->m_model);
            alert.message = alert.title;
            alert.informative = *text;
            if (const QString why = ErrorReport::detail(self->m_model); !why.isEmpty())
                alert.informative += u'\n' + why;
            alert.addButton(u"OK"_s);
            alert.run();
        }
        if (!self)
            return;
        self->m_alertOpen = false;
        // The error is cleared only once the alert has closed, which lets the next error through.
        self->m_model.setImportError(std::nullopt);
    });
}

void ContentView::dragEnterEvent(QDragEnterEvent *event) {
    // The same rule as the drop catcher's: only viewer-only mode or the editor surface takes file
    // drops.
    const bool takes = (m_model.viewerOnly() || !surfaceIsBoard()) &&
                       !LibraryView::loadFileURLs(event->mimeData()).isEmpty();
    if (!takes)
        return;
    m_model.setImportDropHover(true);
    event->acceptProposedAction();
}

void ContentView::dragLeaveEvent(QDragLeaveEvent *) { m_model.setImportDropHover(false); }

void ContentView::dropEvent(QDropEvent *event) {
    m_model.setImportDropHover(false);
    // The board surface refuses file drops.
    if (!m_model.viewerOnly() && surfaceIsBoard())
        return;
    const QStringList paths = LibraryView::loadFileURLs(event->mimeData());
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    m_model.openOrImport(paths);
}
