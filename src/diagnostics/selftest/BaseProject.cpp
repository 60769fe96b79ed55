/*
 * Builds the self-test's fixture projects from a list of imported media. The two finders pick the
 * first asset of a kind in list order. baseProject and toneProject copy every asset into a new
 * Project through assetList and place clips made by mediaClip on the Project's default tracks.
 * baseProject adds a fixed set of six clips, adds two more only when the media allows, and
 * normalises last.
 */
#include "diagnostics/selftest/BaseProject.h"

#include <QUuid>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Appends in list order, so the project holds every imported asset, including ones no clip uses.
SharedList<MediaAsset> assetList(const QList<MediaAsset> &assets) {
    SharedList<MediaAsset> list;
    for (const MediaAsset &a : assets)
        list.append(a);
    return list;
}

// Only the asset is set here; sourceStart, speed, fades and the rest keep Clip's defaults unless
// the caller changes them.
Clip mediaClip(const QUuid &track, ClipKind kind, const QUuid &asset, double start,
               double duration) {
    Clip c(track, kind, start, duration);
    c.assetID = asset;
    return c;
}

} // namespace

namespace SelfTest {

// Returns a copy of the first match, so an empty list or one with no video carrying sound gives
// none.
std::optional<MediaAsset> firstVideoAssetWithAudio(const QList<MediaAsset> &assets) {
    for (const MediaAsset &a : assets)
        if (a.kind == MediaKind::video && a.hasAudio)
            return a;
    return std::nullopt;
}

std::optional<MediaAsset> firstAudioAsset(const QList<MediaAsset> &assets) {
    for (const MediaAsset &a : assets)
        if (a.kind == MediaKind::audio)
            return a;
    return std::nullopt;
}

Project baseProject(const QList<MediaAsset> &assets, const MediaAsset &videoAsset) {
    Project p;
    p.assets = assetList(assets);
    p.width = 1280;
    p.height = 720;
    p.fps = 30;
    // Indexes tracks 0 and 1 of both kinds without checking, so it relies on a new Project having
    // at least two video and two audio tracks.
    const QUuid v1 = p.videoTracks[0].id, v2 = p.videoTracks[1].id;
    const QUuid a1 = p.audioTracks[0].id, a2 = p.audioTracks[1].id;
    const QUuid l1 = QUuid::createUuid(), l2 = QUuid::createUuid();

    // c1 and c2 share link l1, so picture and sound cover the same 0 to 2 s with the same eased
    // half-second fade-in.
    Clip c1 = mediaClip(v1, ClipKind::video, videoAsset.id, 0, 2);
    c1.linkID = l1;
    c1.fadeIn = 0.5;
    c1.fadeInCurve = FadeCurve::easeIn;
    Clip c2 = mediaClip(a1, ClipKind::audio, videoAsset.id, 0, 2);
    c2.linkID = l1;
    c2.fadeIn = 0.5;
    c2.fadeInCurve = FadeCurve::easeIn;

    // Starts where c1 ends, at 2 s, reading source from 2 s; c4 mirrors it under link l2.
    Clip c3 = mediaClip(v1, ClipKind::video, videoAsset.id, 2, 1);
    c3.sourceStart = 2;
    c3.speed = 4;
    c3.linkID = l2;
    ColorGrade grade;
    grade.look = u"Mono"_s;
    grade.highlights = {1, 0};
    c3.grade = grade;
    c3.transitionIn = Transition{TransitionKind::dissolve, 0.5};
    Clip c4 = mediaClip(a1, ClipKind::audio, videoAsset.id, 2, 1);
    c4.sourceStart = 2;
    c4.speed = 4;
    c4.linkID = l2;

    // The solid runs from 3.5 to 4.5 s, leaving the first video track empty from 3 to 3.5 s; its
    // end sets the project's 4.5 s length.
    Clip c5(v1, ClipKind::solid, 3.5, 1);
    c5.color = RGBA{0.9, 0.2, 0.2, 1};
    c5.fadeIn = 0.5;
    ClipTransform transform;
    transform.scale = 0.5;
    transform.x = 0.25;
    transform.y = -0.25;
    c5.transform = transform;

    Clip c6(v2, ClipKind::text, 0.5, 2);
    c6.text.string = u"lumo-k5"_s;
    c6.fadeIn = 0.5;
    c6.fadeOut = 0.5;
    c6.fadeOutCurve = FadeCurve::smooth;

    // Starts from an empty list so the six fixed clips come first, in this order, before the
    // optional ones.
    p.clips = SharedList<Clip>();
    for (const Clip &c : {c1, c2, c3, c4, c5, c6})
        p.clips.append(c);

    // The first video other than `videoAsset`; its clip sits at 2.5 s and is cut to at most 1 s,
    // so it ends by 3.5 s.
    const auto second = std::find_if(assets.begin(), assets.end(), [&](const MediaAsset &a) {
        return a.kind == MediaKind::video && a.id != videoAsset.id;
    });
    if (second != assets.end())
        p.clips.append(
            mediaClip(v2, ClipKind::video, second->id, 2.5, std::min(second->duration, 1.0)));
    // Placed at 1 s for at most 3 s, so it ends by 4 s, inside the solid's 4.5 s end.
    if (const std::optional<MediaAsset> audio = firstAudioAsset(assets)) {
        Clip c8 = mediaClip(a2, ClipKind::audio, audio->id, 1, std::min(audio->duration, 3.0));
        c8.gainDB = -6;
        c8.fadeOut = 1;
        p.clips.append(c8);
    }
    p.normalize();
    return p;
}

// Sets no size or frame rate and skips normalize, unlike baseProject; the clip starts at 0 and
// lasts min(duration, 2) s.
Project toneProject(const QList<MediaAsset> &assets, const MediaAsset &audio, double gainDB) {
    Project p;
    p.assets = assetList(assets);
    Clip c =
        mediaClip(p.audioTracks[0].id, ClipKind::audio, audio.id, 0, std::min(audio.duration, 2.0));
    c.gainDB = gainDB;
    p.clips = SharedList<Clip>();
    p.clips.append(c);
    return p;
}

} // namespace SelfTest
