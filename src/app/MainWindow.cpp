/*
 * Builds the main window: a toolbar with the tab strip, the Magic button and the export controls,
 * above a stacked widget holding one ContentView per workspace tab. The workspace is made with
 * this window, and the menus, presenters, key filter and overlay host all work off it. syncViews
 * keeps the views in step with the tabs, and showActive brings the front tab's view forward; both
 * run on the workspace's signals. Quits from the menu, the close box and the review sheet all go
 * through requestQuit. The remaining methods offer alerts, file choosers and the recent-documents
 * list.
 */
#include "app/MainWindow.h"

#include "app/AboutBox.h"
#include "app/ContentView.h"
#include "app/KeyCommands.h"
#include "app/MagicButton.h"
#include "app/MenuBar.h"
#include "app/PanelLayout.h"
#include "app/TabStrip.h"
#include "app/ViewerScreen.h"
#include "editor/EditorModel.h"
#include "editor/MagicState.h"
#include "k5/board/K5BoardInputs.h"
#include "platform/UserDefaults.h"
#include "ui/export/ExportProgressPill.h"
#include "ui/export/ExportSheetPresenter.h"
#include "ui/k5/K5ComparisonPane.h"
#include "ui/k5/K5HandoffPresenter.h"
#include "ui/k5/K5ReferenceReviewSheet.h"
#include "ui/kit/SharedAlert.h"
#include "ui/kit/ShortcutStore.h"
#include "ui/kit/Theme.h"
#include "ui/magic/MagicOverlayHost.h"
#include "ui/timeline/TimelineCanvas.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int toolbarHeight = 52;
// The inset of the toolbar row from the window's left and right edges.
constexpr int toolbarLeft = 12;
const QString recentKey = u"recentDocuments"_s;
// The recent-documents list keeps at most this many paths, newest first.
constexpr qsizetype recentLimit = 10;

// The toolbar's prominent "Export" pill.
class ExportPill : public QAbstractButton {
  public:
    explicit ExportPill(QWidget *parent) : QAbstractButton(parent) {
        setText(u"Export"_s);
        setCursor(Qt::ArrowCursor);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        refreshHelp();
        connect(&ShortcutStore::shared(), &ShortcutStore::shortcutsChanged, this,
                [this] { refreshHelp(); });
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(Theme::semibold(12));
        // The text's width plus 14 pixels on each side, and 26 pixels high.
        return QSize(fm.horizontalAdvance(text()) + 28, 26);
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = Theme::accent();
        if (underMouse())
            fill = fill.lighter(110);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        // A radius of half the height gives a full pill; hovering lightens the fill by 10%.
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.setPen(Theme::onText());
        p.setFont(Theme::semibold(12));
        p.drawText(rect(), Qt::AlignCenter, text());
    }

  private:
    void refreshHelp() {
        const QList<KeyCombo> combos = ShortcutStore::shared().combos(ShortcutAction::export_);
        // Falls back to "Ctrl+E" when no combination is assigned to export, and is rebuilt
        // whenever the shortcuts change.
        setToolTip(u"Export ("_s + (combos.isEmpty() ? u"Ctrl+E"_s : combos.first().display()) +
                   u")"_s);
    }
};

class Toolbar : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), Theme::panel());
        // The bottom pixel row is the divider under the toolbar.
        p.fillRect(QRect(0, height() - 1, width(), 1), Theme::stroke());
    }
};

// {"wick"} gives "lumo-k5 projects (*.wick)"; several extensions are joined by spaces into one
// pattern list.
QString fileFilter(const QStringList &extensions) {
    QStringList patterns;
    for (const QString &e : extensions)
        patterns.append(u"*."_s + e);
    return u"lumo-k5 projects ("_s + patterns.join(u' ') + u")"_s;
}

} // namespace

