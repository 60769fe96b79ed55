/*
 * Tests the timeline probes on in-memory projects: clip ordering and track filtering, asset use,
 * title endings, shot lists, transition spans and speed readings. It also tests the lookups that
 * return the first asset, clip, folder or pair matching a rule, and the callback builders that
 * capture a value and return a predicate, a getter or a project edit. Only FilesAndDocuments
 * touches disk, and it stays inside a temporary directory.
 */
#include "diagnostics/selftest/ProbeTimeline.h"
#include "diagnostics/selftest/ProbeCallbacks.h"
#include "diagnostics/selftest/ProbeLookup.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

Clip probeTimelineClip(const QUuid &track, double start, double duration) {
    return Clip(track, ClipKind::video, start, duration);
}

TEST(ProbeTimeline, ClipsTitlesAndShots) {
    const QUuid track = QUuid::createUuid(), other = QUuid::createUuid();
    const Clip first = probeTimelineClip(track, 2, 1), tie = probeTimelineClip(other, 2, 3),
               late = probeTimelineClip(track, 0.5, 1);
    // When two starts are equal, the earlier list entry wins. A smaller start wins wherever it
    // sits, and an empty list gives nothing.
    EXPECT_EQ(SelfTest::earliestClip({first, tie})->id, first.id);
    EXPECT_EQ(SelfTest::earliestClip({first, tie, late})->id, late.id);
    EXPECT_FALSE(SelfTest::earliestClip({}).has_value());

    Project project;
    project.clips = {first, tie, late};
    // Only clips on the track come back, ordered by start, so late (0.5) comes before first (2).
    const QList<Clip> onTrack = SelfTest::clipsOnTrack(project, track);
    ASSERT_EQ(onTrack.size(), 2);
    EXPECT_EQ(onTrack[0].id, late.id);

    const QUuid asset = QUuid::createUuid();
    Clip used = first;
    used.assetID = asset;
    EXPECT_TRUE(SelfTest::isVideoClip(used, asset));
    EXPECT_TRUE(SelfTest::usesAsset(used, asset));
    EXPECT_FALSE(SelfTest::usesAsset(first, asset));
    // True only for a clip on the same track as the list's first clip that uses a different asset.
    // It is false for the asset's own clip, for a clip on another track, and whenever the list is
    // empty.
    EXPECT_TRUE(SelfTest::isOtherAssetOnFirstTrack(late, {first}, asset));
    EXPECT_FALSE(SelfTest::isOtherAssetOnFirstTrack(used, {first}, asset));
    EXPECT_FALSE(SelfTest::isOtherAssetOnFirstTrack(tie, {first}, asset));
    EXPECT_FALSE(SelfTest::isOtherAssetOnFirstTrack(late, {}, asset));

    Clip title = probeTimelineClip(track, 0, 10 - 0.049);
    title.text.string = u"Title"_s;
    const Clip ending = probeTimelineClip(track, 6, 4);
    // The other clip ends at 10. A title ending 0.049 before it counts as ending together, but one
    // ending 0.05 before it does not. Without another clip, only the title ending at −1 matches in
    // these rows.
    const struct {
        const char *name;
        double duration;
        std::optional<Clip> other;
        bool ends;
    } rows[] = {
        {"just under 0.05", 10 - 0.049, ending, true},
        {"exactly 0.05", 9.95, ending, false},
        {"no other clip", 10, std::nullopt, false},
        {"no other, ending at -1", -1, std::nullopt, true},
    };
    for (const auto &row : rows) {
        title.duration = row.duration;
        EXPECT_EQ(SelfTest::isTitleEnding(title, row.other), row.ends) << row.name;
        // Builds the same check as a callable bound to the other clip, and it must agree with the
        // direct call in every row.
        EXPECT_EQ(SelfTest::isTitleEndingWith(row.other)(title), row.ends) << row.name;
    }

    EditDecision plan;
    plan.shots = {EditDecision::Shot{}, EditDecision::Shot{}};
    plan.shots[0].source = 1;
    plan.shots[0].duration = 2.5;
    plan.shots[1].duration = 3;
    // Each shot prints as source+duration with two decimals, and shots are joined by commas. No
    // plan, or a plan without shots, gives an empty string.
    EXPECT_EQ(SelfTest::shotList(plan), u"1.00+2.50,0.00+3.00"_s);
    EXPECT_EQ(SelfTest::shotList(std::nullopt), QString());
    EXPECT_EQ(SelfTest::shotList(EditDecision{}), QString());
    EXPECT_EQ(SelfTest::totalShotDuration(plan.shots), 5.5);
    EXPECT_EQ(SelfTest::totalShotDuration({}), 0);

    CaptionBlock one, two;
    one.words = {{0, 1, u"a"_s, 0, {}}};
    two.words = {{1, 2, u"b"_s, 1, {}}, {2, 3, u"c"_s, 2, {}}};
    // Words from all blocks are flattened in order: 1 + 2 = 3.
    EXPECT_EQ(SelfTest::captionWords({one, two}).size(), 3);
}

