/*
 * Unit tests for `Choreographer::plan` on synthetic assets with no media behind them, covering the
 * no-shot case, the fixed order of random draws, determinism up to ids, the emptied base project,
 * head trimming versus blading, finishing steps and title placement. `choreoAsset`, `choreoShot`
 * and `choreoStill` build decisions. `choreoDescribe` renders a plan as text that ignores fresh
 * ids. `choreoTasks` and `choreoEdits` find tasks by caption or edit type. `choreoClipsOn` lists
 * one track's clips of an outcome in start order so tests can index them left to right.
 */
#include "magic/Choreographer.h"
#include "../model/ModelFixtures.h"
#include "magic/SeededRandom.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Only name, kind, duration and the audio flag are set; every call makes a separate asset.
MediaAsset choreoAsset(MediaKind kind, double duration, bool hasAudio) {
    MediaAsset a;
    a.name = u"shot"_s;
    a.kind = kind;
    a.duration = duration;
    a.hasAudio = hasAudio;
    return a;
}

// `source` is where the shot begins in the asset and `duration` its length; video shots have sound
// unless `hasAudio` is false.
EditDecision::Shot choreoShot(MediaKind kind, double assetDuration, double source, double duration,
                              bool hasAudio = true) {
    EditDecision::Shot s;
    s.asset = choreoAsset(kind, assetDuration, hasAudio);
    s.source = source;
    s.duration = duration;
    return s;
}

// A soundless image asset of zero duration starting at source 0, so any handle length cannot come
// from the asset.
EditDecision::Shot choreoStill(double duration) {
    return choreoShot(MediaKind::image, 0, 0, duration, false);
}

// The plan as text with every id replaced by the order it first appears in, so plans that
// differ only in fresh UUIDs read the same.
QString choreoDescribe(const MagicPlan &plan) {
    // Ids that are not tracks get numbers in order of first appearance.
    QHash<QUuid, int> names;
    const auto name = [&](const std::optional<QUuid> &id) -> QString {
        if (!id)
            return u"-"_s;
        // A track id resolves to its position in the base project, positive for video and negative
        // for audio, with 0 meaning no track; the second audio track yields -2 and reads "A2".
        if (const int track = [&] {
                for (qsizetype i = 0; i < plan.base.videoTracks.size(); ++i)
                    if (plan.base.videoTracks[i].id == *id)
                        return int(i + 1);
                for (qsizetype i = 0; i < plan.base.audioTracks.size(); ++i)
                    if (plan.base.audioTracks[i].id == *id)
                        return int(-i - 1);
                return 0;
            }())
            return track > 0 ? u"V%1"_s.arg(track) : u"A%1"_s.arg(-track);
        // The size is read before inserting, so the first unknown id becomes #0, the next #1.
        if (!names.contains(*id))
            names.insert(*id, int(names.size()));
        return u"#%1"_s.arg(names.value(*id));
    };
    QStringList lines;
    for (const MagicTask &t : plan.tasks) {
        QStringList words{t.edit.title()};
        for (int a : t.after)
            words.append(QString::number(a));
        // Seventeen significant digits keep each double distinct in the text, so two plans compare
        // equal only when their numbers match exactly.
        words.append(QString::number(t.delay, 'g', 17));
        for (const QUuid &id : t.edit.clipIDs())
            words.append(name(id));
        // Place, Move and Blade edits add their clip details, moves and pieces; other edits show
        // only their ids.
        if (const auto *p = t.edit.as<MagicEdit::Place>())
            for (const Clip &c : p->clips)
                words << name(c.trackID) << rawValue(c.kind) << QString::number(c.start, 'g', 17)
                      << QString::number(c.duration, 'g', 17)
                      << QString::number(c.sourceStart, 'g', 17) << name(c.linkID);
        if (const auto *m = t.edit.as<MagicEdit::Move>())
            for (const QUuid &id : m->ids)
                words << QString::number(m->from, 'g', 17) << QString::number(m->to, 'g', 17)
                      << name(m->tracks.value(id));
        if (const auto *b = t.edit.as<MagicEdit::Blade>())
            for (const QUuid &id : b->ids)
                words << QString::number(b->at, 'g', 17) << name(b->pieces.value(id))
                      << name(b->link);
        lines.append(words.join(u' '));
    }
    return lines.join(u'\n');
}

