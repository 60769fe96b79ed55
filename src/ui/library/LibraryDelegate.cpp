/*
 * Paints each library cell from the view's state, as a wide tile with the thumbnail on top or as a
 * list row with it at the left. paint works out the pick, hover and layout first, then draws the
 * background, hands the thumbnail to paintAsset, paintFolder or the spinner, and lays out the
 * name, the detail or count, the place and the quoted snippet. Every drawing helper saves and
 * restores the painter, or only sets pen and brush that the next step sets again.
 */
#include "ui/library/LibraryDelegate.h"

#include "editor/EditorModel.h"
#include "media/MediaStore.h"
#include "model/Timecode.h"
#include "ui/kit/IconSet.h"
#include "ui/kit/RasterBands.h"
#include "ui/kit/Theme.h"
#include "ui/library/LibraryGeometry.h"
#include "ui/library/LibraryListModel.h"
#include "ui/library/LibraryMenus.h"
#include "ui/library/LibraryView.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>

using namespace Qt::Literals::StringLiterals;

namespace {

// Insets the tile 3 px on each side and keeps a 16:9 picture: a 100 px wide cell gives a 94 ×
// 52.875 thumbnail.
QRectF tileThumbRect(const QRect &cell) {
    const double w = cell.width() - 6;
    return QRectF(cell.left() + 3, cell.top() + 3, w, w * 9 / 16);
}

// Starts 4 px from the row's left edge and is centred vertically, using the rounded 16:9 height
// from LibraryGeometry.
QRectF rowThumbRect(const QRect &cell, double thumbWidth) {
    const double h = LibraryGeometry::thumbHeight(thumbWidth);
    return QRectF(cell.left() + 4, cell.top() + (cell.height() - h) / 2, thumbWidth, h);
}

} // namespace

LibraryDelegate::LibraryDelegate(LibraryView &view) : QStyledItemDelegate(&view), m_view(view) {}

QRectF LibraryDelegate::thumbRect(const QRect &cell) const {
    return m_view.listLayout() ? rowThumbRect(cell, m_view.thumbWidth()) : tileThumbRect(cell);
}

void LibraryDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const {
    const LibraryItem &item = m_view.listModel()->item(index.row());
    QPainter &p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRect cell = option.rect;
    const bool list = m_view.listLayout();
    const bool picked = m_view.isPicked(item.pick);
    // Incoming items never react to hover, so their tint and name colour stay fixed.
    const double hover =
        item.pick.kind == MediaPick::Kind::incoming ? 0 : m_view.hoverAmount(item.pick);
    // Moving the edge in half a pixel puts a 1 px stroke on whole pixels, so the list outline
    // stays sharp.
    const QRectF back = QRectF(cell).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = list ? 7 : 8;
    if (picked) {
        fill(p, back, radius, Theme::ink(0.12));
    } else if (hover > 0) {
        QColor tint = Theme::hover();
        // Hover is a 0–1 amount that scales the theme's hover alpha, so the tint fades in and out
        // as the amount changes.
        tint.setAlphaF(tint.alphaF() * hover);
        fill(p, back, radius, tint);
    }
    // A picked row is outlined around the whole row; a picked tile is outlined around its
    // thumbnail further down.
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
        // The folder is checked on disk on every paint, so a folder removed outside the app shows
        // as missing as soon as it is next painted.
        const bool exists = QFileInfo(item.pick.path).isDir();
        paintFolder(p, thumb, thumbRadius, !exists, list);
        name = MediaTree::name(item.pick.path);
        const int count = MediaTree(m_view.model().project()).itemCount(item.pick.path);
        // A list row shows "N items" or "Missing"; a tile shows the bare count at the right of its
        // name line, or nothing when the folder is missing.
        second = list ? (exists ? itemCountText(count) : u"Missing"_s)
                      : (exists ? QString::number(count) : QString());
        break;
    }
    case MediaPick::Kind::incoming:
        fill(p, thumb, thumbRadius, Theme::ink(0.02));
        // An incoming tile draws its own picked outline here, because the shared thumbnail outline
        // below skips incoming items.
        p.setPen(QPen(Theme::ink(picked && !list ? 0.85 : 0.06), picked && !list ? 1.5 : 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(thumb.adjusted(0.5, 0.5, -0.5, -0.5), thumbRadius, thumbRadius);
        paintSpinner(p, QRectF(thumb.center() - QPointF(8, 8), QSizeF(16, 16)), Theme::textDim());
        name = u"Importing…"_s;
        break;
    }
    if (picked && !list && item.pick.kind != MediaPick::Kind::incoming) {
        p.setPen(QPen(Theme::ink(0.85), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(thumb.adjusted(0.75, 0.75, -0.75, -0.75), thumbRadius, thumbRadius);
    }
    // Without a pick, the name colour moves from dim to full text in step with hover.
    const QColor nameColor = item.pick.kind == MediaPick::Kind::incoming ? Theme::textFaint()
                             : picked                                    ? Theme::text()
                                      : blend(Theme::textDim(), Theme::text(), hover);
    QRectF text;
    if (list) {
        const double x = thumb.right() + 9;
        text = QRectF(x, cell.top() + 4, cell.right() - 4 - x, cell.height() - 8);
    } else {
        // A tile's text runs below the thumbnail in a box tall enough that nothing is cut off at
        // the bottom.
        text = QRectF(cell.left() + 5, thumb.bottom() + 5, cell.width() - 10, 1000);
    }
    QList<std::pair<QString, QFont>> lines;
    const QFont nameFont = Theme::font(list ? 11.5 : 11, QFont::Medium);
    double y = text.top();
    if (list) {
        // The sum must match the advances the lines make below (name +2, detail +2, place 15,
        // snippet 28), so the block is centred in the row; a block taller than the row starts at
        // its top.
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
    // In a tile, the count is drawn first at the right edge, and the name gets the width that is
    // left, minus a 6 px gap.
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
        // In a tile, the place line moves up 3 px to sit closer to the name.
        y -= list ? 0 : 3;
        p.drawText(QRectF(text.left(), y, text.width(), 14), Qt::AlignLeft,
                   QFontMetricsF(f).elidedText(*item.place, Qt::ElideLeft, text.width()));
        y += 15;
    }
    if (item.snippet)
        paintSaid(p, QRectF(text.left(), y, text.width(), 28), *item.snippet);
    p.restore();
}

// Blends each channel, alpha included, linearly: t = 0 gives a, t = 1 gives b, and t = 0.5 lands
// halfway on every channel.
QColor LibraryDelegate::blend(const QColor &a, const QColor &b, double t) {
    const auto mix = [t](double x, double y) { return x + (y - x) * t; };
    return QColor::fromRgbF(float(mix(a.redF(), b.redF())), float(mix(a.greenF(), b.greenF())),
                            float(mix(a.blueF(), b.blueF())), float(mix(a.alphaF(), b.alphaF())));
}

// Turns off the pen so the shape gets no outline, only the fill.
void LibraryDelegate::fill(QPainter &p, const QRectF &r, double radius, const QColor &c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(r, radius, radius);
}

void LibraryDelegate::paintAsset(QPainter &p, const QRectF &thumb, double radius,
                                 const MediaAsset &asset, int row, bool compact) const {
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(thumb, radius, radius);
    // Everything drawn until the restore, including the offline shade, the badge and the scrub
    // line, is cut to the rounded thumbnail.
    p.setClipPath(clip);
    const auto &scrub = m_view.scrubState();
    const bool scrubbing = scrub.row == row;
    QImage picture;
    // The scrub frame is used only on the row being scrubbed, and only once it has arrived; until
    // then the poster is shown.
    if (scrubbing && !scrub.frame.isNull())
        picture = scrub.frame;
    else
        picture = m_view.model().media().posters().value(asset.id);
    // Cut to the rounded corners, each is a blend of many runs: in bands, it stays here.
    RasterBands::paint(p, thumb, [&](QPainter &q) {
        // A half-transparent black backing shows behind pictures that do not fill the box, and on
        // its own while there is no picture.
        q.fillRect(thumb, QColor(0, 0, 0, 128));
        if (picture.isNull())
            return;
        // Scaling by expanding covers the whole box and is centred; a 640×480 picture in a 94 ×
        // 52.875 box becomes 94 × 70.5, and the clip cuts about 8.8 px from the top and the
        // bottom.
        const QSizeF s =
            QSizeF(picture.size()).scaled(thumb.size(), Qt::KeepAspectRatioByExpanding);
        q.drawImage(QRectF(thumb.center() - QPointF(s.width() / 2, s.height() / 2), s), picture);
    });
    if (picture.isNull()) {
        const QString symbol = asset.kind == MediaKind::video   ? u"film"_s
                               : asset.kind == MediaKind::audio ? u"waveform"_s
                                                                : u"photo"_s;
        // List rows use the smaller icon because their thumbnails are smaller.
        const double size = compact ? 13 : 20;
        IconSet::paint(p, QRectF(thumb.center() - QPointF(size / 2, size / 2), QSizeF(size, size)),
                       symbol,
                       asset.kind == MediaKind::audio ? Theme::textDim() : Theme::textFaint());
    }
    if (m_view.isOffline(asset)) {
        // The offline shade and warning are drawn after the picture or icon, so they sit over it.
        p.fillRect(thumb, QColor(0, 0, 0, int(0.6 * 255)));
        IconSet::paint(p, QRectF(thumb.center() - QPointF(7, 7), QSizeF(14, 14)),
                       u"exclamationmark.triangle.fill"_s, Theme::warn());
    }
    // The duration badge is left out in list rows, where the detail line already shows the length,
    // and for images, which have no length.
    if (!compact && asset.kind != MediaKind::image) {
        const QFont f = Theme::mono(9.5, QFont::Medium);
        const QString t = Timecode::clock(asset.duration);
        const QFontMetricsF fm(f);
        // The badge fits the text with 8 px of width and 3 px of height to spare, and sits 5 px in
        // from the thumbnail's bottom-right corner.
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

void LibraryDelegate::paintFolder(QPainter &p, const QRectF &thumb, double radius, bool missing,
                                  bool compact) {
    fill(p, thumb, radius, Theme::ink(0.02));
    const double size = compact ? 14 : 21;
    QColor c = Theme::textDim();
    c.setAlphaF(0.8);
    IconSet::paint(p, QRectF(thumb.center() - QPointF(size / 2, size / 2), QSizeF(size, size)),
                   u"folder"_s, c);
    if (missing) {
        // A missing folder is dimmed by a 45% black layer over its icon, with the warning on top.
        fill(p, thumb, radius, QColor(0, 0, 0, int(0.45 * 255)));
        IconSet::paint(p, QRectF(thumb.center() - QPointF(7, 7), QSizeF(14, 14)),
                       u"exclamationmark.triangle.fill"_s, Theme::warn());
    }
}

void LibraryDelegate::paintSaid(QPainter &p, const QRectF &box, const Transcript::Snippet &s) {
    const QString dim = Theme::textDim().name(QColor::HexArgb);
    const QString bright = Theme::text().name(QColor::HexArgb);
    // The before and after parts are HTML-escaped, and each gets its separating space only when it
    // is not empty, so an empty side does not leave a gap beside the quote mark.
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
    // The document wraps at the box width; the clip then cuts off any lines that go past the 28 px
    // box.
    doc.setTextWidth(box.width());
    doc.setHtml(html);
    p.save();
    p.setClipRect(box);
    // drawContents draws from the origin, so the painter is moved to the box's corner first.
    p.translate(box.topLeft());
    doc.drawContents(&p, QRectF(0, 0, box.width(), box.height()));
    p.restore();
}

void LibraryDelegate::paintSpinner(QPainter &p, const QRectF &box, QColor color) {
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke is an eighth of the box width but never thinner than 1.5: a 16 px box gets a 2 px
    // pen.
    QPen pen(color, std::max(1.5, box.width() / 8));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const QRectF r = box.adjusted(2, 2, -2, -2);
    // Qt measures angles in sixteenths of a degree, so the 270° arc turns once per second,
    // clockwise, driven by the wall clock; each call draws one still frame, and the arc only moves
    // when the caller repaints.
    p.drawArc(r, int(-(ms % 1000) * 360 * 16 / 1000), 270 * 16);
    p.restore();
}
