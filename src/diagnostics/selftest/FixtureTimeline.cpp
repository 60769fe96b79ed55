/*
 * Builds the timelines, project edits and made-up library records that the clip and planner checks
 * start from. makeFourClipModel loads a fixed four-clip layout into a new editor model and returns
 * chosen clip ids through out-pointers. The small edit functions are shaped to be handed to the
 * model's commit and update calls. madeUpVideo is the base record that the stub, movie and
 * analysed assets vary by path, name and duration. Nothing here reads or writes a file.
 */
#include "diagnostics/selftest/FixtureTimeline.h"

#include "diagnostics/selftest/FixtureBuilders.h"
#include "editor/EditorModel.h"

#include <QDateTime>

namespace SelfTest {

// Only path, name, duration and sound vary between records. Size, frame rate and kind stay fixed
// at 1920 × 1080, 30 fps and video.
MediaAsset madeUpVideo(const QString &path, const QString &name, double duration, bool hasAudio) {
    MediaAsset asset;
    asset.path = path;
    asset.name = name;
    asset.kind = MediaKind::video;
    asset.duration = duration;
    asset.width = 1920;
    asset.height = 1080;
    asset.fps = 30;
    asset.hasAudio = hasAudio;
    return asset;
}

// The whole project is built before one load call, so this layout is the model's starting state
// rather than a series of edits.
std::unique_ptr<EditorModel> makeFourClipModel(QUuid *firstID, QUuid *thirdID, QUuid *fourthID) {
    Project project;
    const QUuid v1 = project.videoTracks[0].id;
    const QUuid a1 = project.audioTracks[0].id;
    // The fourth clip goes on this appended audio track, not on A1, so A1 holds only the clip
    // linked to the first video.
    project.audioTracks.append(Track(TrackKind::audio));
    const QUuid a3 = project.audioTracks.back().id;
    // The first two clips share this one link, and the other two have none.
    const QUuid link = QUuid::createUuid();

    Clip first(v1, ClipKind::video, 0, 4);
    first.linkID = link;
    Clip second(a1, ClipKind::audio, 0, 4);
    second.linkID = link;
    const Clip third(v1, ClipKind::video, 4, 4);
    const Clip fourth(a3, ClipKind::audio, 0, 8);
    project.clips = {first, second, third, fourth};

    auto model = std::make_unique<EditorModel>(QString(), false);
    model->load(project, std::nullopt, false);
    // Each out-pointer may be null to skip that id; the ids come from the local clip values.
    if (firstID)
        *firstID = first.id;
    if (thirdID)
        *thirdID = third.id;
    if (fourthID)
        *fourthID = fourth.id;
    return model;
}

// Each call makes a new link, so pairs from separate calls are not linked to each other.
std::pair<Clip, Clip> linkedPair(const QUuid &videoTrack, const QUuid &audioTrack, double start) {
    const QUuid link = QUuid::createUuid();
    Clip video(videoTrack, ClipKind::video, start, 2);
    video.linkID = link;
    Clip audio(audioTrack, ClipKind::audio, start, 2);
    audio.linkID = link;
    return {video, audio};
}

// Returns without change when there is no video track to place the clip on.
void appendVideoClip(const QUuid &asset, double duration, Project &project) {
    if (project.videoTracks.isEmpty())
        return;
    Clip clip(project.videoTracks[0].id, ClipKind::video, 0, duration);
    clip.assetID = asset;
    project.clips.append(clip);
}

void appendClip(const Clip &clip, Project &project) { project.clips.append(clip); }

void clearClips(Project &project) { project.clips.clear(); }

// Needs two video tracks. The assignment below replaces every existing clip rather than appending.
void layerFixture(Project &project, const QUuid &asset) {
    if (project.videoTracks.size() < 2)
        return;
    Clip solid(project.videoTracks[0].id, ClipKind::solid, 0, 2);
    solid.color = RGBA{1, 0, 0, 1};
    Clip picture(project.videoTracks[1].id, ClipKind::video, 0, 2);
    picture.assetID = asset;
    ClipTransform half;
    half.scale = 0.5;
    picture.transform = half;
    ClipMask mask;
    mask.on = true;
    mask.x = 0.5;
    mask.y = 0.5;
    mask.width = 0.6;
    mask.height = 0.6;
    mask.rotation = 0;
    mask.feather = 0;
    mask.corners = 30;
    mask.keepOutside = false;
    mask.shadow = 100;
    picture.mask = mask;
    project.clips = {solid, picture};
}

void setSpeedOne(Clip &clip) { clip.speed = 1; }

// Unlike setSpeedOne, this also clears any speed ramp.
void setSpeedOneNoRamp(Clip &clip) {
    clip.speed = 1;
    clip.ramp.reset();
}

void setSpeedHalf(Clip &clip) { clip.speed = 0.5; }

// Overwrites any existing incoming transition.
void halfSecondDissolve(std::optional<Transition> &transitionIn) {
    transitionIn = Transition{TransitionKind::dissolve, 0.5};
}

// The name is the text after the last slash: "/tmp/x/a.mov" gives "a.mov". A path with no slash is
// used whole.
MediaAsset stubAsset(const QString &path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return madeUpVideo(path, slash < 0 ? path : path.mid(slash + 1), 5);
}

// Example: "A" gives path "/tmp/A.mov" with name "A", lasting 10 s.
MediaAsset movieAsset(const QString &letter) {
    return madeUpVideo(QStringLiteral("/tmp/") + letter + QStringLiteral(".mov"), letter, 10);
}

std::pair<MediaAsset, ClipAnalysis> analysedAsset(int n) {
    const QString number = QString::number(n);
    MediaAsset asset = madeUpVideo(QStringLiteral("/tmp/m") + number + QStringLiteral(".mov"),
                                   QStringLiteral("m") + number, 6);
    ClipAnalysis analysis;
    analysis.duration = 6;
    // n is widened to qint64 before multiplying, so a large n does not overflow int.
    analysis.created = QDateTime::fromSecsSinceEpoch(qint64(n) * 100, Qt::UTC);
    // Adding 3 before the second modulo keeps shade within 0–2 for negative n. For example, n = −1
    // gives −1 % 3 = −1, then 2, so luma is 0.6; n = 4 gives shade 1, so luma is 0.5.
    const int shade = ((n % 3) + 3) % 3;
    for (int i = 0; i < 12; ++i) {
        ClipAnalysis::Sample s;
        s.time = 0.5 * i;
        s.luma = 0.4 + 0.1 * shade;
        s.sharpness = 50 + i;
        // Motion repeats 0, 0.01, 0.02, 0.03 every four samples, while sharpness rises from 50 to
        // 61.
        s.motion = 0.01 * (i % 4);
        s.color = 0.3;
        analysis.samples.append(s);
    }
    return {asset, analysis};
}

// One pair per n in [a, b); the result is empty when a ≥ b.
QList<std::pair<MediaAsset, ClipAnalysis>> analysedAssets(int a, int b) {
    QList<std::pair<MediaAsset, ClipAnalysis>> pairs;
    for (int i = a; i < b; ++i)
        pairs.append(analysedAsset(i));
    return pairs;
}

ClipAnalysis tenSecondAnalysis() {
    ClipAnalysis analysis;
    analysis.duration = 10;
    // This yields 41 samples from 0 through 10; see peakSamples.
    analysis.samples = peakSamples(0, 10, 0.25);
    return analysis;
}

SceneTags::Tag sceneTag(const QString &name) { return {name, 0.9, {1.0}}; }

} // namespace SelfTest