// Indices of the tasks whose finished caption is `title`.
QList<int> choreoTasks(const MagicPlan &plan, const QString &title) {
    QList<int> found;
    for (qsizetype i = 0; i < plan.tasks.size(); ++i)
        if (plan.tasks[i].edit.title() == title)
            found.append(int(i));
    return found;
}

// Pointers to the edits of type `T`, in task order; tasks of other types are skipped.
template <class T> QList<const T *> choreoEdits(const MagicPlan &plan) {
    QList<const T *> found;
    for (const MagicTask &t : plan.tasks)
        if (const T *e = t.edit.as<T>())
            found.append(e);
    return found;
}

QList<const Clip *> choreoClipsOn(const Project &p, const QUuid &track) {
    QList<const Clip *> clips;
    for (const Clip &c : p.clips)
        if (c.trackID == track)
            clips.append(&c);
    // Sorted by start so index 0 is the leftmost clip; `std::sort` is not stable, so clips sharing
    // a start come in no fixed order.
    std::sort(clips.begin(), clips.end(),
              [](const Clip *a, const Clip *b) { return a->start < b->start; });
    return clips;
}

} // namespace

TEST(ChoreographerTest, NoShotsNoPlan) {
    EditDecision d;
    d.title = u"Summer"_s;
    d.music = EditDecision::Music{choreoAsset(MediaKind::audio, 30, true), 0, 10, 1};
    // With no shots there is no plan, even when a title and music are given.
    EXPECT_FALSE(Choreographer::plan(Project(), d));
}

TEST(ChoreographerTest, DrawsComeInTheirFixedOrder) {
    for (int n : {1, 2, 5}) {
        SCOPED_TRACE(n);
        Project project;
        fixtures::addAsset(project, 4);
        EditDecision d;
        for (int i = 0; i < n; ++i)
            d.shots.append(choreoStill(1.5));
        const auto plan = Choreographer::plan(project, d);
        ASSERT_TRUE(plan);

        // The same draws, made here: handles (2n), shuffle (n - 1), place jitter (n).
        SeededRandom random(std::uint64_t(n) * 7919 + 1);
        std::vector<double> draws;
        // 4n - 1 draws: 2n handle draws, n - 1 shuffle draws, then n jitter draws; n = 5 takes 19.
        for (int i = 0; i < 4 * n - 1; ++i)
            draws.push_back(random.next());
        const int handles = 2 * n, shuffle = n - 1;
        const QList<int> places = choreoTasks(*plan, u"Place"_s);
        ASSERT_EQ(places.size(), n);
        std::vector<int> order(n);
        for (int i = 0; i < n; ++i)
            order[i] = i;
        // A shuffle from the back: swap k uses draw `handles + k` and picks j = floor(draw * (i +
        // 1)), which lies in 0..i.
        for (int i = n - 1, k = 0; i >= 1; --i, ++k) {
            const int j = int(draws[handles + k] * (i + 1));
            std::swap(order[i], order[j]);
        }
        for (int k = 0; k < n; ++k) {
            const MagicTask &task = plan->tasks[places[k]];
            // Places are staggered 0.09 s apart plus up to 0.25 s of jitter; place 2 with a jitter
            // draw of 0.5 waits 0.18 + 0.125 = 0.305 s.
            EXPECT_DOUBLE_EQ(task.delay, 0.09 * k + 0.25 * draws[handles + shuffle + k]);
            // Place k puts shot `order[k]`, whose handle draws are indexed by the shot, not by the
            // place.
            const int i = order[k];
            // Head handles span 0.35 to 0.8 s and tail handles 0.35 to 0.85 s, floored to whole
            // 1/30 s frames; a draw of 0.5 gives (0.35 + 0.225) * 30 = 17.25, so a head of 17/30
            // s.
            const double head = std::floor((0.35 + 0.45 * draws[2 * i]) * 30) / 30;
            const double tail = std::floor((0.35 + 0.5 * draws[2 * i + 1]) * 30) / 30;
            const Clip &rough = task.edit.as<MagicEdit::Place>()->clips.first();
            EXPECT_EQ(rough.kind, ClipKind::image);
            EXPECT_DOUBLE_EQ(rough.sourceStart, 0);
            EXPECT_NEAR(rough.duration, head + 1.5 + tail, 1e-9) << "still handles unclamped";
        }
    }
}

