/*
 * Tests the local pause-cutting speech command: which requests it claims, how plan turns word
 * timings from a transcript lookup into cuts on the frame grid, and the sentence it answers with.
 * A further test checks that the one-pass cutPauses gives the same clip shapes as cutting each
 * pause alone with the project's own split. speechWords and speechLookup turn plain spans and a
 * hash into plan's transcript input. SpeechScene builds the shared talking scene, and each test
 * builds its own project, so no state carries from one test to the next.
 */
#include "magic/LocalSpeech.h"
#include "LocalCommandFixtures.h"
#include "magic/SeededRandom.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Each pair becomes one word with that start and end, all reading "word" in "en"; only the timings
// matter to plan.
Transcript speechWords(std::initializer_list<std::pair<double, double>> spans) {
    QList<Transcript::Word> words;
    for (const auto &[a, b] : spans)
        words.append({a, b, u"word"_s});
    return Transcript(words, u"en"_s);
}

LocalSpeech::TranscriptFor speechLookup(const QHash<QUuid, Transcript> &known) {
    // The hash is captured by value, so the lookup outlives the caller's hash. An id missing from
    // it gives nullopt, which the tests use for a shot whose transcript is not ready yet.
    return [known](const QUuid &id) -> std::optional<Transcript> {
        const auto it = known.constFind(id);
        return it == known.constEnd() ? std::nullopt : std::optional<Transcript>(*it);
    };
}

// A talking shot on V1 from 10 s playing source 0...5, its sound linked on A1, music on A2 and
// a title on V2.
struct SpeechScene {
    Project p;
    QUuid media, shot, sound, music, title;
    explicit SpeechScene(double fps) {
        p.fps = fps;
        media = localfx::asset(p, u"talk.mov"_s, 5, MediaKind::video, true);
        shot = localfx::clip(p, localfx::vTrack(p), 10, 5, media);
        sound = localfx::clip(p, localfx::aTrack(p), 10, 5, media, ClipKind::audio);
        // The shared link id ties picture and sound, which is why the cuts land on both V1 and A1
        // in the expected spans.
        const QUuid link = QUuid::createUuid();
        p.editClip(shot)->linkID = link;
        p.editClip(sound)->linkID = link;
        // Music spans 0-20 with no media and no link, so it has no words and must come out
        // untouched.
        music = localfx::clip(p, localfx::aTrack(p, 1), 0, 20, std::nullopt, ClipKind::audio);
        title = localfx::clip(p, localfx::vTrack(p, 1), 10, 2, std::nullopt, ClipKind::text);
    }
    // Words are in source time, keyed by the media id, so every clip of that media shares them.
    // The gaps around and between 1.12-2.0 and 3.12-4.0 are the three pauses: 2.6 of the 5 s are
    // cut, leaving two 1.2 s pieces.
    QHash<QUuid, Transcript> words() const {
        return {{media, speechWords({{1.12, 2.0}, {3.12, 4.0}})}};
    }
};

// The slow road cutPauses must match: for each cut, latest first, split the chosen tracks' clips
// at the cut's start and end with the project's own split, remove the clips that lie inside
// the cut, and move every clip after it left by the cut's length.
void cutOneByOne(Project &p, QList<LocalSpeech::Cut> cuts, const IDSet &tracks) {
    // Latest cut first: a cut's ripple only moves clips after it, so the times of earlier cuts
    // still to be done stay valid.
    std::sort(cuts.begin(), cuts.end(),
              [](const auto &a, const auto &b) { return a.start > b.start; });
    // Recomputed for each use because split adds new pieces that a set taken earlier would miss.
    auto onTracks = [&] {
        IDSet ids;
        for (const Clip &c : p.clips)
            if (tracks.contains(c.trackID))
                ids.insert(c.id);
        return ids;
    };
    for (const auto &cut : cuts) {
        p.split(onTracks(), cut.start);
        p.split(onTracks(), cut.end);
        // The 1e-6 slack absorbs floating error from the splits, so pieces whose edges land on the
        // cut's edges count as inside it.
        p.clips.removeIf([&](const Clip &c) {
            return tracks.contains(c.trackID) && c.start >= cut.start - 1e-6 &&
                   c.end() <= cut.end + 1e-6;
        });
        // Only clips on the chosen tracks starting at or after the cut's end move left; clips on
        // other tracks keep their times.
        for (qsizetype i = 0; i < p.clips.size(); ++i)
            if (tracks.contains(p.clips[i].trackID) && p.clips[i].start >= cut.end - 1e-6)
                p.clips.edit(i).start -= cut.end - cut.start;
    }
}

