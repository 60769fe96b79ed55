/*
 * Unit tests for LocalImprover's helpers and for whole runs of LI::improve. LiTimeline builds a
 * project with its analyses. liAsset, liSample and liAnalysis make media and uniform samples, with
 * one quality number setting sharpness, colour, faces and the utility flag. liEdits collects the
 * edits of one kind from a plan's tasks. Run tests compare the summary, message, notes and edits
 * produced. The last test checks dropRepeats against a plain pairwise loop on random shots.
 */
#include "magic/LocalImprover.h"
#include "magic/LocalAddTracks.h"
#include "magic/PlannerJobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace Qt::Literals::StringLiterals;
using Sample = ClipAnalysis::Sample;
namespace LI = LocalImprover;

namespace {

MediaAsset liAsset(const QString &name, MediaKind kind, double duration, bool sound = false) {
    MediaAsset a;
    a.name = name;
    a.path = u"/media/"_s + name;
    a.kind = kind;
    a.duration = duration;
    a.hasAudio = sound;
    return a;
}

// Quality scales sharpness (100 × q) and colour (0.5 × q). Faces appear only above 0.5 and the
// utility flag only below 0.2. For example q = 0.01 gives sharpness 1, no face and a utility
// sample.
Sample liSample(double time, double luma, double quality = 1) {
    Sample s;
    s.time = time;
    s.luma = luma;
    s.sharpness = 100 * quality;
    s.color = 0.5 * quality;
    s.motion = 0.01;
    s.faces = quality > 0.5 ? 1 : 0;
    s.utility = quality < 0.2;
    return s;
}

ClipAnalysis liAnalysis(double duration, double luma, double quality = 1) {
    ClipAnalysis a;
    a.duration = duration;
    // One sample every 0.5 s from 0 up to, but not including, the duration: 3 s gives 6 samples.
    for (double t = 0; t < duration; t += 0.5)
        a.samples.append(liSample(t, luma, quality));
    return a;
}

// A project with its own assets: shots are laid end to end on V1 unless a start is given.
struct LiTimeline {
    Project project;
    LI::Analyses analyses;

    // Returns the asset so the caller keeps its id for shots and analyses.
    MediaAsset add(const MediaAsset &asset) {
        project.assets.append(asset);
        return asset;
    }
    Clip shot(const MediaAsset &asset, double duration, std::optional<double> start = {},
              double sourceStart = 0, int track = 0) {
        // With no start given, the shot begins at the latest end on that track, so shots are laid
        // end to end.
        double end = 0;
        for (const Clip &c : project.clips)
            if (c.trackID == project.videoTracks[track].id)
                end = std::max(end, c.end());
        // Image assets become image clips; everything else is a video clip.
        Clip c(project.videoTracks[track].id,
               asset.kind == MediaKind::image ? ClipKind::image : ClipKind::video,
               start.value_or(end), duration);
        c.assetID = asset.id;
        c.sourceStart = sourceStart;
        project.clips.append(c);
        return c;
    }
    // Gives the shot a fresh link id and adds an audio clip on A1 with the same timing and asset
    // plus the given gain. The Clip passed in is not updated; only the project's copy gets the
    // link.
    Clip sound(const Clip &of, double gainDB = 0) {
        const QUuid link = QUuid::createUuid();
        project.editClip(of.id)->linkID = link;
        Clip a(project.audioTracks[0].id, ClipKind::audio, of.start, of.duration);
        a.assetID = of.assetID;
        a.linkID = link;
        a.gainDB = gainDB;
        project.clips.append(a);
        return a;
    }
    // Title text clips need no asset; the track index picks V1, V2 and so on.
    Clip title(const QString &text, double start, double duration, int track) {
        Clip c(project.videoTracks[track].id, ClipKind::text, start, duration);
        c.text.string = text;
        project.clips.append(c);
        return c;
    }
};

// Pointers point into outcome's tasks and stay valid only while outcome does; the order is task
// order.
template <class Case> QList<const Case *> liEdits(const LI::Outcome &outcome) {
    QList<const Case *> result;
    for (const MagicTask &task : outcome.plan.tasks)
        if (const Case *c = task.edit.as<Case>())
            result.append(c);
    return result;
}

} // namespace

// Rows of pacedLength: fast takes 10 s to 2.5 s, calm takes 10 s to 8 s, and unchanged keeps a
// focused 4 s shot at 4 s but trims an unfocused one to 2.5 s. The second half checks maxLength
// and canGrow.
TEST(LocalImproverLengths, PacedAndLongestLengths) {
    using Pace = LocalRecipe::Pace;
    const struct {
        Pace pace;
        bool focused;
        double duration;
        double expected;
    } rows[] = {
        {Pace::fast, false, 10, 2.5},      {Pace::fast, false, 2.2, 1.2},
        {Pace::fast, false, 2, 2},         {Pace::calm, false, 5, 5},
        {Pace::calm, false, 10, 8},        {Pace::calm, false, 6.5, 5.2},
        {Pace::unchanged, false, 4, 2.5},  {Pace::unchanged, true, 4, 4},
        {Pace::unchanged, false, 10, 4.5}, {Pace::unchanged, false, 3.5, 3.5},
    };
    for (const auto &row : rows) {
        LocalRecipe recipe;
        recipe.pace = row.pace;
        const Clip c(QUuid::createUuid(), ClipKind::video, 0, row.duration);
        EXPECT_DOUBLE_EQ(LI::pacedLength(c, recipe, row.focused), row.expected)
            << LocalRecipe::rawValue(row.pace).toStdString() << " " << row.duration;
    }

    LiTimeline t;
    const MediaAsset file = t.add(liAsset(u"a.mov"_s, MediaKind::video, 20));
    const MediaAsset picture = t.add(liAsset(u"p.png"_s, MediaKind::image, 5));
    Clip fast = t.shot(file, 4);
    // Speed is set on the local copy only; maxLength reads the clip as passed, and at double speed
    // a 20 s file gives 10 s.
    fast.speed = 2;
    EXPECT_DOUBLE_EQ(LI::maxLength(fast, t.project), 10);
    // A still has no file length to run out of, and maxLength gives it 30 s.
    EXPECT_DOUBLE_EQ(LI::maxLength(t.shot(picture, 2), t.project), 30);
    Clip tail = t.shot(file, 3);
    // Without an asset the limit falls back to the clip's own 3.05 s. Asking to grow from 3.0 s is
    // refused, while 2.99 s is allowed.
    tail.assetID.reset();
    tail.duration = 3.05; // its own duration when the media is missing
    EXPECT_FALSE(LI::canGrow(tail, t.project, {{tail.id, 3.0}}));
    EXPECT_TRUE(LI::canGrow(tail, t.project, {{tail.id, 2.99}}));
}

