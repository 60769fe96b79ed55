/*
 * Paints the Magic show on a mouse-transparent child widget over the window. drawFrame (or
 * setPoses, without a show) replaces the agent and card poses and the backdrop. It then
 * invalidates the union of spriteRegion from before and after the change, so only the old and new
 * sprite areas repaint. paintEvent draws in a fixed order: backdrop, cards, ghosts, menus, agents.
 * Tags, menus and cursors are rendered once into images at the device pixel ratio and cached by
 * colour. Each image is rebuilt when the ratio changes, and a cache is cleared whole once it
 * passes its bound; tag widths and posters are cached too.
 */
#include "ui/magic/ShowOverlay.h"

#include "editor/EditorModel.h"
#include "magic/CursorImage.h"
#include "magic/ShowRun.h"
#include "media/MediaStore.h"
#include "ui/kit/Format.h"
#include "ui/kit/Theme.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

const QStringList &showMenuTitles() {
    // The three titles are drawn top to bottom on the menu's rows in this order.
    static const QStringList titles{u"Dissolve"_s, u"Dip to Black"_s, u"Wipe"_s};
    return titles;
}

QRectF cardRectOf(const CardPose &card) {
    // The frame size is scaled and centred on card.centre. Example: a 240 × 120 frame at scale 0.5
    // centred at (400, 300) gives (340, 270, 120, 60).
    const QSizeF size = card.frame.size() * card.scale;
    return QRectF(card.centre - QPointF(size.width() / 2, size.height() / 2), size);
}

QString showKnobText(MagicGradeKey key, double v) {
    // The value always has a sign. Exposure shows two decimals and other keys whole numbers: 0.5
    // gives "+0.50" and −12.3 gives "-12".
    if (key == MagicGradeKey::exposure)
        return Format::printf("%+.2f", v);
    return Format::printf("%+.0f", v);
}

} // namespace

