/*
 * Brings a project into a consistent state. Clips on unknown tracks or with near-zero duration are
 * dropped. Starts, fades and zoom or move keyframes are clamped to each clip's duration. Captions
 * are cleared when no clip uses them. needsClamping mirrors the clamping steps so that clips.edit
 * runs only for clips that actually change.
 */
#include "Project.h"

namespace {

// True when clamping leaves the keyframes equal to what they were.
template <class Move> bool movePointsInside(const Move &m, double duration) {
    Move clampedMove = m;
    clampedMove.clamp(duration);
    return clampedMove == m;
}

// What normalisation would change on this clip; checked first so untouched clips stay
// shared with the previous project.
bool needsClamping(const Clip &c) {
    if (!(c.start >= 0))
        return true;
    // Fade in is limited first, and fade out gets only what remains. Example: duration 2, fade in
    // 1.5 and fade out 1 give a fade out of 0.5.
    double fadeIn = c.fadeIn >= 0 ? c.fadeIn : 0.0;
    if (c.duration < fadeIn)
        fadeIn = c.duration;
    double fadeOut = c.fadeOut >= 0 ? c.fadeOut : 0.0;
    if (c.duration - fadeIn < fadeOut)
        fadeOut = c.duration - fadeIn;
    if (fadeIn != c.fadeIn || fadeOut != c.fadeOut)
        return true;
    if (c.transform) {
        const ClipTransform &t = *c.transform;
        if ((t.zoom && !movePointsInside(*t.zoom, c.duration)) ||
            (t.xMove && !movePointsInside(*t.xMove, c.duration)) ||
            (t.yMove && !movePointsInside(*t.yMove, c.duration)))
            return true;
    }
    return false;
}

} // namespace

void Project::normalize() {
    QSet<QUuid> trackIDs;
    trackIDs.reserve(videoTracks.size() + audioTracks.size());
    for (const Track &t : videoTracks)
        trackIDs.insert(t.id);
    for (const Track &t : audioTracks)
        trackIDs.insert(t.id);

    // A duration that is not a number is kept (the comparison below is false for NaN).
    clips.removeIf(
        [&](const Clip &c) { return !trackIDs.contains(c.trackID) || c.duration <= 1e-6; });

    for (qsizetype i = 0; i < clips.size(); ++i) {
        if (!needsClamping(clips[i]))
            continue;
        Clip &c = clips.edit(i);
        if (!(c.start >= 0))
            c.start = 0;
        if (!(c.fadeIn >= 0))
            c.fadeIn = 0;
        if (c.duration < c.fadeIn)
            c.fadeIn = c.duration;
        if (!(c.fadeOut >= 0))
            c.fadeOut = 0;
        if (c.duration - c.fadeIn < c.fadeOut)
            c.fadeOut = c.duration - c.fadeIn;
        if (c.transform) {
            if (c.transform->zoom)
                c.transform->zoom->clamp(c.duration);
            if (c.transform->xMove)
                c.transform->xMove->clamp(c.duration);
            if (c.transform->yMove)
                c.transform->yMove->clamp(c.duration);
        }
    }

    if (!captions)
        return;
    // Captions and their fixes are kept while any clip is marked as captioned.
    for (const Clip &c : clips)
        if (c.captioned.value_or(false))
            return;
    captions.reset();
    captionFixes.reset();
}