// Filters keep list order. notKept gives the shots outside keepOnly, including the shot with no
// asset; keepOnly drops that shot, but takeOut never removes it.
TEST(LocalImproverLists, FiltersKeepOrderAndTiesGoToTheFirst) {
    LiTimeline t;
    const MediaAsset a = t.add(liAsset(u"a.mov"_s, MediaKind::video, 20));
    const MediaAsset b = t.add(liAsset(u"b.mov"_s, MediaKind::video, 20));
    QList<Clip> shots{t.shot(a, 2), t.shot(b, 2), t.shot(a, 2)};
    // A clip with no asset, laid after the three others.
    Clip bare(t.project.videoTracks[0].id, ClipKind::video, 6, 2);
    shots.append(bare);
    LocalRecipe recipe;
    recipe.keepOnly = {a.id};
    recipe.takeOut = {b.id};
    EXPECT_EQ(LI::notKept(shots, recipe), (QList<Clip>{shots[1], bare}));
    QList<Clip> kept = shots;
    LI::keepOnly(kept, recipe);
    EXPECT_EQ(kept, (QList<Clip>{shots[0], shots[2]}));
    QList<Clip> rest = shots;
    LI::takeOut(rest, recipe);
    EXPECT_EQ(rest, (QList<Clip>{shots[0], shots[2], bare})); // no asset: never taken out

    const QList<double> scores{0.5, 0.2, 0.9, 0.2, 0.1};
    // Strictly below 0.5: the 0.5 at position 0 is not weak.
    QList<qsizetype> weak = LI::positionsBelow(scores, 0.5);
    EXPECT_EQ(weak, (QList<qsizetype>{1, 3, 4}));
    // Sorted by score from weakest up; positions 1 and 3 tie at 0.2 and keep their order, giving
    // 4, 1, 3.
    LI::sortPositions(weak, scores);
    EXPECT_EQ(weak, (QList<qsizetype>{4, 1, 3}));
    // Over positions 0 to 3 the lowest is 0.2 at positions 1 and 3, and the first wins; position 4
    // (0.1) is outside the range. An empty range gives nullopt.
    EXPECT_EQ(LI::weakestIndex(scores, 0, 4), 1);
    EXPECT_EQ(LI::weakestIndex(scores, 2, 2), std::nullopt);

    // Titles sort by track position, V2 before V3, keeping their order within a track.
    t.project.videoTracks.append(Track(TrackKind::video));
    QList<Clip> titles{t.title(u"c"_s, 0, 1, 2), t.title(u"a"_s, 0, 1, 1),
                       t.title(u"b"_s, 2, 1, 1)};
    LI::sortByTrack(titles, LI::trackIndexTable(t.project));
    QStringList order;
    for (const Clip &c : titles)
        order.append(c.text.string);
    EXPECT_EQ(order, (QStringList{u"a"_s, u"b"_s, u"c"_s}));

    // Of equally common looks, the one worn first wins, whatever the hash order.
    const auto worn = [&](const QString &look) {
        Clip c = t.shot(a, 1);
        c.grade = ColorGrade();
        c.grade->look = look;
        return c;
    };
    // Both orders tie two to two; the look worn first must win each time.
    for (const auto &[first, second] :
         {std::pair{u"Mono"_s, u"Pastel"_s}, std::pair{u"Pastel"_s, u"Mono"_s}}) {
        EXPECT_EQ(LI::mostCommonLook({worn(first), worn(second), worn(second), worn(first)}),
                  first);
    }
    // A strict majority wins whatever comes first.
    EXPECT_EQ(LI::mostCommonLook({worn(u"Mono"_s), worn(u"Faded"_s), worn(u"Faded"_s)}),
              u"Faded"_s);
    // A shot with no grade gives no common look.
    EXPECT_EQ(LI::mostCommonLook({shots[0]}), std::nullopt);
}

// Beats are read in timeline time; bars, candidates and spans are checked on small fixed lists.
TEST(LocalImproverBeats, TimesCandidatesAndBars) {
    Clip music(QUuid::createUuid(), ClipKind::audio, 10, 20);
    music.sourceStart = 4;
    music.speed = 0.5;
    // Source time 6 is 2 s after sourceStart 4; at half speed that plays over 4 s of timeline,
    // plus the clip's start at 10 gives 14.
    EXPECT_DOUBLE_EQ(LI::timelineTime(6, music), 14);

    // 0.1 and 0.2 are dropped while 0.3 stays, and in the second list 0.21 stays where 0.2 goes.
    EXPECT_EQ(LI::beatsAfter({0.1, 0.2, 0.3, 1.0}, 0), (QList<double>{0.3, 1.0}));
    EXPECT_EQ(LI::beatsAfter({0.2, 0.21}, 0), QList<double>{0.21});
    const QList<LI::BeatCandidate> candidates = LI::beatCandidates({1, 2, 3, 4}, 1, 1, 2);
    // From beats 1 to 4 with these arguments come two candidates, the pairs (1, 2) and (2, 3).
    EXPECT_EQ(candidates, (QList<LI::BeatCandidate>{{1, 2}, {2, 3}}));
    EXPECT_EQ(LI::nearest(candidates, 2.5), (LI::BeatCandidate{1, 2}));
    // With no candidates there is nothing nearest.
    EXPECT_EQ(LI::nearest({}, 2.5), std::nullopt);

    // 120 bpm puts a beat every 0.5 s; the rows place bar starts at 0.5 and 2.5 s.
    MusicAnalysis analysis;
    analysis.bpm = 120;
    analysis.barPhase = 1;
    analysis.beats = {0, 0.5, 1.0, 1.5, 2.0, 2.5};
    Clip plain(QUuid::createUuid(), ClipKind::audio, 0, 10);
    const struct {
        double time;
        bool bar;
    } rows[] = {{0.5, true}, {0.75, true}, {0.76, false}, {2.5, true}, {1.0, false}};
    for (const auto &row : rows)
        EXPECT_EQ(LI::isBarStart({0, row.time}, plain, analysis), row.bar) << row.time;

    // An image clip counts as inside the span for any time, here 99; a video clip does not at 1.5
    // s.
    EXPECT_TRUE(LI::inSpan(99, Clip({}, ClipKind::image, 0, 1), 0, 1));
    EXPECT_FALSE(LI::inSpan(1.5, Clip({}, ClipKind::video, 0, 1), 0, 1));
}