TEST(ChoreographerTest, SameInputsSamePlanButForIds) {
    Project project;
    EditDecision d;
    for (int i = 0; i < 7; ++i)
        d.shots.append(choreoShot(MediaKind::video, 10, 1 + 0.3 * i, 1.1 + 0.2 * i, i % 3 != 2));
    d.shots[3].dissolve = true;
    d.shots[4].exposure = 0.3;
    d.music = EditDecision::Music{choreoAsset(MediaKind::audio, 60, true), 2, 12, 1.5};
    d.title = u"Summer"_s;
    d.look = u"Vivid"_s;
    const auto first = Choreographer::plan(project, d);
    const auto second = Choreographer::plan(project, d);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(choreoDescribe(*first), choreoDescribe(*second));
    // The first task places new clips, so two runs give different ids even though their
    // descriptions match.
    EXPECT_NE(first->tasks[0].edit.clipIDs(), second->tasks[0].edit.clipIDs())
        << "new clips get fresh ids";
    // Each wait points backwards, so running tasks in list order always satisfies their waits.
    for (qsizetype i = 0; i < first->tasks.size(); ++i)
        for (int a : first->tasks[i].after)
            EXPECT_LT(a, i) << "a task waits only for earlier ones";
}

TEST(ChoreographerTest, BaseIsAnEmptiedUnlockedCopy) {
    Project project;
    fixtures::placeClip(project, fixtures::videoTrack(project), 0, 3);
    project.inPoint = 1;
    project.outPoint = 2;
    project.markers = SharedList<Marker>{Marker()};
    fixtures::lockTrack(project, fixtures::videoTrack(project));
    // V1 holds a clip and is locked, and the second video track is removed; the base below still
    // has two video tracks, with V1 keeping its id.
    project.removeTrack(fixtures::videoTrack(project, 1));
    EditDecision d;
    d.shots.append(choreoStill(2));

    const auto silent = Choreographer::plan(project, d);
    ASSERT_TRUE(silent);
    EXPECT_TRUE(silent->base.clips.isEmpty());
    // In and out points are cleared while the markers stay as they were.
    EXPECT_FALSE(silent->base.inPoint || silent->base.outPoint);
    EXPECT_EQ(silent->base.markers, project.markers);
    EXPECT_EQ(silent->base.videoTracks.size(), 2);
    EXPECT_EQ(silent->base.audioTracks.size(), 2);
    EXPECT_EQ(silent->base.videoTracks[0].id, fixtures::videoTrack(project));
    EXPECT_FALSE(silent->base.videoTracks[0].locked);
    EXPECT_EQ(silent->tasks[0].edit.title(), u"Place"_s) << "without music a shot comes first";

    // The song starts 2 s in and runs 12 s; the plan gives it a third audio track and places it
    // first.
    d.music = EditDecision::Music{choreoAsset(MediaKind::audio, 60, true), 2, 12, 6};
    const auto scored = Choreographer::plan(project, d);
    ASSERT_TRUE(scored);
    EXPECT_EQ(scored->base.audioTracks.size(), 3);
    const MagicPlan &p = *scored;
    const QUuid a3 = p.base.audioTracks[2].id;
    const Clip &song = p.tasks[0].edit.as<MagicEdit::Place>()->clips.first();
    EXPECT_EQ(song.trackID, a3);
    EXPECT_EQ(song.kind, ClipKind::audio);
    EXPECT_DOUBLE_EQ(song.sourceStart, 2);
    EXPECT_DOUBLE_EQ(song.duration, 12);
    EXPECT_EQ(p.tasks[0].edit.title(), u"Music"_s);
    EXPECT_EQ(p.tasks[1].edit.as<MagicEdit::FadeIn>()->to, 0.3);
    // A fade-out of 6 is asked for, and the plan stops at 12 / 3 = 4.
    EXPECT_EQ(p.tasks[2].edit.as<MagicEdit::FadeOut>()->to, 4) << "a third of the song at most";
    EXPECT_EQ(p.tasks[3].edit.as<MagicEdit::Gain>()->to, -2);
    // The song's follow-up edits wait only on its placement, at fixed delays of 0.1, 0.2 and 0.4
    // s.
    const double delays[] = {0, 0.1, 0.2, 0.4};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p.tasks[i].delay, delays[i]);
        EXPECT_EQ(p.tasks[i].after, i == 0 ? QList<int>{} : QList<int>{0});
    }
}

