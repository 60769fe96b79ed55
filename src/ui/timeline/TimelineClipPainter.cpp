// Clip drawing, what fills clip bodies, and the caption lane: the parts of a canvas draw that
// work per clip or per caption block.
#include "ui/timeline/TimelinePainter.h"

#include "editor/EditorModel.h"
#include "media/MediaStore.h"
#include "media/Transcripts.h"
#include "model/Timecode.h"
#include "ui/kit/Theme.h"
#include "ui/timeline/ClipContent.h"
#include "ui/timeline/TimelineSprites.h"

#include <QPainter>
#include <QPainterPath>
#include <QStaticText>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Lines as wide on screen as asked; the cosmetic stroker is far cheaper than stroking a path.
QPen clipLine(const QColor &colour, double width) {
    QPen pen(colour, width);
    pen.setCosmetic(true);
    return pen;
}

QColor towardWhite(const QColor &c, double fraction) {
    return QColor::fromRgbF(float(c.redF() + (1 - c.redF()) * fraction),
                            float(c.greenF() + (1 - c.greenF()) * fraction),
                            float(c.blueF() + (1 - c.blueF()) * fraction), float(c.alphaF()));
}

QPainterPath roundedRect(const QRectF &r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

} // namespace

void TimelinePainter::clipTo(const QRectF &r) {
    p.setClipRect(r, m_outerClip ? Qt::IntersectClip : Qt::ReplaceClip);
}

bool TimelinePainter::clipSelected(const QUuid &id) const {
    return m_model.selection().contains(id) || m_canvas.magicMarks().selected.contains(id);
}

QString TimelinePainter::clipLabel(const Clip &clip, bool ghost, const MediaAsset *asset,
                                   const std::optional<QString> &fileGhostLabel) {
    if (!clip.assetID && isAudioVisual(clip.kind) && ghost)
        return fileGhostLabel.value_or(QString());
    switch (clip.kind) {
    case ClipKind::solid:
        return QStringLiteral("Solid");
    case ClipKind::text: {
        QString s = clip.text.string;
        s.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return s.isEmpty() ? QStringLiteral("Text") : s;
    }
    default:
        return asset ? asset->name : QStringLiteral("Missing");
    }
}

