// The input lock's event filter over the whole application while a Magic run holds the editor
// window: it reads each watched event (shortcut checks, key presses, button presses and
// double-clicks, wheels, gestures, touches, drags entering and drops) of the editor window and
// its popups, asks MagicLock for a verdict and lets the holder act on it. Events of any other
// window (settings, dialogs, a second window) always pass.
//
// Arming closes the editor's open popups, cancels a drag in flight and puts the filter in front
// of every other application filter (the window's key commands included). A swallowed press
// also swallows its release, so the widget under it never sees half a click.
//
// Main thread only.
#pragma once

#include "magic/MagicLock.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QEvent;

class MagicLockFilter : public QObject {
    Q_OBJECT
  public:
    enum class Mode {
        off,
        thinking,  // the thinking overlay: Space passes
        show,      // a show without performer
        performer, // an outside agent's show: any press hurries it, nothing else is held
    };

    explicit MagicLockFilter(QWidget *window, QObject *parent = nullptr);
    ~MagicLockFilter() override;

    // Answers whether the event goes on: the holder acts on stop and blocked verdicts.
    using Handler = std::function<bool(MagicLock::Verdict verdict, bool press)>;
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    void setMode(Mode mode);
    Mode mode() const { return m_mode; }

    // Whether `widget` belongs to the editor window: inside it, or one of its popups.
    bool inEditor(const QWidget *widget) const;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    MagicLock::Geometry geometry() const;

    QPointer<QWidget> m_window;
    Mode m_mode = Mode::off;
    Handler m_handler;
    Qt::MouseButtons m_swallowedButtons;
};