TEST(ChoreographerTest, HeadsAreTrimmedOrBladedByShotIndex) {
    // Shot 1 (index 1 mod 3) with a long head is bladed; shot 4 with a head of 0.1 s trimmed;
    // shot 0 starts at its source's start and shot 2 ends at its media's end.
    Project project;
    EditDecision d;
    d.shots = {choreoShot(MediaKind::video, 10, 0, 1), choreoShot(MediaKind::video, 10, 3, 1),
               choreoShot(MediaKind::video, 3, 2, 1), choreoShot(MediaKind::video, 10, 3, 1, false),
               choreoShot(MediaKind::video, 10, 0.1, 1)};
    const auto plan = Choreographer::plan(project, d);
    ASSERT_TRUE(plan);

    const auto blades = choreoEdits<MagicEdit::Blade>(*plan);
    ASSERT_EQ(blades.size(), 1);
    const auto removes = choreoEdits<MagicEdit::Remove>(*plan);
    ASSERT_EQ(removes.size(), 1);
    // A single blade cuts both the picture and its linked sound, and both head pieces are removed
    // without ripple, so later clips keep their places.
    EXPECT_EQ(removes[0]->ids, blades[0]->ids) << "the head piece goes";
    EXPECT_FALSE(removes[0]->ripple);
    EXPECT_EQ(blades[0]->ids.size(), 2);

    const auto moves = choreoEdits<MagicEdit::Move>(*plan);
    // One move per shot; only the silent shot 3 moves on a single track.
    ASSERT_EQ(moves.size(), 5);
    int trimHeads = 0, trimTails = 0, oneTrack = 0;
    for (const MagicTask &t : plan->tasks) {
        trimHeads += t.edit.as<MagicEdit::TrimHead>() != nullptr;
        trimTails += t.edit.as<MagicEdit::TrimTail>() != nullptr;
        if (const auto *m = t.edit.as<MagicEdit::Move>())
            oneTrack += m->tracks.size() == 1;
    }
    EXPECT_EQ(trimHeads, 3) << "shots 2, 3 and 4; shot 0 has no head";
    EXPECT_EQ(trimTails, 4) << "shot 2 has no tail";
    EXPECT_EQ(oneTrack, 1) << "the video without sound";

    const Project out = plan->outcome();
    const auto v1 = choreoClipsOn(out, plan->base.videoTracks[0].id);
    ASSERT_EQ(v1.size(), 5);
    for (int i = 0; i < 5; ++i) {
        // The outcome lays the shots back to back on V1, each 1 s long and starting at its own
        // source point.
        EXPECT_NEAR(v1[i]->start, i, 1e-9);
        EXPECT_NEAR(v1[i]->duration, 1, 1e-9);
        EXPECT_NEAR(v1[i]->sourceStart, d.shots[i].source, 1e-9) << i;
        EXPECT_EQ(v1[i]->assetID, d.shots[i].asset.id);
    }
    EXPECT_TRUE(choreoClipsOn(out, plan->base.videoTracks[1].id).isEmpty());
    const auto a1 = choreoClipsOn(out, plan->base.audioTracks[0].id);
    // Four sounds because shot 3 has none; V2 and A2 stay empty.
    ASSERT_EQ(a1.size(), 4);
    for (const Clip *sound : a1) {
        const std::optional<Clip> picture = out.videoClip(sound->linkID);
        ASSERT_TRUE(picture) << "each sound stays linked to its picture";
        EXPECT_EQ(picture->trackID, plan->base.videoTracks[0].id);
        EXPECT_DOUBLE_EQ(picture->start, sound->start);
    }
    EXPECT_TRUE(choreoClipsOn(out, plan->base.audioTracks[1].id).isEmpty());
}