void TimelinePainter::drawClip(const Clip &clip, double alpha) {
    const auto kOpt = rectOf(clip);
    if (!kOpt)
        return;
    const QRectF k = *kOpt;
    if (!(k.right() > -4 && k.left() < W + 4 && k.bottom() > TimelineLayout::rulerHeight &&
          k.top() < H))
        return;
    if (!touches(clipReach(k)))
        return;
    const QRectF o = TimelineGeometry::bodyRect(k);
    const double radius = std::min(o.width() * 0.5, 7.0);
    const QRectF visible = o.intersected(QRectF(-2, -2, W + 4, H + 4));
    const QColor fill = fillColour(clip.kind);
    const bool selected = clipSelected(clip.id);
    const bool ghost = m_ghostIDs.contains(clip.id);

    const auto &hover = m_canvas.hover();
    bool hovered = false;
    std::optional<TimelineZone> zone;
    if (hover && hover->id == clip.id) {
        hovered = true;
        zone = hover->zone;
    } else {
        zone = TimelineCanvas::magicZone(m_canvas.magicMarks(), clip.id);
        if (hover && (hover->zone == TimelineZone::left || hover->zone == TimelineZone::right) &&
            m_model.selection().contains(hover->id) && m_model.selection().contains(clip.id) &&
            !m_locked.contains(clip.trackID))
            zone = hover->zone;
    }
    if (m_preview.trimmed.contains(clip.id))
        zone = m_preview.trimLeading ? TimelineZone::left : TimelineZone::right;

    const MediaAsset *asset = clip.assetID ? m_assets.value(*clip.assetID) : nullptr;
    bool offline = false;
    if (isAudioVisual(clip.kind) || clip.kind == ClipKind::image)
        offline = !asset || m_model.media().needsOpening(*asset);

    const QColor bodyColour = offline && !ghost ? Theme::hex(Theme::palette().offline) : fill;
    const auto blocker = m_preview.trimBlockers.constFind(clip.id);
    const bool blocked = blocker != m_preview.trimBlockers.constEnd();
    QPen pen;
    if (blocked)
        pen = clipLine(Theme::alert(), 1.5);
    else if (selected)
        pen = clipLine(Theme::selection(), 1.5);
    else if (hovered)
        pen = clipLine(QColor::fromRgbF(1, 1, 1, 0.6f), 1);
    else
        pen = clipLine(edgeColour(clip.kind), 1);
    BodyLook look;
    look.colour = bodyColour;
    look.asset = asset;
    look.ghost = ghost;
    look.visible = visible;
    look.zone = zone;
    look.blocked = blocked;
    look.blockedAtEnd = blocked && *blocker;

    bool corners = false; // the body's rounded corners are laid on afterwards
    p.save();
    p.setOpacity(alpha);
    if (o.width() < narrowClipWidth) {
        // A bar in the clip's colour: pictures, sound and fades would not be made out at this
        // width, and the body is copied from a sprite. At full opacity with no edge marks the
        // outline goes in the same sprite (laying it on the bar first changes nothing then).
        const bool marks = blocked || zone == TimelineZone::left || zone == TimelineZone::right;
        const bool whole = alpha == 1.0 && !marks;
        const bool solid = clip.kind == ClipKind::solid;
        const QColor strip = solid ? toColor(clip.color) : QColor(Qt::transparent);
        TimelineSprites::Key key;
        key.kind = spriteNarrowClip;
        key.values = {float(o.width()), float(o.height()), float(whole ? pen.widthF() : 0)};
        key.colours = {bodyColour.rgba(), strip.rgba(), whole ? pen.color().rgba() : 0};
        TimelineSprites::shared().draw(p, o.adjusted(-2, -2, 2, 2), key, [&](QPainter &q) {
            q.save();
            q.setClipPath(roundedRect(o, radius), Qt::IntersectClip);
            q.fillRect(o, bodyColour);
            if (solid)
                q.fillRect(QRectF(o.left(), o.bottom() - 5, o.width(), 5), strip);
            q.restore();
            if (whole)
                q.strokePath(roundedRect(o.adjusted(0.5, 0.5, -0.5, -0.5), radius), pen);
        });
        static_assert(narrowClipWidth < FadeHandles::minBodyWidth, "narrow bars have no handles");
        if (whole) {
            p.restore();
            return;
        }
        if (marks) {
            p.setClipPath(roundedRect(o, radius), Qt::IntersectClip);
            edgeMarks(o, look);
        }
    } else {
        corners = cornersFit(clip, o, radius, alpha);
        if (corners) {
            clipTo(o);
            drawBody(clip, o, look, alpha);
        } else if (!(alpha == 1.0 && drawBodyInLayer(clip, o, radius, look))) {
            p.setClipPath(roundedRect(o, radius), Qt::IntersectClip);
            drawBody(clip, o, look, alpha);
        }
    }
    p.restore();
    if (corners)
        drawCorners(clip, o, radius);

    p.save();
    p.setOpacity(alpha);
    TimelineSprites::Key key;
    key.kind = spriteClipOutline;
    key.values = {float(o.width()), float(o.height()), float(pen.widthF())};
    key.colours = {pen.color().rgba()};
    TimelineSprites::shared().draw(p, o.adjusted(-2, -2, 2, 2), key, [&](QPainter &q) {
        q.strokePath(roundedRect(o.adjusted(0.5, 0.5, -0.5, -0.5), radius), pen);
    });
    if (alpha == 1.0)
        drawFadeHandles(clip, o, zone);
    p.restore();
}

QColor TimelinePainter::fillColour(ClipKind kind) const {
    return m_thumbnails ? Theme::clipFill(kind) : Theme::kindColor(kind);
}

QColor TimelinePainter::edgeColour(ClipKind kind) const {
    return m_thumbnails ? Theme::hex(Theme::palette().clipStroke)
                        : towardWhite(fillColour(kind), 0.18);
}

std::optional<QRgb> TimelinePainter::sliverEdge(const Clip &clip) const {
    if (clip.kind == ClipKind::solid || m_hiddenOverrides.contains(clip.id) ||
        clipSelected(clip.id) || m_ghostIDs.contains(clip.id) ||
        m_preview.trimmed.contains(clip.id) || m_preview.trimBlockers.contains(clip.id))
        return std::nullopt;
    if (const auto &hover = m_canvas.hover(); hover && hover->id == clip.id)
        return std::nullopt;
    if (TimelineCanvas::magicZone(m_canvas.magicMarks(), clip.id))
        return std::nullopt;
    return edgeColour(clip.kind).rgba();
}

void TimelinePainter::drawSliverRun(const QRectF &k, QRgb edge, double alpha) {
    // Each sliver is drawn a pixel wide, and its outline's stroke covers that pixel over its
    // body's height: side by side they leave the outline's colour over the run's span.
    ++shortcuts().sliverRuns;
    const QRectF o = TimelineGeometry::bodyRect(k);
    p.save();
    p.setOpacity(alpha);
    p.fillRect(QRectF(k.left(), o.top(), k.width(), o.height()), QColor::fromRgba(edge));
    p.restore();
}

