/*
 * Turns a motion cue into a timed ease-out animation, or none under reduced motion. MotionValue
 * runs a QVariantAnimation from its current value to each new target and repaints its view at
 * every step.
 */
#include "ui/kit/NativeMotion.h"

#include "ui/kit/AppearanceSource.h"

#include <QVariantAnimation>
#include <QWidget>

#include <cmath>

namespace NativeMotion {

double duration(MotionCue cue) {
    switch (cue) {
    case MotionCue::hover:
        return 0.12;
    case MotionCue::selection:
        return 0.14;
    case MotionCue::disclosure:
        return 0.10;
    case MotionCue::feedback:
    case MotionCue::navigation:
        return 0.20;
    }
    // Reached only for a cue outside the enum.
    return 0.12;
}

bool reduced() { return AppearanceSource::current().reducedMotion(); }

std::optional<Animation> animation(MotionCue cue, bool reduced) {
    if (reduced)
        return std::nullopt;
    // The usual ease-out: a cubic Bézier with control points (0, 0) and (0.58, 1).
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    // Seconds become rounded milliseconds: hover's 0.12 gives 120.
    return Animation{int(std::lround(duration(cue) * 1000)), curve};
}

} // namespace NativeMotion

MotionValue::MotionValue(MotionCue cue, QWidget *view)
    : QObject(view), m_cue(cue), m_view(view), m_animation(new QVariantAnimation(this)) {
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_value = v.toDouble();
        if (m_view)
            m_view->update();
    });
}

void MotionValue::setTarget(double target) {
    // Setting the same target again leaves a running animation undisturbed.
    if (target == m_target)
        return;
    m_target = target;
    // Stopping first and starting from m_value lets a changed target turn back from mid-flight
    // instead of jumping.
    m_animation->stop();
    // Reduced motion is checked at every change, both this value's own flag and the desktop's.
    const auto animation = NativeMotion::animation(m_cue, m_reducedHere || NativeMotion::reduced());
    if (!animation) {
        m_value = target;
        if (m_view)
            m_view->update();
        return;
    }
    m_animation->setStartValue(m_value);
    m_animation->setEndValue(target);
    m_animation->setDuration(animation->durationMs);
    m_animation->setEasingCurve(animation->curve);
    m_animation->start();
}

bool MotionValue::isAnimating() const {
    return m_animation->state() == QAbstractAnimation::Running;
}