TEST(ChoreographerTest, SingleShotGetsTheClosingFade) {
    Project project;
    EditDecision d;
    d.shots = {choreoShot(MediaKind::video, 10, 2, 3)};
    d.shots[0].dissolve = true;
    d.shots[0].gainDB = -16;
    const auto plan = Choreographer::plan(project, d);
    ASSERT_TRUE(plan);
    // With no neighbour to cut against, there is no blade and no transition; the only fade-out
    // reaches 0.6 and the gain is applied once.
    EXPECT_TRUE(choreoEdits<MagicEdit::Blade>(*plan).isEmpty());
    EXPECT_TRUE(choreoEdits<MagicEdit::SetTransition>(*plan).isEmpty());
    const auto fades = choreoEdits<MagicEdit::FadeOut>(*plan);
    ASSERT_EQ(fades.size(), 1);
    EXPECT_EQ(fades[0]->to, 0.6);
    const auto gains = choreoEdits<MagicEdit::Gain>(*plan);
    ASSERT_EQ(gains.size(), 1);
    EXPECT_EQ(gains[0]->to, -16);
    EXPECT_EQ(choreoEdits<MagicEdit::FadeIn>(*plan).size(), 1) << "shot 0's sound fades in";
}

TEST(ChoreographerTest, FinishingStepsFollowTheDecision) {
    Project project;
    EditDecision d;
    for (int i = 0; i < 4; ++i)
        d.shots.append(choreoShot(MediaKind::video, 10, 1, 2));
    d.shots.append(choreoStill(2));
    d.shots[2].dissolve = true;
    d.shots[1].exposure = 0.19;
    d.shots[3].exposure = -0.2;
    d.shots[4].exposure = 0.5;
    const auto plain = Choreographer::plan(project, d);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(choreoEdits<MagicEdit::Look>(*plain).isEmpty());
    const auto grades = choreoEdits<MagicEdit::Grade>(*plain);
    // Shot 1's 0.19 falls under the 0.2 threshold while -0.2 and 0.5 are kept, in shot order.
    ASSERT_EQ(grades.size(), 2) << "exposure corrections under 0.2 are dropped";
    EXPECT_EQ(grades[0]->to, -0.2);
    EXPECT_EQ(grades[1]->to, 0.5);
    EXPECT_EQ(choreoEdits<MagicEdit::FadeIn>(*plain).size(), 2) << "sounds of shots 0 and 2";
    EXPECT_EQ(choreoEdits<MagicEdit::FadeOut>(*plain).size(), 3) << "shots 1 and 3, the end";
    const auto dissolves = choreoTasks(*plain, u"Dissolve"_s);
    ASSERT_EQ(dissolves.size(), 1);
    // The dissolve on shot 2 waits on two earlier tasks.
    EXPECT_EQ(plain->tasks[dissolves[0]].after.size(), 2);

    d.look = u"Vivid"_s;
    const auto looked = Choreographer::plan(project, d);
    ASSERT_TRUE(looked);
    // A look adds one Look edit and two grades per shot, plus the two exposure corrections: 5 * 2
    // + 2 = 12.
    EXPECT_EQ(choreoEdits<MagicEdit::Look>(*looked).size(), 5);
    EXPECT_EQ(choreoEdits<MagicEdit::Grade>(*looked).size(), 5 * 2 + 2);
    const Project out = looked->outcome();
    // Every clip on V1 ends up with the look's name and the contrast and saturation the look sets.
    for (const Clip *c : choreoClipsOn(out, looked->base.videoTracks[0].id)) {
        ASSERT_TRUE(c->grade);
        EXPECT_EQ(c->grade->look, u"Vivid"_s);
        EXPECT_EQ(c->grade->contrast, 12);
        EXPECT_EQ(c->grade->saturation, 18);
    }
}