ShowOverlay::ShowOverlay(QWidget *window) : QWidget(window) {
    // Clicks pass through to the editor below. Without a system background Qt does not clear the
    // area first, and the widget stays hidden until a live frame arrives.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

QColor ShowOverlay::tagColor(const QColor &agent) {
    // Each channel is darkened to 82% and alpha becomes opaque. For example, (1.0, 0.5, 0) becomes
    // (0.82, 0.41, 0).
    return QColor::fromRgbF(agent.redF() * 0.82f, agent.greenF() * 0.82f, agent.blueF() * 0.82f);
}

double ShowOverlay::tagWidth(const QString &text) const {
    if (const auto it = m_tagWidths.constFind(text); it != m_tagWidths.cend())
        return *it;
    // The cache is dropped whole once it exceeds 512 entries instead of evicting single widths; it
    // is mutable because spriteRegion is const.
    if (m_tagWidths.size() > 512)
        m_tagWidths.clear();
    // The text advance is rounded up, plus 12 pixels of padding.
    const double w = std::ceil(QFontMetricsF(Theme::semibold(10)).horizontalAdvance(text)) + 12;
    m_tagWidths.insert(text, w);
    return w;
}

QRectF ShowOverlay::tagRect(const AgentPose &pose, double width) {
    // The tag's left edge is 10 pixels right of the cursor position, and its 16-pixel height is
    // centred 26 pixels down. A pose at (100, 50) with width 40 gives (110, 68, 40, 16).
    const QPointF centre(pose.position.x() + 10 + width / 2, pose.position.y() + 26);
    return QRectF(centre.x() - width / 2, centre.y() - 8, width, 16);
}

QRegion ShowOverlay::spriteRegion() const {
    QRegion region;
    // Each rectangle is rounded out to whole pixels and grown by 3, so antialiased edges and pens
    // are repainted too.
    auto add = [&region](const QRectF &r) { region += r.toAlignedRect().adjusted(-3, -3, 3, 3); };
    if (m_backdropOpacity > 0)
        add(m_backdrop);
    for (const CardPose &card : m_cards)
        add(cardRectOf(card));
    for (const AgentPose &a : m_agents) {
        // The cursor picture is 18 × 24 at scale 1.
        add(QRectF(a.position, QSizeF(18, 24) * a.scale));
        if (!a.tag.isEmpty())
            add(tagRect(a, tagWidth(a.tag)));
        if (a.menu)
            add(QRectF(a.menuAt, QSizeF(116, 70) * a.menuScale).adjusted(-10, -10, 10, 14));
        if (a.ghost)
            add(*a.ghost);
    }
    return region;
}

void ShowOverlay::drawFrame(const ShowFrame &frame) {
    // Taken before the poses change, so the old sprite positions get erased.
    const QRegion before = spriteRegion();
    ShowRun *run = MagicShow::current();
    // The last frame, no running show, or a frame from a show that is no longer current all tear
    // the overlay down. The poses and poster cache are emptied, the old area repaints blank, and
    // the widget hides.
    if (frame.last || !run || frame.show != run) {
        m_agents.clear();
        m_cards.clear();
        m_backdropOpacity = 0;
        m_posters.clear();
        m_damage = before;
        update(before);
        hide();
        return;
    }
    // m_model is a QPointer, so it reads as null if the model is destroyed; paintGhost checks it.
    m_model = run->model();
    m_agents = OverlayState::agents(*run, frame.time);
    m_cards = OverlayState::cards(*run, frame.time);
    m_backdropOpacity = frame.backdropOpacity;
    m_backdropCount = frame.backdropCount;
    m_backdrop = run->inspectorArea();
    // Geometry is set only on becoming visible; raise() lifts the overlay above sibling widgets.
    if (!isVisible()) {
        setGeometry(parentWidget()->rect());
        show();
        raise();
    }
    m_damage = before + spriteRegion();
    update(m_damage);
}

void ShowOverlay::setPoses(QList<AgentPose> agents, QList<CardPose> cards, QRectF backdrop,
                           double backdropOpacity, QString backdropCount) {
    // Works like drawFrame, but never shows the widget or sets m_model, so ghosts paint without
    // posters unless a show set the model earlier.
    const QRegion before = spriteRegion();
    m_agents = std::move(agents);
    m_cards = std::move(cards);
    m_backdrop = backdrop;
    m_backdropOpacity = backdropOpacity;
    m_backdropCount = std::move(backdropCount);
    m_damage = before + spriteRegion();
    update(m_damage);
}

void ShowOverlay::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The title and count are drawn under the same opacity, so they fade with the backdrop.
    if (m_backdropOpacity > 0) {
        p.save();
        p.setOpacity(m_backdropOpacity);
        p.fillRect(m_backdrop, Theme::panel());
        p.setPen(Theme::text());
        p.setFont(Theme::semibold(13));
        p.drawText(QRectF(m_backdrop.left() + 16, m_backdrop.top() + 15, 120, 17),
                   Qt::AlignLeft | Qt::AlignVCenter, u"Color"_s);
        p.setPen(Theme::textDim());
        p.setFont(Theme::font(11, QFont::Medium));
        // The count is right-aligned in a 120-wide box that ends 16 pixels from the backdrop's
        // right edge.
        p.drawText(
            QRectF(m_backdrop.left() + m_backdrop.width() - 136, m_backdrop.top() + 17, 120, 15),
            Qt::AlignRight | Qt::AlignVCenter, m_backdropCount);
        p.restore();
    }
    for (const CardPose &card : m_cards)
        paintCard(p, card);
    for (const AgentPose &a : m_agents)
        if (a.ghost)
            paintGhost(p, a);
    for (const AgentPose &a : m_agents)
        if (a.menu)
            paintMenu(p, a);
    for (const AgentPose &a : m_agents)
        paintAgent(p, a);
}