void TimelinePainter::edgeMarks(const QRectF &o, const BodyLook &look) {
    if (look.blocked) {
        QColor wash = Theme::alert();
        wash.setAlphaF(0.16f);
        p.fillRect(o, wash);
        p.fillRect(QRectF(look.blockedAtEnd ? o.right() - 3.5 : o.left(), o.top(), 3.5, o.height()),
                   Theme::alert());
    } else if (look.zone == TimelineZone::left) {
        p.fillRect(QRectF(o.left(), o.top(), 3.5, o.height()), Qt::white);
    } else if (look.zone == TimelineZone::right) {
        p.fillRect(QRectF(o.right() - 3.5, o.top(), 3.5, o.height()), Qt::white);
    }
}

void TimelinePainter::drawBody(const Clip &clip, const QRectF &o, const BodyLook &look,
                               double alpha) {
    p.fillRect(o, look.colour);
    switch (clip.kind) {
    case ClipKind::video:
        if (m_thumbnails && look.asset)
            drawFilmstrip(clip, *look.asset, o, look.visible);
        break;
    case ClipKind::audio:
        drawWaveform(clip, o, look.visible);
        break;
    case ClipKind::image:
        if (m_thumbnails)
            drawStill(clip, o, look.visible, alpha);
        break;
    case ClipKind::solid:
        p.fillRect(QRectF(o.left(), o.bottom() - 5, o.width(), 5), toColor(clip.color));
        break;
    case ClipKind::text:
        break;
    }
    if (o.width() > 26 && o.height() > 20)
        drawLabel(clip, o, look.asset, look.ghost);
    drawFades(clip, o);
    if (clip.kind == ClipKind::audio && o.width() > 8) {
        const double y =
            std::round(o.top() + TimelineGeometry::gainLineFraction(clip.gainDB) * o.height()) +
            0.5;
        // A level line on a half point covers whole pixel rows: a rectangle draws it alike,
        // and the body's outline cuts off the line's square caps. Widths are in pixels.
        const bool hot = look.zone == TimelineZone::gain;
        const double scale = std::abs(p.deviceTransform().m11());
        const double width = (hot ? 2 : 1) / (scale > 0 ? scale : 1);
        p.fillRect(QRectF(o.left(), y - width / 2, o.width(), width),
                   QColor::fromRgbF(1, 1, 1, hot ? 1.0f : 0.5f));
    }
    edgeMarks(o, look);
}

bool TimelinePainter::drawBodyInLayer(const Clip &clip, const QRectF &o, double radius,
                                      const BodyLook &look) {
    // The body is drawn whole on a small picture of its own, cut to its outline there by the
    // outline's coverage, and copied in: inside the outline the same pixels as clipping each
    // part to it, at a fraction of the cost (a clip to a curved outline splits every row in
    // spans, and the painter hands longer runs of spans out to threads).
    const QTransform t = p.deviceTransform();
    if (s_plain || t.type() > QTransform::TxScale || t.m11() != t.m22() || !(t.m11() > 0))
        return false;
    const QRect pixels = t.mapRect(look.visible).toAlignedRect();
    if (pixels.isEmpty() || pixels.width() > maxLayerSide || pixels.height() > maxLayerSide ||
        pixels.left() < 0 || pixels.top() < 0)
        return false;
    // The picture has the canvas's pixels, so every part lands where it would there, rounded
    // alike; one serves every canvas (main thread only).
    static QImage *shared = new QImage;
    QImage &layer = *shared;
    if (layer.width() <= pixels.right() || layer.height() <= pixels.bottom()) {
        const QRect canvas = t.mapRect(QRectF(0, 0, W, H)).toAlignedRect();
        m_layerBody.reset();
        m_layerPainter.reset();
        layer = QImage(std::max({pixels.right() + 1, canvas.right() + 1, layer.width()}),
                       std::max({pixels.bottom() + 1, canvas.bottom() + 1, layer.height()}),
                       QImage::Format_ARGB32_Premultiplied);
    }
    if (!m_layerPainter) {
        m_layerPainter = std::make_unique<QPainter>(&layer);
        m_layerBody.reset(new TimelinePainter(*this, *m_layerPainter));
    }
    QPainter &q = *m_layerPainter;
    q.resetTransform();
    q.setClipRect(pixels);
    q.setCompositionMode(QPainter::CompositionMode_Source);
    q.fillRect(pixels, Qt::transparent);
    q.setCompositionMode(QPainter::CompositionMode_SourceOver);
    q.setRenderHints(p.renderHints());
    q.setOpacity(1);
    q.setWorldTransform(t);
    q.save();
    m_layerBody->drawBody(clip, o, look, 1.0);
    q.restore();
    q.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    TimelineSprites::Key key;
    key.kind = spriteBodyMask;
    key.values = {float(o.width()), float(o.height()), float(radius)};
    TimelineSprites::shared().draw(q, o.adjusted(-2, -2, 2, 2), key, [&](QPainter &m) {
        m.fillPath(roundedRect(o, radius), Qt::black);
    });
    q.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(t.inverted().mapRect(QRectF(pixels)), layer, QRectF(pixels));
    ++shortcuts().bodyLayers;
    return true;
}

