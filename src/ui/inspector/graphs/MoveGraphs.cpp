/*
 * Implements the zoom and axis move graphs on top of the move, zoom and axis math namespaces. Each
 * graph keeps the committed value plus, during a drag, a drawn copy that shown() prefers. Drag
 * steps update that copy and report onChange. Mode picks, ease toggles and typed text compute a
 * new move and send it once through onSet, and the graph changes only when setMove arrives. The
 * zoom graph freezes its range for the length of a drag and updates its kept top when the drag
 * ends. The axis graph's levels depend only on the scale given by setScale.
 */
#include "MoveGraphs.h"
#include "ui/kit/Callback.h"

#include <algorithm>

namespace {

namespace M = MoveGraphMath;
namespace Z = ZoomGraphMath;
namespace A = AxisGraphMath;

// Segments run In, In/Out, Out, and each carries its mode's integer value, which the pick
// callbacks cast back to MoveMode.
QList<ShapeLabels::Option> moveOptions(QString (*help)(MoveMode)) {
    QList<ShapeLabels::Option> options;
    for (MoveMode mode : {MoveMode::zoomIn, MoveMode::inOut, MoveMode::zoomOut})
        options.append({static_cast<int>(mode), M::title(mode), help(mode)});
    return options;
}

bool isMoveLine(int part) {
    const auto p = static_cast<MovePart>(part);
    return p == MovePart::startLine || p == MovePart::line;
}

// Knob x is the handle time as a fraction of the duration, with the duration floored at 1e-6 so
// that zero doesn't divide; e.g. 0.5 s over 2 s gives 0.25.
QList<GraphSource::Knob> knobsOf(const QList<MoveHandle> &handles, double duration) {
    const double d = std::max(duration, 1e-6);
    QList<GraphSource::Knob> list;
    for (const MoveHandle &handle : handles)
        list.append({static_cast<int>(handle.part), handle.time / d, handle.level});
    return list;
}

} // namespace

ZoomGraph::ZoomGraph(QWidget *parent) : InspectorGraph(parent) {
    auto *labels = new ShapeLabels(
        moveOptions(&M::zoomHelp),
        [this](int value) {
            // Nothing is sent if the math returns no move for the pick or if onSet is unset.
            const auto move = Z::picked(m_value.move, static_cast<MoveMode>(value), m_duration);
            if (move && onSet)
                onSet(*move);
        },
        this);
    m_ease = new EaseToggles(
        [this](bool smooth) {
            if (const auto move = Z::eased(m_value.move, smooth); move && onSet)
                onSet(*move);
        },
        this);
    setRow(labels, m_ease);
    field()->commit = [this](const QString &text) {
        if (const auto move = Z::typedFrom(m_value.move, text); move && onSet)
            onSet(*move);
    };
    // Fills the labels, toggles, caption and field from the default value before any setMove.
    refresh();
}

void ZoomGraph::setDuration(double seconds) {
    m_duration = seconds;
    // The duration only changes the curve's time axis, so a repaint is enough and the field is
    // left as it is.
    area()->update();
}

void ZoomGraph::setMove(const ZoomMove &move, double scale) {
    m_value = {move, scale};
    refresh();
}

ZoomRange ZoomGraph::range() const {
    // During a drag the range captured at beginDrag is used, so the scale doesn't rescale under
    // the pointer. Otherwise the range is derived from the shown value and m_keptTop.
    return m_dragBounds ? *m_dragBounds : Z::range(shown(), m_keptTop);
}

void ZoomGraph::refresh() {
    labels()->setPicked(static_cast<int>(m_value.move.mode));
    m_ease->setSmooth(m_value.move.smooth);
    setCaption(M::fieldCaption(m_value.move.mode));
    field()->setShown(Z::percentText(m_value.move.fromScale()));
    area()->update();
}

// Scale 1 (100%) in the current range is the reference line.
double ZoomGraph::referenceLevel() const { return Z::levelOf(1, range()); }

double ZoomGraph::curveLevel(double f) const {
    const ZoomRange r = range();
    // f is a fraction across the graph and is turned into seconds before sampling; e.g. f 0.5 over
    // 4 s samples the scale at 2 s.
    return Z::levelOf(Z::scaleAt(shown(), r, std::max(m_duration, 1e-6) * f), r);
}

QList<GraphSource::Knob> ZoomGraph::knobs() const {
    return knobsOf(Z::handles(shown(), range()), m_duration);
}

