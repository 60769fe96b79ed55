/*
 * Property tests for the local commands. Sixty random projects from a seeded generator each get a
 * fixed list of requests. Each request goes to the first command that claims it, in the same order
 * every time. Every plan produced must give a project that normalize leaves unchanged and that has
 * no same-track overlap the input lacked. A second test replays the track-adding edit of three
 * plans over their own outcome, to check that a track is added only once.
 */
#include "LocalCommandFixtures.h"
#include "magic/LocalAdd.h"
#include "magic/LocalBrain.h"
#include "magic/LocalCaptions.h"
#include "magic/LocalPointed.h"
#include "magic/LocalRamp.h"
#include "magic/LocalSpeech.h"
#include "magic/LocalTitle.h"
#include "magic/LocalZoom.h"
#include "magic/SeededRandom.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Clip pairs on one track that overlap by more than a microsecond, by plain comparison of all
// pairs: independent of the sweep the commands use.
QSet<QString> propertyOverlaps(const Project &p) {
    // Each unordered pair is checked once (j > i); a 1e-6 margin keeps clips that only touch, or
    // that overlap by rounding error, from counting.
    QSet<QString> pairs;
    for (qsizetype i = 0; i < p.clips.size(); ++i)
        for (qsizetype j = i + 1; j < p.clips.size(); ++j) {
            const Clip &a = p.clips[i], &b = p.clips[j];
            // The key puts the smaller id first, so a pair gives the same string whichever clip
            // comes first in the list.
            if (a.trackID == b.trackID && a.start < b.end() - 1e-6 && b.start < a.end() - 1e-6)
                pairs.insert(std::min(a.id, b.id).toString() + std::max(a.id, b.id).toString());
        }
    return pairs;
}

// A random edit: shots of random lengths (some off the frame grid, some with gaps) on V1 and
// V2, linked sound for some, music on A2, a title, random locks, library media of every kind.
Project propertyProject(SeededRandom &random) {
    // Every random choice comes from random, so one seed always gives the same sequence of
    // projects.
    Project p;
    // Half the projects run at 25 fps and half at 30, so frame snapping is tried on both grids.
    p.fps = random.next() < 0.5 ? 25 : 30;
    QList<QUuid> media;
    // Four videos m0 to m3 of 2 to 22 s; each has sound with probability 0.6, so linked sound and
    // silent media both occur.
    for (int i = 0; i < 4; ++i)
        media.append(localfx::asset(p, u"m"_s + QString::number(i) + u".mov"_s,
                                    2 + random.next() * 20, MediaKind::video, random.next() < 0.6));
    // A still and a song, so requests naming media of each kind can find one.
    localfx::asset(p, u"still.png"_s, 0, MediaKind::image);
    localfx::asset(p, u"song.wav"_s, 60, MediaKind::audio);
    for (int track = 0; track < 2; ++track) {
        // The first shot on each track starts somewhere in the first 2 s, not always at 0.
        double t = random.next() * 2;
        const int n = 1 + int(random.next() * 6);
        for (int i = 0; i < n; ++i) {
            // Lengths run from 0.3 to 5.3 s; 70% are snapped to the frame grid, for example 1.234
            // s at 25 fps becomes round(30.85)/25 = 1.24 s.
            double d = 0.3 + random.next() * 5;
            if (random.next() < 0.7)
                d = std::round(d * p.fps) / p.fps;
            const QUuid m = media[int(random.next() * media.size())];
            const QUuid v = localfx::clip(p, localfx::vTrack(p, track), t, d, m);
            // sourceStart is a whole number of frames within the first 2 s of the file.
            p.editClip(v)->sourceStart = std::round(random.next() * 2 * p.fps) / p.fps;
            // Only shots on V1 may get linked sound on A1; it shares the shot's timing, source
            // start and a fresh link id.
            if (track == 0 && random.next() < 0.5) {
                const QUuid a = localfx::clip(p, localfx::aTrack(p), t, d, m, ClipKind::audio);
                p.editClip(a)->sourceStart = p.findClip(v)->sourceStart;
                const QUuid link = QUuid::createUuid();
                p.editClip(v)->linkID = link;
                p.editClip(a)->linkID = link;
            }
            // After 30% of the shots a gap of up to 1 s is left before the next one.
            t += d + (random.next() < 0.3 ? random.next() : 0);
        }
    }
    // Music, when present, runs on A2 over the whole timeline.
    if (random.next() < 0.5)
        localfx::clip(p, localfx::aTrack(p, 1), 0, p.duration(), std::nullopt, ClipKind::audio);
    // A title, when present, is 1 s long on V2 at the timeline's midpoint.
    if (random.next() < 0.5)
        localfx::clip(p, localfx::vTrack(p, 1), p.duration() / 2, 1, std::nullopt, ClipKind::text);
    // Each video and audio track is locked with probability 0.15.
    for (const Track &t : QList<Track>(p.videoTracks.begin(), p.videoTracks.end()) +
                              QList<Track>(p.audioTracks.begin(), p.audioTracks.end()))
        if (random.next() < 0.15)
            localfx::lock(p, t.id);
    // Normalizing the input here means any abnormality found later comes from the plan.
    p.normalize();
    return p;
}

} // namespace