TEST(ChoreographerTest, TitleLengthAndWaits) {
    const struct {
        double total;
        bool atEnd;
        double start, length;
    } cases[] = {
        {10, false, 0, 2},
        {20, false, 0, 2.4},
        {30, false, 0, 3},
        {10, true, 8, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << (c.atEnd ? " at the end" : ""));
        Project project;
        EditDecision d;
        for (int i = 0; i < 5; ++i)
            d.shots.append(choreoShot(MediaKind::video, 60, 5, c.total / 5));
        d.title = u"Summer"_s;
        d.titleAtEnd = c.atEnd;
        const auto plan = Choreographer::plan(project, d);
        ASSERT_TRUE(plan);
        const QList<int> titles = choreoTasks(*plan, u"Title"_s);
        ASSERT_EQ(titles.size(), 1);
        const MagicTask &place = plan->tasks[titles[0]];
        const Clip &title = place.edit.as<MagicEdit::Place>()->clips.first();
        EXPECT_NEAR(title.start, c.start, 1e-9);
        EXPECT_NEAR(title.duration, c.length, 1e-9);
        EXPECT_EQ(title.kind, ClipKind::text);
        // The title clip is placed empty at size 130; its text arrives in the later "Summer" task.
        EXPECT_EQ(title.text.size, 130);
        EXPECT_EQ(title.text.string, u""_s);

        // A front title waits only for moves whose `from` lies under its length, while an end
        // title waits for every move before it.
        QList<int> wantWaits;
        for (qsizetype i = 0; i < titles[0]; ++i)
            if (const auto *m = plan->tasks[i].edit.as<MagicEdit::Move>())
                if (c.atEnd || m->from < c.length)
                    wantWaits.append(int(i));
        QList<int> got = place.after;
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, wantWaits);
        if (c.atEnd) {
            EXPECT_EQ(got.size(), 5);
        }

        const QList<int> rest{titles[0] + 1, titles[0] + 2, titles[0] + 3};
        EXPECT_EQ(plan->tasks[rest[0]].edit.title(), u"Summer"_s);
        EXPECT_EQ(plan->tasks[rest[1]].edit.title(), u"Fade in"_s);
        EXPECT_EQ(plan->tasks[rest[2]].edit.title(), u"Fade out"_s);
        // The closing fade-out follows its predecessor after 0.05 s.
        EXPECT_EQ(plan->tasks[rest[2]].delay, 0.05);

        const Project out = plan->outcome();
        const auto v2 = choreoClipsOn(out, plan->base.videoTracks[1].id);
        // The title ends up alone on V2 with its text filled in.
        ASSERT_EQ(v2.size(), 1) << "nothing but the title on V2";
        EXPECT_EQ(v2[0]->text.string, u"Summer"_s);
    }
}
