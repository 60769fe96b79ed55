// The Transform section (Scale, X and Y with their animation toggles and move graphs) and the
// title position section of a lone text clip. Rows and graphs write through TransformEdits;
// a graph drag scrubs the playhead and puts it back when the drag ends.
#include "editor/inspector/InspectorEdits.h"
#include "editor/inspector/TransformEdits.h"
#include "ui/inspector/InspectorSection.h"
#include "ui/inspector/InspectorView.h"
#include "ui/inspector/ParamRow.h"
#include "ui/inspector/graphs/GraphControls.h"
#include "ui/inspector/graphs/MoveGraphs.h"

#include <QAbstractButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

using TransformAxis = TransformEdits::Axis;

// Rounds to the nearest integer with llround, so 149.5 shows as "150".
QString transformWhole(double v) { return QString::number(std::llround(v)); }

// Gives the shared look of the inspector rows without a range or format; each caller sets those
// itself.
ParamRow *transformRow(const QString &name, const QString &icon, const QString &label,
                       QWidget *parent) {
    auto *row = new ParamRow(RowIcon::symbol(icon), label, parent);
    row->setObjectName(name);
    row->setLabelWidth(52);
    row->setValueSize(11.5);
    return row;
}

// Copies the clips for ids in the given order and skips ids the project does not know. The result
// can be shorter than ids, or empty.
QList<Clip> transformClips(const Project &project, const QList<QUuid> &ids) {
    QList<Clip> out;
    for (const QUuid &id : ids)
        if (const Clip *c = project.findClip(id))
            out.append(*c);
    return out;
}

// Holds the help text for a ramp toggle. on is shown while the effect is present and describes
// removing it; off invites adding it.
struct TransformToggleText {
    QString on;
    QString off;
};

const TransformToggleText zoomToggleText{
    QStringLiteral("Remove the zoom"),
    QStringLiteral("Zoom: move between the full frame and this scale over the clip")};
const TransformToggleText xToggleText{
    QStringLiteral("Remove the X animation"),
    QStringLiteral("Animate X: pan across the frame over the clip")};
const TransformToggleText yToggleText{
    QStringLiteral("Remove the Y animation"),
    QStringLiteral("Animate Y: tilt across the frame over the clip")};

} // namespace

