/*
 * A media panel built from a header (back, title, spinner, add and import buttons), a banner for a
 * missing root folder, the search field, a message label, and a list view over LibraryListModel.
 * refresh() rebuilds everything from EditorModel: the browsed folder, the parsed query, the
 * filtered assets, the subfolders, the incoming placeholders and every text. It runs on project,
 * folder, incoming, transcript and tag changes, and on search edits. LibraryListView turns mouse
 * gestures into calls on the view's click, scrub, drag, menu and tooltip methods. These look up
 * rows in m_items and change state through the model. m_alive guards deferred callbacks against
 * destruction.
 */
#include "ui/library/LibraryView.h"

#include "editor/EditorModel.h"
#include "media/MediaStore.h"
#include "media/MediaUnderstanding.h"
#include "media/Transcripts.h"
#include "model/Timecode.h"
#include "platform/UserDefaults.h"
#include "platform/av/AvLibraries.h"
#include "playback/SourcePreviewState.h"
#include "ui/kit/ActionItem.h"
#include "ui/kit/FileReveal.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/IconSet.h"
#include "ui/kit/MagicAnchors.h"
#include "ui/kit/NativeMotion.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"
#include "ui/library/LibraryDelegate.h"
#include "ui/library/LibraryDrag.h"
#include "ui/library/LibraryDropOverlay.h"
#include "ui/library/LibraryGeometry.h"
#include "ui/library/LibraryListModel.h"
#include "ui/library/LibrarySearch.h"
#include "ui/library/LibrarySearchField.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::Literals::StringLiterals;