// Action bodies touch only what they name. Taking the look off removes a grade holding only a
// look, but keeps exposure where there is one. An unknown id changes nothing, and setting the
// frame leaves the clips alone.
TEST(LocalImproverActions, BodiesChangeOnlyWhatTheySay) {
    Project project;
    Clip onlyLook(project.videoTracks[0].id, ClipKind::video, 0, 2);
    onlyLook.grade = ColorGrade();
    onlyLook.grade->look = u"Mono"_s;
    Clip lookAndExposure = onlyLook;
    lookAndExposure.id = QUuid::createUuid();
    lookAndExposure.start = 2;
    lookAndExposure.grade->exposure = 0.3;
    project.clips = {onlyLook, lookAndExposure};

    LI::takeLookOffAction(onlyLook.id)(project);
    LI::takeLookOffAction(lookAndExposure.id)(project);
    LI::takeLookOffAction(QUuid::createUuid())(project);
    EXPECT_FALSE(project.clips[0].grade);
    ASSERT_TRUE(project.clips[1].grade);
    EXPECT_FALSE(project.clips[1].grade->look);
    EXPECT_EQ(project.clips[1].grade->exposure, 0.3);

    // The frame action also locks the project settings.
    LI::setFrameAction(1080, 1920)(project);
    EXPECT_EQ(std::tuple(project.width, project.height, project.settingsLocked),
              std::tuple(qint64(1080), qint64(1920), true));
    EXPECT_EQ(project.clips.size(), 2);

    // A track body applied twice makes one track.
    const QUuid id = QUuid::createUuid();
    const qsizetype audio = project.audioTracks.size();
    const qsizetype video = project.videoTracks.size();
    // Each body runs twice with one id; the second run must add nothing.
    for (int i = 0; i < 2; ++i) {
        LI::addAudioTrackAction(id)(project);
        LocalAdd::appendVideoTrack(id, project);
    }
    EXPECT_EQ(project.audioTracks.size(), audio + 1);
    EXPECT_EQ(project.videoTracks.size(), video); // the id is taken by the audio track
    const QUuid other = QUuid::createUuid();
    LocalAdd::appendVideoTrack(other, project);
    LocalAdd::appendVideoTrack(other, project);
    EXPECT_EQ(project.videoTracks.size(), video + 1);
}

// isMusicClip rows: a 7.9 s song is not music, an 8 s one is, and a clip linked to a picture is
// not, even at 30 s.
TEST(LocalImproverMusic, MusicClipsAndFreeTracks) {
    LiTimeline t;
    const struct {
        double duration;
        bool linked;
        bool music;
    } rows[] = {{7.9, false, false}, {8, false, true}, {30, true, false}};
    for (const auto &row : rows) {
        // Each row adds a new asset with its own id, so earlier rows do not affect later ones.
        const MediaAsset song = t.add(liAsset(u"song.wav"_s, MediaKind::audio, row.duration));
        Clip c(t.project.audioTracks[1].id, ClipKind::audio, 0, 5);
        c.assetID = song.id;
        if (row.linked)
            c.linkID = QUuid::createUuid();
        EXPECT_EQ(LI::isMusicClip(c, t.project), row.music) << row.duration;
    }
    // A clip on A2 from 2 to 5 s for the trackIsFree checks.
    Clip c(t.project.audioTracks[1].id, ClipKind::audio, 2, 3);
    t.project.clips.append(c);
    EXPECT_TRUE(LI::trackIsFree(t.project.audioTracks[1].id, t.project, 2, 0));
    EXPECT_FALSE(LI::trackIsFree(t.project.audioTracks[1].id, t.project, 2.01, 0));
    EXPECT_TRUE(LI::trackIsFree(t.project.audioTracks[1].id, t.project, 9, 5));
    // Locking A1 makes it not free for the same arguments that found A2 free.
    t.project.audioTracks.edit(0).locked = true;
    EXPECT_FALSE(LI::trackIsFree(t.project.audioTracks[0].id, t.project, 9, 5));
}

// Effects are sorted by their file names: one name can be both a whoosh and a hit, and "other"
// holds what is in neither list. The rows place effects around a moment and clamp them to the
// edit; hasEffect spots an effect already in a span.
TEST(LocalImproverEffects, SortingLeadsAndOverlaps) {
    const QList<MediaAsset> effects{
        liAsset(u"Big Whoosh Riser.wav"_s, MediaKind::audio, 2),
        liAsset(u"Bass Drop Hit.aif"_s, MediaKind::audio, 1),
        liAsset(u"swish impact.wav"_s, MediaKind::audio, 0.5),
        liAsset(u"Door.wav"_s, MediaKind::audio, 1),
    };
    // Names only, so lists compare in order.
    const auto names = [](const QList<MediaAsset> &list) {
        QStringList out;
        for (const MediaAsset &a : list)
            out.append(a.name);
        return out;
    };
    const QList<MediaAsset> whooshes = LI::whooshEffects(effects);
    const QList<MediaAsset> hits = LI::hitEffects(effects);
    EXPECT_EQ(names(whooshes), (QStringList{u"Big Whoosh Riser.wav"_s, u"swish impact.wav"_s}));
    EXPECT_EQ(names(hits), (QStringList{u"Bass Drop Hit.aif"_s, u"swish impact.wav"_s}));
    EXPECT_EQ(names(LI::otherEffects(effects, whooshes, hits)), QStringList{u"Door.wav"_s});

    const struct {
        double time;
        MediaAsset asset;
        bool whoosh;
        double start;
        double end;
    } rows[] = {
        {10, effects[0], true, 9.5, 11.5},    // a 2 s whoosh runs in 0.5 s early
        {10, effects[2], true, 9.7, 10.2},    // a 0.5 s whoosh 0.3 s early
        {10, effects[1], false, 9.97, 10.97}, // a hit just before
        {0.2, effects[0], true, 0, 2},        // never before the edit's start
        {19.5, effects[1], false, 19.47, 20}, // nor past its end
    };
    for (const auto &row : rows) {
        // Each moment is placed on its own in an edit from 0 to 20 s.
        const auto ranges = LI::effectRanges({{row.time, row.asset, row.whoosh}}, 0, 20);
        ASSERT_EQ(ranges.size(), 1);
        EXPECT_NEAR(ranges[0].first, row.start, 1e-9) << row.asset.name.toStdString();
        EXPECT_NEAR(ranges[0].second, row.end, 1e-9) << row.asset.name.toStdString();
    }

    // An effect placed from 1 to 2 s.
    Clip placed(QUuid::createUuid(), ClipKind::audio, 1, 1);
    placed.assetID = effects[1].id;
    EXPECT_FALSE(LI::hasEffect({placed}, {effects[1].id}, 2, 3)); // ends where the span starts
    EXPECT_TRUE(LI::hasEffect({placed}, {effects[1].id}, 1.9, 3));
    // An effect counts only if its asset is in the list given.
    EXPECT_FALSE(LI::hasEffect({placed}, {effects[0].id}, 1.9, 3));
}

