/*
 * Tests how the add command reads a request and plans a ripple insert. The reading checks come
 * first: count takes a clip count from the words, handles decides whether a request belongs to
 * this command, and spot turns the request, the selection and the playhead into a time and a
 * label. The plan checks then call plan, apply its tasks with localfx::finalOf, and compare the
 * main video track's layout, the spans on other tracks and the sentence said. When a request holds
 * @ mentions, the read words come from LocalMagic::commandWords and the typed text goes alongside,
 * which is why plan and spot both take two strings.
 */
#include "magic/LocalAdd.h"
#include "LocalCommandFixtures.h"
#include "magic/LocalMagic.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// V1 holds A 0...3 and D 3...6; B (10 s) and C (4 s) are in the library but not in the edit.
struct AddScene {
    Project p;
    // a and d are the two clips on the main video track; A, D, B and C are the ids of the four
    // library assets.
    QUuid a, d, A, D, B, C;
    AddScene() {
        A = localfx::asset(p, u"A.mov"_s, 3);
        D = localfx::asset(p, u"D.mov"_s, 3);
        B = localfx::asset(p, u"B.mov"_s, 10);
        C = localfx::asset(p, u"C.mov"_s, 4);
        // Both clips go on the same main video track, end to end, so the edit lasts 6 seconds.
        a = localfx::clip(p, localfx::vTrack(p), 0, 3, A);
        d = localfx::clip(p, localfx::vTrack(p), 3, 3, D);
    }
};

} // namespace

// The table pins down the count rules. The first number before the noun wins, and a number after
// it is ignored ("clips 4" gives 1). "a" counts as one and "few" as three, and zero rises to one.
// Anything over 20 saturates at 20, even a number too long for an int, and leading zeros still
// read as 7.
TEST(LocalAddReading, CountsSaturateAndTakeTheFirstNumberBeforeANoun) {
    const struct {
        const char *request;
        int count;
    } cases[] = {
        {"add one more clip", 1},
        {"add two more shots", 2},
        {"add 3 clips at the end", 3},
        {"add another clip", 1},
        {"add 50 clips", 20},
        {"add 0 clips", 1},
        {"add a few more clips", 1},
        {"add few more clips", 3},
        {"add clips", 1},
        {"add clips 4", 1},
        {"add 99999999999999999999 clips", 20},
        {"add 00000000000000000000007 clips", 7},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LocalAdd::count(QString::fromUtf8(c.request)), c.count) << c.request;
}

