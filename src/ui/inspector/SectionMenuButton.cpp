/*
 * Draws a section header's three-dot menu button and a right-aligned text link, each tinting
 * itself from a hover animation. makeMenu builds a fresh QMenu from a copy of the button's
 * SectionMenu for its title, and each item runs that copy's action when triggered, after an
 * optional discardFocus call. A left press builds the menu, runs it modally below the button and
 * deletes it. setShown only animates the button's opacity, so its fixed 18×16 place in the layout
 * stays. TextLink calls its action on a left release that lands inside it.
 */
#include "ui/inspector/SectionMenuButton.h"

#include "ui/inspector/InspectorLook.h"
#include "ui/inspector/InspectorSectionState.h"
#include "ui/kit/Callback.h"
#include "ui/kit/IconSet.h"
#include "ui/kit/NativeMotion.h"
#include "ui/kit/Theme.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace {

// QMenu reads a single '&' as a mnemonic marker, so doubling it shows the text as given: "Copy &
// Paste" becomes "Copy && Paste" and displays with one ampersand.
QString escaped(QString text) { return text.replace(u'&', QStringLiteral("&&")); }

} // namespace

SectionMenuButton::SectionMenuButton(const QString &title, QWidget *parent)
    : QWidget(parent), m_title(title), m_hover(new MotionValue(MotionCue::hover, this)),
      m_opacity(new MotionValue(MotionCue::hover, this)) {
    setToolTip(title + QStringLiteral(" options"));
    setFixedSize(18, 16);
    setCursor(Qt::ArrowCursor);
}

QMenu *SectionMenuButton::makeMenu(QWidget *parent) const {
    auto *menu = new QMenu(parent);
    // Captured by value, so each action runs the SectionMenu as it was when the menu was built,
    // even if setMenu replaces it while the menu is open.
    const SectionMenu actions = m_menu;
    for (const SectionMenuItem &item : actions.items(m_title)) {
        if (item.kind == SectionMenuItem::Kind::separator) {
            menu->addSeparator();
            continue;
        }
        QAction *a = menu->addAction(escaped(item.text));
        a->setEnabled(item.enabled);
        const auto kind = item.kind;
        const bool discards = item.discardsFocus;
        // The action itself is the context object, so the connection ends when the menu and its
        // actions are deleted.
        QObject::connect(a, &QAction::triggered, a, [actions, kind, discards] {
            if (discards)
                InspectorSectionState::discardFocus();
            actions.run(kind);
        });
    }
    return menu;
}

void SectionMenuButton::setShown(bool shown) {
    m_shown = shown;
    // At opacity 0 paintEvent draws the dots fully transparent, but the widget still takes its
    // place and receives clicks.
    m_opacity->setTarget(shown ? 1 : 0);
}

void SectionMenuButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setOpacity(m_opacity->value());
    p.setRenderHint(QPainter::Antialiasing);
    // Hover 0 gives the faint text colour and 1 the dim one, blending in between while the
    // animation runs.
    const QColor tint = InspectorLook::mix(Theme::textFaint(), Theme::textDim(), m_hover->value());
    // Three dots standing vertically.
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    const QPointF c = QRectF(rect()).center();
    // With the fixed 16-point height the centre is at y 8, so the dots sit at y 4, 8 and 12, each
    // 1.3 in radius.
    for (int i = -1; i <= 1; ++i)
        p.drawEllipse(QPointF(c.x(), c.y() + i * 4), 1.3, 1.3);
}

void SectionMenuButton::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return;
    QPointer<SectionMenuButton> self(this);
    QMenu *menu = makeMenu(this);
    // exec blocks until the menu closes; it opens at the button's bottom-left corner, and the menu
    // is deleted right after because a new one is built on every press.
    menu->exec(mapToGlobal(QPoint(0, height())));
    delete menu;
}

void SectionMenuButton::enterEvent(QEnterEvent *) { m_hover->setTarget(1); }
void SectionMenuButton::leaveEvent(QEvent *) { m_hover->setTarget(0); }

TextLink::TextLink(const QString &title, std::function<void()> action, QWidget *parent)
    : QWidget(parent), m_title(title), m_action(std::move(action)),
      m_hover(new MotionValue(MotionCue::hover, this)) {
    setFont(Theme::font(11.5, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
}

void TextLink::setLink(const QString &title, std::function<void()> action) {
    m_action = std::move(action);
    // The action is always replaced, but geometry and repaint are only requested when the title,
    // and so the width from sizeHint, changes.
    if (m_title != title) {
        m_title = title;
        updateGeometry();
        update();
    }
}

// Width is the title's advance plus 2 points of slack; the height stays 16.
QSize TextLink::sizeHint() const { return {fontMetrics().horizontalAdvance(m_title) + 2, 16}; }

void TextLink::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setPen(InspectorLook::mix(Theme::textDim(), Theme::accent(), m_hover->value()));
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignRight, m_title);
}

void TextLink::mouseReleaseEvent(QMouseEvent *event) {
    // Checking the release position lets the user cancel by dragging off the link before letting
    // go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        callKept(m_action);
}

void TextLink::enterEvent(QEnterEvent *) { m_hover->setTarget(1); }
void TextLink::leaveEvent(QEvent *) { m_hover->setTarget(0); }
