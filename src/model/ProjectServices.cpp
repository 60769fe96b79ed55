/*
 * Holds project edits and queries on clips: default drop lengths, reversing clips and restoring
 * reversed sources, finding audio, speech and captioned clips, and turning captions on or off.
 * Each editing loop calls clips.edit only for clips it actually changes.
 */
#include "Project.h"

#include <cmath>

double Project::defaultLength(const DragPayload &payload) const {
    // Non-asset payloads, missing assets and images all get 5.
    if (payload.kind != DragPayload::Kind::asset)
        return 5;
    const MediaAsset *a = findAsset(payload.assetID);
    if (!a || a->kind == MediaKind::image)
        return 5;
    // The length is the asset's duration floored to whole frames, with 1e-6 absorbing rounding: at
    // 25 fps, a duration of 2.013 gives floor(50.325)/25 = 2.0.
    const double f = effectiveFps(fps);
    // One frame first, so a length that is not a number gives one frame rather than NaN.
    return std::max(1.0 / f, std::floor(a->duration * f + 1e-6) / f);
}

void Project::restoreReversedSources(const IDSet &ids) {
    for (qsizetype i = 0; i < clips.size(); ++i) {
        if (!ids.contains(clips[i].id) || !clips[i].reversedFrom)
            continue;
        // Puts back the asset and source start kept in reversedFrom, then drops reversedFrom.
        Clip &c = clips.edit(i);
        c.assetID = c.reversedFrom->assetID;
        c.sourceStart = c.reversedFrom->sourceStart;
        c.reversedFrom.reset();
    }
}

void Project::setReversed(bool reversed, const IDSet &ids) {
    for (qsizetype i = 0; i < clips.size(); ++i) {
        const Clip &c = clips[i];
        // Mirroring a clip that already plays the asked way would flip it back.
        if (!ids.contains(c.id) || !c.isTimedMedia() || c.reversedFrom ||
            c.isReversed() == reversed)
            continue;
        const MediaAsset *a = findAsset(c.assetID);
        // An asset that is missing, or has no positive duration, leaves the clip as it is.
        if (!a || !(a->duration > 0))
            continue;
        const double d = a->duration;
        Clip &e = clips.edit(i);
        const double length = e.sourceLength();
        // Mirrors the source range inside the asset. With duration 10, start 2 and length 3, the
        // range 2..5 becomes 5..8; a start that would fall below 0 is clamped to 0.
        e.sourceStart = std::max(d - (e.sourceStart + length), 0.0);
        if (e.ramp)
            e.ramp = e.ramp->mirrored(d);
        // Forward playback is stored as an absent flag rather than as false.
        e.reversed = reversed ? std::optional<bool>(true) : std::nullopt;
    }
}

IDSet Project::audioClipIDs(const IDSet &from) const {
    const IDSet wide = withLinkedClips(from);
    IDSet result;
    for (const Clip &c : clips)
        if (c.kind == ClipKind::audio && c.isTimedMedia() && wide.contains(c.id))
            result.insert(c.id);
    return result;
}

IDSet Project::speechClipIDs() const {
    IDSet voiceTracks;
    // A voice track is the one the music ducks under, not the ducking track itself.
    for (const Track &t : audioTracks)
        if (t.duckUnder)
            voiceTracks.insert(*t.duckUnder);
    IDSet result;
    for (const Clip &c : clips) {
        if (c.kind != ClipKind::audio || !c.isTimedMedia())
            continue;
        const MediaAsset *a = findAsset(c.assetID);
        // Audio from a video asset counts as speech on any track; other audio counts only on a
        // voice track. Clips whose asset is not found are left out.
        if (a && (a->kind == MediaKind::video || voiceTracks.contains(c.trackID)))
            result.insert(c.id);
    }
    return result;
}

QList<Clip> Project::captionedClips() const {
    QList<Clip> result;
    // Without a caption track, no clip counts as captioned, whatever its flag says.
    if (!captions)
        return result;
    for (const Clip &c : clips)
        if (c.captioned.value_or(false) && c.kind == ClipKind::audio && c.isTimedMedia() &&
            !c.isReversed())
            result.append(c);
    return result;
}

void Project::turnOnCaptions(const IDSet &ids) {
    if (!captions)
        captions = CaptionTrack();
    for (qsizetype i = 0; i < clips.size(); ++i)
        if (ids.contains(clips[i].id) && clips[i].captioned != std::optional<bool>(true))
            clips.edit(i).captioned = true;
}

void Project::removeCaptions(const IDSet &ids) {
    for (qsizetype i = 0; i < clips.size(); ++i)
        if (ids.contains(clips[i].id) && clips[i].captioned)
            clips.edit(i).captioned.reset();
    IDSet stillUsed;
    bool anyMarked = false;
    for (const Clip &c : clips) {
        if (!c.captioned.value_or(false))
            continue;
        anyMarked = true;
        if (c.assetID)
            stillUsed.insert(*c.assetID);
    }
    // Once no clip is marked, the caption track and all fixes are removed too.
    if (!anyMarked) {
        removeCaptions();
        return;
    }
    if (!captionFixes)
        return;
    // Fixes are kept only for assets still used by a captioned clip, and a map left empty is
    // dropped.
    for (auto it = captionFixes->begin(); it != captionFixes->end();)
        it = stillUsed.contains(it.key()) ? std::next(it) : captionFixes->erase(it);
    if (captionFixes->isEmpty())
        captionFixes.reset();
}

void Project::removeCaptions() {
    captions.reset();
    captionFixes.reset();
    for (qsizetype i = 0; i < clips.size(); ++i)
        if (clips[i].captioned)
            clips.edit(i).captioned.reset();
}