TEST(LocalCommandsProperty, NoPlanAddsOverlapsOrLeavesAnAbnormalProject) {
    // A fixed seed makes any failure reproducible with the same round number.
    SeededRandom random(2026);
    const QStringList requests = {
        u"add one more clip to end of video"_s,
        u"add 2 clips at the start"_s,
        u"add a clip at 0:01.37"_s,
        u"add a clip here"_s,
        u"add @still.png before the second clip"_s,
        u"add a title at the end"_s,
        u"put a title here"_s,
        u"zoom in and out 1.5x"_s,
        u"ramp into the cuts"_s,
        u"speed ramp here"_s,
        u"@selected is no good"_s,
        u"make the selected clips slow motion"_s,
        u"remove between 0:01.01 and 0:03.33"_s,
        u"speed up between 0:00.5 and 0:02.02 twice as fast"_s,
        u"keep only between 0:01 and 0:04"_s,
        u"end it at the playhead"_s,
        u"start it at the playhead"_s,
        u"split at the playhead"_s,
        u"move @m1.mov to the start"_s,
        u"swap @m0.mov and @m2.mov"_s,
        u"add @m3.mov"_s,
        u"add @m3.mov at the playhead"_s,
        u"cut the pauses"_s,
        u"add captions"_s,
    };
    int plans = 0;
    for (int round = 0; round < 60; ++round) {
        const Project p = propertyProject(random);
        MagicPointers ptr;
        // The playhead can land up to 1 s past the end, so commands also see a playhead outside
        // the edit.
        ptr.playhead = random.next() * (p.duration() + 1);
        for (const Clip &c : p.clips)
            if (random.next() < 0.2)
                ptr.selected.append(c.id);
        // Every clip gets the same three words, whatever id is asked for.
        const auto talk = [&](const QUuid &) -> std::optional<Transcript> {
            return Transcript({{0.5, 1.0, u"a"_s}, {2.2, 2.6, u"b"_s}, {4.0, 4.4, u"c"_s}},
                              u"en"_s);
        };
        for (const QString &r : requests) {
            LocalRecipe recipe;
            // The recipe takes its speed from the request and lists as shown each asset named with
            // @ in it.
            recipe.speed = LocalBrain::requestedSpeed(r);
            for (const MediaAsset &a : p.assets)
                if (r.contains(u"@"_s + a.name))
                    recipe.shown.append(a.id);
            QList<LocalPointed::Outcome> outcomes;
            // The checks run in a fixed order and only the first command that claims the request
            // plans it.
            if (LocalSpeech::handles(r))
                outcomes.append(LocalSpeech::plan(p, std::nullopt, talk));
            else if (LocalZoom::handles(r))
                outcomes.append(LocalZoom::plan(r, ptr, p));
            else if (LocalCaptions::handles(r, p))
                outcomes.append(LocalCaptions::plan(r, ptr, p, {}));
            else if (LocalAdd::handles(r, p))
                outcomes.append(LocalAdd::plan(r, r, ptr, p));
            else if (LocalTitle::handles(r, p))
                outcomes.append(LocalTitle::plan(r, p, ptr.playhead));
            else if (LocalRamp::handles(r))
                outcomes.append(LocalRamp::plan(r, ptr, p));
            else if (auto o = LocalPointed::plan(r, recipe, ptr, p))
                outcomes.append(*o);
            for (const LocalPointed::Outcome &o : outcomes) {
                // An outcome that is only a sentence has nothing to check.
                if (!o.plan)
                    continue;
                ++plans;
                const Project out = o.plan->outcome();
                // Normalizing the result must change nothing.
                Project normal = out;
                normal.normalize();
                EXPECT_EQ(normal, out) << r.toStdString() << " round " << round;
                // Overlaps the random project already had are allowed; only pairs new to the
                // result fail.
                const QSet<QString> before = propertyOverlaps(p);
                for (const QString &pair : propertyOverlaps(out))
                    EXPECT_TRUE(before.contains(pair)) << r.toStdString() << " round " << round;
            }
        }
    }
    // Makes sure the properties were actually exercised: more than 400 of the 60 × 24 = 1440
    // request runs must produce a plan.
    EXPECT_GT(plans, 400);
}