// Moments: a cut between two shots whose pictures differ enough, and sudden motion within a shot.
TEST(LocalImproverMoments, CutsAndSuddenMotion) {
    LiTimeline t;
    const MediaAsset a = t.add(liAsset(u"a.mov"_s, MediaKind::video, 20));
    const MediaAsset b = t.add(liAsset(u"b.mov"_s, MediaKind::video, 20));
    // 40 samples over 20 s; the first half is flat at 0.5, and the second half shifts luma and
    // colour by the given amounts.
    const auto look = [](double luma, double color) {
        ClipAnalysis an;
        an.duration = 20;
        for (int i = 0; i < 40; ++i) {
            Sample s;
            s.time = 0.5 * i;
            s.luma = i < 20 ? 0.5 : 0.5 + luma;
            s.color = i < 20 ? 0.5 : 0.5 + color;
            an.samples.append(s);
        }
        return an;
    };
    t.analyses.insert(a.id, look(0.1, 0.1));
    t.analyses.insert(b.id, look(0.1, 0.1));
    // Shot 1 ends in the changed half of its file, shot 2 starts in the calm half.
    const Clip end = t.shot(a, 4, 0, 12);
    const Clip sameFile = t.shot(a, 4, 4, 0);
    const Clip otherFile = t.shot(b, 4, 4, 0);
    EXPECT_TRUE(LI::moments({end, sameFile}, {0, 4}, t.analyses).isEmpty()); // change 0.45
    const auto cut = LI::moments({end, otherFile}, {0, 4}, t.analyses);      // change 0.55
    // The cut's score is the picture change, 0.55, placed at the cut at 4 s.
    ASSERT_EQ(cut.size(), 1);
    EXPECT_EQ(cut[0].kind, LI::MomentKind::cut);
    EXPECT_EQ(cut[0].time, 4);
    EXPECT_NEAR(cut[0].score, 0.55, 1e-9);

    // Motion: seven samples in the pool give nothing, eight apply the threshold. A NaN motion
    // is left out of the pool; a sample mapped past where its shot is laid out is dropped.
    const auto motionAnalysis = [](int count, double spike, double nanAt) {
        ClipAnalysis an;
        an.duration = 20;
        for (int i = 0; i < count; ++i) {
            Sample s;
            s.time = double(i);
            s.motion = i == 3 ? spike : i == int(nanAt) ? std::nan("") : 0.001;
            an.samples.append(s);
        }
        return an;
    };
    const struct {
        const char *name;
        int count;
        double speed;
        QList<double> starts;
        QList<double> times;
    } rows[] = {
        {"seven samples", 7, 1, {0, 10, 11}, {}},
        {"eight samples", 8, 1, {0, 10, 11}, {3}},
        {"eight and a NaN", 9, 1, {0, 10, 11}, {3}},
        {"double speed", 8, 2, {0, 5, 6}, {1.5}},
        {"laid out shorter than it plays", 8, 1, {0, 2, 3}, {}},
    };
    for (const auto &row : rows) {
        LiTimeline m;
        const MediaAsset clip = m.add(liAsset(u"m.mov"_s, MediaKind::video, 20));
        // Only the nine-sample row gets a NaN, at index 8; −1 matches no index.
        m.analyses.insert(clip.id, motionAnalysis(row.count, 0.5, row.count == 9 ? 8 : -1));
        // Laid from 0 for 10 s from the start of the file; faster rows shorten it to 10 / speed.
        Clip shot = m.shot(clip, 10, 0, 0);
        shot.speed = row.speed;
        shot.duration = 10 / row.speed;
        // sourceStart 19 is past the last sample (at most 8 s), so this clip adds nothing to the
        // pool.
        Clip silent = m.shot(clip, 1, 10, 0);
        silent.sourceStart = 19; // plays no sample
        // starts gives the laid-out start of each shot. With a start of 2 for the second shot, the
        // spike mapped to 3 s lies past where the first shot ends and is dropped. At double speed
        // the spike at source 3 lands at 1.5 s.
        QList<double> times;
        for (const auto &moment : LI::moments({shot, silent}, row.starts, m.analyses))
            if (moment.kind == LI::MomentKind::motion)
                times.append(moment.time);
        EXPECT_EQ(times, row.times) << row.name;
    }
}

// Level edits skip a clip whose gain is already close: a from 0 to 0.03 dB gets no edit, b from −3
// to −3.06 dB does. The sentences count gain edits only and name the clips left as they are.
TEST(LocalImproverLevels, GainEditsAndSentences) {
    Project project;
    Clip a(project.audioTracks[0].id, ClipKind::audio, 0, 2);
    Clip b(project.audioTracks[0].id, ClipKind::audio, 2, 2);
    b.gainDB = -3;
    project.clips = {a, b};
    LocalRecipe recipe;
    recipe.levelGains = {{a.id, 0.03}, {b.id, -3.06}};
    const QList<MagicEdit> edits = LI::levelEdits(project, recipe);
    ASSERT_EQ(edits.size(), 1);
    EXPECT_EQ(edits[0].as<MagicEdit::Gain>()->clip, b.id);
    EXPECT_EQ(edits[0].as<MagicEdit::Gain>()->to, -3.06);

    // Three gain edits and one look edit; only the gains are counted.
    const QList<MagicEdit> three{MagicEdit::gain(a.id, 0, 1), MagicEdit::gain(a.id, 0, 1),
                                 MagicEdit::look(a.id, u"Mono"_s), MagicEdit::gain(a.id, 0, 1)};
    const struct {
        QList<MagicEdit> edits;
        QStringList silent;
        QString expected;
    } rows[] = {
        {three, {}, u"set 3 audio clips to the same level"_s},
        {{three[0]},
         {u"Intro"_s},
         u"set 1 audio clip to the same level (Intro has no sound, so it was left as it is)"_s},
        {{},
         {u"A"_s, u"B"_s},
         u"set 0 audio clips to the same level (A, B have no sound, so they were left as they "
         u"are)"_s},
    };
    for (const auto &row : rows) {
        recipe.levelSilent = row.silent;
        EXPECT_EQ(LI::levelSentence(row.edits, recipe), row.expected);
    }
}

// Runs that can do nothing still answer with a message and an empty plan, except when there is
// also nothing to say.
TEST(LocalImproverRun, MessagesWhenNothingCanBePlayed) {
    LiTimeline t;
    const MediaAsset a = t.add(liAsset(u"a.mov"_s, MediaKind::video, 10));
    // Two silent video shots, 0 to 3 s and 3 to 6 s, the second from 4 s into the file.
    t.shot(a, 3);
    t.shot(a, 3, {}, 4);

    LocalRecipe level;
    level.levelAudio = true;
    auto outcome = LI::improve(t.project, {}, {}, level);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->message, u"There's no audio on the timeline to level."_s);
    EXPECT_TRUE(outcome->plan.tasks.isEmpty());

    LocalRecipe music;
    music.music = LocalRecipe::Music::add;
    outcome = LI::improve(t.project, {}, {}, music);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->message, u"There's no music in your Media to add."_s);
    EXPECT_EQ(outcome->notes, QStringList{u"there's no music in your Media to add"_s});
    EXPECT_TRUE(outcome->summary.isEmpty());
    EXPECT_TRUE(outcome->plan.tasks.isEmpty());

    // Asking for effects as well joins the two refusals into one message.
    music.soundEffects = true;
    outcome = LI::improve(t.project, {}, {}, music);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->message,
              u"There's no music in your Media to add. There are no sound effects in your Media "
              u"(sound files under 10 seconds)."_s);

    // Nothing to change and nothing to say: no result at all.
    EXPECT_FALSE(LI::improve(t.project, {}, {}, LocalRecipe()));

    LiTimeline titlesOnly;
    titlesOnly.title(u"Hello"_s, 0, 3, 0);
    // A timeline holding only a title gives no result either.
    EXPECT_FALSE(LI::improve(titlesOnly.project, {}, {}, LocalRecipe()));

    // Levelling with a look and every clip already level: only the look.
    LiTimeline levelled;
    const MediaAsset b = levelled.add(liAsset(u"b.mov"_s, MediaKind::video, 10, true));
    const Clip shot = levelled.shot(b, 3);
    const Clip sound = levelled.sound(shot, -6);
    // The target −6.02 dB against the current −6 dB counts as already level, so the look is the
    // only change.
    level.levelGains = {{sound.id, -6.02}};
    level.look = u"Warm"_s;
    outcome = LI::improve(levelled.project, {}, {}, level);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->summary, u"one look (Warm)"_s);
    EXPECT_EQ(liEdits<MagicEdit::Look>(*outcome).size(), 1);
    // With the look set to "none" there is nothing to do, and the message says why.
    level.look = u"none"_s;
    outcome = LI::improve(levelled.project, {}, {}, level);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->message, u"Your audio clips are already at the same level."_s);
}

