#include "ui/library/LibraryView.h"

#include "editor/EditorModel.h"
#include "media/MediaStore.h"
#include "media/MediaUnderstanding.h"
#include "media/Transcripts.h"
#include "model/Timecode.h"
#include "platform/UserDefaults.h"
#include "playback/SourcePreviewState.h"
#include "ui/kit/ActionItem.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/IconSet.h"
#include "ui/kit/MagicAnchors.h"
#include "ui/kit/NativeMotion.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"
#include "ui/library/FileReveal.h"
#include "ui/library/LibraryDrag.h"
#include "ui/library/LibraryGeometry.h"
#include "ui/library/LibraryListModel.h"
#include "ui/library/LibrarySearch.h"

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
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString layoutKey = u"mediaLayout"_s;
constexpr int headerHeight = 44;

QLabel *plainLabel(QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

void paintSpinner(QPainter &p, const QRectF &box, QColor color) {
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, std::max(1.5, box.width() / 8));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const QRectF r = box.adjusted(2, 2, -2, -2);
    p.drawArc(r, int(-(ms % 1000) * 360 * 16 / 1000), 270 * 16);
    p.restore();
}

// The small busy wheel of the header while imports run.
class Spinner : public QWidget {
  public:
    explicit Spinner(QWidget *parent) : QWidget(parent) {
        setFixedSize(14, 14);
        auto *timer = new QTimer(this);
        timer->setInterval(80);
        connect(timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
        timer->start();
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        paintSpinner(p, QRectF(rect()).adjusted(3, 3, -3, -3), Theme::textDim());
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
        if (!(e->buttons() & Qt::LeftButton) ||
            (e->position().toPoint() - m_press).manhattanLength() <
                QApplication::startDragDistance())
            return IconButton::mouseMoveEvent(e);
        setDown(false);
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

// The drop-to-import look over the whole panel; it takes no pointer input.
class DropOverlay : public QWidget {
  public:
    explicit DropOverlay(QWidget *parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const QRectF r = rect();
        QLinearGradient g(0, r.bottom() - 150, 0, r.bottom());
        g.setColorAt(0, QColor(0, 0, 0, 0));
        g.setColorAt(0.55, QColor(0, 0, 0, int(0.70 * 255)));
        g.setColorAt(1, QColor(0, 0, 0, int(0.92 * 255)));
        p.fillRect(QRectF(0, r.bottom() - 150, r.width(), 150), g);
        const QColor light = Theme::hex(0xF2F2F0);
        p.setFont(Theme::font(12, QFont::DemiBold));
        const QString text = u"Add to Media"_s;
        const double tw = p.fontMetrics().horizontalAdvance(text);
        const double x = (r.width() - (11 + 6 + tw)) / 2;
        const double y = r.bottom() - 22 - 14;
        IconSet::paint(p, QRectF(x, y + 1.5, 11, 11), u"arrow.down.to.line"_s, light);
        p.setPen(light);
        p.drawText(QRectF(x + 17, y, tw + 2, 14), Qt::AlignLeft | Qt::AlignVCenter, text);
        QColor accent = Theme::accent();
        accent.setAlphaF(0.9);
        p.setPen(QPen(accent, 2));
        p.drawRect(r.adjusted(1, 1, -1, -1));
    }
};

} // namespace

// The search box: an icon that turns into a speech bubble for quoted phrases, the text, and a
// clear button; Escape clears it and gives the focus up.
class LibrarySearchField : public QWidget {
  public:
    explicit LibrarySearchField(QWidget *parent) : QWidget(parent) {
        setFixedHeight(26);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(9 + 12 + 6, 0, 9, 0);
        row->setSpacing(6);
        m_edit = new QLineEdit(this);
        m_edit->setFrame(false);
        m_edit->setFont(Theme::font(11.5));
        m_edit->setStyleSheet(u"background: transparent"_s);
        // A style sheet keeps the palette it was polished with: the ink follows the theme here.
        ThemeStore::setColor(m_edit, QPalette::Text, &Theme::text);
        ThemeStore::setColor(m_edit, QPalette::PlaceholderText, &Theme::textFaint);
        m_edit->installEventFilter(this);
        row->addWidget(m_edit, 1);
        m_clear = new IconButton(u"xmark.circle.fill"_s, false, 16, {}, 0, this);
        row->addWidget(m_clear);
        m_clear->hide();
        connect(m_clear, &QAbstractButton::clicked, this, [this] { m_edit->clear(); });
        connect(m_edit, &QLineEdit::textChanged, this, [this](const QString &t) {
            m_clear->setVisible(!t.isEmpty());
            setToolTip(libraryQuoting(t) ? u"Searching what's said in your clips"_s : QString());
            update();
        });
        m_edit->installEventFilter(this);
    }
    QLineEdit *edit() const { return m_edit; }

  protected:
    bool eventFilter(QObject *o, QEvent *e) override {
        if (o == m_edit && e->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent *>(e)->key() == Qt::Key_Escape) {
            m_edit->clear();
            m_edit->clearFocus();
            return true;
        }
        if (o == m_edit && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut))
            update();
        return QWidget::eventFilter(o, e);
    }
    void mousePressEvent(QMouseEvent *) override { m_edit->setFocus(Qt::MouseFocusReason); }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::field());
        p.drawRoundedRect(r, 7, 7);
        if (m_edit->hasFocus()) {
            QColor c = Theme::text();
            c.setAlphaF(0.85);
            p.setPen(QPen(c, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r, 7, 7);
        }
        const bool quoting = libraryQuoting(m_edit->text());
        IconSet::paint(p, QRectF(9, (height() - 12) / 2.0, 12, 12),
                       quoting ? u"text.bubble"_s : u"magnifyingglass"_s,
                       quoting ? Theme::text() : Theme::textFaint());
    }