void ShowOverlay::paintCard(QPainter &p, const CardPose &card) {
    if (card.opacity <= 0)
        return;
    p.save();
    p.setOpacity(card.opacity);
    // After translate and scale, the card is drawn in its unscaled frame coordinates. f is the
    // frame rectangle centred on the origin.
    p.translate(card.centre);
    p.scale(card.scale, card.scale);
    const QRectF f(-card.frame.width() / 2, -card.frame.height() / 2, card.frame.width(),
                   card.frame.height());
    p.setPen(QPen(QColor(255, 255, 255, 20), 1));
    p.setBrush(Theme::raised());
    p.drawRoundedRect(f, 8, 8);
    p.setPen(Theme::text());
    p.setFont(Theme::semibold(12));
    // The title is elided to the card width less its 12-pixel side margins.
    p.drawText(QRectF(f.left() + 12, f.top() + 8, f.width() - 24, 16),
               Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(p.font()).elidedText(card.title, Qt::ElideRight, f.width() - 24));
    // The look chip, centred where an agent picks a look.
    const QRectF chip(f.left() + 84, f.top() + 27, 70, 16);
    // A lit chip gets a border of alpha 128 instead of 20.
    p.setPen(QPen(QColor(255, 255, 255, card.chipLit ? 128 : 20), 1));
    p.setBrush(Theme::well());
    p.drawRoundedRect(chip, 4, 4);
    p.setPen(card.lookChanged ? Theme::text() : Theme::textDim());
    p.setFont(Theme::font(10.5, QFont::Medium));
    p.drawText(chip, Qt::AlignCenter,
               QFontMetricsF(p.font()).elidedText(card.look, Qt::ElideRight, chip.width() - 8));
    p.setPen(Theme::textDim());
    p.drawText(QRectF(f.left() + 12, f.top() + 27, 68, 16), Qt::AlignLeft | Qt::AlignVCenter,
               u"Look"_s);
    for (int row = 0; row < card.knobs.size(); ++row) {
        const KnobPose &knob = card.knobs[row];
        // Knob rows start 54 pixels below the card top and are 15 pixels apart.
        const double y = f.top() + 54 + 15 * row;
        const auto [lo, hi] = range(knob.key);
        // Zero is clamped into the knob's range, so the fill starts at zero, or at the range end
        // nearest zero. For a range of 2 to 10 the fill starts at the left end.
        const double x0 = f.left() + ShowRun::knobX(knob.key, std::clamp(0.0, lo, hi), f.width());
        const double xv =
            f.left() + ShowRun::knobX(knob.key, std::clamp(knob.value, lo, hi), f.width());
        const double xl = f.left() + ShowRun::knobX(knob.key, lo, f.width());
        const double xh = f.left() + ShowRun::knobX(knob.key, hi, f.width());
        p.setFont(Theme::font(10.5));
        p.setPen(Theme::textDim());
        p.drawText(QRectF(f.left() + 12, y - 7, 68, 14), Qt::AlignLeft | Qt::AlignVCenter,
                   title(knob.key));
        // A faint track spans the whole range, with the accent fill between the zero point and the
        // value.
        p.fillRect(QRectF(xl, y - 1, xh - xl, 2), QColor(255, 255, 255, 30));
        p.fillRect(QRectF(std::min(x0, xv), y - 1, std::abs(xv - x0), 2), Theme::accent());
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(xv, y), 4.5, 4.5);
        // Values within 0.001 of zero are drawn faint.
        p.setPen(std::abs(knob.value) > 0.001 ? Theme::text() : Theme::textFaint());
        p.drawText(QRectF(f.right() - 44, y - 7, 36, 14), Qt::AlignRight | Qt::AlignVCenter,
                   showKnobText(knob.key, knob.value));
    }
    p.restore();
}