namespace {

// The UserDefaults key for the layout: "list" selects list rows, and any other value selects
// thumbnails.
const QString layoutKey = u"mediaLayout"_s;
constexpr int headerHeight = 44;

// Plain text, so names taken from files are shown as written rather than read as rich text.
QLabel *libraryPlainLabel(QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// The small busy wheel of the header while imports run.
class Spinner : public QWidget {
  public:
    explicit Spinner(QWidget *parent) : QWidget(parent) {
        setFixedSize(14, 14);
        // Repaints every 80 ms for its whole life; the view shows or hides it from the import
        // count.
        auto *timer = new QTimer(this);
        timer->setInterval(80);
        connect(timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
        timer->start();
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        LibraryDelegate::paintSpinner(p, QRectF(rect()).adjusted(3, 3, -3, -3), Theme::textDim());
    }
};

// Text and solid: a click places at the playhead, a drag carries the payload to the timeline.
class AddButton : public IconButton {
  public:
    AddButton(EditorModel &model, const QString &symbol, DragPayload payload, const QString &help,
              QWidget *parent)
        : IconButton(symbol, false, 26, help, 0, parent), m_model(model), m_payload(payload) {
        connect(this, &QAbstractButton::clicked, this,
                [this] { m_model.placeAtPlayhead(m_payload); });
    }

  protected:
    void mousePressEvent(QMouseEvent *e) override {
        m_press = e->position().toPoint();
        IconButton::mousePressEvent(e);
    }
    void mouseMoveEvent(QMouseEvent *e) override {
        // Until the press has moved the start-drag distance with the left button held, it behaves
        // as an ordinary button.
        if (!(e->buttons() & Qt::LeftButton) ||
            (e->position().toPoint() - m_press).manhattanLength() <
                QApplication::startDragDistance())
            return IconButton::mouseMoveEvent(e);
        // Releasing the pressed state first means the release at the end of the drag does not also
        // count as a click.
        setDown(false);
        // The payload is set on the model before exec, which blocks until the drop ends.
        m_model.setDragPayload(m_payload);
        auto *drag = new QDrag(this);
        drag->setMimeData(libraryDragData(libraryDragText(m_payload)).release());
        drag->setPixmap(grab());
        drag->exec(Qt::CopyAction);
    }

  private:
    EditorModel &m_model;
    DragPayload m_payload;
    QPoint m_press;
};

} // namespace

// The list: clicks pick through the model, a click on empty space clears the library
// selection (the anchor stays), hovering scrubs video thumbnails, drags carry assets out.
class LibraryListView : public QListView {
  public:
    LibraryListView(LibraryView &view, LibraryDelegate *delegate)
        : QListView(&view), m_view(view), m_delegate(delegate) {
        setItemDelegate(delegate);
        // The list keeps no selection of its own. Picks live in EditorModel, and the delegate
        // draws them from the view.
        setSelectionMode(QAbstractItemView::NoSelection);
        setMovement(QListView::Static);
        setResizeMode(QListView::Adjust);
        setUniformItemSizes(true);
        setMouseTracking(true);
        setFrameShape(QFrame::NoFrame);
        setAcceptDrops(false);
        viewport()->setAcceptDrops(false);
        setDragDropMode(QAbstractItemView::NoDragDrop);
        setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFocusPolicy(Qt::NoFocus);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(u"QListView { background: transparent; }"_s);
    }
    LibraryDelegate *delegate() const { return m_delegate; }

  protected:
    // A press only records where and on which row it landed. The pick happens on release, so a
    // press that becomes a drag does not pick.
    void mousePressEvent(QMouseEvent *e) override {
        const QModelIndex index = indexAt(e->position().toPoint());
        m_press = e->position().toPoint();
        m_pressRow = index.isValid() ? index.row() : -1;
        m_dragged = false;
        if (!index.isValid()) {
            m_view.clearSelection();
            // Right presses are ignored rather than treated as picks, whether on empty space or on
            // a row.
            if (e->button() == Qt::RightButton)
                e->ignore();
            return;
        }
        if (e->button() == Qt::RightButton)
            e->ignore();
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        // It is a click only if the left button is released over the same row it pressed and no
        // drag started.
        if (e->button() == Qt::LeftButton && m_pressRow >= 0 && !m_dragged &&
            indexAt(e->position().toPoint()).row() == m_pressRow)
            m_view.click(m_pressRow, e->modifiers());
        m_pressRow = -1;
    }
    void mouseDoubleClickEvent(QMouseEvent *e) override {
        const QModelIndex index = indexAt(e->position().toPoint());
        if (index.isValid() && e->button() == Qt::LeftButton)
            m_view.doubleClick(index.row());
    }
    void mouseMoveEvent(QMouseEvent *e) override {
        const QPoint pos = e->position().toPoint();
        if (e->buttons() & Qt::LeftButton) {
            // While the left button is held, the only thing that happens is drag detection: hover
            // and scrubbing pause.
            if (m_pressRow >= 0 && !m_dragged &&
                (pos - m_press).manhattanLength() >= QApplication::startDragDistance())
                startDrag(m_pressRow);
            return;
        }
        const QModelIndex index = indexAt(pos);
        const int row = index.isValid() ? index.row() : -1;
        m_view.setHoveredRow(row);
        if (row < 0) {
            m_view.endScrub();
            return;
        }
        // Scrubbing happens only inside the thumbnail, with x measured from the thumbnail's left
        // edge.
        const QRectF thumb = m_delegate->thumbRect(visualRect(index));
        if (!thumb.contains(pos)) {
            m_view.endScrub();
            return;
        }
        m_view.scrubAt(row, pos.x() - thumb.left(), thumb.width());
    }
    bool viewportEvent(QEvent *e) override {
        if (e->type() != QEvent::ToolTip)
            return QListView::viewportEvent(e);
        const auto *help = static_cast<QHelpEvent *>(e);
        const QModelIndex index = indexAt(help->pos());
        const QString text = index.isValid() ? m_view.toolTipFor(index.row()) : QString();
        // An empty text hides any tooltip already shown and shows none.
        if (text.isEmpty()) {
            QToolTip::hideText();
            e->ignore();
            return true;
        }
        // Names come from files: escaped, so a name that looks like markup shows as written.
        QToolTip::showText(help->globalPos(),
                           u"<qt>"_s + text.toHtmlEscaped().replace(u'\n', u"<br>"_s), viewport(),
                           visualRect(index));
        return true;
    }
    void leaveEvent(QEvent *e) override {
        m_view.setHoveredRow(-1);
        m_view.endScrub();
        QListView::leaveEvent(e);
    }
    void contextMenuEvent(QContextMenuEvent *e) override {
        const QModelIndex index = indexAt(e->pos());
        // A press on empty space passes row -1, which gives the panel menu.
        m_view.showMenu(m_view.menuFor(index.isValid() ? index.row() : -1),
                        index.isValid() ? index.row() : -1, e->globalPos());
    }

  private:
    void startDrag(int row) {
        std::unique_ptr<QMimeData> data = m_view.dragData(row);
        if (!data)
            return;
        m_dragged = true;
        auto *drag = new QDrag(this);
        drag->setMimeData(data.release());
        // The drag image is the row as painted; exec blocks until the drop ends.
        drag->setPixmap(viewport()->grab(visualRect(m_view.listModel()->index(row))));
        drag->exec(Qt::CopyAction);
    }

    LibraryView &m_view;
    LibraryDelegate *m_delegate;
    QPoint m_press;
    int m_pressRow = -1;
    bool m_dragged = false;
};

LibraryView::LibraryView(EditorModel &model, QWidget *parent) : QWidget(parent), m_model(model) {
    setObjectName(u"library"_s);
    setAcceptDrops(true);
    // The layout is read once here. Later changes arrive through the UserDefaults notifier.
    m_listLayout = UserDefaults::value(layoutKey).toString() == u"list"_s;

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new QWidget(this);
    m_header->setFixedHeight(headerHeight);
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(16, 0, 12, 0);
    row->setSpacing(6);
    m_back = new IconButton(u"chevron.left"_s, false, 20, u"Back to Media"_s, 0, m_header);
    // Back goes to the next-to-last entry of the folder's chain, for example to A from A/B. With
    // fewer than two entries it goes to the top level.
    connect(m_back, &QAbstractButton::clicked, this, [this] {
        const MediaTree tree(m_model.project());
        std::optional<QString> parent;
        if (m_folder) {
            const QStringList chain = tree.folderChain(*m_folder);
            if (chain.size() >= 2)
                parent = chain[chain.size() - 2];
        }
        clearSelection();
        m_model.setMediaFolder(parent);
    });
    row->addWidget(m_back);
    m_title = libraryPlainLabel(m_header);
    m_title->setFont(Theme::semibold(10));
    row->addWidget(m_title);
    m_busy = new Spinner(m_header);
    row->addWidget(m_busy);
    row->addStretch(1);
    row->addWidget(new AddButton(m_model, u"textformat"_s, DragPayload::text(),
                                 u"Text: click to add at the playhead, or drag to the timeline"_s,
                                 m_header));
    row->addWidget(new AddButton(m_model, u"solid"_s, DragPayload::solid(),
                                 u"Solid: click to add at the playhead, or drag to the timeline"_s,
                                 m_header));
    auto *import = new IconButton(u"square.and.arrow.down"_s, false, 26, u"Import Media (Ctrl+I)"_s,
                                  0, m_header);
    connect(import, &QAbstractButton::clicked, this, [this] { m_model.showImportPanel(); });
    row->addWidget(import);
    column->addWidget(m_header);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(12, 0, 12, 0);
    body->setSpacing(12);
    m_banner = new QWidget(this);
    auto *bannerRow = new QHBoxLayout(m_banner);
    bannerRow->setContentsMargins(9, 7, 9, 7);
    bannerRow->setSpacing(7);
    m_bannerText = libraryPlainLabel(m_banner);
    m_bannerText->setFont(Theme::font(11));
    bannerRow->addWidget(m_bannerText, 1);
    auto *locate = new QPushButton(u"Locate…"_s, m_banner);
    bannerRow->addWidget(locate);
    // Locate acts on the root of the browsed folder, which is the folder the banner reports
    // missing.
    connect(locate, &QPushButton::clicked, this, [this] {
        if (!m_folder)
            return;
        if (const auto root = MediaTree(m_model.project()).root(*m_folder))
            m_model.locateFolder(root->id);
    });
    m_banner->setAutoFillBackground(true);
    body->addWidget(m_banner);
    m_field = new LibrarySearchField(this);
    // The guard stops a second refresh when setSearch has already stored the text before calling
    // setText.
    connect(m_field->edit(), &QLineEdit::textChanged, this, [this](const QString &t) {
        if (t == m_search)
            return;
        m_search = t;
        refresh();
    });
    body->addWidget(m_field);
    m_message = libraryPlainLabel(this);
    m_message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_message->setFont(Theme::font(11.5));
    m_message->setWordWrap(true);
    body->addWidget(m_message);
    column->addLayout(body);

    m_items = new LibraryListModel(this);
    auto *delegate = new LibraryDelegate(*this);
    m_list = new LibraryListView(*this, delegate);
    m_list->setModel(m_items);
    // MagicAnchors gets a function that maps an asset id to its row's index in the list model.
    MagicAnchors::markLibrary(this, m_list, [items = m_items](const QUuid &id) {
        return items->index(items->rowOf(MediaPick::asset(id)));
    });
    m_list->setContentsMargins(0, 0, 0, 0);
    auto *listBox = new QVBoxLayout;
    listBox->setContentsMargins(12, 12, 12, 12);
    listBox->addWidget(m_list, 1);
    column->addLayout(listBox, 1);

    m_overlay = new LibraryDropOverlay(this);
    m_overlay->hide();

    // These changes rebuild the items.
    for (auto signal : {&EditorModel::projectChanged, &EditorModel::incomingFilesChanged,
                        &EditorModel::mediaFolderChanged})
        connect(&m_model, signal, this, &LibraryView::refresh);
    // Selection changes only repaint, because rows and their order stay the same.
    for (auto signal : {&EditorModel::mediaSelectionChanged, &EditorModel::folderSelectionChanged,
                        &EditorModel::incomingSelectionChanged})
        connect(&m_model, signal, m_list->viewport(), qOverload<>(&QWidget::update));
    connect(&m_model.media(), &MediaStore::postersChanged, m_list->viewport(),
            qOverload<>(&QWidget::update));
    // Import drop hover both repaints and refreshes; refresh sets the overlay's visibility.
    connect(&m_model, &EditorModel::importDropHoverChanged, this, [this] {
        update();
        refresh();
    });
    connect(&m_model, &EditorModel::importCountChanged, this,
            [this] { m_busy->setVisible(m_model.importCount() >= 1); });
    connect(&m_model, &EditorModel::mediaRevealChanged, this, &LibraryView::reveal);
    connect(&Transcripts::shared(), &Transcripts::statesChanged, this, &LibraryView::refresh);
    connect(&SceneTagStore::shared(), &SceneTagStore::versionChanged, this, &LibraryView::refresh);
    connect(&UserDefaults::notifier(), &UserDefaults::Notifier::changed, this,
            [this](const QString &key) {
                if (key == layoutKey)
                    setListLayout(UserDefaults::value(layoutKey).toString() == u"list"_s);
            });
    // Incoming placeholders spin while shown.
    auto *spin = new QTimer(this);
    spin->setInterval(80);
    // Repaints only while incoming files exist; otherwise each tick does nothing.
    connect(spin, &QTimer::timeout, this, [this] {
        if (!m_model.incomingFiles().isEmpty())
            m_list->viewport()->update();
    });
    // A closed tab's model goes before its views: the timer must not outlive it.
    connect(&m_model, &QObject::destroyed, spin, &QTimer::stop);
    spin->start();
    m_busy->setVisible(m_model.importCount() >= 1);
    updateGrid();
    refresh();
}

LibraryView::~LibraryView() {
    *m_alive = false;
    // A scrub still running would leave the source preview showing.
    if (m_scrub.row >= 0)
        m_model.sourcePreview().clear();
}

QListView *LibraryView::listView() const { return m_list; }

void LibraryView::setSearch(const QString &text) {
    m_search = text;
    // setText is skipped when the text is equal, and the textChanged handler sees m_search already
    // equal, so the update happens once, here.
    if (m_field->edit()->text() != text)
        m_field->edit()->setText(text);
    refresh();
}

void LibraryView::setListLayout(bool list) {
    if (m_listLayout != list) {
        m_listLayout = list;
        // Writes only when the stored value differs. The notifier then calls back here with the
        // same value, which just updates the grid.
        if (UserDefaults::value(layoutKey).toString() != (list ? u"list"_s : u"thumbnails"_s))
            UserDefaults::setValue(layoutKey, list ? u"list"_s : u"thumbnails"_s);
    }
    updateGrid();
}

QString LibraryView::message() const {
    return m_message->isVisible() ? m_message->text() : QString();
}
QString LibraryView::searchPrompt() const { return m_field->edit()->placeholderText(); }

double LibraryView::thumbWidth() const { return LibraryGeometry::thumbWidth(width()); }

bool LibraryView::isPicked(const MediaPick &pick) const {
    switch (pick.kind) {
    case MediaPick::Kind::asset:
        return m_model.mediaSelection().contains(pick.id);
    case MediaPick::Kind::incoming:
        return m_model.incomingSelection().contains(pick.id);
    case MediaPick::Kind::folder:
        break;
    }
    // Folders match by path; assets and incoming files match by id.
    return m_model.folderSelection().contains(pick.path);
}

int LibraryView::pickedCount() const {
    return int(m_model.mediaSelection().size() + m_model.folderSelection().size() +
               m_model.incomingSelection().size());
}

bool LibraryView::isOffline(const MediaAsset &asset) const {
    return m_model.media().needsOpening(asset);
}

// Transcripts are cached per asset together with the Transcripts revision of its audio file. A
// first look, or a new revision, reads and parses again. With no audio file the revision is 0. A
// missing or unparsable transcript is cached as null until the revision changes.
const Transcript *LibraryView::transcriptOf(const MediaAsset &asset) {
    const auto file = m_model.media().audioFileURL(asset.id);
    const quint64 revision = file ? Transcripts::shared().revision(*file) : 0;
    auto it = m_transcripts.find(asset.id);
    if (it == m_transcripts.end() || it->revision != revision) {
        std::shared_ptr<const Transcript> value;
        if (const auto json = m_model.media().transcript(asset.id))
            if (auto t = Transcript::fromJson(*json))
                value = std::make_shared<const Transcript>(std::move(*t));
        // insert replaces any earlier entry for the id. The pointer returned below lives until
        // that entry is replaced.
        it = m_transcripts.insert(asset.id, {revision, value});
    }
    return it->value.get();
}

const SceneTags *LibraryView::tagsOf(const MediaAsset &asset) {
    auto it = m_tags.find(asset.id);
    if (it == m_tags.end()) {
        std::shared_ptr<const SceneTags> value;
        const QUrl url = m_model.media().tagURLs.value(asset.id);
        if (!url.isEmpty())
            if (const auto json = SceneTagStore::shared().tags(url))
                if (auto t = SceneTags::fromJson(*json))
                    value = std::make_shared<const SceneTags>(std::move(*t));
        // Null is cached too, so within one refresh each asset's tags are read at most once.
        it = m_tags.insert(asset.id, value);
    }
    return it->get();
}

void LibraryView::refresh() {
    const Project &project = m_model.project();
    const MediaTree tree(project);
    // A folder that is no longer in the tree falls back to the top level.
    m_folder = m_model.mediaFolder() && tree.hasFolder(*m_model.mediaFolder())
                   ? m_model.mediaFolder()
                   : std::nullopt;
    const LibraryQuery query = LibraryQuery::parse(m_search);
    const bool searching = query.searching();
    const QList<MediaAsset> assets(project.assets.begin(), project.assets.end());
    m_tags.clear(); // tags have no revision to compare: read afresh on each update
    const LibrarySources sources{[this](const MediaAsset &a) { return tagsOf(a); },
                                 [this](const MediaAsset &a) { return transcriptOf(a); }};
    // Candidates depend on searching: the folder's direct contents while browsing, everything at
    // or below it while searching.
    const QList<LibraryResult> shown = filtered(
        libraryCandidates(tree, assets, m_folder, searching), query, sources, tree, m_folder);
    // Subfolders are listed only when not searching.
    const QStringList subfolders = searching ? QStringList() : tree.childNames(m_folder);

    QList<LibraryItem> items;
    items.reserve(subfolders.size() + shown.size() + m_model.incomingFiles().size());
    // Rows go in this order: subfolders, matching assets, then incoming placeholders, which appear
    // only at the top level and only when not searching.
    for (const QString &path : subfolders)
        items.append({MediaPick::folder(path), std::nullopt, std::nullopt, std::nullopt});
    for (const LibraryResult &r : shown)
        items.append({MediaPick::asset(r.asset.id), r.asset, r.snippet, r.place});
    if (!m_folder && !searching)
        for (const QUuid &id : m_model.incomingFiles())
            items.append({MediaPick::incoming(id), std::nullopt, std::nullopt, std::nullopt});
    m_items->setItems(std::move(items));

    // Header, banner, prompt and message.
    m_back->setVisible(bool(m_folder));
    if (m_folder) {
        const QStringList chain = tree.folderChain(*m_folder);
        m_back->setHelp(chain.size() >= 2 ? u"Back to "_s + MediaTree::name(chain[chain.size() - 2])
                                          : u"Back to Media"_s);
        m_title->setText(MediaTree::name(*m_folder).toUpper());
        m_title->setToolTip(tree.displayPath(*m_folder));
    } else {
        m_title->setText(u"MEDIA"_s);
        m_title->setToolTip({});
    }
    ThemeStore::setColor(m_title, QPalette::WindowText, &Theme::textDim);
    const auto root = m_folder ? tree.root(*m_folder) : std::nullopt;
    // The banner appears when the browsed folder's root path is no longer a directory on disk.
    const bool missingRoot = root && !QFileInfo(root->path).isDir();
    m_banner->setVisible(missingRoot);
    if (missingRoot) {
        m_bannerText->setText(u"“"_s + MediaTree::name(root->path) + u"” can't be found"_s);
        ThemeStore::setColor(m_banner, QPalette::Window, &Theme::raised);
    }
    m_field->edit()->setPlaceholderText(m_folder ? u"Search folder"_s : u"Search"_s);
    // The empty-library text appears only when there are no assets, no subfolders and no incoming
    // files.
    const bool emptyLibrary =
        project.assets.isEmpty() && subfolders.isEmpty() && m_model.incomingFiles().isEmpty();
    ThemeStore::setColor(m_message, QPalette::WindowText, &Theme::textFaint);
    if (emptyLibrary) {
        m_message->setText(u"Imported media\nappears here"_s);
        m_message->setContentsMargins(0, 16, 0, 0);
        m_message->show();
    } else if (shown.isEmpty() && subfolders.isEmpty() &&
               (m_model.incomingFiles().isEmpty() || searching)) {
        m_message->setText(libraryNoResultsText(m_search));
        m_message->setContentsMargins(0, 8, 0, 0);
        m_message->show();
    } else {
        m_message->hide();
    }
    m_overlay->setVisible(m_dropTargeted || m_model.importDropHover());
    m_overlay->raise();
    // Hover and scrub rows are cleared when the row count has shrunk below them.
    if (m_hoverRow >= m_items->rowCount())
        m_hoverRow = -1;
    if (m_scrub.row >= m_items->rowCount())
        endScrub();
    updateGrid();
    m_list->viewport()->update();
}

void LibraryView::updateGrid() {
    auto *delegate = static_cast<LibraryListView *>(m_list)->delegate();
    // The width is kept at 1 or more, so the sizes below never work from a zero or negative width.
    const int available = std::max(1, m_list->viewport()->width() - 2);
    bool matchLines = false;
    for (const LibraryItem &it : m_items->items())
        matchLines = matchLines || it.place || it.snippet;
    if (m_listLayout) {
        m_list->setViewMode(QListView::ListMode);
        m_list->setWrapping(false);
        m_list->setFlow(QListView::TopToBottom);
        m_list->setSpacing(0);
        const int thumbH = LibraryGeometry::thumbHeight(thumbWidth());
        // A list row is the thumbnail height, at least 32, plus 8, plus 40 when there are match
        // lines.
        const int h = std::max(thumbH, 32) + 8 + (matchLines ? 40 : 0);
        delegate->setSize(QSize(available, h));
        m_list->setGridSize(QSize());
        m_list->setSpacing(1); // 3 between rows: spacing pads each side
    } else {
        m_list->setViewMode(QListView::IconMode);
        m_list->setWrapping(true);
        m_list->setFlow(QListView::LeftToRight);
        m_list->setMovement(QListView::Static);
        m_list->setSpacing(0);
        const int columns = LibraryGeometry::gridColumns(available);
        // For example, available 300 with 2 columns gives cellW (300 - 8) / 2 = 146. Then thumbH
        // is int(140 * 9 / 16) = 78, cellH is 3 + 78 + 5 + 16 + 3 = 105, and the grid cell is 154
        // by 115.
        const int cellW = (available - 8 * (columns - 1)) / columns;
        const int thumbH = int((cellW - 6) * 9.0 / 16);
        const int cellH = 3 + thumbH + 5 + 16 + 3 + (matchLines ? 44 : 0);
        delegate->setSize(QSize(cellW, cellH));
        m_list->setGridSize(QSize(cellW + 8, cellH + 10));
    }
    // Lays the items out again now, with the new sizes.
    m_list->doItemsLayout();
}

void LibraryView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The drop overlay covers the whole panel.
    m_overlay->setGeometry(rect());
    updateGrid();
}

void LibraryView::paintEvent(QPaintEvent *) { QPainter(this).fillRect(rect(), Theme::panel()); }

void LibraryView::click(int row, Qt::KeyboardModifiers modifiers) {
    if (row < 0 || row >= m_items->rowCount())
        return;
    EditorModel::ClickModifiers keys;
    keys.shift = modifiers.testFlag(Qt::ShiftModifier);
    keys.command = modifiers.testFlag(Qt::ControlModifier);
    // A click on a row takes the focus away from a focused line edit, such as the search field.
    if (QWidget *focus = QApplication::focusWidget(); focus && qobject_cast<QLineEdit *>(focus))
        focus->clearFocus();
    // The model applies the pick against the list's pick order, with Shift and Ctrl passed as
    // flags.
    m_model.pickMedia(m_items->item(row).pick, m_items->pickOrder(), keys);
}

void LibraryView::doubleClick(int row) {
    if (row < 0 || row >= m_items->rowCount())
        return;
    const LibraryItem &item = m_items->item(row);
    // A double-click places an asset at the playhead or opens a folder; incoming placeholders do
    // nothing.
    if (item.asset)
        m_model.placeAtPlayhead(DragPayload::asset(item.asset->id));
    else if (item.pick.kind == MediaPick::Kind::folder)
        openFolder(item.pick.path);
}

void LibraryView::clearSelection() {
    m_model.setMediaSelection({});
    m_model.setFolderSelection({});
    m_model.setIncomingSelection({});
}

void LibraryView::openFolder(const QString &path) {
    // The search is cleared first, so the opened folder lists its direct contents.
    setSearch({});
    clearSelection();
    m_model.setMediaFolder(path);
}

void LibraryView::setHoveredRow(int row) {
    if (row == m_hoverRow)
        return;
    m_hoverRow = row;
    // The item left fades out from where its fade-in got; the new one fades in.
    delete m_hoverOut.value;
    m_hoverOut = std::move(m_hoverIn);
    if (m_hoverOut.value)
        m_hoverOut.value->setTarget(0);
    m_hoverIn = {};
    if (row >= 0 && row < m_items->rowCount()) {
        m_hoverIn.pick = m_items->item(row).pick;
        m_hoverIn.value = new MotionValue(MotionCue::hover, m_list->viewport());
        m_hoverIn.value->setTarget(1);
    }
    m_list->viewport()->update();
}

double LibraryView::hoverAmount(const MediaPick &pick) const {
    // If a pick is in both slots, its fade-in value wins.
    if (m_hoverIn.value && m_hoverIn.pick == pick)
        return m_hoverIn.value->value();
    if (m_hoverOut.value && m_hoverOut.pick == pick)
        return m_hoverOut.value->value();
    return 0;
}

void LibraryView::scrubAt(int row, double x, double width) {
    if (row < 0 || row >= m_items->rowCount())
        return;
    const LibraryItem &item = m_items->item(row);
    // Scrubbing needs an online video with a positive duration; anything else ends any scrub.
    if (!item.asset || item.asset->kind != MediaKind::video || isOffline(*item.asset) ||
        !(item.asset->duration > 0)) {
        endScrub();
        return;
    }
    // Moving onto another row ends the old scrub first, clearing its frame and the preview.
    if (m_scrub.row != row)
        endScrub();
    const MediaAsset asset = *item.asset;
    const auto s = LibraryGeometry::scrub(x, width, asset.duration);
    m_scrub.row = row;
    m_scrub.x = s.x;
    MediaStore &media = m_model.media();
    // A cached filmstrip frame is used at once. Otherwise the frame is requested, and the callback
    // fills it in later.
    if (auto frame = media.filmstripFrame(asset, s.fraction)) {
        m_scrub.frame = *frame;
    } else {
        const quint64 generation = ++m_scrubGeneration;
        std::weak_ptr<bool> alive = m_alive;
        media.scrubFrame(asset.id, s.frameTime, [this, alive, generation, row](QImage image) {
            // The callback does nothing if the view is gone or the scrub has left this row.
            if (!alive.lock() || m_scrub.row != row || generation < m_scrubGeneration - 60)
                return;
            m_scrub.frame = std::move(image);
            m_list->viewport()->update();
        });
    }
    // The source preview follows the pointer even while the thumbnail frame is still pending.
    m_model.sourcePreview().show(asset, s.viewerTime, media);
    m_list->viewport()->update();
}

void LibraryView::endScrub() {
    if (m_scrub.row < 0)
        return;
    m_scrub = {};
    // Raising the generation marks requests sent before this point as stale.
    ++m_scrubGeneration;
    m_model.sourcePreview().clear();
    m_list->viewport()->update();
}

QList<LibraryMenuItem> LibraryView::menuFor(int row) const {
    if (row < 0 || row >= m_items->rowCount())
        return panelMenu(m_listLayout);
    const LibraryItem &item = m_items->item(row);
    const bool picked = isPicked(item.pick);
    switch (item.pick.kind) {
    case MediaPick::Kind::asset: {
        // The asset menu is built from the asset's offline state, whether it is a video, whether
        // it matches the sequence, whether it is picked, and the selection counts.
        return assetMenu({isOffline(*item.asset), item.asset->kind == MediaKind::video,
                          m_model.sequenceMatches(*item.asset), picked, pickedCount(),
                          int(m_model.mediaSelection().size())});
    }
    case MediaPick::Kind::folder: {
        const MediaTree tree(m_model.project());
        bool isRoot = false;
        // A folder is a root when its path equals one of the tree's root paths.
        for (const MediaFolder &f : tree.roots)
            isRoot = isRoot || f.path == item.pick.path;
        return folderMenu({QFileInfo(item.pick.path).isDir(), isRoot, picked, pickedCount()});
    }
    case MediaPick::Kind::incoming:
        // Cancelling covers the whole incoming selection when this row is picked, otherwise just
        // this one.
        return incomingMenu(picked ? int(m_model.incomingSelection().size()) : 1);
    }
    return {};
}

std::unique_ptr<QMimeData> LibraryView::dragData(int row) {
    // Only asset rows can be dragged; folders and placeholders return null, and the list view then
    // starts no drag.
    if (row < 0 || row >= m_items->rowCount() || !m_items->item(row).asset)
        return nullptr;
    // A scrub is ended before the drag so the preview does not stay up during it.
    endScrub();
    const LibraryItem &item = m_items->item(row);
    m_model.setDragPayload(DragPayload::asset(item.asset->id));
    return libraryDragData(
        libraryDragText(libraryDragIDs(item.asset->id, isPicked(item.pick), pickedCount(),
                                       m_model.mediaSelection(), m_model.project())));
}

QString LibraryView::toolTipFor(int row) const {
    if (row < 0 || row >= m_items->rowCount())
        return {};
    const LibraryItem &item = m_items->item(row);
    if (item.asset) {
        QString tip = assetTooltip(*item.asset);
        // An offline movie or sound file says why when FFmpeg's libraries are what failed it.
        if (item.asset->kind != MediaKind::image && isOffline(*item.asset))
            if (const QString why = AvLibraries::ffmpegProblem(); !why.isEmpty())
                tip += u'\n' + why;
        return tip;
    }
    if (item.pick.kind != MediaPick::Kind::folder)
        return {};
    return folderTooltip(MediaTree::name(item.pick.path),
                         MediaTree(m_model.project()).itemCount(item.pick.path),
                         QFileInfo(item.pick.path).isDir());
}

void LibraryView::run(const LibraryMenuItem &menuItem, int row) {
    using A = LibraryMenuItem::Action;
    // The item is null for row -1 or any row out of range.
    const LibraryItem *item = row >= 0 && row < m_items->rowCount() ? &m_items->item(row) : nullptr;
    switch (menuItem.action) {
    // These panel actions need no row; every action after the first switch needs an item.
    case A::separator:
        return;
    case A::addText:
        return m_model.placeAtPlayhead(DragPayload::text());
    case A::addSolid:
        return m_model.placeAtPlayhead(DragPayload::solid());
    case A::importMedia:
        return m_model.showImportPanel();
    case A::viewThumbnails:
        return setListLayout(false);
    case A::viewList:
        return setListLayout(true);
    default:
        break;
    }
    if (!item)
        return;
    // Whether the action covers the whole selection follows from whether this row is picked and
    // how many picks there are.
    const bool selection = actsOnSelection(isPicked(item->pick), pickedCount());
    switch (menuItem.action) {
    case A::locate:
        if (item->asset)
            m_model.locateFile(item->asset->id, false);
        else if (const auto root = MediaTree(m_model.project()).root(item->pick.path))
            m_model.locateFolder(root->id);
        return;
    case A::addToTimeline:
        return m_model.placeAtPlayhead(DragPayload::asset(item->asset->id));
    case A::matchSequence:
        return m_model.matchSequence(*item->asset);
    case A::showInFiles:
        return FileReveal::reveal(item->asset ? item->asset->path : item->pick.path);
    case A::reload:
        // Reload takes the whole media selection when the action covers the selection, otherwise
        // just this asset.
        if (item->asset)
            m_model.reloadAssets(selection ? m_model.mediaSelection() : IDSet{item->asset->id});
        else
            m_model.reloadFolder(item->pick.path);
        return;
    case A::deleteSelection:
        return m_model.deleteSelected(false);
    case A::deleteOne:
        if (item->asset)
            m_model.deleteLibraryItems({item->asset->id}, {});
        else
            m_model.deleteFolder(item->pick.path);
        return;
    case A::open:
        return openFolder(item->pick.path);
    case A::cancelImports: {
        // If this placeholder is in the incoming selection, the whole selection is cancelled;
        // otherwise only this one.
        const IDSet ids = m_model.incomingSelection().contains(item->pick.id)
                              ? m_model.incomingSelection()
                              : IDSet{item->pick.id};
        return m_model.cancelIncoming(ids);
    }
    default:
        return;
    }
}

void LibraryView::showMenu(const QList<LibraryMenuItem> &items, int row, const QPoint &globalPos) {
    QMenu menu(this);
    for (const LibraryMenuItem &item : items) {
        if (item.action == LibraryMenuItem::Action::separator) {
            menu.addSeparator();
            continue;
        }
        auto *action = new ActionItem(
            item.title, item.enabled, item.checked, [this, item, row] { run(item, row); }, &menu);
        if (item.action == LibraryMenuItem::Action::viewThumbnails ||
            item.action == LibraryMenuItem::Action::viewList)
            action->setCheckable(true), action->setChecked(item.checked);
        if (item.action == LibraryMenuItem::Action::importMedia)
            action->setShortcut(QKeySequence(u"Ctrl+I"_s)),
                action->setShortcutVisibleInContextMenu(true);
        menu.addAction(action);
    }
    menu.exec(globalPos);
}

void LibraryView::contextMenuEvent(QContextMenuEvent *event) {
    // A context menu anywhere outside the list's own handling gets the panel menu, with no row.
    showMenu(panelMenu(m_listLayout), -1, event->globalPos());
}

void LibraryView::reveal() {
    const auto request = m_model.mediaReveal();
    if (!request)
        return;
    // The search is cleared so the target can be among the rows. Scrolling waits for the next pass
    // of the event loop, and the alive flag covers the view being destroyed in between.
    setSearch({});
    const MediaPick target = request->target;
    std::weak_ptr<bool> alive = m_alive;
    QTimer::singleShot(0, this, [this, alive, target] {
        if (!alive.lock())
            return;
        const int row = m_items->rowOf(target);
        if (row >= 0)
            scrollToCentre(row);
    });
}

void LibraryView::scrollToCentre(int row) {
    QScrollBar *bar = m_list->verticalScrollBar();
    // scrollTo jumps to find the end value, then the bar is put back to where it started and
    // animated there. With no animation, or no distance, the jump stands.
    const int from = bar->value();
    m_list->scrollTo(m_items->index(row), QAbstractItemView::PositionAtCenter);
    const int to = bar->value();
    // A reveal already running stops before the new one starts from the current value.
    if (m_revealScroll)
        m_revealScroll->stop();
    const auto eased = NativeMotion::animation(MotionCue::navigation, NativeMotion::reduced());
    if (!eased || from == to)
        return;
    bar->setValue(from);
    if (!m_revealScroll) {
        m_revealScroll = new QVariantAnimation(this);
        m_revealScroll->setObjectName(u"revealScroll"_s);
        connect(m_revealScroll, &QVariantAnimation::valueChanged, this,
                [this](const QVariant &v) { m_list->verticalScrollBar()->setValue(v.toInt()); });
    }
    m_revealScroll->setDuration(eased->durationMs);
    m_revealScroll->setEasingCurve(eased->curve);
    m_revealScroll->setStartValue(from);
    m_revealScroll->setEndValue(to);
    m_revealScroll->start();
}

QStringList LibraryView::loadFileURLs(const QMimeData *data) {
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.append(url.toLocalFile());
    return paths;
}

bool LibraryView::takesDrop(const QMimeData *data) { return !loadFileURLs(data).isEmpty(); }

void LibraryView::dragEnterEvent(QDragEnterEvent *event) {
    if (!takesDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    // m_dropTargeted keeps the overlay on across refreshes while a drag hovers.
    m_dropTargeted = true;
    m_overlay->setVisible(true);
    m_overlay->raise();
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void LibraryView::dragMoveEvent(QDragMoveEvent *event) {
    if (!takesDrop(event->mimeData()))
        return event->ignore();
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void LibraryView::dragLeaveEvent(QDragLeaveEvent *) {
    m_dropTargeted = false;
    // The overlay stays on while the model still reports an import drop hover.
    m_overlay->setVisible(m_model.importDropHover());
}

void LibraryView::dropEvent(QDropEvent *event) {
    m_dropTargeted = false;
    m_overlay->setVisible(m_model.importDropHover());
    const QStringList paths = loadFileURLs(event->mimeData());
    // A drop with no local files is refused and imports nothing.
    if (paths.isEmpty())
        return event->ignore();
    event->setDropAction(Qt::CopyAction);
    event->accept();
    m_model.importFiles(paths, true);
}
