/*
 * Keeps an overlay child widget in step with AgentPresence's poses for this window. Each change
 * signal runs sync, which takes the poses only when this window is the host, joins the old and new
 * bounds into one damage region, then hides, shows over the whole window, or repaints only that
 * region. paintEvent draws each visible pose's tag and then its cursor image, reading a width
 * cache keyed by name and an image cache keyed by colour. The constructor also points the Magic
 * show's park and take hooks at AgentPresence.
 */
#include "ui/magic/AgentCursors.h"

#include "magic/CursorImage.h"
#include "magic/MagicShow.h"
#include "ui/kit/Theme.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

#include <cmath>

AgentCursors::AgentCursors(QWidget *window) : QWidget(window) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // Stays hidden until sync finds a pose for this window.
    hide();
    window->installEventFilter(this);
    connect(&AgentPresence::shared(), &AgentPresence::changed, this, &AgentCursors::sync);
    MagicShow::setParkHook(
        [w = QPointer<QWidget>(window)](const QString &name, const QColor &color, QPointF at) {
            AgentPresence::shared().park(name, color, w.data(), at);
        });
    MagicShow::setTakeHook(
        [](const QString &name) { return AgentPresence::shared().remove(name); });
}

double AgentCursors::tagWidth(const QString &name) const {
    if (const auto it = m_tagWidths.constFind(name); it != m_tagWidths.cend())
        return *it;
    // Example: a name whose text advance is 37.3 gives ceil 38 plus 12, so 50. The cache is keyed
    // by name alone because the font never changes, and entries are never removed.
    const double w = std::ceil(QFontMetricsF(Theme::semibold(10)).horizontalAdvance(name)) + 12;
    m_tagWidths.insert(name, w);
    return w;
}

QColor AgentCursors::tagColor(const QColor &agent) {
    // Each channel is scaled by 0.82 and the agent's alpha is not carried over. Example: (1.0,
    // 0.5, 0.0) gives (0.82, 0.41, 0.0).
    return QColor::fromRgbF(agent.redF() * 0.82f, agent.greenF() * 0.82f, agent.blueF() * 0.82f);
}

QRect AgentCursors::bounds(const AgentPresence::Pose &pose) const {
    // These sizes must match the ones paintEvent draws, or the damage region would miss pixels of
    // a moved cursor or tag.
    const QRectF cursor(pose.cursor, QSizeF(18, 24));
    const QRectF tag(pose.tag, QSizeF(tagWidth(pose.name), 16));
    // A pixel of slack for antialiased edges.
    return cursor.united(tag).toAlignedRect().adjusted(-1, -1, 1, 1);
}

void AgentCursors::sync() {
    const AgentPresence &presence = AgentPresence::shared();
    QList<AgentPresence::Pose> poses;
    // If another window is the host the list stays empty, and the overlay hides below.
    if (presence.host() == window())
        poses = presence.poses();
    if (poses == m_poses)
        return;
    QRegion damage;
    for (const auto &pose : m_poses)
        damage += bounds(pose);
    for (const auto &pose : poses)
        damage += bounds(pose);
    m_poses = std::move(poses);
    m_damage = damage;
    if (m_poses.isEmpty()) {
        hide();
        return;
    }
    if (!isVisible()) {
        // A newly shown overlay takes the window's size and repaints in full rather than only the
        // damage.
        setGeometry(window()->rect());
        show();
        raise();
        update();
        return;
    }
    update(damage);
}

bool AgentCursors::eventFilter(QObject *watched, QEvent *event) {
    // The geometry follows resizes only while visible; each new show sets it again in sync.
    if (watched == window() && event->type() == QEvent::Resize && isVisible())
        setGeometry(window()->rect());
    return false;
}

void AgentCursors::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double dpr = devicePixelRatioF();
    const QFont font = Theme::semibold(10);
    p.setFont(font);
    for (const auto &pose : m_poses) {
        if (pose.opacity <= 0)
            continue;
        p.setOpacity(pose.opacity);
        const double width = tagWidth(pose.name);
        const QRectF tag(pose.tag, QSizeF(width, 16));
        p.setPen(Qt::NoPen);
        p.setBrush(tagColor(pose.color));
        p.drawRoundedRect(tag, 4, 4);
        p.setPen(Qt::white);
        // The text box starts 1.5 below the tag's top and is 14 high inside the 16-high tag.
        p.drawText(QRectF(tag.left(), tag.top() + 1.5, width, 14), Qt::AlignCenter, pose.name);
        auto it = m_cursors.constFind(pose.color.rgba());
        // An image made at another device pixel ratio is rebuilt and replaces the cached one for
        // that colour.
        if (it == m_cursors.cend() || it->devicePixelRatio() != dpr)
            it = m_cursors.insert(pose.color.rgba(), agentCursorImage(pose.color, dpr));
        p.drawImage(pose.cursor, *it);
    }
}