// A track the plan adds is added once: its edit replayed over a project that already holds the
// track (a plan applied twice, or again after undo and redo) adds nothing more.
TEST(LocalCommandsProperty, AddedTracksAreAddedOnceWhenAPlanIsReplayed) {
    // The title case: a 12 s clip on V1 and V2 locked, so placing a title needs a new video track.
    Project title;
    localfx::clip(title, localfx::vTrack(title), 0, 12);
    localfx::lock(title, localfx::vTrack(title, 1));

    // The named-clip case: every audio track is locked and talk.mov has sound, so its sound needs
    // a new audio track.
    Project named;
    const QUuid talk = localfx::asset(named, u"talk.mov"_s, 10, MediaKind::video, true);
    localfx::clip(named, localfx::vTrack(named), 0, 6);
    for (const Track &t : named.audioTracks)
        localfx::lock(named, t.id);
    LocalRecipe recipe;
    recipe.shown = {talk};

    // The add case: the project has no audio tracks at all, so adding talk.mov needs one.
    Project added;
    localfx::asset(added, u"talk.mov"_s, 8, MediaKind::video, true);
    localfx::clip(added, localfx::vTrack(added), 0, 6);
    added.audioTracks.clear();

    const struct {
        const char *name;
        std::optional<LocalPointed::Outcome> outcome;
        const char *track;
    } cases[] = {
        {"title", LocalTitle::plan(u"add a title at the end"_s, title, 0), "Add video track"},
        {"named clip", LocalPointed::addNamedClip(u"add it"_s, recipe, named, {}),
         "Add audio track"},
        {"add",
         LocalAdd::plan(u"add @talk.mov at the end"_s, u"add @talk.mov at the end"_s, {}, added),
         "Add audio track"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must produce a plan; otherwise its sentence is printed.
        ASSERT_TRUE(c.outcome && c.outcome->plan)
            << (c.outcome ? c.outcome->said.toStdString() : std::string());
        const MagicPlan &plan = *c.outcome->plan;
        // The track-adding task is found by its edit's title.
        const auto task = std::find_if(plan.tasks.begin(), plan.tasks.end(), [&](const auto &t) {
            return t.edit.title() == QString::fromUtf8(c.track);
        });
        ASSERT_NE(task, plan.tasks.end());
        // The outcome already holds the added track; applying that edit twice more must leave both
        // track counts as they are.
        Project out = plan.outcome();
        const qsizetype video = out.videoTracks.size(), audio = out.audioTracks.size();
        task->edit.apply(out, 1.0);
        task->edit.apply(out, 1.0);
        EXPECT_EQ(out.videoTracks.size(), video);
        EXPECT_EQ(out.audioTracks.size(), audio);
    }
}