// Clip a covers 0–4 and b follows at 4, reading its source from 5, so a dissolve into b has source
// on both sides.
TEST(ProbeTimeline, TransitionSpanAndRampSpeeds) {
    Project project;
    const QUuid v1 = project.videoTracks[0].id;
    MediaAsset source;
    source.duration = 20;
    project.assets = {source};
    Clip a = probeTimelineClip(v1, 0, 4);
    Clip b = probeTimelineClip(v1, 4, 4);
    a.assetID = b.assetID = source.id;
    b.sourceStart = 5;
    const struct {
        double length, demand;
        bool passes;
    } rows[] = {{0.99, 1, true}, {0.97, 1, false}, {0.5, 0.5, true}};
    for (const auto &row : rows) {
        b.transitionIn = Transition{TransitionKind::dissolve, row.length};
        project.clips = {a, b};
        EXPECT_EQ(SelfTest::hasTransitionSpan(project, b.id, row.demand), row.passes) << row.length;
    }
    // A clip with nothing before it, or an unknown ID, never has a span.
    EXPECT_FALSE(SelfTest::hasTransitionSpan(project, a.id, 0.1)); // nothing before it
    EXPECT_FALSE(SelfTest::hasTransitionSpan(project, QUuid::createUuid(), 0.1));

    Clip plain = a;
    plain.speed = 2;
    // A clip with a fixed speed reads the same speed near the source end and at the middle.
    EXPECT_EQ(SelfTest::speedNearSourceEnd(plain), 2);
    EXPECT_EQ(SelfTest::speedAtSourceMiddle(plain), 2);
}

// In each lookup the earliest matching asset wins. The long-video rule includes 6.0 s and excludes
// 5.99 s, so shortVideo only wins where length is not required. firstSound returns speech because
// it precedes the other audio asset.
TEST(ProbeLookup, FirstMatchWins) {
    MediaAsset speech, upper, later, video, shortVideo, sound;
    speech.path = u"/media/g_speech_long.wav"_s;
    speech.kind = MediaKind::audio;
    speech.duration = 70;
    upper.path = u"/media/G_speech_long.wav"_s;
    later.path = u"/other/g_speech_long.wav"_s;
    video.kind = shortVideo.kind = MediaKind::video;
    video.duration = 6.0;
    video.hasAudio = shortVideo.hasAudio = true;
    shortVideo.duration = 5.99;
    sound.kind = MediaKind::audio;
    sound.duration = 60;
    const QList<MediaAsset> assets{upper, speech, later, shortVideo, video, sound};
    EXPECT_EQ(SelfTest::longSpeech(assets)->id, speech.id);
    // The pattern matches the end of upper's path, and upper comes first in the list.
    EXPECT_EQ(SelfTest::asset(assets, u"_long.wav"_s)->id, upper.id);
    EXPECT_EQ(SelfTest::firstLongVideoWithSound(assets)->id, video.id);
    EXPECT_EQ(SelfTest::firstLongVideo(assets)->id, video.id);
    EXPECT_EQ(SelfTest::firstVideoWithSound(assets)->id, shortVideo.id);
    EXPECT_EQ(SelfTest::firstSound(assets)->id, speech.id);
    EXPECT_FALSE(SelfTest::firstLongVideo({sound}).has_value());
    EXPECT_FALSE(SelfTest::longSpeech({}).has_value());

    const QUuid track = QUuid::createUuid();
    Clip text(track, ClipKind::text, 1, 1);
    // Only a video clip starting at exactly 5 matches. The next double above 5 is skipped, as is
    // the text clip.
    const QList<Clip> clips{probeTimelineClip(track, std::nextafter(5.0, 6.0), 1), text,
                            probeTimelineClip(track, 5, 1)};
    EXPECT_EQ(SelfTest::videoClipAtFive(clips)->id, clips[2].id);
    EXPECT_EQ(SelfTest::firstTextClip(clips)->id, text.id);

    SelfTest::FolderLabel drone, shoot, day;
    drone.path = u"/tmp/fw-shoot/Drone"_s;
    shoot.path = u"/tmp/fw-shoot"_s;
    day.name = u"Day 2"_s;
    const QList<SelfTest::FolderLabel> folders{day, drone, shoot};
    // Drone and shoot are found by their paths and day by its name. carEntry returns the value of
    // the first pair whose key matches, so "2" beats "3".
    EXPECT_EQ(SelfTest::droneFolder(folders)->path, drone.path);
    EXPECT_EQ(SelfTest::shootFolder(folders)->path, shoot.path);
    EXPECT_EQ(SelfTest::dayTwoFolder(folders)->name, day.name);
    EXPECT_EQ(
        SelfTest::carEntry({{u"bus"_s, u"1"_s}, {u"car"_s, u"2"_s}, {u"car"_s, u"3"_s}})->second,
        u"2"_s);
    EXPECT_EQ(SelfTest::idSet(video), QSet<QUuid>{video.id});
    EXPECT_EQ(SelfTest::idSet(std::nullopt), std::nullopt);
}