// Weak shots, repeats and summaries. Shot 2 has quality 0.01 and shot 5 has 0.6; of eight shots
// only shot 2 goes, taking 24 s to 21 s.
TEST(LocalImproverRun, WeakShotsRepeatsAndSummaries) {
    // Eight shots of their own files, one far weaker: it goes; with four nothing is weak.
    for (const int count : {8, 4}) {
        LiTimeline t;
        QList<Clip> shots;
        for (int i = 0; i < count; ++i) {
            const MediaAsset a = t.add(liAsset(u"c%1.mov"_s.arg(i), MediaKind::video, 3));
            shots.append(t.shot(a, 3));
            t.analyses.insert(a.id, liAnalysis(3, 0.45, i == 2 ? 0.01 : i == 5 ? 0.6 : 1));
        }
        const auto outcome = LI::improve(t.project, t.analyses, {}, LocalRecipe());
        // With four shots nothing counts as weak, and with no other change there is no result.
        if (count == 4) {
            EXPECT_FALSE(outcome);
            continue;
        }
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->summary, u"24.0s to 21.0s, 1 weak shot out"_s);
        const auto removals = liEdits<MagicEdit::Remove>(*outcome);
        ASSERT_EQ(removals.size(), 1);
        EXPECT_EQ(removals[0]->ids, QList<QUuid>{shots[2].id});
        // A run with no named media is not focused.
        EXPECT_FALSE(outcome->focused);
        EXPECT_EQ(outcome->plan.outcome().duration(), 21);
    }

    // Two stills of one picture repeat; two takes of a video overlapping by exactly half of
    // the shorter one do not.
    LiTimeline t;
    // Still, video 0 to 2 s, still, video 1 to 3 s. The stills repeat and one goes (8 s to 6 s).
    // The video takes share 1 s, exactly half of 2 s, which is not more than half.
    const MediaAsset still = t.add(liAsset(u"p.png"_s, MediaKind::image, 5));
    const MediaAsset video = t.add(liAsset(u"v.mov"_s, MediaKind::video, 20));
    t.shot(still, 2);
    t.shot(video, 2, {}, 0);
    t.shot(still, 2);
    t.shot(video, 2, {}, 1);
    const auto outcome = LI::improve(t.project, {}, {}, LocalRecipe());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->summary, u"8.0s to 6.0s, 1 repeat out"_s);

    // A focused request shows no lengths and keeps repeats.
    LocalRecipe takeOut;
    // Naming media to take out makes the run focused: its summary names the file and shot count
    // instead of lengths.
    takeOut.takeOut = {video.id};
    takeOut.mediaNames = {u"v.mov"_s};
    const auto focused = LI::improve(t.project, {}, {}, takeOut);
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->summary, u"took out v.mov (2 shots)"_s);
    EXPECT_TRUE(focused->focused);
}

// The edit ends at 6 s. A title starting 0.1 s before the end goes, one starting at 5.7 s is
// trimmed to end at 6, and a second "Hi" overlapping the first on another track is removed as a
// double.
TEST(LocalImproverRun, TitlesNearTheEndAndDoubledTitles) {
    LiTimeline t;
    t.project.videoTracks.append(Track(TrackKind::video));
    const MediaAsset a = t.add(liAsset(u"a.mov"_s, MediaKind::video, 10));
    t.shot(a, 3);
    t.shot(a, 3, {}, 5); // the edit ends at 6
    const Clip late = t.title(u"Late"_s, 5.9, 2, 1);
    const Clip over = t.title(u"Over"_s, 5.7, 2, 1);
    const Clip first = t.title(u"Hi"_s, 0, 2, 1);
    const Clip doubled = t.title(u"Hi"_s, 1, 2, 2);
    const auto outcome = LI::improve(t.project, {}, {}, LocalRecipe());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->summary, u"6.0s to 6.0s, 1 doubled title out"_s);
    QList<QUuid> removed;
    for (const auto *r : liEdits<MagicEdit::Remove>(*outcome))
        removed.append(r->ids);
    // Removals come in this order: the doubled title first, then the late one.
    EXPECT_EQ(removed, (QList<QUuid>{doubled.id, late.id}));
    const auto trims = liEdits<MagicEdit::TrimTail>(*outcome);
    ASSERT_EQ(trims.size(), 1);
    EXPECT_EQ(trims[0]->ids, QList<QUuid>{over.id});
    EXPECT_EQ(trims[0]->to, 6);
    // The first "Hi" stays.
    EXPECT_FALSE(outcome->plan.outcome().findClip(first.id) == nullptr);
}

// Exposure rows by average luma: 0.45 and 0.5 need nothing, so there is no result. Darker footage
// is brightened (0.3 → +0.3), bright footage darkened (0.6 → −0.2), and very dark footage gets
// +0.5.
TEST(LocalImproverRun, ExposureCorrections) {
    const struct {
        double luma;
        std::optional<double> exposure;
    } rows[] = {{0.45, std::nullopt}, {0.3, 0.3}, {0.6, -0.2}, {0.02, 0.5}, {0.5, std::nullopt}};
    for (const auto &row : rows) {
        LiTimeline t;
        const MediaAsset a = t.add(liAsset(u"a.mov"_s, MediaKind::video, 3));
        t.shot(a, 3);
        t.analyses.insert(a.id, liAnalysis(3, row.luma));
        const auto outcome = LI::improve(t.project, t.analyses, {}, LocalRecipe());
        ASSERT_EQ(outcome.has_value(), row.exposure.has_value()) << row.luma;
        if (!outcome)
            continue;
        const auto grades = liEdits<MagicEdit::Grade>(*outcome);
        ASSERT_EQ(grades.size(), 1);
        EXPECT_DOUBLE_EQ(grades[0]->to, *row.exposure) << row.luma;
        // A single 3 s shot is not trimmed, so the lengths stay 3.0 s.
        EXPECT_EQ(outcome->summary, u"3.0s to 3.0s"_s);
    }
}