bool TimelinePainter::cornersFit(const Clip &clip, const QRectF &o, double radius,
                                 double alpha) const {
    // Over or under another clip, see-through over anything but the lane, or so small that the
    // corners' curves meet, the body is clipped to its outline instead. A preview alone on its
    // row has only the lane under its see-through body, which the corners lay back.
    if (!(radius >= 1 && o.width() >= 4 * radius && o.height() >= 4 * radius &&
          m_laneColours.contains(clip.trackID) && !m_ghostIDs.contains(clip.id)))
        return false;
    if (m_preview.overrides.contains(clip.id))
        return alpha <= 1.0 && aloneInRow(clip);
    return alpha == 1.0;
}

void TimelinePainter::noteRowSpans() {
    if (m_preview.overrides.isEmpty())
        return;
    rowClips();
    QVarLengthArray<QUuid, 8> rows;
    for (const Clip &c : m_preview.overrides)
        if (std::find(rows.cbegin(), rows.cend(), c.trackID) == rows.cend()) {
            rows.append(c.trackID);
            m_rowSpans.insert(c.trackID, {});
        }
    const auto add = [&](const Clip &c) {
        if (const auto it = m_rowSpans.find(c.trackID); it != m_rowSpans.end())
            it->push_back({c.start, c.end(), 0, -1});
    };
    for (const Clip &c : m_preview.overrides)
        add(c);
    for (const Clip &c : m_preview.ghosts)
        add(c);
    for (std::vector<RowSpan> &spans : m_rowSpans)
        byStart(spans);
}

int TimelinePainter::sharing(const std::vector<RowSpan> &spans, double start, double end, int limit,
                             bool project) const {
    // Clips that only touch end to start share no time.
    constexpr double touch = 1e-9;
    auto j = std::lower_bound(spans.begin(), spans.end(), end - touch,
                              [](const RowSpan &s, double t) { return s.start < t; });
    int count = 0;
    while (j != spans.begin()) {
        --j;
        if (!(j->reach > start + touch))
            break;
        if (!(j->end > start + touch))
            continue;
        if (project && m_hiddenOverrides.contains(m_project.clips[j->index].id))
            continue;
        if (++count >= limit)
            break;
    }
    return count;
}

bool TimelinePainter::aloneInRow(const Clip &clip) const {
    const auto it = m_rowSpans.constFind(clip.trackID);
    if (it == m_rowSpans.cend())
        return false;
    // The clip itself is one of the previews' spans: alone, nothing else shares its time.
    const int previews = sharing(*it, clip.start, clip.end(), 2, false);
    if (previews > 1)
        return false;
    const auto row = m_canvas.m_rowClips->rows.constFind(clip.trackID);
    return row == m_canvas.m_rowClips->rows.cend() ||
           previews + sharing(*row, clip.start, clip.end(), 2 - previews, true) <= 1;
}

void TimelinePainter::drawCorners(const Clip &clip, const QRectF &o, double radius) {
    const QColor lane = m_laneColours.value(clip.trackID);
    const bool lit = m_targetRows.contains(clip.trackID);
    for (int corner = 0; corner < 4; ++corner) {
        const bool right = corner & 1;
        const bool bottom = corner & 2;
        // A pixel more above and below, where the row's gap shows the lane: the outline's
        // antialiased edge there is laid over the lane as clipping would leave it.
        const QRectF square(right ? o.right() - radius : o.left(),
                            bottom ? o.bottom() - radius : o.top() - 1, radius, radius + 1);
        // The body's outline near this corner: a rounded rectangle from the corner inwards.
        const QRectF inward(right ? o.right() - 4 * radius : o.left(),
                            bottom ? o.bottom() - 4 * radius : o.top(), 4 * radius, 4 * radius);
        TimelineSprites::Key key;
        key.kind = spriteClipCorner;
        key.values = {float(radius), float(corner), float(lit)};
        key.colours = {lane.rgba()};
        TimelineSprites::shared().draw(p, square, key, [&](QPainter &q) {
            q.fillRect(square, lane);
            if (lit)
                q.fillRect(square, Theme::ink(0.035));
            q.setCompositionMode(QPainter::CompositionMode_Clear);
            q.fillPath(roundedRect(inward, radius), Qt::black);
        });
    }
}