std::optional<int> ZoomGraph::hitPart(QPointF at, double w, double h) const {
    const auto part = Z::hitTest(shown(), range(), m_duration, at, w, h);
    return part ? std::optional(static_cast<int>(*part)) : std::nullopt;
}

bool ZoomGraph::isLevelLine(int part) const { return isMoveLine(part); }

void ZoomGraph::beginDrag(int) {
    // The range is captured before m_drawn is set, so range() is still computed from the committed
    // value.
    m_dragBounds = range();
    m_drawn = shown();
}

void ZoomGraph::dragTo(int part, graphs::DragAxis axis, QPointF at, double w, double h) {
    // A dragTo without a preceding beginDrag is ignored.
    if (!m_drawn)
        return;
    const auto step = Z::dragged(*m_drawn, static_cast<MovePart>(part), axis, at, w, h, m_duration,
                                 m_fps, range());
    if (!step)
        return;
    m_drawn = step->value;
    area()->update();
    // The dragged move, scale and the time at which the viewer shows the dragged point are
    // reported. m_value stays as it was until the owner calls setMove.
    callKept(onChange, step->value.move, step->value.scale, step->time);
}

void ZoomGraph::endDrag() {
    // The new kept top is computed with the drag's frozen range, which is why m_dragBounds is
    // cleared only afterwards.
    if (m_drawn)
        m_keptTop = Z::keptTopAfter(m_keptTop, *m_drawn, range());
    m_drawn.reset();
    m_dragBounds.reset();
    // Returns to drawing m_value, which is still the pre-drag move unless the owner called setMove
    // during the drag.
    refresh();
}

AxisGraph::AxisGraph(QWidget *parent) : InspectorGraph(parent) {
    auto *labels = new ShapeLabels(
        moveOptions(&M::axisHelp),
        [this](int value) {
            const auto move = A::picked(m_value.move, static_cast<MoveMode>(value), m_duration);
            if (move && onSet)
                onSet(*move);
        },
        this);
    m_ease = new EaseToggles(
        [this](bool smooth) {
            if (const auto move = A::eased(m_value.move, smooth); move && onSet)
                onSet(*move);
        },
        this);
    setRow(labels, m_ease);
    field()->commit = [this](const QString &text) {
        // Unlike the zoom graph, the typed text is read through the current axis scale.
        if (const auto move = A::typedFrom(m_value.move, text, m_scale); move && onSet)
            onSet(*move);
    };
    refresh();
}

void AxisGraph::setDuration(double seconds) {
    m_duration = seconds;
    area()->update();
}

void AxisGraph::setScale(const AxisScale &scale) {
    m_scale = scale;
    refresh();
}

void AxisGraph::setMove(const AxisMove &move, double target) {
    m_value = {move, target};
    refresh();
}

void AxisGraph::refresh() {
    labels()->setPicked(static_cast<int>(m_value.move.mode));
    m_ease->setSmooth(m_value.move.smooth);
    setCaption(M::fieldCaption(m_value.move.mode));
    field()->setShown(A::pixelText(m_value.move.from, m_scale));
    area()->update();
}

// Offset 0, i.e. no move, is the reference line.
double AxisGraph::referenceLevel() const { return A::levelOf(0, m_scale); }

double AxisGraph::curveLevel(double f) const {
    return A::levelOf(A::offsetAt(shown(), std::max(m_duration, 1e-6) * f), m_scale);
}

QList<GraphSource::Knob> AxisGraph::knobs() const {
    return knobsOf(A::handles(shown(), m_scale), m_duration);
}

std::optional<int> AxisGraph::hitPart(QPointF at, double w, double h) const {
    const auto part = A::hitTest(shown(), m_scale, m_duration, at, w, h);
    return part ? std::optional(static_cast<int>(*part)) : std::nullopt;
}

bool AxisGraph::isLevelLine(int part) const { return isMoveLine(part); }

// Nothing is frozen here, because the axis levels depend on m_scale and not on the dragged value.
void AxisGraph::beginDrag(int) { m_drawn = shown(); }

void AxisGraph::dragTo(int part, graphs::DragAxis axis, QPointF at, double w, double h) {
    if (!m_drawn)
        return;
    const auto step = A::dragged(*m_drawn, static_cast<MovePart>(part), axis, at, w, h, m_duration,
                                 m_fps, m_scale);
    if (!step)
        return;
    m_drawn = step->value;
    area()->update();
    callKept(onChange, step->value.move, step->value.target, step->time);
}

void AxisGraph::endDrag() {
    // There is no kept top to update, so ending only drops the drawn copy.
    m_drawn.reset();
    refresh();
}