// One Change edit sets every video shot's speed; with the look set to "none" it is the only task.
// Two 3 s shots at double speed go from 6 to 3 s.
TEST(LocalImproverRun, SpeedChangesEveryVideoShot) {
    LiTimeline t;
    const MediaAsset a = t.add(liAsset(u"a.mov"_s, MediaKind::video, 10));
    t.shot(a, 3);
    t.shot(a, 3, {}, 5);
    LocalRecipe recipe;
    recipe.speed = 2;
    recipe.look = u"none"_s;
    const auto outcome = LI::improve(t.project, {}, {}, recipe);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->summary.toStdString(), "set every clip to 200% speed (6.0s to 3.0s)");
    const auto changes = liEdits<MagicEdit::Change>(*outcome);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0]->label, u"Speed \u00d72"_s);
    EXPECT_EQ(outcome->plan.tasks.size(), 1);

    recipe.speed = 1.0005; // within a thousandth: already at that speed
    EXPECT_FALSE(LI::improve(t.project, {}, {}, recipe));
}

// Five 3 s shots, each with linked sound: the first three at 0 dB, the last two at −12 dB. The 12
// s song has a beat every 0.5 s and a bar phase of 2.
TEST(LocalImproverRun, AddedMusicStartsOnABarAndEndsWithItsSong) {
    LiTimeline t;
    for (int i = 0; i < 5; ++i) {
        const MediaAsset a = t.add(liAsset(u"c%1.mov"_s.arg(i), MediaKind::video, 10, true));
        t.sound(t.shot(a, 3), i < 3 ? 0 : -12);
    }
    const MediaAsset song = t.add(liAsset(u"song.wav"_s, MediaKind::audio, 12));
    MusicAnalysis music;
    music.bpm = 120;
    music.barPhase = 2;
    for (int i = 0; i < 24; ++i) {
        music.beats.append(0.5 * i);
        music.energy.append(0.5f);
    }
    music.duration = 12;
    LocalRecipe recipe;
    recipe.music = LocalRecipe::Music::add;
    const auto outcome = LI::improve(t.project, {}, music, recipe, song);
    ASSERT_TRUE(outcome);
    const auto places = liEdits<MagicEdit::Place>(*outcome);
    ASSERT_EQ(places.size(), 1);
    const Clip &bed = places[0]->clips.first();
    // The bed begins 1 s into the song; with 12 s of song, 11 s are left, which is why the bed is
    // 11 s even though the cut is longer.
    EXPECT_EQ(bed.sourceStart, 1.0);
    // The cut runs to 13.5 s; the bed stops where the song does (11 s after its start).
    EXPECT_DOUBLE_EQ(bed.duration, 11);
    EXPECT_LE(bed.sourceStart + bed.duration, song.duration);
    // Sound above -10 dB is lowered to -16 dB under the music; quieter sound stays.
    const auto gains = liEdits<MagicEdit::Gain>(*outcome);
    // Only the three 0 dB clips are lowered.
    ASSERT_EQ(gains.size(), 3);
    for (const auto *gain : gains)
        EXPECT_EQ(std::pair(gain->from, gain->to), std::pair(0.0, -16.0));
    EXPECT_TRUE(outcome->summary.endsWith(u"music added, cut to the beat"_s))
        << outcome->summary.toStdString();
    const Project after = outcome->plan.outcome();
    for (const Clip &c : after.clips)
        if (c.kind == ClipKind::video) {
            // Every cut on a beat of the song as laid under the edit.
            const double source = c.end() + bed.sourceStart;
            EXPECT_NEAR(std::remainder(source, 0.5), 0, 0.5 / 30 + 1e-9) << c.end();
        }
}

// Ten 3 s shots give nine cuts plus the start, but only eight effects are placed. The first is the
// impact at 0 s, the rest whooshes at 3i − 0.5 s at −6 dB; door.wav is never chosen.
TEST(LocalImproverRun, SoundEffectsOnTheCutsAtMostEight) {
    LiTimeline t;
    for (int i = 0; i < 10; ++i)
        t.shot(t.add(liAsset(u"c%1.mov"_s.arg(i), MediaKind::video, 3)), 3);
    const MediaAsset whoosh = t.add(liAsset(u"whoosh.wav"_s, MediaKind::audio, 1));
    const MediaAsset hit = t.add(liAsset(u"impact.wav"_s, MediaKind::audio, 1));
    t.add(liAsset(u"door.wav"_s, MediaKind::audio, 1));
    LocalRecipe recipe;
    recipe.soundEffects = true;
    const auto outcome = LI::improve(t.project, {}, {}, recipe);
    ASSERT_TRUE(outcome);
    const auto places = liEdits<MagicEdit::Place>(*outcome);
    ASSERT_EQ(places.size(), 8);
    EXPECT_EQ(places[0]->clips.first().assetID, hit.id);
    EXPECT_EQ(places[0]->clips.first().start, 0);
    for (qsizetype i = 1; i < places.size(); ++i) {
        const Clip &c = places[i]->clips.first();
        EXPECT_EQ(c.assetID, whoosh.id);
        EXPECT_NEAR(c.start, 3.0 * double(i) - 0.5, 1e-9); // peaks on the cut
        EXPECT_EQ(c.gainDB, -6);
    }
    EXPECT_EQ(outcome->summary, u"30.0s to 30.0s, added 8 sound effects on the cuts"_s);

    // The same inputs give the same plan apart from fresh ids.
    const auto again = LI::improve(t.project, {}, {}, recipe);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->plan.tasks.size(), outcome->plan.tasks.size());
    // Task titles and their order links (after) must match between the two runs.
    for (qsizetype i = 0; i < again->plan.tasks.size(); ++i) {
        EXPECT_EQ(again->plan.tasks[i].edit.title(), outcome->plan.tasks[i].edit.title());
        EXPECT_EQ(again->plan.tasks[i].after, outcome->plan.tasks[i].after);
    }
    EXPECT_EQ(again->summary, outcome->summary);

    // Placed once, the same sounds find every cut taken.
    LocalRecipe focused = recipe;
    // An id on no clip still makes the run focused, so only effects are attempted, and on the
    // played outcome every cut is taken.
    focused.takeOut = {QUuid::createUuid()}; // focused, nothing named is on the timeline
    const auto placed = LI::improve(outcome->plan.outcome(), {}, {}, focused);
    ASSERT_TRUE(placed);
    EXPECT_TRUE(placed->plan.tasks.isEmpty());
    EXPECT_EQ(placed->message,
              u"Every cut already has a sound effect, so there was nowhere new to put one."_s);
}