MainWindow::MainWindow(const QStringList &arguments, MainLoop *loop, MagicState *magic,
                       QWidget *parent)
    : QMainWindow(parent), m_arguments(arguments), m_magic(magic ? *magic : MagicState::shared()) {
    m_boardInputs = std::make_unique<K5BoardInputs>();
    setWindowTitle(u"lumo-k5"_s);
    setObjectName(u"main"_s);
    setMinimumSize(minimumWidth, minimumHeight);
    resize(defaultWidth, defaultHeight);
    m_workspace = std::make_unique<Workspace>(arguments, this, loop, &m_magic);

    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_toolbar = new Toolbar(central);
    m_toolbar->setFixedHeight(toolbarHeight);
    // The row is a child of the toolbar and sits outside any layout; layoutToolbar places it on
    // each resize.
    m_toolbarRow = new QWidget(m_toolbar);
    auto *row = new QHBoxLayout(m_toolbarRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_tabStrip = new TabStrip(*m_workspace, m_toolbarRow);
    row->addWidget(m_tabStrip, 1);
    row->addSpacing(14);
    m_magicButton = new MagicButton(*m_workspace, m_magic, m_toolbarRow);
    row->addWidget(m_magicButton);
    row->addSpacing(8);
    auto *exportPill = new ExportProgressPill(m_toolbarRow);
    row->addWidget(exportPill);
    auto *exportButton = new ExportPill(m_toolbarRow);
    m_exportButton = exportButton;
    row->addWidget(exportButton);
    connect(exportButton, &QAbstractButton::clicked, this,
            [this] { m_workspace->active()->setShowExport(true); });
    // Hidden only when the "magicEnabled" default is false; a missing default shows it.
    m_magicButton->setVisible(UserDefaults::boolOr(u"magicEnabled"_s, true));
    column->addWidget(m_toolbar);
    m_stack = new QStackedWidget(central);
    column->addWidget(m_stack, 1);
    setCentralWidget(central);

    MenuCommands commands;
    commands.showAbout = [this] { showAbout(); };
    commands.quit = [this] { requestQuit(); };
    // Ctrl+Q reaches an open reference review sheet, not the window it blocks.
    K5ReferenceReviewSheet::quit = [window = QPointer<MainWindow>(this)] {
        if (window)
            window->requestQuit();
    };
    m_menus = new MenuBar(*m_workspace, commands, menuBar(), this);

    new ExportSheetPresenter(*m_workspace, this, arguments, exportPill);
    new K5HandoffPresenter(*m_workspace, this);
    new K5ComparisonPresenter(*m_workspace, this);

    m_keys = new KeyCommands(*m_workspace, this);
    // Installed on the application, so it sees key presses before the menus built above.
    m_keys->install(this);
    new MagicOverlayHost(this);

    connect(m_workspace.get(), &Workspace::tabsChanged, this, &MainWindow::syncViews);
    connect(m_workspace.get(), &Workspace::activeChanged, this, &MainWindow::showActive);
    // The first sync and show cover the tabs the workspace already has.
    syncViews();
    showActive();
}

MainWindow::~MainWindow() {
    // Everything that watches the models goes before the workspace that owns them.
    qApp->removeEventFilter(m_keys);
    // The map only points at the views; deleting the central widget below destroys them together
    // with the toolbar.
    m_views.clear();
    delete takeCentralWidget();
    delete m_menus;
    m_menus = nullptr;
}

void MainWindow::syncViews() {
    const QList<EditorModel *> tabs = m_workspace->tabs();
    for (auto it = m_views.begin(); it != m_views.end();) {
        if (!tabs.contains(it.key())) {
            // A view whose tab is gone leaves the stack now and is deleted once control returns to
            // the event loop.
            it.value()->deleteLater();
            m_stack->removeWidget(it.value());
            it = m_views.erase(it);
        } else {
            ++it;
        }
    }
    // For example, tabs A and B against views for A and C drop C and add a view for B.
    for (EditorModel *tab : tabs) {
        if (m_views.contains(tab))
            continue;
        auto *view = new ContentView(*tab, PanelLayout::shared(), m_magic, m_arguments, m_stack,
                                     m_boardInputs.get());
        // The flag is only ever set to true here, never cleared.
        connect(view, &ContentView::editorShown, this, [this] { m_keys->setEditorShown(true); });
        m_views.insert(tab, view);
        m_stack->addWidget(view);
    }
}

void MainWindow::showActive() {
    // Syncing first makes sure the active tab has a view to show.
    syncViews();
    // The full-screen viewer goes with the window: the tab in front takes it over, so Escape
    // there leaves it and no tab behind holds it.
    if (ViewerScreen::isOn()) {
        EditorModel *front = m_workspace->active();
        // For example, with tab B in front and tab A holding the viewer, A gives it up and B takes
        // it.
        for (EditorModel *tab : m_workspace->tabs())
            if (tab != front && tab->viewerOnly())
                tab->setViewerOnly(false);
        if (front && !front->viewerOnly())
            front->setViewerOnly(true);
    }
    // Every tab keeps its timeline alive; the one in front answers for "the timeline".
    TimelineCanvas::activateModel(m_workspace->active());
    // With no view for the active tab, the stack keeps its current page.
    if (ContentView *view = m_views.value(m_workspace->active())) {
        m_stack->setCurrentWidget(view);
        if (view->showsEditor())
            m_keys->setEditorShown(true);
    }
}

ContentView *MainWindow::activeContentView() const { return m_views.value(m_workspace->active()); }

void MainWindow::layoutToolbar() {
    // For example, a window 800 wide whose toolbar width comes to 900 is clamped to 776, at y =
    // (52 − 28) / 2 = 12.
    const int w = int(PanelLayout::toolbarWidth(width()));
    const int available = std::max(0, width() - 2 * toolbarLeft);
    m_toolbarRow->setGeometry(toolbarLeft, (toolbarHeight - 28) / 2, std::min(w, available), 28);
}

void MainWindow::resizeEvent(QResizeEvent *event) {
    QMainWindow::resizeEvent(event);
    layoutToolbar();
}

void MainWindow::requestQuit() {
    // Once quitting has begun, further requests, such as a second menu quit, do nothing.
    if (m_quitting)
        return;
    // An open reference review with unapplied rows asks first; discarding them goes on here.
    if (!K5ReferenceReviewSheet::mayClose([this] { requestQuit(); }))
        return;
    if (!m_workspace->canCloseAll())
        return;
    m_quitting = true;
    // Pending work is flushed before the application is told to quit.
    m_workspace->flushAll();
    QApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent *event) {
    if (m_quitting) {
        event->accept();
        return;
    }
    // The close box never closes the window directly: it asks for a quit, and the window closes
    // only once m_quitting is set.
    event->ignore();
    requestQuit();
}

void MainWindow::showAbout() {
    AboutBox box(this);
    box.exec();
}

void MainWindow::enterViewerScreen() { ViewerScreen::enter(*this, m_toolbar); }

void MainWindow::leaveViewerScreen() { ViewerScreen::leave(*this, m_toolbar); }

void MainWindow::endTextEditing() {
    QWidget *focus = QApplication::focusWidget();
    // Only text fields and spin boxes lose focus; any other focused widget keeps it.
    if (qobject_cast<QLineEdit *>(focus) || qobject_cast<QTextEdit *>(focus) ||
        qobject_cast<QPlainTextEdit *>(focus) || qobject_cast<QAbstractSpinBox *>(focus))
        focus->clearFocus();
}

bool MainWindow::isMouseButtonDown() const {
    return QGuiApplication::mouseButtons() != Qt::NoButton;
}

int MainWindow::runAlert(const Alert &alert) { return SharedAlert::run(alert); }

// Window-modal and opened, not run: no nested event loop, so the caller's work (tool calls for
// an agent's draft) goes on while the alert waits.
void MainWindow::openAlert(const Alert &alert, std::function<void(int)> answered) {
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(alert.message);
    box->setInformativeText(alert.informative);
    // Qt's informative label is found by its object name so its text is shown as plain text too.
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    const QStringList titles = alert.buttons.isEmpty() ? QStringList{tr("OK")} : alert.buttons;
    QList<QAbstractButton *> buttons;
    // Added last first, so the first (default) button sits at the right end.
    for (qsizetype i = titles.size() - 1; i >= 0; --i) {
        QString shown = titles[i];
        // Doubled ampersands appear literally instead of marking a mnemonic.
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        buttons.prepend(box->addButton(shown, QMessageBox::ActionRole));
    }
    // The first title is the default. Escape picks the button titled "Cancel" if there is one, or
    // else the first.
    box->setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
    const qsizetype cancel = titles.indexOf(QStringLiteral("Cancel"));
    box->setEscapeButton(buttons.value(cancel >= 0 ? cancel : 0));
    connect(box, &QMessageBox::finished, this, [box, buttons, cancel, answered](int) {
        const qsizetype index = buttons.indexOf(box->clickedButton());
        // The answer is 1000 plus the clicked title's index. For "Save", "Discard" and "Cancel", a
        // click on Discard gives 1001, and a close with no matching button gives 1002. With no
        // titles, the lone "OK" gives 1000.
        answered(1000 + int(index >= 0 ? index : (cancel >= 0 ? cancel : 0)));
    });
    box->open();
}

std::optional<QString> MainWindow::chooseFileToOpen(const QString &title) {
    const QString file = QFileDialog::getOpenFileName(this, title);
    // An empty name means the dialog was cancelled.
    return file.isEmpty() ? std::nullopt : std::optional(file);
}

std::optional<QString> MainWindow::chooseFileToSave(const QString &title,
                                                    const QString &suggestedName) {
    const QString file =
        QFileDialog::getSaveFileName(this, title, suggestedName, fileFilter({u"wick"_s}));
    return file.isEmpty() ? std::nullopt : std::optional(file);
}

std::optional<QString> MainWindow::chooseDocument(const DocumentPanel &panel) {
    QFileDialog dialog(this, panel.title, panel.folder, fileFilter(panel.extensions));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!panel.message.isEmpty())
        dialog.setLabelText(QFileDialog::LookIn, panel.message);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

QStringList MainWindow::chooseMedia(const MediaPanel &panel) {
    QFileDialog dialog(this, panel.message);
    // Chooses folders only when directories are asked for without files; otherwise several files
    // or a single one.
    dialog.setFileMode(panel.directories && !panel.files ? QFileDialog::Directory
                       : panel.multiple                  ? QFileDialog::ExistingFiles
                                                         : QFileDialog::ExistingFile);
    if (!panel.prompt.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, panel.prompt);
    if (!panel.nameField.isEmpty())
        dialog.selectFile(panel.nameField);
    // Cancelling gives an empty list.
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList{};
}

void MainWindow::activateApplication() {
    // A minimised window is restored first, then raised and activated.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

QStringList MainWindow::recentDocuments() const {
    return UserDefaults::value(recentKey).toStringList();
}

void MainWindow::noteRecentDocument(const QString &path) {
    QStringList list = recentDocuments();
    // For example, [b, a, c] after noting a becomes [a, b, c]; a new path added to a full list of
    // 10 pushes the oldest one out.
    list.removeAll(path);
    list.prepend(path);
    UserDefaults::setValue(recentKey, list.mid(0, recentLimit));
}

void MainWindow::clearRecentDocuments() { UserDefaults::remove(recentKey); }

bool MainWindow::closeOtherKeyWindow() {
    QWidget *key = QApplication::activeWindow();
    // Returns false when there is no active window or the active window is this one.
    if (!key || key == this)
        return false;
    // A dialog over the main window keeps its own close.
    if (QApplication::activeModalWidget() == key)
        return true;
    key->close();
    return true;
}