// Builds the Transform widgets once and stores in entry.update a closure that rebinds them to the
// planned clips on every update. Row edits go through model->liveEdit and are committed when the
// gesture ends; graph handles also scrub the playhead.
void InspectorView::fillTransform(Entry &entry, QWidget *content) {
    auto *column = static_cast<QVBoxLayout *>(content->layout());
    InspectorSection *section = entry.section;
    EditorModel *model = &m_model;

    auto *scale =
        transformRow(QStringLiteral("scale"), QStringLiteral("arrow.up.left.and.arrow.down.right"),
                     QStringLiteral("Scale"), content);
    // Scale is shown in percent on a logarithmic range of 5 to 1000 with a step of 1. A stored
    // scale of 1.5 shows as 150%.
    scale->setRange(5, 1000, true);
    scale->setStep(1);
    scale->setFormat([](double v) { return transformWhole(v) + u'%'; });
    auto *zoomToggle = new RampButton;
    zoomToggle->setObjectName(QStringLiteral("zoomToggle"));
    scale->setInside(zoomToggle);
    auto *zoomGraph = new ZoomGraph(content);
    zoomGraph->setObjectName(QStringLiteral("zoomGraph"));

    auto *x = transformRow(QStringLiteral("x"), QStringLiteral("arrow.left.and.right"),
                           QStringLiteral("X"), content);
    auto *y = transformRow(QStringLiteral("y"), QStringLiteral("arrow.up.and.down"),
                           QStringLiteral("Y"), content);
    auto *xToggle = new RampButton;
    xToggle->setObjectName(QStringLiteral("xToggle"));
    auto *yToggle = new RampButton;
    yToggle->setObjectName(QStringLiteral("yToggle"));
    x->setInside(xToggle);
    y->setInside(yToggle);
    auto *xGraph = new AxisGraph(content);
    xGraph->setObjectName(QStringLiteral("xGraph"));
    auto *yGraph = new AxisGraph(content);
    yGraph->setObjectName(QStringLiteral("yGraph"));
    // The order of this list places each graph directly under its row.
    for (QWidget *w : std::initializer_list<QWidget *>{scale, zoomGraph, x, xGraph, y, yGraph})
        column->addWidget(w);

    // Graph drags show the playhead's time and scrub it to the dragged point; at the end the
    // playhead goes back to where it stood.
    const auto graphEditing = [this, model](bool editing) {
        // The playhead time is shown only while a drag is active.
        model->setShowPlayheadTime(editing);
        if (editing)
            return;
        model->commitLiveEdit();
        // Taking the saved time with exchange clears it, so the next drag records a fresh one. If
        // the drag never scrubbed, nothing was saved and the seek goes to the current playhead,
        // which leaves it in place.
        const std::optional<double> saved = std::exchange(m_zoomPlayhead, std::nullopt);
        // During playback there is no seek, but the saved time is still cleared.
        if (!model->isPlaying())
            model->seek(saved.value_or(model->playhead()));
    };
    // Non-finite times and scrubs during playback are ignored. Only the first scrub of a drag
    // records the playhead. For example, with the playhead at 4 and scrubs to 7 and then 8, the
    // drag end seeks back to 4.
    const auto scrubTo = [this, model](double at) {
        if (!std::isfinite(at) || model->isPlaying())
            return;
        if (!m_zoomPlayhead)
            m_zoomPlayhead = model->playhead();
        model->scrub(at);
    };
    // The toggles act on the section's clips as they were at the last update.
    // Each is handed a copy: the edit updates the section, which replaces the list meanwhile.
    auto toggleIDs = std::make_shared<QList<QUuid>>();
    // Passing zoomToggle as the context object ties the connection to the button's lifetime.
    QObject::connect(zoomToggle, &QAbstractButton::clicked, zoomToggle, [model, toggleIDs] {
        const QList<QUuid> ids = *toggleIDs;
        model->toggleZoom(ids);
    });
    QObject::connect(xToggle, &QAbstractButton::clicked, xToggle, [model, toggleIDs] {
        const QList<QUuid> ids = *toggleIDs;
        model->toggleAxisMove(ids, EditorModel::TransformAxis::x);
    });
    QObject::connect(yToggle, &QAbstractButton::clicked, yToggle, [model, toggleIDs] {
        const QList<QUuid> ids = *toggleIDs;
        model->toggleAxisMove(ids, EditorModel::TransformAxis::y);
    });
    // All three graphs share one editing handler, and with it the single saved playhead in
    // m_zoomPlayhead.
    zoomGraph->onEditing = graphEditing;
    xGraph->onEditing = graphEditing;
    yGraph->onEditing = graphEditing;

    entry.update = [this, section, model, scale, x, y, zoomToggle, xToggle, yToggle, zoomGraph,
                    xGraph, yGraph, scrubTo, toggleIDs](const PlannedSection &planned) {
        const Project &project = m_model.project();
        // The closure returns early when none of the planned ids resolve, leaving the widgets as
        // the last update set them.
        const QList<Clip> clips = transformClips(project, planned.clips);
        if (clips.isEmpty())
            return;
        const IDSet ids = InspectorEdits::idSet(clips);
        // idList keeps the planned ids exactly as given, for the toggles. ids is built only from
        // clips that resolved.
        const QList<QUuid> idList = planned.clips;
        const ClipTransform shown = TransformEdits::shownTransform(clips);
        const double width = double(project.width), height = double(project.height);
        // The sign is taken from the combined shown transform and frozen into the offset handlers
        // until the next update.
        const double sign = TransformEdits::sign(shown);
        // only is set just when exactly one clip resolved. Only then does the start of an edit
        // preview the zoom or axis move for it.
        const std::optional<QUuid> only =
            clips.size() == 1 ? std::optional<QUuid>(clips.first().id) : std::nullopt;
        const auto endEditing = [model](bool editing) {
            if (!editing)
                model->commitLiveEdit();
        };

        scale->setValue(shown.scale * 100);
        // When the gesture starts on a single clip, its zoom is shown. When the gesture ends, the
        // live edit is committed.
        scale->onEditing = [model, only](bool editing) {
            if (editing && only)
                model->showZoom(*only);
            if (!editing)
                model->commitLiveEdit();
        };
        // The row's value is passed to setScale unchanged, for every resolved clip at once.
        scale->onChange = [model, ids](double v) {
            model->liveEdit(false, [&](Project &p) { TransformEdits::setScale(p, ids, v); });
        };

        const auto offsetRow = [&](ParamRow *row, TransformAxis axis, double dimension) {
            // The range comes from the shown transform and the frame dimension. The handler below
            // keeps this update's axis, sign and dimension.
            const auto [lo, hi] = TransformEdits::offsetRange(shown, dimension);
            row->setRange(lo, hi);
            row->setStep(1);
            row->setFormat(transformWhole);
            row->setValue(TransformEdits::shownOffset(shown, axis, dimension));
            row->onEditing = [model, only, axis, endEditing](bool editing) {
                if (editing && only)
                    model->showAxisMove(*only, axis == TransformAxis::x
                                                   ? EditorModel::TransformAxis::x
                                                   : EditorModel::TransformAxis::y);
                endEditing(editing);
            };
            row->onChange = [model, ids, axis, sign, dimension](double v) {
                model->liveEdit(false, [&](Project &p) {
                    TransformEdits::setOffset(p, ids, axis, v, sign, dimension);
                });
            };
        };
        offsetRow(x, TransformAxis::x, width);
        offsetRow(y, TransformAxis::y, height);

        // every is true only if each clip has a transform carrying the feature. A clip without a
        // transform makes it false.
        const auto every = [&](auto has) {
            return std::all_of(clips.begin(), clips.end(),
                               [&](const Clip &c) { return c.transform && has(*c.transform); });
        };
        // firstWith returns a copy of the first clip carrying the feature. That clip's timing
        // drives the graph, while edits go to all ids.
        const auto firstWith = [&](auto has) -> std::optional<Clip> {
            for (const Clip &c : clips)
                if (c.transform && has(*c.transform))
                    return c;
            return std::nullopt;
        };
        const auto hasZoom = [](const ClipTransform &t) { return t.zoom.has_value(); };
        const auto hasX = [](const ClipTransform &t) { return t.xMove.has_value(); };
        const auto hasY = [](const ClipTransform &t) { return t.yMove.has_value(); };
        const auto toggle = [](RampButton *button, bool on, const TransformToggleText &text) {
            button->setOn(on);
            button->setHelp(on ? text.on : text.off);
        };
        // A toggle shows as on only when every clip has the effect. With two clips and one zoomed,
        // it shows off with the "Zoom:" help.
        toggle(zoomToggle, every(hasZoom), zoomToggleText);
        toggle(xToggle, every(hasX), xToggleText);
        toggle(yToggle, every(hasY), yToggleText);
        *toggleIDs = idList;

        const double fps = project.fps;
        // The graph is configured only when some clip has a zoom. Otherwise it is hidden below and
        // keeps its earlier callbacks.
        if (const auto g = firstWith(hasZoom)) {
            const double duration = g->duration, start = g->start;
            zoomGraph->setDuration(duration);
            zoomGraph->setFps(fps);
            zoomGraph->setMove(*g->transform->zoom, g->transform->scale);
            zoomGraph->onChange = [model, ids, duration, start, scrubTo](const ZoomMove &m,
                                                                         double s, double t) {
                // The edit updates the section, which replaces this callback: keep what the
                // scrub needs first.
                const auto scrub = scrubTo;
                // The graph reports times relative to the clip. With start 10 and t 2.5, the scrub
                // goes to 12.5.
                const double at = start + t;
                model->liveEdit(
                    false, [&](Project &p) { TransformEdits::applyZoom(p, ids, m, s, duration); });
                scrub(at);
            };
            // Setting a move commits at once with no scale value, and is not part of a live edit.
            zoomGraph->onSet = [model, ids, duration](const ZoomMove &m) {
                model->commitEdit([&](Project &p) {
                    TransformEdits::applyZoom(p, ids, m, std::nullopt, duration);
                });
            };
        }
        zoomGraph->setVisible(firstWith(hasZoom).has_value());

        const auto axisGraph = [&](AxisGraph *graph, TransformAxis axis, auto has,
                                   double dimension) {
            const auto g = firstWith(has);
            graph->setVisible(g.has_value());
            if (!g)
                return;
            const ClipTransform &t = *g->transform;
            // The clamped offset for the chosen axis is the graph's current target position.
            const auto [cx, cy] = t.clampedOffsets();
            const double duration = g->duration, start = g->start;
            graph->setDuration(duration);
            graph->setFps(fps);
            // Reach, dimension and sign come from this one clip's own transform, not from the
            // shown transform used by the rows.
            graph->setScale(
                AxisScale{TransformEdits::reach(t), dimension, TransformEdits::sign(t)});
            graph->setMove(axis == TransformAxis::x ? *t.xMove : *t.yMove,
                           axis == TransformAxis::x ? cx : cy);
            graph->onChange = [model, ids, axis, duration, start,
                               scrubTo](const AxisMove &m, double target, double time) {
                // The same copy-first pattern as the zoom graph, since the live edit replaces this
                // callback too.
                const auto scrub = scrubTo;
                const double at = start + time;
                model->liveEdit(false, [&](Project &p) {
                    TransformEdits::applyAxis(p, ids, axis, m, target, duration);
                });
                scrub(at);
            };
            graph->onSet = [model, ids, axis, duration](const AxisMove &m) {
                model->commitEdit([&](Project &p) {
                    TransformEdits::applyAxis(p, ids, axis, m, std::nullopt, duration);
                });
            };
        };
        axisGraph(xGraph, TransformAxis::x, hasX, width);
        axisGraph(yGraph, TransformAxis::y, hasY, height);

        // The section is marked whenever the shown transform differs from identity.
        section->setMarked(!shown.isIdentity());
        section->setMenu(TransformEdits::transformMenu(m_model, clips));
    };
}