TEST(LocalImproverRun, TargetLengthScalesOrLengthensTheShots) {
    // 40 s of shots paced to 18 s, asked for 30 s: each gets paced + f × (duration - paced).
    LiTimeline scaled;
    // Each 10 s shot paces to 4.5 s, giving 18 s. With f = (30 − 18) / (40 − 18) = 6/11, each
    // becomes 4.5 + 6/11 × 5.5 = 7.5 s, so four give 30 s.
    for (int i = 0; i < 4; ++i)
        scaled.shot(scaled.add(liAsset(u"c%1.mov"_s.arg(i), MediaKind::video, 10)), 10);
    LocalRecipe thirty;
    thirty.seconds = 30;
    const auto outcome = LI::improve(scaled.project, {}, {}, thirty);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->summary, u"40.0s to 30.0s, 4 shots trimmed"_s);
    EXPECT_DOUBLE_EQ(outcome->plan.outcome().duration(), 30);

    // 20 s of footage asked for 60 s: every shot is placed again at its longest, with a note.
    LiTimeline longer;
    // Two 10 s shots already use all of their 10 s files.
    for (int i = 0; i < 2; ++i)
        longer.shot(longer.add(liAsset(u"c%1.mov"_s.arg(i), MediaKind::video, 10)), 10);
    LocalRecipe sixty;
    sixty.seconds = 60;
    const auto grown = LI::improve(longer.project, {}, {}, sixty);
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->summary, u"20.0s to 20.0s, 2 shots lengthened"_s);
    EXPECT_EQ(grown->notes, QStringList{u"it can't be 60 seconds long: all the footage in your "
                                        u"shots only adds up to about 20"_s});
    // Each shot is removed and placed again at its longest; the total stays 20 s and the note
    // explains why.
    EXPECT_EQ(liEdits<MagicEdit::Remove>(*grown).size(), 2);
    EXPECT_EQ(liEdits<MagicEdit::Place>(*grown).size(), 2);
    EXPECT_DOUBLE_EQ(grown->plan.outcome().duration(), 20);
}

TEST(LocalImproverRun, FrameMusicOffAndKeptMusic) {
    // Builds one 4 s shot with linked sound at the given frame size; in every run here it paces to
    // 2.5 s.
    const auto timeline = [](double width, double height) {
        LiTimeline t;
        t.project.width = qint64(width);
        t.project.height = qint64(height);
        const MediaAsset a = t.add(liAsset(u"a.mov"_s, MediaKind::video, 10, true));
        t.sound(t.shot(a, 4));
        return t;
    };
    LocalRecipe vertical;
    vertical.frame = LocalRecipe::Frame::vertical;
    // For a project already 1080 × 1920 there is no Change edit, but the summary still says
    // vertical.
    for (const bool already : {false, true}) {
        LiTimeline t = already ? timeline(1080, 1920) : timeline(1920, 1080);
        const auto outcome = LI::improve(t.project, {}, {}, vertical);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->summary, u"4.0s to 2.5s, 1 shot trimmed, vertical"_s);
        const auto changes = liEdits<MagicEdit::Change>(*outcome);
        EXPECT_EQ(changes.size(), already ? 0 : 1);
        if (!already) {
            EXPECT_EQ(changes[0]->label, u"Vertical"_s);
            // The frame change is the plan's first task.
            EXPECT_TRUE(outcome->plan.tasks[0].edit.as<MagicEdit::Change>());
            const Project after = outcome->plan.outcome();
            EXPECT_EQ(std::pair(after.width, after.height), std::pair(qint64(1080), qint64(1920)));
        }
    }

    // Music off: the bed goes and the shots' own sound fades in and out.
    LiTimeline t = timeline(1920, 1080);
    const MediaAsset song = t.add(liAsset(u"song.wav"_s, MediaKind::audio, 30));
    Clip bed(t.project.audioTracks[1].id, ClipKind::audio, 0, 10);
    bed.assetID = song.id;
    bed.fadeOut = 1;
    t.project.clips.append(bed);
    LocalRecipe off;
    off.music = LocalRecipe::Music::off;
    const auto quiet = LI::improve(t.project, {}, {}, off);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->summary, u"4.0s to 2.5s, 1 shot trimmed, music out"_s);
    EXPECT_EQ(liEdits<MagicEdit::FadeIn>(*quiet).size(), 1);
    // The shot's own sound fades in over 0.3 s and out over 0.6 s.
    EXPECT_EQ(liEdits<MagicEdit::FadeIn>(*quiet)[0]->to, 0.3);
    EXPECT_EQ(liEdits<MagicEdit::FadeOut>(*quiet)[0]->to, 0.6);
    EXPECT_EQ(quiet->plan.outcome().findClip(bed.id), nullptr);

    // Kept music is trimmed to the edit and, with a short fade, given 15% of its length.
    for (const double fade : {1.0, 2.0}) {
        LiTimeline k = t;
        k.project.editClip(bed.id)->fadeOut = fade;
        const auto kept = LI::improve(k.project, {}, {}, LocalRecipe());
        ASSERT_TRUE(kept);
        const Project outcome = kept->plan.outcome();
        const Clip *after = outcome.findClip(bed.id);
        ASSERT_TRUE(after);
        EXPECT_DOUBLE_EQ(after->end(), 2.5);
        EXPECT_DOUBLE_EQ(after->fadeOut, fade == 1.0 ? 0.5 : 2.0) << fade;
    }
}

// With effects asked for by judgement and no analyses, no moment is strong enough: nothing is
// placed and the message explains.
TEST(LocalImproverRun, JudgedEffectsWithoutAStrongMomentSaySo) {
    LiTimeline t;
    for (int i = 0; i < 3; ++i)
        t.shot(t.add(liAsset(u"c%1.mov"_s.arg(i), MediaKind::video, 3)), 3);
    t.add(liAsset(u"whoosh.wav"_s, MediaKind::audio, 1));
    LocalRecipe recipe;
    recipe.soundEffects = true;
    recipe.askedJudgement = true;
    const auto outcome = LI::improve(t.project, {}, {}, recipe);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->plan.tasks.isEmpty());
    ASSERT_TRUE(outcome->message);
    EXPECT_EQ(outcome->message->toStdString(),
              "Local could add your sound effects, but it doesn't see a strong moment for them: "
              "the cuts don't change the picture much, and nothing in the shots moves suddenly. "
              "Say where you'd like them (for example \"a whoosh on every cut\" or \"an impact "
              "at the start\"), or ask Claude or ChatGPT, which can watch the footage.");
}