void TimelinePainter::drawLabel(const Clip &clip, const QRectF &o, const MediaAsset *asset,
                                bool ghost) {
    if (m_thumbnails && (clip.kind == ClipKind::video || clip.kind == ClipKind::image))
        p.fillRect(QRectF(o.left(), o.top(), o.width(), 17), QColor::fromRgbF(0, 0, 0, 0.45f));
    QString text = clipLabel(clip, ghost, asset, m_preview.fileGhostLabel);
    const QString gap = QStringLiteral("   ");
    if (clip.isFrozen())
        text += gap + QStringLiteral("Freeze");
    else if (std::abs(clip.speed - 1) > 0.001)
        text += gap + QString::number(qRound64(clip.speed * 100)) + QLatin1Char('%');
    if (clip.playsReversed())
        text += gap + QStringLiteral("Reversed");
    if (clip.kind == ClipKind::audio && std::abs(clip.gainDB) > 0.05)
        text += gap + dbLabel(clip.gainDB);

    double x = std::max(o.left(), 0.0) + 8;
    if (o.width() > 36 && clip.fadeIn > 0) {
        const double h = std::clamp(o.left() + clip.fadeIn * v.pps, o.left() + 6, o.right() - 6);
        x = std::max(x, h + 10);
    }
    const QRectF band(o.left(), o.top(), std::max(o.width() - 16, 0.0), 18);
    if (!(x < band.right()))
        return; // all of it would be cut off
    p.save();
    // The text starts 8 points into the body, clear of its rounded corners, so the band alone
    // clips it; a plain rectangle clips far faster than the body's outline.
    clipTo(band);
    TimelineSprites &sprites = TimelineSprites::shared();
    const QStaticText laid = sprites.text(text, m_labelFont);
    const QPointF at(x, o.top() + 2.5);
    // The text and its shadow come from one picture per text: laying out glyphs twice for every
    // clip of every draw costs more than the rest of the clip.
    TimelineSprites::Key key;
    key.kind = spriteLabel;
    key.text = text;
    key.font = m_labelFontId;
    const QSizeF extent = laid.size();
    TimelineSprites::shared().draw(
        p, QRectF(at.x() - 3, at.y() - 2, extent.width() + 7, extent.height() + 6), key,
        [&](QPainter &q) {
            q.setFont(m_labelFont);
            q.setPen(QColor::fromRgbF(0, 0, 0, 0.6f));
            q.drawStaticText(at + QPointF(0, 0.75), laid);
            q.setPen(QColor::fromRgbF(1, 1, 1, 0.95f));
            q.drawStaticText(at, laid);
        });

    if (clip.kind != ClipKind::audio) {
        // The adjustments in effect: present and not neutral.
        const ColorGrade *grade = clip.grade && !clip.grade->isNeutral() ? &*clip.grade : nullptr;
        const HueSaturation *hs =
            clip.hueSaturation && !clip.hueSaturation->isNeutral() ? &*clip.hueSaturation : nullptr;
        const LevelsAdjust *lv = clip.levels && !clip.levels->isNeutral() ? &*clip.levels : nullptr;
        if (grade || hs || lv) {
            const bool dimmed = (!grade || grade->off) && (!hs || !hs->on) && (!lv || !lv->on);
            const double l = m_labelMetrics.horizontalAdvance(text);
            p.save();
            if (dimmed)
                p.setOpacity(p.opacity() * 0.45);
            drawGradeBadge(p, {x + l + 13.5, o.top() + 9.5});
            QFont font = m_labelFont;
            font.setStrikeOut(dimmed);
            const QString badge =
                grade && grade->look ? grade->lookTitle() : QStringLiteral("Graded");
            p.setFont(font);
            p.setPen(QColor::fromRgbF(1, 1, 1, 0.95f));
            p.drawStaticText(QPointF(x + l + 22, o.top() + 2.5), sprites.text(badge, font));
            p.restore();
        }
    }
    p.restore();
}

