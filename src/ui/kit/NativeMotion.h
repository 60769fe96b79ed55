// The one table of animation timings: each kind of small animation names a cue, and the cue
// gives the length of an ease-out animation. None animate while the desktop asks for reduced
// motion (read from the current AppearanceSource at each use, so a change takes effect at
// the next animation). Main thread only.
#pragma once

#include <QEasingCurve>
#include <QObject>

#include <optional>

class QVariantAnimation;
class QWidget;

enum class MotionCue { hover, selection, disclosure, feedback, navigation };

namespace NativeMotion {

// Seconds: hover 0.12, selection 0.14, disclosure 0.10, feedback 0.20, navigation 0.20.
double duration(MotionCue cue);
bool reduced();

struct Animation {
    int durationMs;
    QEasingCurve curve; // ease-out
};
// None when `reduced`, else the cue's ease-out animation. Callers pass reduced().
std::optional<Animation> animation(MotionCue cue, bool reduced);

} // namespace NativeMotion

// A value from 0 to 1 that follows its target with a cue's animation: a hover highlight fades
// in and out through it. It repaints `view` at every step. Only changes of the target animate;
// with reduced motion (the desktop's, or `setReducedMotion` on this value) it jumps.
class MotionValue : public QObject {
    Q_OBJECT

  public:
    MotionValue(MotionCue cue, QWidget *view);

    double value() const { return m_value; }
    double target() const { return m_target; }
    void setTarget(double target);
    // The view's own "reduce motion" (the desktop's setting applies whatever this says).
    void setReducedMotion(bool reduced) { m_reducedHere = reduced; }
    bool isAnimating() const;

  private:
    MotionCue m_cue;
    QWidget *m_view;
    QVariantAnimation *m_animation;
    double m_value = 0;
    double m_target = 0;
    bool m_reducedHere = false;
};
