/*
 * Turns Up and Down into step calls by filtering every application event while active. follow ties
 * that activity to one field's focus through a private focus watcher. Both objects are children of
 * the field, so they are destroyed with it, and the destructor takes the filter off. The step
 * callback gets whether the key was Up and whether Shift was held.
 */
#include "ArrowSteps.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

ArrowSteps::ArrowSteps(std::function<void(bool, bool)> step, QObject *parent)
    : QObject(parent), m_step(std::move(step)) {}

ArrowSteps::~ArrowSteps() { setActive(false); }

void ArrowSteps::setActive(bool active) {
    // Repeated calls with the same state return here, so the filter is never installed twice and
    // never removed when it is not there.
    if (active == m_installed)
        return;
    m_installed = active;
    // Removal first checks that the application still exists, because the destructor also calls
    // this.
    if (active)
        QCoreApplication::instance()->installEventFilter(this);
    else if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

namespace {

// Tracks a field's focus for its ArrowSteps.
class FocusWatch : public QObject {
  public:
    FocusWatch(QWidget *field, ArrowSteps *steps) : QObject(field), m_steps(steps) {
        field->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::FocusIn)
            m_steps->setActive(true);
        else if (event->type() == QEvent::FocusOut || event->type() == QEvent::Hide)
            m_steps->setActive(false);
        // Returning false lets the field still receive its own focus and hide events.
        return false;
    }

  private:
    ArrowSteps *m_steps;
};

} // namespace

ArrowSteps *ArrowSteps::follow(QWidget *field, std::function<void(bool, bool)> step) {
    auto *steps = new ArrowSteps(std::move(step), field);
    new FocusWatch(field, steps);
    // A field that already has the focus starts active, since no FocusIn will arrive for it.
    steps->setActive(field->hasFocus());
    return steps;
}

bool ArrowSteps::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    // Each key reaches the filter once per receiver on its way up: take it at a widget only.
    if (!watched->isWidgetType())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Up && key->key() != Qt::Key_Down)
        return false;
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    // Accepting the override makes Qt deliver the key as a KeyPress instead of a shortcut. The
    // KeyPress then returns true below, so the focused widget never sees Up or Down.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept(); // no menu shortcut takes it
        return true;
    }
    if (m_step)
        m_step(key->key() == Qt::Key_Up, key->modifiers() & Qt::ShiftModifier);
    return true;
}
