/*
 * Edits the transform of visual clips and the position of text clips, and builds the Transform and
 * title-position section menus. Row offsets in pixels come from normalised offsets through reach
 * and sign, and setOffset reverses that mapping. The edit functions change a given project through
 * InspectorEdits::updateClips. The menus wrap their edits in committed edits on the model, and
 * their copy and paste go through the model's section copy under one fixed key per section.
 */
#include "editor/inspector/TransformEdits.h"

#include "editor/inspector/InspectorEdits.h"

#include <cmath>

namespace TransformEdits {

namespace {

// Separate keys mean a transform copy never pastes into a title position, nor the reverse.
const QString transformKey = QStringLiteral("Transform");
const QString titleKey = QStringLiteral("Title position");

void updateTransforms(Project &project, const IDSet &ids,
                      const std::function<void(Clip &, ClipTransform &)> &change) {
    InspectorEdits::updateClips(project, ids, [&](Clip &c) {
        ClipTransform t = c.transform.value_or(ClipTransform());
        change(c, t);
        // An identity result is stored as no transform at all, so setting every value back by hand
        // matches Reset.
        if (t.isIdentity())
            c.transform.reset();
        else
            c.transform = t;
    });
}

double &offsetOf(ClipTransform &t, Axis axis) { return axis == Axis::x ? t.x : t.y; }

} // namespace

double reach(const ClipTransform &t) {
    // Reach is in units of the dimension: scale 1.5 when zoomed in gives 0.25, and scale 0.5
    // otherwise gives 0.75.
    return t.isZoomedIn() ? std::max((t.scale - 1) / 2, 0.0) : (t.scale + 1) / 2;
}

double sign(const ClipTransform &t) { return t.isZoomedIn() ? -1 : 1; }

ClipTransform shownTransform(const QList<Clip> &clips) {
    return clips.isEmpty() ? ClipTransform() : clips.first().transform.value_or(ClipTransform());
}

double shownOffset(const ClipTransform &t, Axis axis, double dimension) {
    const auto [x, y] = t.clampedOffsets();
    // sign reverses the shown direction when zoomed in.
    return dimension * sign(t) * (axis == Axis::x ? x : y);
}

std::pair<double, double> offsetRange(const ClipTransform &t, double dimension) {
    const double r = reach(t) * dimension;
    // The upper bound stays at least 0.001 so the slider range is not empty when reach is zero.
    return {-r, std::max(r, 0.001)};
}

void setScale(Project &project, const IDSet &ids, double percent) {
    // The percentage is kept to a tenth: 150.04 % becomes 1500 tenths, which is a scale of 1.5,
    // and is then clamped to the allowed scales.
    const double scale = std::clamp(std::round(percent * 10) / 1000, ClipTransform::minScale,
                                    ClipTransform::maxScale);
    updateTransforms(project, ids, [scale](Clip &, ClipTransform &t) {
        t.scale = scale;
        // A new scale changes how far offsets may reach, so they are clamped again.
        t.clampOffsets();
    });
}

void setOffset(Project &project, const IDSet &ids, Axis axis, double pixels, double sign,
               double dimension) {
    // With a zero, negative or NaN dimension nothing changes.
    if (!(dimension > 0))
        return;
    // The inverse of shownOffset: whole pixels divided by the dimension, with the sign the row was
    // shown with.
    const double offset = sign * std::round(pixels) / dimension;
    updateTransforms(project, ids,
                     [&](Clip &, ClipTransform &t) { offsetOf(t, axis) = t.clampOffset(offset); });
}

void applyZoom(Project &project, const IDSet &ids, const ZoomMove &move,
               std::optional<double> scale, double fromDuration) {
    InspectorEdits::updateClips(project, ids, [&](Clip &c) {
        // Only clips that already have a zoom move are changed; a missing transform or zoom is not
        // created.
        if (!c.transform || !c.transform->zoom)
            return;
        ClipTransform &t = *c.transform;
        // The move is fitted from the duration it was edited against to each clip's own duration.
        t.zoom = move.rescaled(fromDuration, c.duration);
        if (scale) {
            t.scale = std::clamp(*scale, ClipTransform::minScale, ClipTransform::maxScale);
            t.clampOffsets();
        }
    });
}

void applyAxis(Project &project, const IDSet &ids, Axis axis, const AxisMove &move,
               std::optional<double> target, double fromDuration) {
    InspectorEdits::updateClips(project, ids, [&](Clip &c) {
        if (!c.transform)
            return;
        ClipTransform &t = *c.transform;
        std::optional<AxisMove> &slot = axis == Axis::x ? t.xMove : t.yMove;
        // As with zoom, only an axis that already has a move is rewritten.
        if (!slot)
            return;
        AxisMove m = move.rescaled(fromDuration, c.duration);
        // The move's start is clamped like any offset so it stays within reach at the clip's
        // scale.
        m.from = t.clampOffset(m.from);
        slot = m;
        if (target)
            offsetOf(t, axis) = t.clampOffset(*target);
    });
}

SectionMenu transformMenu(EditorModel &model, const QList<Clip> &clips) {
    SectionMenu m;
    m.copyable = true;
    m.resettable = true;
    EditorModel *em = &model;
    // Copy gets an action only for a single clip, so with several clips it shows disabled.
    if (clips.size() == 1) {
        const Clip only = clips.first();
        m.copy = [em, only] { em->setSectionCopy(transformKey, only); };
    }
    const IDSet ids = InspectorEdits::idSet(clips);
    const IDSet unlocked = model.project().unlockedClipIDs(ids);
    // Paste needs a stored copy and at least one unlocked clip, and it writes only to the unlocked
    // clips; the stored transform is written as it is, so an absent one is written as absent.
    if (const auto stored = model.sectionCopy(transformKey); stored && !unlocked.isEmpty()) {
        const std::optional<ClipTransform> t = stored->transform;
        m.paste = [em, unlocked, t] {
            em->commitEdit([&](Project &p) {
                InspectorEdits::updateClips(p, unlocked, [&](Clip &c) { c.transform = t; });
            });
        };
    }
    // Reset is offered only when the first clip's transform is not identity.
    if (!shownTransform(clips).isIdentity())
        m.reset = [em, ids] {
            em->commitEdit([&](Project &p) {
                InspectorEdits::updateClips(p, ids, [](Clip &c) { c.transform.reset(); });
            });
        };
    return m;
}

double titleOffset(const TextStyle &text, Axis axis, double dimension) {
    // Positions are stored as fractions with 0.5 at the centre: x = 0.75 on a 1920-pixel width
    // gives 480 pixels.
    return ((axis == Axis::x ? text.x : text.y) - 0.5) * dimension;
}

void setTitleOffset(Project &project, const QUuid &clip, Axis axis, double pixels,
                    double dimension) {
    // Checking findClip first means editClip is called only for a clip that exists.
    Clip *c = project.findClip(clip) ? project.editClip(clip) : nullptr;
    if (!c || !(dimension > 0))
        return;
    (axis == Axis::x ? c->text.x : c->text.y) = std::round(pixels) / dimension + 0.5;
}

bool isCentred(const TextStyle &text) {
    // Both axes must lie within a millionth of the centre.
    return std::abs(text.x - 0.5) < 0.000001 && std::abs(text.y - 0.5) < 0.000001;
}

SectionMenu titleMenu(EditorModel &model, const Clip &clip) {
    SectionMenu m;
    m.copyable = true;
    m.resettable = true;
    EditorModel *em = &model;
    const QUuid id = clip.id;
    // Copy is always set here because this menu serves exactly one clip.
    m.copy = [em, clip] { em->setSectionCopy(titleKey, clip); };
    if (const auto stored = model.sectionCopy(titleKey);
        stored && !model.project().unlockedClipIDs({id}).isEmpty()) {
        // Only the position is pasted; the rest of the stored clip's text style is ignored.
        const double x = stored->text.x, y = stored->text.y;
        m.paste = [em, id, x, y] {
            em->commitEdit([&](Project &p) {
                InspectorEdits::updateClips(p, {id}, [&](Clip &c) {
                    c.text.x = x;
                    c.text.y = y;
                });
            });
        };
    }
    if (!isCentred(clip.text))
        m.reset = [em, id] {
            em->commitEdit([&](Project &p) {
                InspectorEdits::updateClips(p, {id}, [](Clip &c) {
                    c.text.x = 0.5;
                    c.text.y = 0.5;
                });
            });
        };
    return m;
}

} // namespace TransformEdits