void TimelinePainter::drawGradeBadge(QPainter &p, QPointF c) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0, 0, 0, 0.5f));
    p.drawEllipse(QRectF(c.x() - 5.25, c.y() - 5.25, 10.5, 10.5));
    static const std::array<QColor, 6> colours{
        QColor::fromRgbF(1.0f, 0.35f, 0.29f),  QColor::fromRgbF(1.0f, 0.82f, 0.29f),
        QColor::fromRgbF(0.35f, 0.86f, 0.42f), QColor::fromRgbF(0.29f, 0.72f, 1.0f),
        QColor::fromRgbF(0.6f, 0.42f, 1.0f),   QColor::fromRgbF(1.0f, 0.35f, 0.6f)};
    const QRectF disc(c.x() - 4.5, c.y() - 4.5, 9, 9);
    for (int i = 0; i < 6; ++i) {
        // Clockwise on screen from the top, as the wheel reads; a small overlap hides seams.
        const double startDeg = 90 - 60.0 * i;
        QPainterPath slice;
        slice.moveTo(c);
        slice.arcTo(disc, startDeg, -(60 + 1.15));
        slice.closeSubpath();
        p.fillPath(slice, colours[i]);
    }
    p.restore();
}

void TimelinePainter::drawFades(const Clip &clip, const QRectF &o) {
    for (const bool in : {true, false}) {
        const double w = (in ? clip.fadeIn : clip.fadeOut) * v.pps;
        if (!(w > 0.5))
            continue;
        const double e = in ? o.left() : o.right();
        const double dir = in ? 1 : -1;
        const FadeCurve shape = in ? clip.fadeInShape() : clip.fadeOutShape();
        TimelineSprites::Key key;
        key.kind = spriteFade;
        key.values = {float(w), float(o.height()), float(int(shape)), float(dir)};
        const QRectF bounds(in ? e : e - w, o.top(), w, o.height());
        TimelineSprites::shared().draw(p, bounds.adjusted(-2, -2, 2, 2), key, [&](QPainter &q) {
            QPainterPath envelope;
            for (int i = 0; i <= 24; ++i) {
                const double t = i / 24.0;
                const QPointF pt(e + dir * w * t, o.bottom() - apply(shape, t) * o.height());
                if (i == 0)
                    envelope.moveTo(pt);
                else
                    envelope.lineTo(pt);
            }
            QPainterPath shade = envelope;
            shade.lineTo(e, o.top());
            shade.closeSubpath();
            inBands(q, bounds.adjusted(-2, -2, 2, 2), [&](QPainter &b) {
                b.fillPath(shade, QColor::fromRgbF(0, 0, 0, 0.55f));
                b.strokePath(envelope, clipLine(QColor::fromRgbF(1, 1, 1, 0.85f), 1));
            });
        });
    }
}

