// The library panel: a header with the title, the add and import buttons; the search field; a
// banner for a missing library folder; and one list view (a grid of tiles or a list of rows,
// painted by a delegate) over the items the project, its folder tree, the editor model's
// library fields and the search give. It keeps only the search text, the layout and the gesture
// in progress; everything else is read from the model on each update. Main thread only.
#pragma once

#include "editor/EditorTypes.h"
#include "ui/library/LibraryMenus.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class EditorModel;
class IconButton;
class LibraryListModel;
class LibraryListView;
class QVariantAnimation;
class LibrarySearchField;
class MotionValue;
class QLabel;
class QListView;
class QMimeData;
class SceneTags;
class Transcript;

class LibraryView : public QWidget {
    Q_OBJECT
  public:
    explicit LibraryView(EditorModel &model, QWidget *parent = nullptr);
    ~LibraryView() override;

    EditorModel &model() const { return m_model; }
    QString search() const { return m_search; }
    void setSearch(const QString &text);
    bool listLayout() const { return m_listLayout; }
    void setListLayout(bool list);
    bool dropTargeted() const { return m_dropTargeted; }

    QListView *listView() const;
    LibraryListModel *listModel() const { return m_items; }
    // The empty-library or no-results line; empty when hidden.
    QString message() const;
    QString searchPrompt() const;

    // The menus an item or the panel offers right now.
    QList<LibraryMenuItem> menuFor(int row) const;
    // What a drag of the item at `row` carries, made as the list starts the drag: the model's
    // drag payload is set, and the data names the asset, or the picked assets it is one of.
    // None for folders and files still being received.
    std::unique_ptr<QMimeData> dragData(int row);
    // The help text of an item, plain text; empty for files still being received.
    QString toolTipFor(int row) const;
    void run(const LibraryMenuItem &item, int row);

    // The local files of a drop, in the drop's order.
    static QStringList loadFileURLs(const QMimeData *data);
    // Whether the panel takes a drop: at least one local file.
    static bool takesDrop(const QMimeData *data);

    // Recomputes what is shown from the model; the list updates in place.
    void refresh();

    // What the delegate reads.
    bool isPicked(const MediaPick &pick) const;
    int pickedCount() const;
    bool isOffline(const MediaAsset &asset) const;
    double thumbWidth() const;
    int hoveredRow() const { return m_hoverRow; }
    struct ScrubState {
        int row = -1;
        double x = 0;
        QImage frame;
    };
    const ScrubState &scrubState() const { return m_scrub; }
    // Hover scrub over a row's thumbnail; x in the thumbnail's own pixels.
    void scrubAt(int row, double x, double width);
    void endScrub();
    void setHoveredRow(int row);
    // How far the hover highlight of an item is shown, 0 to 1: it fades in and out with the
    // hover cue, at once under reduced motion.
    double hoverAmount(const MediaPick &pick) const;

    // Click, double-click and empty-space rules of the list.
    void click(int row, Qt::KeyboardModifiers modifiers);
    void doubleClick(int row);
    void clearSelection();
    void openFolder(const QString &path);

  protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

  private:
    friend class LibraryListView;
    void showMenu(const QList<LibraryMenuItem> &items, int row, const QPoint &globalPos);
    void updateGrid();
    void reveal();
    // Scrolls the list so `row` is centred, easing with the navigation cue (at once under
    // reduced motion).
    void scrollToCentre(int row);
    const SceneTags *tagsOf(const MediaAsset &asset);
    const Transcript *transcriptOf(const MediaAsset &asset);

    EditorModel &m_model;
    QString m_search;
    bool m_listLayout = false;
    bool m_dropTargeted = false;
    std::optional<QString> m_folder;
    LibraryListModel *m_items = nullptr;
    LibraryListView *m_list = nullptr;
    QWidget *m_header = nullptr;
    IconButton *m_back = nullptr;
    QLabel *m_title = nullptr;
    QWidget *m_busy = nullptr;
    LibrarySearchField *m_field = nullptr;
    QWidget *m_banner = nullptr;
    QLabel *m_bannerText = nullptr;
    QLabel *m_message = nullptr;
    QWidget *m_overlay = nullptr;
    QVariantAnimation *m_revealScroll = nullptr;
    int m_hoverRow = -1;
    struct HoverFade {
        MediaPick pick;
        QPointer<MotionValue> value;
    };
    HoverFade m_hoverIn, m_hoverOut;
    ScrubState m_scrub;
    quint64 m_scrubGeneration = 0;
    // Parsed once per file and revision: the search reads their ready-cut tokens.
    struct TranscriptEntry {
        quint64 revision = 0;
        std::shared_ptr<const Transcript> value;
    };
    QHash<QUuid, TranscriptEntry> m_transcripts;
    QHash<QUuid, std::shared_ptr<const SceneTags>> m_tags;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