  private:
    QLineEdit *m_edit = nullptr;
    IconButton *m_clear = nullptr;
};

namespace {

QRectF tileThumbRect(const QRect &cell) {
    const double w = cell.width() - 6;
    return QRectF(cell.left() + 3, cell.top() + 3, w, w * 9 / 16);
}

QRectF rowThumbRect(const QRect &cell, double thumbWidth) {
    const double h = LibraryGeometry::thumbHeight(thumbWidth);
    return QRectF(cell.left() + 4, cell.top() + (cell.height() - h) / 2, thumbWidth, h);
}

} // namespace

// Paints tiles and rows; the view supplies what is picked, hovered and scrubbing.
class LibraryDelegate : public QStyledItemDelegate {
  public:
    explicit LibraryDelegate(LibraryView &view) : QStyledItemDelegate(&view), m_view(view) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override {
        return m_size;
    }
    void setSize(QSize s) { m_size = s; }

    QRectF thumbRect(const QRect &cell) const {
        return m_view.listLayout() ? rowThumbRect(cell, m_view.thumbWidth()) : tileThumbRect(cell);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        const LibraryItem &item = m_view.listModel()->item(index.row());
        QPainter &p = *painter;
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const QRect cell = option.rect;
        const bool list = m_view.listLayout();
        const bool picked = m_view.isPicked(item.pick);
        const double hover =
            item.pick.kind == MediaPick::Kind::incoming ? 0 : m_view.hoverAmount(item.pick);
        const QRectF back = QRectF(cell).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = list ? 7 : 8;
        if (picked) {
            fill(p, back, radius, Theme::ink(0.12));
        } else if (hover > 0) {
            QColor tint = Theme::hover();
            tint.setAlphaF(tint.alphaF() * hover);
            fill(p, back, radius, tint);
        }
        if (picked && list) {
            p.setPen(QPen(Theme::ink(0.18), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(back, radius, radius);
        }
        const QRectF thumb = thumbRect(cell);
        const double thumbRadius = list ? 5 : 6;
        QString name, second;
        QColor secondColor = Theme::textFaint();
        QFont secondFont = Theme::mono(10);
        switch (item.pick.kind) {
        case MediaPick::Kind::asset:
            paintAsset(p, thumb, thumbRadius, *item.asset, index.row(), list);
            name = item.asset->name;
            if (list)
                second = assetDetail(*item.asset);
            break;
        case MediaPick::Kind::folder: {
            const bool exists = QFileInfo(item.pick.path).isDir();
            paintFolder(p, thumb, thumbRadius, !exists, list);
            name = MediaTree::name(item.pick.path);
            const int count = MediaTree(m_view.model().project()).itemCount(item.pick.path);
            second = list ? (exists ? itemCountText(count) : u"Missing"_s)
                          : (exists ? QString::number(count) : QString());
            break;
        }
        case MediaPick::Kind::incoming:
            fill(p, thumb, thumbRadius, Theme::ink(0.02));
            p.setPen(QPen(Theme::ink(picked && !list ? 0.85 : 0.06), picked && !list ? 1.5 : 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(thumb.adjusted(0.5, 0.5, -0.5, -0.5), thumbRadius, thumbRadius);
            paintSpinner(p, QRectF(thumb.center() - QPointF(8, 8), QSizeF(16, 16)),
                         Theme::textDim());
            name = u"Importing…"_s;
            break;
        }
        if (picked && !list && item.pick.kind != MediaPick::Kind::incoming) {
            p.setPen(QPen(Theme::ink(0.85), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(thumb.adjusted(0.75, 0.75, -0.75, -0.75), thumbRadius, thumbRadius);
        }
        const QColor nameColor = item.pick.kind == MediaPick::Kind::incoming ? Theme::textFaint()
                                 : picked                                    ? Theme::text()
                                          : blend(Theme::textDim(), Theme::text(), hover);
        QRectF text;
        if (list) {
            const double x = thumb.right() + 9;
            text = QRectF(x, cell.top() + 4, cell.right() - 4 - x, cell.height() - 8);
        } else {
            text = QRectF(cell.left() + 5, thumb.bottom() + 5, cell.width() - 10, 1000);
        }
        QList<std::pair<QString, QFont>> lines;
        const QFont nameFont = Theme::font(list ? 11.5 : 11, QFont::Medium);
        double y = text.top();
        if (list) {
            double total = QFontMetricsF(nameFont).height() + 2;
            if (!second.isEmpty())
                total += QFontMetricsF(secondFont).height() + 2;
            if (item.place)
                total += 15;
            if (item.snippet)
                total += 28;
            y = text.top() + std::max(0.0, (text.height() - total) / 2);
        }
        p.setFont(nameFont);
        p.setPen(nameColor);
        const QFontMetricsF nm(nameFont);
        double nameWidth = text.width();
        if (!list && !second.isEmpty()) {
            p.setFont(Theme::mono(10, QFont::Medium));
            const double cw = p.fontMetrics().horizontalAdvance(second);
            p.setPen(Theme::textFaint());
            p.drawText(QRectF(text.right() - cw, y, cw, nm.height()), Qt::AlignRight, second);
            nameWidth -= cw + 6;
            p.setFont(nameFont);
            p.setPen(nameColor);
        }
        p.drawText(QRectF(text.left(), y, nameWidth, nm.height()), Qt::AlignLeft,
                   nm.elidedText(name, Qt::ElideMiddle, nameWidth));
        y += nm.height() + 2;
        if (list && !second.isEmpty()) {
            p.setFont(secondFont);
            p.setPen(secondColor);
            p.drawText(QRectF(text.left(), y, text.width(), 14), Qt::AlignLeft, second);
            y += QFontMetricsF(secondFont).height() + 2;
        }
        if (item.place) {
            const QFont f = Theme::font(10.5);
            p.setFont(f);
            p.setPen(Theme::textFaint());
            y -= list ? 0 : 3;
            p.drawText(QRectF(text.left(), y, text.width(), 14), Qt::AlignLeft,
                       QFontMetricsF(f).elidedText(*item.place, Qt::ElideLeft, text.width()));
            y += 15;
        }
        if (item.snippet)
            paintSaid(p, QRectF(text.left(), y, text.width(), 28), *item.snippet);
        p.restore();
    }

  private:
    static QColor blend(const QColor &a, const QColor &b, double t) {
        const auto mix = [t](double x, double y) { return x + (y - x) * t; };
        return QColor::fromRgbF(float(mix(a.redF(), b.redF())), float(mix(a.greenF(), b.greenF())),
                                float(mix(a.blueF(), b.blueF())),
                                float(mix(a.alphaF(), b.alphaF())));
    }
    static void fill(QPainter &p, const QRectF &r, double radius, const QColor &c) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(r, radius, radius);
    }

    void paintAsset(QPainter &p, const QRectF &thumb, double radius, const MediaAsset &asset,
                    int row, bool compact) const {
        p.save();
        QPainterPath clip;
        clip.addRoundedRect(thumb, radius, radius);
        p.setClipPath(clip);
        p.fillRect(thumb, QColor(0, 0, 0, 128));
        const auto &scrub = m_view.scrubState();
        const bool scrubbing = scrub.row == row;
        QImage picture;
        if (scrubbing && !scrub.frame.isNull())
            picture = scrub.frame;
        else
            picture = m_view.model().media().posters().value(asset.id);
        if (!picture.isNull()) {
            const QSizeF s =
                QSizeF(picture.size()).scaled(thumb.size(), Qt::KeepAspectRatioByExpanding);
            p.drawImage(QRectF(thumb.center() - QPointF(s.width() / 2, s.height() / 2), s),
                        picture);
        } else {
            const QString symbol = asset.kind == MediaKind::video   ? u"film"_s
                                   : asset.kind == MediaKind::audio ? u"waveform"_s
                                                                    : u"photo"_s;
            const double size = compact ? 13 : 20;
            IconSet::paint(
                p, QRectF(thumb.center() - QPointF(size / 2, size / 2), QSizeF(size, size)), symbol,
                asset.kind == MediaKind::audio ? Theme::textDim() : Theme::textFaint());
        }
        if (m_view.isOffline(asset)) {
            p.fillRect(thumb, QColor(0, 0, 0, int(0.6 * 255)));
            IconSet::paint(p, QRectF(thumb.center() - QPointF(7, 7), QSizeF(14, 14)),
                           u"exclamationmark.triangle.fill"_s, Theme::warn());
        }
        if (!compact && asset.kind != MediaKind::image) {
            const QFont f = Theme::mono(9.5, QFont::Medium);
            const QString t = Timecode::clock(asset.duration);
            const QFontMetricsF fm(f);
            const QSizeF b(fm.horizontalAdvance(t) + 8, fm.height() + 3);
            const QRectF badge(thumb.right() - 5 - b.width(), thumb.bottom() - 5 - b.height(),
                               b.width(), b.height());
            fill(p, badge, 3, QColor(0, 0, 0, int(0.55 * 255)));
            p.setFont(f);
            p.setPen(Theme::hex(0xF2F2F0));
            p.drawText(badge, Qt::AlignCenter, t);
        }
        if (scrubbing)
            p.fillRect(QRectF(thumb.left() + scrub.x - 0.75, thumb.top(), 1.5, thumb.height()),
                       Qt::white);
        p.restore();
    }

    static void paintFolder(QPainter &p, const QRectF &thumb, double radius, bool missing,
                            bool compact) {
        fill(p, thumb, radius, Theme::ink(0.02));
        const double size = compact ? 14 : 21;
        QColor c = Theme::textDim();
        c.setAlphaF(0.8);
        IconSet::paint(p, QRectF(thumb.center() - QPointF(size / 2, size / 2), QSizeF(size, size)),
                       u"folder"_s, c);
        if (missing) {
            fill(p, thumb, radius, QColor(0, 0, 0, int(0.45 * 255)));
            IconSet::paint(p, QRectF(thumb.center() - QPointF(7, 7), QSizeF(14, 14)),
                           u"exclamationmark.triangle.fill"_s, Theme::warn());
        }
    }

    // “before match after”: only the match bold, at most two lines.
    static void paintSaid(QPainter &p, const QRectF &box, const Transcript::Snippet &s) {
        const QString dim = Theme::textDim().name(QColor::HexArgb);
        const QString bright = Theme::text().name(QColor::HexArgb);
        QString html = u"<span style='color:%1'>“"_s.arg(dim);
        if (!s.before.isEmpty())
            html += s.before.toHtmlEscaped() + u" "_s;
        html += u"</span><b style='color:%1'>%2</b><span style='color:%3'>"_s.arg(
            bright, s.match.toHtmlEscaped(), dim);
        if (!s.after.isEmpty())
            html += u" "_s + s.after.toHtmlEscaped();
        html += u"”</span>"_s;
        QTextDocument doc;
        doc.setDefaultFont(Theme::font(10));
        doc.setDocumentMargin(0);
        doc.setTextWidth(box.width());
        doc.setHtml(html);
        p.save();
        p.setClipRect(box);
        p.translate(box.topLeft());
        doc.drawContents(&p, QRectF(0, 0, box.width(), box.height()));
        p.restore();
    }

    LibraryView &m_view;
    QSize m_size{100, 100};
};

// The list: clicks pick through the model, a click on empty space clears the library
// selection (the anchor stays), hovering scrubs video thumbnails, drags carry assets out.
class LibraryListView : public QListView {
  public:
    LibraryListView(LibraryView &view, LibraryDelegate *delegate)
        : QListView(&view), m_view(view), m_delegate(delegate) {
        setItemDelegate(delegate);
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
    void mousePressEvent(QMouseEvent *e) override {
        const QModelIndex index = indexAt(e->position().toPoint());
        m_press = e->position().toPoint();
        m_pressRow = index.isValid() ? index.row() : -1;
        m_dragged = false;
        if (!index.isValid()) {
            m_view.clearSelection();
            if (e->button() == Qt::RightButton)
                e->ignore();
            return;
        }
        if (e->button() == Qt::RightButton)
            e->ignore();
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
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
        if (text.isEmpty()) {
            QToolTip::hideText();
            e->ignore();
            return true;
        }
        // Names come from files: escaped, so a name that looks like markup shows as written.
        QToolTip::showText(help->globalPos(), u"<qt>"_s + text.toHtmlEscaped(), viewport(),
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
    m_title = plainLabel(m_header);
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
    m_bannerText = plainLabel(m_banner);
    m_bannerText->setFont(Theme::font(11));
    bannerRow->addWidget(m_bannerText, 1);
    auto *locate = new QPushButton(u"Locate…"_s, m_banner);
    bannerRow->addWidget(locate);
    connect(locate, &QPushButton::clicked, this, [this] {
        if (!m_folder)
            return;
        if (const auto root = MediaTree(m_model.project()).root(*m_folder))
            m_model.locateFolder(root->id);
    });
    m_banner->setAutoFillBackground(true);
    body->addWidget(m_banner);
    m_field = new LibrarySearchField(this);
    connect(m_field->edit(), &QLineEdit::textChanged, this, [this](const QString &t) {
        if (t == m_search)
            return;
        m_search = t;
        refresh();
    });
    body->addWidget(m_field);
    m_message = plainLabel(this);
    m_message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_message->setFont(Theme::font(11.5));
    m_message->setWordWrap(true);
    body->addWidget(m_message);
    column->addLayout(body);

    m_items = new LibraryListModel(this);
    auto *delegate = new LibraryDelegate(*this);
    m_list = new LibraryListView(*this, delegate);
    m_list->setModel(m_items);
    MagicAnchors::markLibrary(this, m_list, [items = m_items](const QUuid &id) {
        return items->index(items->rowOf(MediaPick::asset(id)));
    });
    m_list->setContentsMargins(0, 0, 0, 0);
    auto *listBox = new QVBoxLayout;
    listBox->setContentsMargins(12, 12, 12, 12);
    listBox->addWidget(m_list, 1);
    column->addLayout(listBox, 1);

    m_overlay = new DropOverlay(this);
    m_overlay->hide();

    for (auto signal : {&EditorModel::projectChanged, &EditorModel::incomingFilesChanged,
                        &EditorModel::mediaFolderChanged})
        connect(&m_model, signal, this, &LibraryView::refresh);
    for (auto signal : {&EditorModel::mediaSelectionChanged, &EditorModel::folderSelectionChanged,
                        &EditorModel::incomingSelectionChanged})
        connect(&m_model, signal, m_list->viewport(), qOverload<>(&QWidget::update));
    connect(&m_model.media(), &MediaStore::postersChanged, m_list->viewport(),
            qOverload<>(&QWidget::update));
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
    connect(spin, &QTimer::timeout, this, [this] {
        if (!m_model.incomingFiles().isEmpty())
            m_list->viewport()->update();
    });
    spin->start();
    m_busy->setVisible(m_model.importCount() >= 1);
    updateGrid();
    refresh();
}

LibraryView::~LibraryView() {
    *m_alive = false;
    if (m_scrub.row >= 0)
        m_model.sourcePreview().clear();
}

QListView *LibraryView::listView() const { return m_list; }

void LibraryView::setSearch(const QString &text) {
    m_search = text;
    if (m_field->edit()->text() != text)
        m_field->edit()->setText(text);
    refresh();
}

void LibraryView::setListLayout(bool list) {
    if (m_listLayout != list) {
        m_listLayout = list;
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
    return m_model.folderSelection().contains(pick.path);
}

int LibraryView::pickedCount() const {
    return int(m_model.mediaSelection().size() + m_model.folderSelection().size() +
               m_model.incomingSelection().size());
}

bool LibraryView::isOffline(const MediaAsset &asset) const {
    return m_model.media().needsOpening(asset);
}

const Transcript *LibraryView::transcriptOf(const MediaAsset &asset) {
    const auto file = m_model.media().audioFileURL(asset.id);
    const quint64 revision = file ? Transcripts::shared().revision(*file) : 0;
    auto it = m_transcripts.find(asset.id);
    if (it == m_transcripts.end() || it->revision != revision) {
        std::shared_ptr<const Transcript> value;
        if (const auto json = m_model.media().transcript(asset.id))
            if (auto t = Transcript::fromJson(*json))
                value = std::make_shared<const Transcript>(std::move(*t));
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
        it = m_tags.insert(asset.id, value);
    }
    return it->get();
}

void LibraryView::refresh() {
    const Project &project = m_model.project();
    const MediaTree tree(project);
    m_folder = m_model.mediaFolder() && tree.hasFolder(*m_model.mediaFolder())
                   ? m_model.mediaFolder()
                   : std::nullopt;
    const LibraryQuery query = LibraryQuery::parse(m_search);
    const bool searching = query.searching();
    const QList<MediaAsset> assets(project.assets.begin(), project.assets.end());
    m_tags.clear(); // tags have no revision to compare: read afresh on each update
    const LibrarySources sources{[this](const MediaAsset &a) { return tagsOf(a); },
                                 [this](const MediaAsset &a) { return transcriptOf(a); }};
    const QList<LibraryResult> shown = filtered(
        libraryCandidates(tree, assets, m_folder, searching), query, sources, tree, m_folder);
    const QStringList subfolders = searching ? QStringList() : tree.childNames(m_folder);

    QList<LibraryItem> items;
    items.reserve(subfolders.size() + shown.size() + m_model.incomingFiles().size());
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
    const bool missingRoot = root && !QFileInfo(root->path).isDir();
    m_banner->setVisible(missingRoot);
    if (missingRoot) {
        m_bannerText->setText(u"“"_s + MediaTree::name(root->path) + u"” can't be found"_s);
        ThemeStore::setColor(m_banner, QPalette::Window, &Theme::raised);
    }
    m_field->edit()->setPlaceholderText(m_folder ? u"Search folder"_s : u"Search"_s);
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
    if (m_hoverRow >= m_items->rowCount())
        m_hoverRow = -1;
    if (m_scrub.row >= m_items->rowCount())
        endScrub();
    updateGrid();
    m_list->viewport()->update();
}

void LibraryView::updateGrid() {
    auto *delegate = static_cast<LibraryListView *>(m_list)->delegate();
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
        const int cellW = (available - 8 * (columns - 1)) / columns;
        const int thumbH = int((cellW - 6) * 9.0 / 16);
        const int cellH = 3 + thumbH + 5 + 16 + 3 + (matchLines ? 44 : 0);
        delegate->setSize(QSize(cellW, cellH));
        m_list->setGridSize(QSize(cellW + 8, cellH + 10));
    }
    m_list->doItemsLayout();
}

void LibraryView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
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
    if (QWidget *focus = QApplication::focusWidget(); focus && qobject_cast<QLineEdit *>(focus))
        focus->clearFocus();
    m_model.pickMedia(m_items->item(row).pick, m_items->pickOrder(), keys);
}

void LibraryView::doubleClick(int row) {
    if (row < 0 || row >= m_items->rowCount())
        return;
    const LibraryItem &item = m_items->item(row);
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
    if (!item.asset || item.asset->kind != MediaKind::video || isOffline(*item.asset) ||
        !(item.asset->duration > 0)) {
        endScrub();
        return;
    }
    if (m_scrub.row != row)
        endScrub();
    const MediaAsset asset = *item.asset;
    const auto s = LibraryGeometry::scrub(x, width, asset.duration);
    m_scrub.row = row;
    m_scrub.x = s.x;
    MediaStore &media = m_model.media();
    if (auto frame = media.filmstripFrame(asset, s.fraction)) {
        m_scrub.frame = *frame;
    } else {
        const quint64 generation = ++m_scrubGeneration;
        std::weak_ptr<bool> alive = m_alive;
        media.scrubFrame(asset.id, s.frameTime, [this, alive, generation, row](QImage image) {
            if (!alive.lock() || m_scrub.row != row || generation < m_scrubGeneration - 60)
                return;
            m_scrub.frame = std::move(image);
            m_list->viewport()->update();
        });
    }
    m_model.sourcePreview().show(asset, s.viewerTime, media);
    m_list->viewport()->update();
}

void LibraryView::endScrub() {
    if (m_scrub.row < 0)
        return;
    m_scrub = {};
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
        return assetMenu({isOffline(*item.asset), item.asset->kind == MediaKind::video,
                          m_model.sequenceMatches(*item.asset), picked, pickedCount(),
                          int(m_model.mediaSelection().size())});
    }
    case MediaPick::Kind::folder: {
        const MediaTree tree(m_model.project());
        bool isRoot = false;
        for (const MediaFolder &f : tree.roots)
            isRoot = isRoot || f.path == item.pick.path;
        return folderMenu({QFileInfo(item.pick.path).isDir(), isRoot, picked, pickedCount()});
    }
    case MediaPick::Kind::incoming:
        return incomingMenu(picked ? int(m_model.incomingSelection().size()) : 1);
    }
    return {};
}

std::unique_ptr<QMimeData> LibraryView::dragData(int row) {
    if (row < 0 || row >= m_items->rowCount() || !m_items->item(row).asset)
        return nullptr;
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
    if (item.asset)
        return assetTooltip(*item.asset);
    if (item.pick.kind != MediaPick::Kind::folder)
        return {};
    return folderTooltip(MediaTree::name(item.pick.path),
                         MediaTree(m_model.project()).itemCount(item.pick.path),
                         QFileInfo(item.pick.path).isDir());
}

void LibraryView::run(const LibraryMenuItem &menuItem, int row) {
    using A = LibraryMenuItem::Action;
    const LibraryItem *item = row >= 0 && row < m_items->rowCount() ? &m_items->item(row) : nullptr;
    switch (menuItem.action) {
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
    showMenu(panelMenu(m_listLayout), -1, event->globalPos());
}

void LibraryView::reveal() {
    const auto request = m_model.mediaReveal();
    if (!request)
        return;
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
    const int from = bar->value();
    m_list->scrollTo(m_items->index(row), QAbstractItemView::PositionAtCenter);
    const int to = bar->value();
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
    m_overlay->setVisible(m_model.importDropHover());
}

void LibraryView::dropEvent(QDropEvent *event) {
    m_dropTargeted = false;
    m_overlay->setVisible(m_model.importDropHover());
    const QStringList paths = loadFileURLs(event->mimeData());
    if (paths.isEmpty())
        return event->ignore();
    event->setDropAction(Qt::CopyAction);
    event->accept();
    m_model.importFiles(paths, true);
}