void TimelinePainter::drawFadeHandles(const Clip &clip, const QRectF &o,
                                      std::optional<TimelineZone> zone) {
    // The same placement the hit test uses, so a handle is grabbed where it is drawn.
    const auto handles = TimelineGeometry::fadeHandles(clip, o, v.pps);
    if (!handles)
        return;
    const auto draw = [&](std::optional<double> x, TimelineZone which) {
        if (!x)
            return;
        const bool hot = zone == which;
        const double r = hot ? 5.5 : 4;
        const QColor fill = hot ? Theme::accent() : QColor(Qt::white);
        const QPointF centre(*x, handles->centreY);
        TimelineSprites::Key key;
        key.kind = spriteFadeHandle;
        key.values = {float(r)};
        key.colours = {fill.rgba()};
        const QRectF bounds(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
        TimelineSprites::shared().draw(p, bounds.adjusted(-2, -2, 2, 2), key, [&](QPainter &q) {
            q.setPen(clipLine(QColor::fromRgbF(0, 0, 0, 0.55f), 1));
            q.setBrush(fill);
            q.drawEllipse(centre, r, r);
        });
    };
    if (clip.fadeOut < clip.fadeIn) {
        draw(handles->outX, TimelineZone::fadeOut);
        draw(handles->inX, TimelineZone::fadeIn);
    } else {
        draw(handles->inX, TimelineZone::fadeIn);
        draw(handles->outX, TimelineZone::fadeOut);
    }
}

QImage TimelinePainter::gradedOrSource(const QImage &image, const Clip &clip) {
    return m_canvas.m_graded.graded(image, clip).value_or(image);
}

bool TimelinePainter::drawImageFilling(const QImage &image, const QRectF &tile,
                                       const QRectF &visible, bool ask) {
    if (image.width() <= 0 || image.height() <= 0 || tile.isEmpty())
        return false;
    // Worked out in device pixels, so the picture is copied pixel for pixel, never scaled here.
    const QTransform t = p.deviceTransform();
    const double ratio = t.m11();
    if (t.type() > QTransform::TxScale || ratio != t.m22() || !(ratio > 0))
        return false;
    const QRectF deviceTile = t.mapRect(tile);
    const int height = int(std::ceil(deviceTile.height() - 1e-6));
    // A tile wider than the picture at the tile's height takes the next quarter octave above
    // that height's scale and crops a little more: one rung serves several steps of a zoom.
    const double byHeight = deviceTile.height() / image.height();
    const double byWidth = deviceTile.width() / image.width();
    const int rung = byWidth > byHeight
                         ? std::max(0, int(std::ceil(std::log2(byWidth / byHeight) * 4 - 1e-9)))
                         : 0;
    const QRectF deviceVisible = t.mapRect(visible);
    const QRectF shownTile = deviceTile.intersected(deviceVisible);
    if (shownTile.isEmpty())
        return false;
    const std::optional<TimelineCanvas::ScaledThumb> scaled =
        m_canvas.scaledThumbnail(image, height, rung, t.inverted().mapRect(shownTile), ask);
    if (!scaled)
        return false;
    const QImage &picture = scaled->image;
    // Centred on the tile at whole device pixels and cut to it.
    const QPoint origin(int(std::round(deviceTile.center().x() - picture.width() / 2.0)),
                        int(std::round(deviceTile.center().y() - picture.height() / 2.0)));
    // The pixels whose centres the tile covers, as a plain fill of it would cover.
    const auto pixels = [](const QRectF &r) {
        return QRect(QPoint(int(std::round(r.left())), int(std::round(r.top()))),
                     QPoint(int(std::round(r.right())) - 1, int(std::round(r.bottom())) - 1));
    };
    const QRect shown = QRect(origin, picture.size()) & pixels(shownTile);
    if (shown.isEmpty())
        return false;
    p.drawImage(t.inverted().mapRect(QRectF(shown)), picture, QRectF(shown.translated(-origin)));
    return true;
}

void TimelinePainter::drawFilmstrip(const Clip &clip, const MediaAsset &asset, const QRectF &o,
                                    const QRectF &visible) {
    const auto tiles = ClipContent::filmstripTiles(clip, double(asset.width), double(asset.height),
                                                   asset.duration, o, visible, v.pps);
    if (tiles.isEmpty())
        return;
    MediaStore &media = m_model.media();
    p.save();
    p.setOpacity(ClipContent::filmstripAlpha);
    for (const ClipContent::FilmTile &tile : tiles) {
        std::optional<QImage> image;
        for (qsizetype i = 0; i < tile.times.size() && !image; ++i)
            image = i == 0 ? media.thumbnail(asset.id, tile.times[i])
                           : media.cachedThumbnail(asset.id, tile.times[i]);
        if (image && drawImageFilling(gradedOrSource(*image, clip), tile.rect, visible, true))
            continue;
        // Until this tile's picture is at the view's scale, a neighbouring frame that already
        // is stands in: after a zoom in, the tiles between those shown before.
        for (const double time : tile.nearby) {
            const auto near = media.cachedThumbnail(asset.id, time);
            if (near && drawImageFilling(gradedOrSource(*near, clip), tile.rect, visible, false))
                break;
        }
    }
    p.restore();
}

void TimelinePainter::drawStill(const Clip &clip, const QRectF &o, const QRectF &visible,
                                double alpha) {
    const auto still = m_model.media().still(clip.assetID);
    if (!still || still->width() <= 0 || still->height() <= 0)
        return;
    const QImage g = gradedOrSource(*still, clip);
    const double w = std::max(o.height() * g.width() / std::max(g.height(), 1), 20.0);
    p.setOpacity(alpha * 0.85);
    for (double x = o.left() + w * std::floor(std::max(visible.left() - o.left(), 0.0) / w);
         x < visible.right(); x += w)
        drawImageFilling(g, QRectF(x, o.top(), w, o.height()), visible, true);
    p.setOpacity(alpha);
}

void TimelinePainter::drawWaveform(const Clip &clip, const QRectF &o, const QRectF &visible) {
    const auto wf = m_model.media().waveform(clip);
    if (!wf)
        return;
    const QColor colour = m_thumbnails ? QColor::fromRgbF(0.80f, 0.80f, 0.78f, 0.70f)
                                       : QColor::fromRgbF(0.88f, 0.97f, 0.90f, 0.55f);
    const QTransform t = p.deviceTransform();
    if (t.type() <= QTransform::TxScale && t.m11() == t.m22() && t.m11() > 0) {
        QPoint origin;
        // One picture's memory for every sound clip of every draw (main thread only).
        static QImage *reuse = new QImage;
        QImage picture = ClipContent::waveformPicture(clip, *wf, o, visible, v.pps, t,
                                                      qPremultiply(colour.rgba()), origin, reuse);
        if (picture.isNull())
            return;
        picture.setDevicePixelRatio(t.m11());
        p.drawImage(t.inverted().map(QPointF(origin)), picture);
        return;
    }
    const QPolygonF shape = ClipContent::waveformShape(clip, *wf, o, visible, v.pps);
    if (shape.isEmpty())
        return;
    // One column a point: smoothing the edges buys nothing and splits every row into spans.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(shape);
    p.restore();
}

QString TimelinePainter::captionNote() const {
    MediaStore &media = m_model.media();
    const Transcripts &transcripts = Transcripts::shared();
    for (const Clip &c : m_project.captionedClips()) {
        if (!c.assetID)
            continue;
        const auto url = media.audioFileURL(*c.assetID);
        const auto state = url ? transcripts.state(*url) : std::nullopt;
        if (state == Transcripts::State::waiting || state == Transcripts::State::working)
            return QStringLiteral("Listening for what’s said…");
    }
    return QStringLiteral("No speech heard in the captioned clips");
}

void TimelinePainter::captionBlocks(const QRectF &lane, bool hidden) {
    const QList<CaptionBlock> blocks = m_canvas.displayedCaptionBlocks();
    if (blocks.isEmpty()) {
        const QFont font = Theme::font(11.5);
        drawText(p, {12, lane.center().y() - QFontMetricsF(font).height() / 2}, captionNote(), font,
                 Theme::hint());
        return;
    }
    const double captionY = *L->captionY;
    const QFont font = Theme::font(10.5, QFont::Medium);
    const QFontMetricsF fm(font);
    const quint32 fontId = TimelineSprites::shared().fontId(font);
    const QColor fill = Theme::hex(Theme::palette().textClip);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    for (const CaptionBlock &b : blocks) {
        const QRectF r = TimelineGeometry::captionBlockRect(b, captionY, v);
        if (!(r.right() > -4 && r.left() < W + 4) || !touches(r.adjusted(-3, -3, 3, 3)))
            continue;
        const double side = std::min(r.width() * 0.25, 0.5);
        const QRectF inner = r.adjusted(side, 3, -side, -3);
        const double radius = std::min(inner.width() * 0.5, 5.0);
        p.save();
        p.setOpacity(hidden ? 0.45 : 1);
        TimelineSprites::Key key;
        key.kind = spriteCaptionBlock;
        key.values = {float(inner.width()), float(inner.height())};
        key.colours = {fill.rgba()};
        TimelineSprites::shared().draw(p, inner.adjusted(-1, -1, 1, 1), key, [&](QPainter &q) {
            q.fillPath(roundedRect(inner, radius), fill);
        });
        if (inner.width() > 18) {
            // The words start 6 points in, past the left corners, and keep about 4 points off
            // the top and bottom, where the right corners' curve is a tenth of a point from the
            // rectangle: clipping to the rectangle cuts them as the outline would.
            clipTo(inner);
            QString text;
            for (const CaptionBlock::Word &w : b.words) {
                if (!text.isEmpty())
                    text += QLatin1Char(' ');
                text += w.text;
            }
            // From one picture per text, as clip labels are.
            const QStaticText laid = TimelineSprites::shared().text(text, font);
            const QPointF at(std::max(inner.left(), 0.0) + 6, inner.center().y() - fm.height() / 2);
            TimelineSprites::Key words;
            words.kind = spriteCaptionText;
            words.text = text;
            words.font = fontId;
            const QSizeF extent = laid.size();
            TimelineSprites::shared().draw(
                p, QRectF(at.x() - 2, at.y() - 2, extent.width() + 4, extent.height() + 4), words,
                [&](QPainter &q) {
                    q.setFont(font);
                    q.setPen(QColor::fromRgbF(1, 1, 1, 0.92f));
                    q.drawStaticText(at, laid);
                });
        }
        p.restore();
        if (m_model.captionSelection().contains(b.id()))
            p.strokePath(roundedRect(inner, radius), clipLine(Theme::selection(), 1.5));
    }
    p.restore();
}