// Each request is tried on the scene and on a project whose only clip is audio. With no picture on
// the timeline, every request is refused. On the scene, only requests with an add or put verb and
// a clip noun are taken, never captions or a request for a new video.
TEST(LocalAddReading, HandlesNeedAVerbANounPicturesAndNoNewEdit) {
    const AddScene s;
    Project soundOnly;
    // No asset and an audio kind: this one clip gives the project a length but no picture.
    localfx::clip(soundOnly, localfx::aTrack(soundOnly), 0, 3, std::nullopt, ClipKind::audio);
    const struct {
        const char *request;
        bool onScene;
        bool onSoundOnly;
    } cases[] = {
        {"add one more clip to end of video", true, false},
        {"put two more shots at the start", true, false},
        {"add one more clip after @selected", true, false},
        {"add captions", false, false},
        {"make a new video with 5 clips", false, false},
        {"add one more clip", true, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(LocalAdd::handles(QString::fromUtf8(c.request), s.p), c.onScene) << c.request;
        EXPECT_EQ(LocalAdd::handles(QString::fromUtf8(c.request), soundOnly), c.onSoundOnly)
            << c.request;
    }
}

// A run spells mentions out ("the selected clips", "the clip D") for the reading; the add rules
// read the typed request, where a mention is a place and never a clip asked for.
TEST(LocalAddReading, AMentionIsAPlaceNotARequestToAdd) {
    AddScene s;
    // An asset named with the words "Add a clip" checks that a mention of it is not read as the
    // request itself.
    localfx::asset(s.p, u"Add a clip.mov"_s, 4);
    const struct {
        const char *typed;
        bool adds;
    } cases[] = {
        {"@selected add captions", false},
        {"add captions to @selected", false},
        {"@clip:D add captions", false},
        {"@Add a clip.mov add captions", false},
        {"@playhead add a title \"Hi\"", false},
        {"@selected add a clip", true},
        {"add one more clip after @selected", true},
        {"add a clip at @playhead", true},
        {"add a clip after @clip:D", true},
    };
    for (const auto &c : cases) {
        const QString typed = QString::fromUtf8(c.typed);
        // commandWords rewrites the mentions, so handles sees the same spelled-out form the
        // planner gets.
        EXPECT_EQ(LocalAdd::handles(LocalMagic::commandWords(typed, s.p), s.p), c.adds) << c.typed;
    }
    // The planner adds nothing but what the typed words ask: one clip, after the selection.
    MagicPointers selected;
    selected.selected = {s.a};
    const QString typed = u"@selected add a clip"_s;
    // The typed text goes beside the read words so the plan can tell a mention from a request. B,
    // not C, is the asset taken, trimmed to 3 seconds like the clips already in the edit, and D
    // ripples from 3 to 6.
    const Project out = localfx::finalOf(
        LocalAdd::plan(LocalMagic::commandWords(typed, s.p), typed, selected, s.p));
    EXPECT_EQ(localfx::layout(out, localfx::vTrack(s.p)), u"A0 B3 D6"_s);
}

// The request is passed as both the read words and the typed text. A time past the end clamps to
// it while the label keeps the typed time (9:00 gives 6). Phrases the reader does not take fall
// back to the end: "ahead of", "5 seconds in", "there" and an ordinal too big to parse. "here" and
// @playhead take the playhead, and "after" two selected clips means after the later one, at 6.
TEST(LocalAddReading, SpotsFollowMentionsOrdinalsTimesAndWords) {
    const AddScene s;
    Project single;
    // A lone 4-second clip with no asset; on it, "as the last clip" is expected at 0, the start.
    localfx::clip(single, localfx::vTrack(single), 0, 4);
    const struct {
        const char *request;
        QList<QUuid> selected;
        double playhead;
        bool onSingle;
        double time;
        const char *label;
    } cases[] = {
        {"add one more clip to end of video", {}, 0, false, 6, "at the end"},
        {"add one more clip to beginning of video", {}, 0, false, 0, "at the start"},
        {"add a clip before the second clip", {}, 0, false, 3, "before clip 2"},
        {"add a clip at 0:01.5", {}, 0, false, 1.5, "at 0:01.5"},
        {"add a clip at 9:00", {}, 0, false, 6, "at 9:00"},
        {"add one more clip after @selected", {s.a}, 0, false, 3, "after the selected clip"},
        {"add one more clip after @selected", {s.a, s.d}, 0, false, 6, "after the selected clips"},
        {"add a clip as the first clip", {}, 0, false, 0, "at the start"},
        {"add a clip as the last clip", {}, 0, false, 6, "at the end"},
        {"add a clip as the last clip", {}, 0, true, 0, "at the start"},
        {"add a clip ahead of clip 2", {}, 0, false, 6, "at the end"},
        {"add a clip after clip 1", {}, 0, false, 3, "after clip 1"},
        {"add a clip after the 99999999999999999999th clip", {}, 0, false, 6, "at the end"},
        {"add a clip at 5 seconds", {}, 0, false, 5, "at 0:05"},
        {"add a clip 5 seconds in", {}, 0, false, 6, "at the end"},
        {"add a clip here", {}, 2.5, false, 2.5, "at the playhead"},
        {"add one more clip there", {}, 2.5, false, 6, "at the end"},
        {"add a clip at @playhead", {}, 2, false, 2, "at the playhead"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        MagicPointers ptr;
        ptr.selected = c.selected;
        ptr.playhead = c.playhead;
        const QString r = QString::fromUtf8(c.request);
        const LocalAdd::Spot spot = LocalAdd::spot(r, r, ptr, c.onSingle ? single : s.p);
        EXPECT_DOUBLE_EQ(spot.time, c.time);
        EXPECT_EQ(spot.label, QString::fromUtf8(c.label));
    }
}

// beach.mov is used twice, at 1-3 and 8-10, with other.mov between. "after" takes the end of its
// last use, 10, and "before" the start of its first, 1. A mention right after add is the thing
// added, so only "at the end" names the place.
TEST(LocalAddReading, AMediaMentionNamesAPlaceOnlyAfterAPlaceWord) {
    Project p;
    const QUuid beach = localfx::asset(p, u"beach.mov"_s, 5);
    const QUuid other = localfx::asset(p, u"other.mov"_s, 5);
    localfx::clip(p, localfx::vTrack(p), 1, 2, beach);
    localfx::clip(p, localfx::vTrack(p), 3, 5, other);
    localfx::clip(p, localfx::vTrack(p), 8, 2, beach);
    const MagicPointers ptr;
    const struct {
        const char *request;
        double time;
        const char *label;
    } cases[] = {
        {"add a clip after @beach.mov", 10, "after beach.mov"},
        {"add a clip before @beach.mov", 1, "before beach.mov"},
        {"add @beach.mov at the end", 10, "at the end"},
    };
    for (const auto &c : cases) {
        const QString r = QString::fromUtf8(c.request);
        const LocalAdd::Spot spot = LocalAdd::spot(r, r, ptr, p);
        EXPECT_DOUBLE_EQ(spot.time, c.time) << c.request;
        EXPECT_EQ(spot.label, QString::fromUtf8(c.label)) << c.request;
    }
}

// The said sentence names the assets, the place and the added length. Inserting at 0:01.5 splits
// A, so its remaining 1.5 seconds follow B at 4.5 and D moves to 6. Asking for three clips adds
// only B and C, the two library assets not yet in the edit, at 3 seconds each for 6 in all. At
// 0:01.51 the layout still shows B at 1.5, while the sentence repeats the typed time.
TEST(LocalAddPlan, RippleInsertsAtTheSpot) {
    const AddScene s;
    const struct {
        const char *request;
        QList<QUuid> selected;
        const char *v1;
        const char *said;
    } cases[] = {
        {"add one more clip to end of video",
         {},
         "A0 D3 B6",
         "Added B.mov at the end, 3.0 seconds."},
        {"add one more clip to beginning of video",
         {},
         "B0 A3 D6",
         "Added B.mov at the start, 3.0 seconds."},
        {"add one more clip after @selected",
         {s.a},
         "A0 B3 D6",
         "Added B.mov after the selected clip, 3.0 seconds."},
        {"add a clip before the second clip",
         {},
         "A0 B3 D6",
         "Added B.mov before clip 2, 3.0 seconds."},
        {"add a clip at 0:01.5", {}, "A0 B1.5 A4.5 D6", "Added B.mov at 0:01.5, 3.0 seconds."},
        {"add 3 clips at the end",
         {},
         "A0 D3 B6 C9",
         "Added B.mov, C.mov at the end, 6.0 seconds."},
        {"add a clip at 0:01.51", {}, "A0 B1.5 A4.5 D6", "Added B.mov at 0:01.51, 3.0 seconds."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        MagicPointers ptr;
        ptr.selected = c.selected;
        const QString r = QString::fromUtf8(c.request);
        const LocalPointed::Outcome o = LocalAdd::plan(r, r, ptr, s.p);
        EXPECT_EQ(o.said, QString::fromUtf8(c.said));
        EXPECT_EQ(localfx::layout(localfx::finalOf(o), localfx::vTrack(s.p)),
                  QString::fromUtf8(c.v1));
    }
}

// Every refusal returns no plan and a sentence saying why. The four cases are nothing on the
// timeline; no unused picture asset; a request that names only a sound file; and a locked main
// video track.
TEST(LocalAddPlan, RefusesWithASentenceAndNoPlan) {
    const AddScene s;
    Project empty;
    Project allUsed = s.p;
    // Drops the two unused videos and adds only a sound file, so every picture asset left is
    // already in the edit.
    allUsed.assets.removeIf([&](const MediaAsset &a) { return a.id == s.B || a.id == s.C; });
    localfx::asset(allUsed, u"song.wav"_s, 30, MediaKind::audio);
    Project locked = s.p;
    localfx::lock(locked, localfx::vTrack(locked));
    const struct {
        const char *name;
        const Project *project;
        const char *request;
        const char *said;
    } cases[] = {
        {"no edit", &empty, "add a clip at the end", "There's no edit on the timeline to add to."},
        {"all used", &allUsed, "add a clip at the end",
         "Every clip in your library is already in the edit. Import more, or name the one to use "
         "with @."},
        {"only sound named", &allUsed, "add @song.wav at the end",
         "Those are sound files, not clips to show."},
        {"locked main track", &locked, "add a clip at the end",
         "The main video track is locked, so nothing was added."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString r = QString::fromUtf8(c.request);
        const LocalPointed::Outcome o = LocalAdd::plan(r, r, {}, *c.project);
        EXPECT_FALSE(o.plan);
        EXPECT_EQ(o.said, QString::fromUtf8(c.said));
    }
}

// Four asset-less clips of 2, 4, 10 and 12 seconds are laid end to end. The upper of the two
// middle lengths is 10, and the expected default of 5 shows it clamped. A 1.2-second video is
// shorter than that, so it keeps its full length from 0. A still with no duration takes the
// default and becomes an image clip.
TEST(LocalAddPlan, DefaultLengthIsTheClampedUpperMedianAndVideosAreCentred) {
    Project p;
    const QUuid v1 = localfx::vTrack(p);
    for (double d : {2.0, 4.0, 10.0, 12.0})
        localfx::clip(p, v1, p.duration(), d);
    const QUuid shortVideo = localfx::asset(p, u"short.mov"_s, 1.2);
    const QUuid longVideo = localfx::asset(p, u"long.mov"_s, 10);
    const QUuid still = localfx::asset(p, u"still.png"_s, 0, MediaKind::image);
    const QString r = u"add @short.mov and @long.mov and @still.png at the end"_s;
    const Project out = localfx::finalOf(LocalAdd::plan(r, r, {}, p));
    for (const Clip &c : out.clips) {
        if (c.assetID == shortVideo) {
            EXPECT_NEAR(c.duration, 1.2, 1e-9);
            EXPECT_DOUBLE_EQ(c.sourceStart, 0);
        } else if (c.assetID == longVideo) {
            EXPECT_DOUBLE_EQ(c.duration, 5);
            EXPECT_DOUBLE_EQ(c.sourceStart, 2.5);
        } else if (c.assetID == still) {
            EXPECT_DOUBLE_EQ(c.duration, 5);
            EXPECT_EQ(c.kind, ClipKind::image);
        }
    }
}

TEST(LocalAddPlan, SoundGoesToAFreeUnlockedAudioTrackOrANewOne) {
    AddScene s;
    // talk.mov is a video that carries sound, the last argument. Added at the end, it lands at 6
    // for 3 seconds, so its sound needs an audio track that is free over 6-9.
    const QUuid talk = localfx::asset(s.p, u"talk.mov"_s, 8, MediaKind::video, true);
    // A music bed over the whole edit keeps A1 busy; the ripple does not move it.
    localfx::clip(s.p, localfx::aTrack(s.p), 0, 20, std::nullopt, ClipKind::audio);
    const QString r = u"add @talk.mov at the end"_s;
    {
        // The first audio track is busy, so the sound takes the second one, over the same 6-9 as
        // its picture.
        const Project out = localfx::finalOf(LocalAdd::plan(r, r, {}, s.p));
        EXPECT_EQ(localfx::spans(out, localfx::aTrack(s.p, 1)), u"6-9"_s);
    }
    {
        // With the second track locked as well, a third track is made, and creating it is the
        // plan's first task.
        Project lockedA2 = s.p;
        localfx::lock(lockedA2, localfx::aTrack(lockedA2, 1));
        const LocalPointed::Outcome o = LocalAdd::plan(r, r, {}, lockedA2);
        const Project out = localfx::finalOf(o);
        ASSERT_EQ(out.audioTracks.size(), 3);
        EXPECT_EQ(localfx::spans(out, out.audioTracks[2].id), u"6-9"_s);
        EXPECT_EQ(o.plan->tasks.front().edit.title(), u"Add audio track"_s);
    }
    {
        // With every audio track and audio clip gone, exactly one track is created, and the added
        // video clip is expected to carry a link id.
        Project noAudio = s.p;
        noAudio.clips.removeIf([](const Clip &c) { return c.kind == ClipKind::audio; });
        noAudio.audioTracks.clear();
        const Project out = localfx::finalOf(LocalAdd::plan(r, r, {}, noAudio));
        ASSERT_EQ(out.audioTracks.size(), 1);
        EXPECT_EQ(localfx::spans(out, out.audioTracks[0].id), u"6-9"_s);
        for (const Clip &c : out.clips)
            if (c.assetID == talk) {
                EXPECT_TRUE(c.linkID.has_value());
            }
    }
}

// B, C, E and F are the four unused assets, so four 3-second clips add 12 seconds, and the
// sentence counts them instead of listing names. On the second video track, the text clip over 2-4
// spans the 0:03 spot and stays whole and in place. The one at 4-5 lies after the spot and moves
// by 12, to 16-17.
TEST(LocalAddPlan, NamesFourOrMoreClipsByNumberAndKeepsOtherTracksWhole) {
    AddScene s;
    for (const char *n : {"E.mov", "F.mov"})
        localfx::asset(s.p, QString::fromUtf8(n), 10);
    const QUuid v2 = localfx::vTrack(s.p, 1);
    localfx::clip(s.p, v2, 2, 2, std::nullopt, ClipKind::text);
    localfx::clip(s.p, v2, 4, 1, std::nullopt, ClipKind::text);
    const QString r = u"add 4 clips at 0:03"_s;
    const LocalPointed::Outcome o = LocalAdd::plan(r, r, {}, s.p);
    EXPECT_EQ(o.said, u"Added 4 clips at 0:03, 12.0 seconds."_s);
    EXPECT_EQ(localfx::spans(localfx::finalOf(o), v2), u"2-4 16-17"_s);
}