// Clip ids and list order are left out and the lines are sorted. Two projects therefore compare
// equal when their pieces match in track, time, source start and linkage, however they were named
// or ordered.
QStringList speechShape(const Project &p) {
    QStringList out;
    for (const Clip &c : p.clips)
        out.append(c.trackID.toString() + u' ' + QString::number(c.start, 'f', 6) + u' ' +
                   QString::number(c.duration, 'f', 6) + u' ' +
                   QString::number(c.sourceStart, 'f', 6) + u' ' +
                   QString::number(c.linkID.has_value()));
    out.sort();
    return out;
}

} // namespace

// Both "um" cases contain the same letters yet get opposite verdicts, so the letters alone do not
// decide what handles accepts.
TEST(LocalSpeechCommand, MatchesTalkWords) {
    const struct {
        const char *request;
        bool handled;
    } cases[] = {
        {"cut out all the dead space", true}, {"remove the ums", true},
        {"tighten the talk", true},           {"um, make it nicer", false},
        {"the umbrella shots", true},         {"add a title", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LocalSpeech::handles(QString::fromUtf8(c.request)), c.handled) << c.request;
}

// 25 and 30 fps are checked so the cut edges must fall on each rate's own frame grid.
TEST(LocalSpeechCommand, CutsThePausesOnTheFrameGridAtCommonRates) {
    for (double fps : {25.0, 30.0}) {
        SCOPED_TRACE(fps);
        const SpeechScene s(fps);
        const LocalPointed::Outcome o =
            LocalSpeech::plan(s.p, std::nullopt, speechLookup(s.words()));
        EXPECT_EQ(o.said, u"Cut 3 pauses (2.6 seconds) from 1 shot with talking."_s);
        const Project out = localfx::finalOf(o);
        EXPECT_EQ(localfx::spans(out, localfx::vTrack(s.p)), u"10-11.2 11.2-12.4"_s);
        EXPECT_EQ(localfx::spans(out, localfx::aTrack(s.p)), u"10-11.2 11.2-12.4"_s);
        // Music on A2 and the title on V2 are not on the talking shot's tracks and must keep their
        // spans.
        EXPECT_EQ(localfx::spans(out, localfx::aTrack(s.p, 1)), u"0-20"_s);
        EXPECT_EQ(localfx::spans(out, localfx::vTrack(s.p, 1)), u"10-12"_s);
        // start times fps must be a whole number of frames, within 1e-6.
        for (const Clip &c : out.clips)
            EXPECT_NEAR(c.start * fps, std::round(c.start * fps), 1e-6);
    }
    // With A1 locked, the linked sound keeps its full 10-15 span instead of being cut with its
    // picture.
    SpeechScene locked(30);
    localfx::lock(locked.p, localfx::aTrack(locked.p));
    const Project out =
        localfx::finalOf(LocalSpeech::plan(locked.p, std::nullopt, speechLookup(locked.words())));
    EXPECT_EQ(localfx::spans(out, localfx::aTrack(locked.p)), u"10-15"_s);
}

// The first word ends at 1.0, so the gap before the second word is 0.44, 0.5 or 0.7 s; only the
// 0.7 s gap is long enough to cut.
TEST(LocalSpeechCommand, WordGapsDecideWhatIsCut) {
    const struct {
        double secondWord;
        const char *said;
    } cases[] = {
        {1.44, "The talking is already tight: no pauses long enough to cut."},
        {1.5, "The talking is already tight: no pauses long enough to cut."},
        {1.7, "Cut 1 pause (0.4 seconds) from 1 shot with talking."},
    };
    for (const auto &c : cases) {
        Project p;
        p.fps = 50;
        const QUuid media = localfx::asset(p, u"talk.mov"_s, 3);
        localfx::clip(p, localfx::vTrack(p), 0, 3, media);
        const QHash<QUuid, Transcript> known{
            {media, speechWords({{0.12, 1.0}, {c.secondWord, 2.88}})}};
        const LocalPointed::Outcome o = LocalSpeech::plan(p, std::nullopt, speechLookup(known));
        EXPECT_EQ(o.said, QString::fromUtf8(c.said)) << c.secondWord;
        // At 50 fps a frame is 0.02 s. The kept pieces total 1.2 + 1.42 = 2.62 of 3 s, a 0.38 s
        // cut that the sentence reports as 0.4 seconds. The 0.12 s gaps at either end are not cut.
        if (o.plan) {
            EXPECT_EQ(localfx::spans(o.plan->outcome(), localfx::vTrack(p)), u"0-1.2 1.2-2.62"_s);
        }
    }
}

TEST(LocalSpeechCommand, ShotsThatDoNotMapOneToOneAreSkipped) {
    // Returns a fresh scene whose talking shot was changed by the given function; the linked sound
    // stays unchanged.
    const auto retimed = [](std::function<void(Clip &)> change) {
        SpeechScene s(30);
        change(*s.p.editClip(s.shot));
        return s;
    };
    const SpeechScene cases[] = {
        retimed([](Clip &c) { c.speed = 1.5; }),
        retimed([](Clip &c) { c.reversed = true; }),
        retimed([](Clip &c) { c.ramp = SpeedRamp{0, 1, 4, 5, 2, 2}; }),
        retimed([](Clip &c) { c.freeze = true; }),
    };
    for (const SpeechScene &s : cases) {
        const LocalPointed::Outcome o =
            LocalSpeech::plan(s.p, std::nullopt, speechLookup(s.words()));
        // A retimed shot no longer maps source time to timeline time one to one, so it is skipped.
        // That leaves no talking shot, and plan makes no plan.
        EXPECT_FALSE(o.plan);
        EXPECT_EQ(o.said, u"Nobody talks in the edit, so there were no pauses to cut."_s);
    }
}

TEST(LocalSpeechCommand, WaitingAndSilentShotsAnswerInWords) {
    SpeechScene s(30);
    const QUuid later = localfx::asset(s.p, u"later.mov"_s, 5);
    // A second shot from media the lookups never know, so its transcript is always missing.
    const QUuid waiting = localfx::clip(s.p, localfx::vTrack(s.p), 15, 5, later);
    const auto none = speechLookup({});
    // With no transcript at all, plan answers that transcription is still in progress rather than
    // cutting nothing.
    EXPECT_EQ(LocalSpeech::plan(s.p, std::nullopt, none).said,
              u"lumo-k5 is still listening to your clips. Try again in a moment."_s);
    // The later shot's missing transcript does not hold back cutting the first shot, whose words
    // are known.
    EXPECT_EQ(LocalSpeech::plan(s.p, std::nullopt, speechLookup(s.words())).said,
              u"Cut 3 pauses (2.6 seconds) from 1 shot with talking."_s);
    // Limited to the waiting clip, an empty transcript gives the wording for a chosen set of
    // clips.
    EXPECT_EQ(LocalSpeech::plan(s.p, IDSet{waiting}, speechLookup({{later, Transcript()}})).said,
              u"Nobody talks in those clips, so there were no pauses to cut."_s);
    Project locked = s.p;
    localfx::lock(locked, localfx::vTrack(locked));
    // Even with no transcripts, the locked main track is what the answer names.
    EXPECT_EQ(LocalSpeech::plan(locked, std::nullopt, none).said,
              u"The main video track is locked, so nothing was changed."_s);
}

TEST(LocalSpeechCommand, OnePassCutsMatchCuttingOneAtATime) {
    // A fixed seed makes each of the 40 rounds repeat the same random edit.
    SeededRandom random(43);
    for (int round = 0; round < 40; ++round) {
        Project p;
        p.fps = 30;
        const IDSet tracks{localfx::vTrack(p), localfx::aTrack(p)};
        double t = 0;
        for (int i = 0; i < 12; ++i) {
            // Clip lengths are rounded to whole 1/30 s frames, so shots abut on the frame grid.
            const double d = std::round((0.5 + random.next() * 4) * 30) / 30;
            const QUuid v = localfx::clip(p, localfx::vTrack(p), t, d);
            // About half the shots get a linked sound clip on A1 over the same span.
            if (random.next() < 0.5) {
                const QUuid a =
                    localfx::clip(p, localfx::aTrack(p), t, d, std::nullopt, ClipKind::audio);
                const QUuid link = QUuid::createUuid();
                p.editClip(v)->linkID = link;
                p.editClip(a)->linkID = link;
            }
            t += d;
        }
        QList<LocalSpeech::Cut> cuts;
        double at = 0;
        while (true) {
            // Each cut starts after the previous cut's end, and the loop stops at the first cut
            // that would pass the edit's end.
            at += std::round((0.3 + random.next() * 3) * 30) / 30;
            const double end = at + std::round((0.3 + random.next() * 2) * 30) / 30;
            if (end > t)
                break;
            cuts.append({at, end});
            at = end;
        }
        // Both routes start from identical copies of the same project.
        Project fast = p, slow = p;
        LocalSpeech::cutPauses(fast, cuts, tracks);
        cutOneByOne(slow, cuts, tracks);
        EXPECT_EQ(speechShape(fast), speechShape(slow)) << "round " << round;
    }
}

// Every application of the edit (each frame of a show, a replay) builds the same project: the
// pieces take ids from the clip they come from and their cut time.
TEST(LocalSpeechCommand, PiecesAreNamedTheSameOnEveryApplication) {
    // A fixed scene and fixed words, so plan's result can be replayed.
    const SpeechScene s(30);
    const LocalPointed::Outcome o = LocalSpeech::plan(s.p, std::nullopt, speechLookup(s.words()));
    ASSERT_TRUE(o.plan);
    const Project first = o.plan->outcome();
    const Project second = o.plan->outcome();
    // Building the outcome twice must give equal projects, pieces' ids included.
    EXPECT_EQ(first, second);
    QSet<QUuid> ids;
    for (const Clip &c : first.clips)
        ids.insert(c.id);
    // No two clips may share an id.
    EXPECT_EQ(ids.size(), first.clips.size());
    // Linked pieces stay linked to each other and to nothing else.
    QHash<QUuid, int> links;
    for (const Clip &c : first.clips)
        if (c.linkID)
            ++links[*c.linkID];
    // The two kept picture pieces each stay linked to their matching sound piece: two link groups
    // of two clips each.
    EXPECT_EQ(links.size(), 2);
    for (int n : links)
        EXPECT_EQ(n, 2);
}

// Back-to-back talking shots whose pause runs over the cut give two cuts that meet: one stretch
// is taken out, and the sentence counts what is taken out, the merged cuts.
TEST(LocalSpeechCommand, CutsThatMeetCountOnce) {
    // Two shots of the same 5 s media back to back: the first's closing pause meets the second's
    // opening pause at 5 s.
    Project p;
    p.fps = 30;
    const QUuid media = localfx::asset(p, u"talk.mov"_s, 5);
    localfx::clip(p, localfx::vTrack(p), 0, 5, media);
    localfx::clip(p, localfx::vTrack(p), 5, 5, media);
    const QHash<QUuid, Transcript> known{{media, speechWords({{1.12, 2.0}, {3.12, 4.0}})}};
    const LocalPointed::Outcome o = LocalSpeech::plan(p, std::nullopt, speechLookup(known));
    // Six pauses meet into five, and 5.2 s is twice the 2.6 s of one shot. Four 1.2 s pieces
    // remain.
    EXPECT_EQ(o.said, u"Cut 5 pauses (5.2 seconds) from 2 shots with talking."_s);
    EXPECT_EQ(localfx::spans(localfx::finalOf(o), localfx::vTrack(p)),
              u"0-1.2 1.2-2.4 2.4-3.6 3.6-4.8"_s);
}
