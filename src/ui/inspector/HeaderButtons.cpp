/*
 * Draws the inspector header's two small buttons and builds their menus on demand. Each left press
 * calls makeMenu, which creates a fresh QMenu filled by the content callback, runs it below the
 * button's left edge and deletes it once exec returns, so actions and their lambdas live for one
 * opening only. The HeaderMenus helpers are the usual content: one turns effect entries into
 * actions, the other adds the model's clip-wide commands with their enabled states read when the
 * menu is built.
 */
#include "ui/inspector/HeaderButtons.h"

#include "editor/EditorModel.h"
#include "ui/inspector/InspectorLook.h"
#include "ui/kit/IconSet.h"
#include "ui/kit/NativeMotion.h"
#include "ui/kit/Theme.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

HeaderMenuButton::HeaderMenuButton(bool plus, QWidget *parent)
    : QWidget(parent), m_plus(plus), m_hover(new MotionValue(MotionCue::hover, this)) {
    setFixedSize(24, 24);
    setToolTip(plus ? QStringLiteral("Add effect") : QStringLiteral("Clip properties"));
}

QMenu *HeaderMenuButton::makeMenu(QWidget *parent) const {
    auto *menu = new QMenu(parent);
    if (content)
        content(*menu);
    return menu;
}

void HeaderMenuButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // h follows the targets 1 and 0 set in enterEvent and leaveEvent, and scales both the rounded
    // backdrop's ink and the glyph tint from dim to full text colour.
    const double h = m_hover->value();
    if (h > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::ink(0.1 * h));
        p.drawRoundedRect(QRectF(rect()), 7, 7);
    }
    const QColor tint = InspectorLook::mix(Theme::textDim(), Theme::text(), h);
    const QPointF c = QRectF(rect()).center();
    if (m_plus) {
        p.setPen(QPen(tint, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(c + QPointF(-5, 0), c + QPointF(5, 0));
        p.drawLine(c + QPointF(0, -5), c + QPointF(0, 5));
        return;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    // Without plus, three dots of radius 1.4 are stacked through the centre at vertical offsets
    // -4.5, 0 and 4.5.
    for (int i = -1; i <= 1; ++i)
        p.drawEllipse(QPointF(c.x(), c.y() + i * 4.5), 1.4, 1.4);
}

void HeaderMenuButton::mousePressEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton)
        return;
    QMenu *menu = makeMenu(this);
    menu->exec(mapToGlobal(QPoint(0, height())));
    delete menu;
}

void HeaderMenuButton::enterEvent(QEnterEvent *) { m_hover->setTarget(1); }
void HeaderMenuButton::leaveEvent(QEvent *) { m_hover->setTarget(0); }

namespace HeaderMenus {

void fillAddEffect(QMenu &menu, const InspectorEdits::AddEffectMenu &entries,
                   const std::function<void(const InspectorEdits::EffectEntry &)> &run) {
    for (const InspectorEdits::EffectEntry *e : entries.items()) {
        // A null item in the entry list marks a group boundary and becomes a separator.
        if (!e) {
            menu.addSeparator();
            continue;
        }
        // Each action's lambda keeps its own copy of the entry rather than the pointer from the
        // list.
        const InspectorEdits::EffectEntry entry = *e;
        // Ampersands are doubled so Qt shows them literally instead of taking them as mnemonic
        // markers: "A&B" becomes "A&&B".
        QAction *a = menu.addAction(QString(entry.title).replace(u'&', QStringLiteral("&&")));
        QObject::connect(a, &QAction::triggered, &menu, [run, entry] { run(entry); });
    }
}

void fillClipProperties(QMenu &menu, EditorModel &model) {
    EditorModel *m = &model;
    auto add = [&](const QString &title, bool enabled, void (EditorModel::*run)()) {
        QAction *a = menu.addAction(title);
        a->setEnabled(enabled);
        QObject::connect(a, &QAction::triggered, &menu, [m, run] { (m->*run)(); });
    };
    add(QStringLiteral("Copy Properties"), model.canCopyProperties(), &EditorModel::copyProperties);
    add(QStringLiteral("Paste Properties"), model.canPasteProperties(),
        &EditorModel::pasteProperties);
    menu.addSeparator();
    add(QStringLiteral("Reset All"), model.canResetAll(), &EditorModel::resetAll);
    add(QStringLiteral("Remove All Effects"), model.canRemoveAllEffects(),
        &EditorModel::removeAllEffects);
}

} // namespace HeaderMenus
