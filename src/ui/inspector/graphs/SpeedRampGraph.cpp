/*
 * Connects the speed-ramp math to the shared inspector graph. The base class asks for curve
 * levels, knobs and hit parts, and drives beginDrag, dragTo and endDrag; this class turns ramp
 * parts into ints and back. While a drag runs, m_drawn holds the shape being dragged and
 * m_draggingMode holds the mode as it was at the start, so shown() and mode() follow the gesture;
 * endDrag drops both and the clip's ramp shows again. Drag steps go out through onChange, while
 * mode picks and typed speeds go out through onSet, and refresh brings the labels, field, duration
 * and curve up to date.
 */
#include "SpeedRampGraph.h"

#include "ui/kit/Callback.h"
#include "ui/kit/DurationLabel.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QLabel>
#include <QPainter>

namespace R = SpeedRampMath;

SpeedRampGraph::SpeedRampGraph(QWidget *parent) : InspectorGraph(parent) {
    auto *labels = new ShapeLabels(
        {{static_cast<int>(RampMode::rampIn), R::title(RampMode::rampIn),
          R::help(RampMode::rampIn)},
         {static_cast<int>(RampMode::inOut), R::title(RampMode::inOut), R::help(RampMode::inOut)}},
        [this](int value) { pick(static_cast<RampMode>(value)); }, this);
    m_duration = new QLabel(this);
    m_duration->setFont(Theme::mono(10));
    m_duration->setTextFormat(Qt::PlainText);
    ThemeStore::setColor(m_duration, QPalette::WindowText, &Theme::textDim);
    m_duration->setToolTip(QStringLiteral("How long the clip plays with its ramp"));
    setRow(labels, m_duration);
    setCaption(QStringLiteral("From"));
    // A typed speed that typedFrom does not turn into a shape sends nothing, and nothing is
    // changed locally either.
    field()->commit = [this](const QString &text) {
        if (const std::optional<RampShape> shape = R::typedFrom(shown(), text); shape && onSet)
            onSet(*shape);
    };
    refresh();
}

void SpeedRampGraph::setClip(const Clip &clip) {
    m_clip = clip;
    refresh();
}

// During a drag the live shape wins over the clip, so the curve, knobs and field follow the
// pointer before the owner passes an updated clip back.
RampShape SpeedRampGraph::shown() const { return m_drawn ? *m_drawn : R::shapeOf(m_clip); }

// The mode is fixed when the drag begins. A drag that reshapes the ramp therefore changes neither
// the picked label nor the set of handles that knobs and hitPart work from mid-gesture.
RampMode SpeedRampGraph::mode() const { return m_dragActive ? m_draggingMode : R::modeOf(shown()); }

QString SpeedRampGraph::durationText() const { return m_duration->text(); }

// Called after every change to the clip, the drag or the typed field, so the picked label, the
// "From" text, the duration and the curve always agree with shown().
void SpeedRampGraph::refresh() {
    labels()->setPicked(static_cast<int>(mode()));
    field()->setShown(R::percentText(shown().start));
    m_duration->setText(durationLabel(m_clip.duration));
    area()->update();
}

// Nothing is set locally. The graph changes only when the owner answers onSet with a new clip
// through setClip.
void SpeedRampGraph::pick(RampMode mode) {
    if (const std::optional<RampShape> shape = R::picked(shown(), mode); shape && onSet)
        onSet(*shape);
}

double SpeedRampGraph::curveLevel(double f) const { return R::levelOf(R::speedAt(shown(), f)); }

QList<GraphSource::Knob> SpeedRampGraph::knobs() const {
    QList<Knob> list;
    for (const RampHandle &handle : R::handles(shown(), mode()))
        list.append({static_cast<int>(handle.part), handle.position, R::levelOf(handle.speed)});
    return list;
}

std::optional<int> SpeedRampGraph::hitPart(QPointF at, double w, double h) const {
    const std::optional<RampPart> part = R::hitTest(shown(), mode(), at, w, h);
    return part ? std::optional(static_cast<int>(*part)) : std::nullopt;
}

bool SpeedRampGraph::isLevelLine(int part) const {
    const auto p = static_cast<RampPart>(part);
    return p == RampPart::line || p == RampPart::startLine || p == RampPart::endLine;
}

// The part is ignored here. Copying the current shape into m_drawn is what lets dragTo act, since
// dragTo returns early when m_drawn is empty.
void SpeedRampGraph::beginDrag(int) {
    m_draggingMode = R::modeOf(shown());
    m_dragActive = true;
    m_drawn = shown();
}

void SpeedRampGraph::dragTo(int part, graphs::DragAxis axis, QPointF at, double w, double h) {
    if (!m_drawn)
        return;
    // A step that dragged does not produce (nullopt) leaves the shape as it was and sends no
    // change.
    const std::optional<RampDrag> step =
        R::dragged(*m_drawn, static_cast<RampPart>(part), axis, at, w, h);
    if (!step)
        return;
    m_drawn = step->shape;
    refresh();
    callKept(onChange, step->shape, step->position);
}

// m_drawn is cleared before refresh, so this refresh redraws from the clip and from the clip's own
// mode rather than the frozen one.
void SpeedRampGraph::endDrag() {
    m_drawn.reset();
    m_dragActive = false;
    refresh();
}

void SpeedRampGraph::paintOverlay(QPainter &p, std::optional<int> dragging,
                                  std::optional<graphs::DragAxis> axis, double w, double h) {
    // Only a vertical drag on a part gets a speed read-out.
    if (!dragging || axis != graphs::DragAxis::vertical)
        return;
    const auto part = static_cast<RampPart>(*dragging);
    const RampShape s = shown();
    const QPointF centre = R::labelCentre(s, part, w, h);
    p.setFont(Theme::mono(10.5));
    p.setPen(Theme::text());
    // An 80 by 16 box is centred on the label point. For example, a centre at (100, 50) gives a
    // box spanning x 60 to 140 and y 42 to 58.
    const QRectF box(centre.x() - 40, centre.y() - 8, 80, 16);
    p.drawText(box, Qt::AlignCenter, R::percentText(R::labelSpeed(s, part)));
}
