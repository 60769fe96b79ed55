/*
 * Filters events across the application while a Magic run holds the editor. Each watched event
 * becomes a MagicLock::Event; events outside the editor and its popups pass. MagicLock::verdict
 * judges the rest against the window size and the magic button's frame. The handler decides
 * whether a held event is still delivered; if not, it is eaten. A swallowed press marks its button
 * in m_swallowedButtons, so that button's release is eaten too. setMode re-installs the filter on
 * every change to a mode other than off, and arming from off clears popups and drags.
 */
#include "ui/magic/MagicLockFilter.h"

#include "ui/kit/MagicAnchors.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMouseEvent>

MagicLockFilter::MagicLockFilter(QWidget *window, QObject *parent)
    : QObject(parent), m_window(window) {}

MagicLockFilter::~MagicLockFilter() {
    // qApp may already be gone at shutdown.
    if (qApp)
        qApp->removeEventFilter(this);
}

void MagicLockFilter::setMode(Mode mode) {
    if (mode == m_mode)
        return;
    // Whether this is arming is taken before m_mode is overwritten.
    const bool arming = m_mode == Mode::off;
    m_mode = mode;
    // Turning off leaves the filter installed: eventFilter then passes everything except pending
    // releases.
    if (mode == Mode::off)
        return;
    // The newest application filter sees events first.
    qApp->removeEventFilter(this);
    qApp->installEventFilter(this);
    if (!arming || mode == Mode::performer)
        return;
    // A menu or combo list left open would otherwise take the keys and clicks as its own.
    for (int guard = 0; guard < 16; ++guard) {
        QWidget *popup = QApplication::activePopupWidget();
        if (!popup || !inEditor(popup))
            break;
        popup->close();
    }
    QDrag::cancel();
}

bool MagicLockFilter::inEditor(const QWidget *widget) const {
    if (!widget || !m_window)
        return false;
    const QWidget *top = widget->window();
    // Every window up the chain short of the editor must be a popup or tooltip. For example, a
    // combo list opened from the editor is inside, while a dialog breaks the chain and so is
    // outside.
    while (top && top != m_window) {
        const Qt::WindowType type = top->windowType();
        if (type != Qt::Popup && type != Qt::ToolTip)
            return false;
        const QWidget *parent = top->parentWidget();
        top = parent ? parent->window() : nullptr;
    }
    return top == m_window;
}

MagicLock::Geometry MagicLockFilter::geometry() const {
    MagicLock::Geometry g;
    g.window = QSizeF(m_window->size());
    g.magicButton = MagicAnchors::frame(QStringLiteral("magicButton"), m_window);
    return g;
}

bool MagicLockFilter::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    // Releases are checked before the mode, so a release still owed after setMode(off) is eaten as
    // well.
    if (type == QEvent::MouseButtonRelease && m_swallowedButtons) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // A release of a button that was not swallowed passes.
        if (m_swallowedButtons & mouse->button()) {
            m_swallowedButtons &= ~mouse->button();
            return true;
        }
        return false;
    }
    if (m_mode == Mode::off || !m_window)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget)
        return false;

    MagicLock::Event e;
    bool press = false;
    switch (type) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        // Modifier changes are never held: a shortcut typed after the lock ends must work.
        switch (key->key()) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Meta:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
            return false;
        default:
            break;
        }
        e.kind = MagicLock::Event::Kind::key;
        e.key = key->key();
        const Qt::KeyboardModifiers m = key->modifiers();
        e.shift = m & Qt::ShiftModifier;
        e.ctrl = m & Qt::ControlModifier;
        e.alt = m & Qt::AltModifier;
        e.meta = m & Qt::MetaModifier;
        press = type == QEvent::KeyPress;
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        e.kind = mouse->button() == Qt::LeftButton ? MagicLock::Event::Kind::leftPress
                                                   : MagicLock::Event::Kind::otherPress;
        // The point is in window coordinates so the verdict can compare it with the magic button's
        // frame.
        e.point = m_window->mapFromGlobal(mouse->globalPosition());
        press = true;
        break;
    }
    case QEvent::Wheel:
        e.kind = MagicLock::Event::Kind::wheel;
        break;
    case QEvent::NativeGesture:
    case QEvent::TouchBegin:
        e.kind = MagicLock::Event::Kind::gesture;
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        e.kind = MagicLock::Event::Kind::drop;
        break;
    default:
        return false;
    }
    // Types that are not watched have already left, so the window-chain walk only runs for watched
    // events.
    e.inEditor = inEditor(widget);
    if (!e.inEditor)
        return false;

    if (m_mode == Mode::performer) {
        // Only a click or a key press hurries an agent's show; nothing else is held.
        const bool watchedPress = (type == QEvent::KeyPress || type == QEvent::MouseButtonPress ||
                                   type == QEvent::MouseButtonDblClick) &&
                                  e.kind != MagicLock::Event::Kind::wheel;
        // In performer mode, shortcut checks are accepted so keys arrive as presses, and only
        // presses reach the verdict.
        if (type == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        if (!watchedPress)
            return false;
    }

    const MagicLock::Verdict verdict = MagicLock::verdict(e, geometry(), m_mode == Mode::thinking);
    // In thinking and show modes a pass goes through untouched. In performer mode even a pass goes
    // to the handler.
    if (m_mode != Mode::performer && verdict == MagicLock::Verdict::pass)
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Accepted, the key comes back as a key press (held below) instead of firing a
        // menu shortcut.
        event->accept();
        return true;
    }
    // With no handler set, every held event is eaten.
    const bool deliver = m_handler ? m_handler(verdict, press) : false;
    if (deliver)
        return false;
    // The button is recorded so its release is eaten too.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)
        m_swallowedButtons |= static_cast<QMouseEvent *>(event)->button();
    // Drag events are ignored, which refuses the drop; other held events are accepted so they
    // propagate no further.
    if (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop)
        static_cast<QDropEvent *>(event)->ignore();
    else
        event->accept();
    return true;
}