// fileExists resolves the name against the given folder and also accepts a directory.
TEST(ProbeLookup, FilesAndDocuments) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"sub"_s));
    EXPECT_TRUE(SelfTest::fileExists(u"sub"_s, dir.path()));
    EXPECT_FALSE(SelfTest::fileExists(u"none"_s, dir.path()));

    Project project;
    project.width = 1280;
    const QByteArray json = QJsonDocument(project.toJson()).toJson();
    const std::optional<Project> read = SelfTest::decodeProject(json);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->width, 1280);
    // An absent input, a field of the wrong type, an array at the root and non-JSON text all
    // decode to nothing.
    EXPECT_FALSE(SelfTest::decodeProject(std::nullopt).has_value());
    EXPECT_FALSE(SelfTest::decodeProject(QByteArray("{\"width\": \"wide\"}")).has_value());
    EXPECT_FALSE(SelfTest::decodeProject(QByteArray("[1, 2]")).has_value());
    EXPECT_FALSE(SelfTest::decodeProject(QByteArray("not json")).has_value());
}

TEST(ProbeCallbacks, CapturedValuesDecide) {
    const QUuid track = QUuid::createUuid(), asset = QUuid::createUuid();
    EXPECT_TRUE(SelfTest::isPlacedAt(track, 2.0)({track, 2.0}));
    // Both track and start must match exactly, so even the next representable double fails.
    EXPECT_FALSE(SelfTest::isPlacedAt(track, 2.0)({track, std::nextafter(2.0, 3.0)}));
    EXPECT_FALSE(SelfTest::isPlacedAt(track, 4.0)({QUuid::createUuid(), 4.0}));
    MediaAsset video, same;
    same.id = asset;
    EXPECT_TRUE(SelfTest::isOtherVideo(asset)(video));
    EXPECT_FALSE(SelfTest::isOtherVideo(asset)(same));

    Clip mono(track, ClipKind::video, 0, 1);
    mono.grade = ColorGrade();
    mono.grade->look = u"Mono"_s;
    Clip noLook = mono;
    noLook.grade->look.reset();
    const Clip bare(track, ClipKind::video, 0, 1);
    // This needs a different clip ID and a grade whose look is "Mono". A reset look or no grade at
    // all fails.
    EXPECT_TRUE(SelfTest::isOtherMonoClip(QUuid::createUuid())(mono));
    EXPECT_FALSE(SelfTest::isOtherMonoClip(mono.id)(mono));
    EXPECT_FALSE(SelfTest::isOtherMonoClip(QUuid::createUuid())(noLook));
    EXPECT_FALSE(SelfTest::isOtherMonoClip(QUuid::createUuid())(bare));
    EXPECT_TRUE(SelfTest::hasID(bare.id)(bare));
    EXPECT_TRUE(SelfTest::isOnTrack(track)(bare));
    EXPECT_FALSE(SelfTest::usesAssetOf(asset)(bare));

    // answerFor returns its value only for the captured ID and a default QString otherwise.
    // lookupIn returns nullopt for IDs missing from its table.
    const auto transcript = SelfTest::answerFor<QString>(asset, u"words"_s);
    EXPECT_EQ(transcript(asset), u"words"_s);
    EXPECT_EQ(transcript(track), QString());
    const auto table = SelfTest::lookupIn<int>({{asset, 7}});
    EXPECT_EQ(table(asset), 7);
    EXPECT_EQ(table(track), std::nullopt);

    Project project;
    project.clips = {bare};
    // Each builder returns an edit that appends to the clip list. Calling appendingVideoOf twice
    // yields two clips with distinct IDs.
    SelfTest::appending(mono)(project);
    SelfTest::appendingVideoOf(asset, 2)(project);
    SelfTest::appendingVideoOf(asset, 2)(project);
    ASSERT_EQ(project.clips.size(), 4);
    EXPECT_EQ(project.clips[1].id, mono.id);
    EXPECT_EQ(project.clips[3].duration, 2);
    EXPECT_NE(project.clips[2].id, project.clips[3].id);

    // A quarter of the mean square is −6.0 dB; the same, +0.0; nothing, far below.
    const QList<float> reference(480, 0.5f);
    // The result labels each line and prints its level against the reference in dB to one decimal.
    // For a quarter of the mean square, 10·log10(0.25) ≈ −6.02 prints as −6.0.
    const auto level = SelfTest::levelText(reference);
    EXPECT_EQ(level(u"same"_s, reference), u"same +0.0 dB"_s);
    EXPECT_EQ(level(u"quarter"_s, QList<float>(480, 0.25f)), u"quarter -6.0 dB"_s);
    EXPECT_EQ(level(u"empty"_s, {}), u"empty -114.0 dB"_s);
}

} // namespace