void ShowOverlay::paintGhost(QPainter &p, const AgentPose &pose) {
    const QRectF r = *pose.ghost;
    p.save();
    p.setOpacity(0.9);
    QPainterPath path;
    path.addRoundedRect(r, 4, 4);
    QImage poster;
    // Posters are fetched from the model once per asset. A null result is cached as well, until
    // teardown clears m_posters.
    if (pose.ghostAsset && m_model) {
        if (const auto it = m_posters.constFind(*pose.ghostAsset); it != m_posters.cend())
            poster = *it;
        else {
            poster = m_model->media().posters().value(*pose.ghostAsset);
            m_posters.insert(*pose.ghostAsset, poster);
        }
    }
    if (!poster.isNull()) {
        p.setClipPath(path);
        // Aspect fill.
        const QSizeF scaled =
            QSizeF(poster.size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(r.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled),
                    poster);
        p.setClipping(false);
    } else {
        // Without a poster, the ghost is filled with the agent colour at 30% alpha.
        QColor fill = pose.color;
        fill.setAlphaF(0.3f);
        p.fillPath(path, fill);
    }
    p.setPen(QPen(pose.color, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.restore();
}

void ShowOverlay::paintMenu(QPainter &p, const AgentPose &pose) {
    const double dpr = devicePixelRatioF();
    // The key is the colour's RGBA in hex plus "+" for lit or "-" for unlit, so each colour has at
    // most two menu images.
    const QString key = QString::number(pose.color.rgba(), 16) + (pose.menuLit ? u"+"_s : u"-"_s);
    auto sprite = m_menus.find(key);
    // The picture holds the shadow's margin around the 116 × 70 menu.
    constexpr double margin = 10;
    // The image is rebuilt when it is missing or was drawn at another device pixel ratio.
    if (sprite == m_menus.end() || sprite->devicePixelRatio() != dpr) {
        if (m_menus.size() > 128)
            m_menus.clear();
        // The image is the menu plus the margin on every side, 4 more rows below for the shifted
        // shadow, times the ratio rounded up. At ratio 2 that is 272 × 188 pixels.
        QImage image(int(std::ceil((116 + 2 * margin) * dpr)),
                     int(std::ceil((70 + 2 * margin + 4) * dpr)),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter m(&image);
        m.setRenderHint(QPainter::Antialiasing);
        m.translate(margin, margin);
        const QRectF box(0, 0, 116, 70);
        // Three shadow layers, each 2 pixels wider per step and shifted 3 down, with alpha 30, 15
        // and 10. They stack into a soft edge.
        for (int i = 1; i <= 3; ++i) {
            m.setPen(Qt::NoPen);
            m.setBrush(QColor(0, 0, 0, 30 / i));
            m.drawRoundedRect(box.adjusted(-i * 2, -i * 2 + 3, i * 2, i * 2 + 3), 7 + i * 2,
                              7 + i * 2);
        }
        m.setBrush(QColor(0x26, 0x26, 0x26));
        m.setPen(QPen(QColor(255, 255, 255, 36), 1));
        m.drawRoundedRect(box, 7, 7);
        // A lit menu fills its first row with the agent colour at 85% alpha.
        if (pose.menuLit) {
            QColor lit = pose.color;
            lit.setAlphaF(0.85f);
            m.setPen(Qt::NoPen);
            m.setBrush(lit);
            m.drawRoundedRect(QRectF(4, 4, 108, 20), 4, 4);
        }
        m.setFont(Theme::font(11, QFont::Medium));
        m.setPen(Theme::text());
        // The rows are 21 pixels apart.
        for (int j = 0; j < 3; ++j)
            m.drawText(QRectF(12, 7 + 21 * j, 96, 15), Qt::AlignLeft | Qt::AlignVCenter,
                       showMenuTitles()[j]);
        m.end();
        sprite = m_menus.insert(key, image);
    }
    p.save();
    p.setOpacity(pose.menuOpacity);
    p.translate(pose.menuAt);
    p.scale(pose.menuScale, pose.menuScale);
    // Drawing at −margin puts the menu box's corner at menuAt, and menuScale scales about that
    // corner.
    p.drawImage(QPointF(-margin, -margin), *sprite);
    p.restore();
}

void ShowOverlay::paintAgent(QPainter &p, const AgentPose &pose) {
    if (pose.opacity <= 0)
        return;
    p.save();
    p.setOpacity(pose.opacity);
    const double dpr = devicePixelRatioF();
    if (!pose.tag.isEmpty()) {
        // The tag ignores pose.scale and is drawn in widget coordinates, at the agent's opacity.
        const QRectF tag = tagRect(pose, tagWidth(pose.tag));
        const QString key = QString::number(pose.color.rgba(), 16) + u'|' + pose.tag;
        auto sprite = m_tags.find(key);
        if (sprite == m_tags.end() || sprite->devicePixelRatio() != dpr) {
            if (m_tags.size() > 256)
                m_tags.clear();
            // The width is already a whole number from tagWidth, scaled by the ratio and rounded
            // up.
            QImage image(int(std::ceil(tag.width() * dpr)), int(std::ceil(16 * dpr)),
                         QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(dpr);
            image.fill(Qt::transparent);
            QPainter t(&image);
            t.setRenderHint(QPainter::Antialiasing);
            const QRectF box(0, 0, tag.width(), 16);
            t.setPen(Qt::NoPen);
            t.setBrush(tagColor(pose.color));
            t.drawRoundedRect(box, 4, 4);
            t.setPen(Qt::white);
            t.setFont(Theme::semibold(10));
            // The uneven adjustment moves the text's centre down half a pixel.
            t.drawText(box.adjusted(0, 1.5, 0, -0.5), Qt::AlignCenter, pose.tag);
            t.end();
            sprite = m_tags.insert(key, image);
        }
        p.drawImage(tag.topLeft(), *sprite);
    }
    // Cursor images are cached by RGBA, rebuilt only when the ratio differs, and this cache is
    // never cleared.
    auto it = m_cursors.find(pose.color.rgba());
    if (it == m_cursors.end() || it->devicePixelRatio() != dpr)
        it = m_cursors.insert(pose.color.rgba(), agentCursorImage(pose.color, dpr));
    // The cursor scales about its top-left at pose.position. The tag was drawn before the
    // transform.
    p.translate(pose.position);
    p.scale(pose.scale, pose.scale);
    p.drawImage(QPointF(0, 0), *it);
    p.restore();
}