// Shows the X and Y offsets of the first text clip among the planned clips. Each row spans plus or
// minus half the frame size, so a frame 1920 wide gives -960 to 960.
void InspectorView::fillTitlePosition(Entry &entry, QWidget *content) {
    auto *column = static_cast<QVBoxLayout *>(content->layout());
    InspectorSection *section = entry.section;
    EditorModel *model = &m_model;
    auto *x = transformRow(QStringLiteral("x"), QStringLiteral("arrow.left.and.right"),
                           QStringLiteral("X"), content);
    auto *y = transformRow(QStringLiteral("y"), QStringLiteral("arrow.up.and.down"),
                           QStringLiteral("Y"), content);
    column->addWidget(x);
    column->addWidget(y);
    entry.update = [this, section, model, x, y](const PlannedSection &planned) {
        const Project &project = m_model.project();
        const QList<Clip> clips = transformClips(project, planned.clips);
        // Only the first clip whose kind is text is used. Without one, the update returns and the
        // rows keep their last state.
        const auto text = std::find_if(clips.begin(), clips.end(),
                                       [](const Clip &c) { return c.kind == ClipKind::text; });
        if (text == clips.end())
            return;
        // The clip is copied, and bind reads it only during this update; the handlers capture just
        // the id.
        const Clip clip = *text;
        const QUuid id = clip.id;
        const auto bind = [&](ParamRow *row, TransformAxis axis, double dimension) {
            row->setRange(-dimension / 2, dimension / 2);
            row->setFormat(transformWhole);
            row->setValue(TransformEdits::titleOffset(clip.text, axis, dimension));
            // The edit gesture ends by committing the live edit built up by onChange.
            row->onEditing = [model](bool editing) {
                if (!editing)
                    model->commitLiveEdit();
            };
            row->onChange = [model, id, axis, dimension](double v) {
                model->liveEdit(false, [&](Project &p) {
                    TransformEdits::setTitleOffset(p, id, axis, v, dimension);
                });
            };
        };
        bind(x, TransformAxis::x, double(project.width));
        bind(y, TransformAxis::y, double(project.height));
        // The section is marked whenever the title is not centred.
        section->setMarked(!TransformEdits::isCentred(clip.text));
        section->setMenu(TransformEdits::titleMenu(m_model, clip));
    };
}