// The background job wrappers must give the same summary, duration and shots as the direct calls
// to improve and AutoPlanner::plan.
TEST(LocalImproverRun, BackgroundJobsAnswerAsDirectCalls) {
    LiTimeline t;
    QList<AutoPlanner::Footage> footage;
    for (int i = 0; i < 6; ++i) {
        const MediaAsset a = t.add(liAsset(u"c%1.mov"_s.arg(i), MediaKind::video, 12));
        t.shot(a, 5);
        // Luma runs from 0.2 to 0.7 and quality from 0.3 to 0.8 across the six files, so shots
        // differ.
        t.analyses.insert(a.id, liAnalysis(12, 0.2 + 0.1 * i, 0.3 + 0.1 * i));
        footage.append({a, t.analyses.value(a.id)});
    }
    LocalRecipe recipe;
    recipe.pace = LocalRecipe::Pace::fast;
    const auto direct = LI::improve(t.project, t.analyses, {}, recipe);
    const auto job = PlannerJobs::improvement(t.project, t.analyses, {}, recipe).result();
    ASSERT_TRUE(direct && job);
    EXPECT_EQ(job->summary, direct->summary);
    EXPECT_EQ(job->plan.outcome().duration(), direct->plan.outcome().duration());

    const auto cut = AutoPlanner::plan(footage, {}, recipe);
    const auto cutJob = PlannerJobs::bestCut(footage, {}, recipe).result();
    ASSERT_TRUE(cut && cutJob);
    ASSERT_EQ(cutJob->shots.size(), cut->shots.size());
    // Shots are compared by source and duration, in order.
    for (qsizetype i = 0; i < cut->shots.size(); ++i)
        EXPECT_EQ(std::pair(cutJob->shots[i].source, cutJob->shots[i].duration),
                  std::pair(cut->shots[i].source, cut->shots[i].duration));
}

// Half speed doubles the length (2 s to 4 s) and labels the change ×0.5.
TEST(LocalImproverRun, SpeedWordsAndStills) {
    LiTimeline t;
    const MediaAsset a = t.add(liAsset(u"a.mov"_s, MediaKind::video, 20));
    t.shot(a, 2);
    LocalRecipe half;
    half.speed = 0.5;
    const auto slow = LI::improve(t.project, {}, {}, half);
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->summary.toStdString(), "set every clip to 50% speed (2.0s to 4.0s)");
    ASSERT_EQ(liEdits<MagicEdit::Change>(*slow).size(), 1);
    EXPECT_EQ(liEdits<MagicEdit::Change>(*slow)[0]->label, u"Speed \u00d70.5"_s);

    // A main track of stills never changes speed: only the look is made.
    LiTimeline stills;
    // A main track made only of stills gets no Change edit, yet the summary still names the speed,
    // with lengths unchanged at 3.0 s.
    stills.shot(stills.add(liAsset(u"p.png"_s, MediaKind::image, 5)), 3);
    half.look = u"Mono"_s;
    const auto looked = LI::improve(stills.project, {}, {}, half);
    ASSERT_TRUE(looked);
    EXPECT_TRUE(liEdits<MagicEdit::Change>(*looked).isEmpty());
    EXPECT_EQ(looked->summary.toStdString(),
              "set every clip to 50% speed (3.0s to 3.0s), one look (Mono)");
}

namespace {

// The plain pairwise loop: each kept shot against every later one, the loser taken out.
qsizetype liRefDropRepeats(QList<Clip> &kept, QList<Clip> &removed, const LI::Analyses &analyses,
                           const LI::ShotScorer &scorer) {
    // Two shots repeat when they share an asset and kind. Stills always do; videos do when the
    // shared source is more than half of the shorter range. The 0.01 floor keeps a zero-length
    // range from dividing by zero. Example: 0 to 2 and 1 to 3 share 1 s, 1/2 = 0.5, not a repeat.
    const auto repeats = [](const Clip &a, const Clip &b) {
        if (!a.assetID || a.assetID != b.assetID || a.kind != b.kind)
            return false;
        if (a.kind == ClipKind::image)
            return true;
        const auto [as, ae] = LI::sourceRange(a);
        const auto [bs, be] = LI::sourceRange(b);
        const double overlap = std::max(0.0, std::min(ae, be) - std::max(as, bs));
        return overlap / std::max(std::min(ae - as, be - bs), 0.01) > 0.5;
    };
    qsizetype count = 0;
    // j does not advance after a removal because removeAt shifts the next shot into place.
    for (qsizetype i = 0; i < kept.size(); ++i)
        for (qsizetype j = i + 1; j < kept.size();) {
            if (!repeats(kept[i], kept[j])) {
                ++j;
                continue;
            }
            // A better later shot takes the earlier one's position, so the kept list keeps its
            // order and comparison goes on with the winner; ties keep the earlier shot.
            if (LI::quality(kept[j], analyses, scorer) > LI::quality(kept[i], analyses, scorer)) {
                removed.append(kept[i]);
                kept[i] = kept[j];
            } else {
                removed.append(kept[j]);
            }
            kept.removeAt(j);
            ++count;
        }
    return count;
}

} // namespace

// Shots of a few items (stills, videos at two speeds, some without an item), sources that
// overlap by more or less than half, samples of mixed quality: the shots kept, those taken
// out and their order match the plain pairwise loop.
TEST(LocalImproverLists, RepeatsMatchThePairwiseLoopOnRandomShots) {
    // A fixed seed makes the 200 rounds the same on every run; pick(n) gives 0 to n − 1.
    std::mt19937 random(3);
    const auto pick = [&random](int n) { return int(random() % unsigned(n)); };
    for (int round = 0; round < 200; ++round) {
        LiTimeline t;
        QList<MediaAsset> assets;
        for (int a = 0; a < 1 + pick(4); ++a) {
            const bool still = pick(4) == 0;
            assets.append(t.add(liAsset(
                u"item%1"_s.arg(a), still ? MediaKind::image : MediaKind::video, still ? 5 : 20)));
            ClipAnalysis analysis;
            analysis.duration = 20;
            // Sample quality is 0, 0.25, 0.5, 0.75 or 1, so the shot scores vary.
            for (int s = 0; s < 40; ++s)
                analysis.samples.append(liSample(s * 0.5, 0.5, pick(5) * 0.25));
            t.analyses.insert(assets.last().id, analysis);
        }
        QList<Clip> shots;
        for (int i = 0; i < pick(25); ++i) {
            // Lengths of 1 to 3.5 s from source starts of 0 to 9.5 s.
            Clip c =
                t.shot(assets[pick(int(assets.size()))], 1 + pick(6) * 0.5, {}, pick(20) * 0.5);
            // Speed and a missing asset change only the copy kept in shots, which is what both
            // routines compare.
            if (pick(6) == 0)
                c.speed = 2;
            if (pick(10) == 0)
                c.assetID.reset();
            shots.append(c);
        }
        // One scorer serves both routines, so quality is judged the same way in each.
        const LI::ShotScorer scorer = LI::shotScorer(shots, t.analyses);
        QList<Clip> kept = shots, removed, refKept = shots, refRemoved;
        const qsizetype count = LI::dropRepeats(kept, removed, t.analyses, scorer);
        EXPECT_EQ(count, liRefDropRepeats(refKept, refRemoved, t.analyses, scorer))
            << "round " << round;
        EXPECT_EQ(kept, refKept) << "round " << round;
        EXPECT_EQ(removed, refRemoved) << "round " << round;
    }
}
