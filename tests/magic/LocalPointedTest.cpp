/*
 * Checks LocalPointed, which turns a request aimed at the selection, the in/out range, the
 * playhead or named assets into an outcome: a sentence for the user and, when something changes, a
 * plan. Each case builds a small project with the localfx helpers and calls plan, moveNamedClip or
 * addNamedClip. It compares the sentence and, when a plan is expected, the spans or layout of V1
 * in the project the plan ends with. Refusals such as an empty selection or a locked track still
 * return a sentence with no plan, while wording these functions don't handle returns no outcome.
 */
#include "magic/LocalPointed.h"
#include "LocalCommandFixtures.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A picture-and-sound pair on V1/A1 from 0 to 4, then a lone video on V1 from 4 to 10.
struct PointedScene {
    Project p;
    QUuid pic, sound, next;
    PointedScene() {
        pic = localfx::clip(p, localfx::vTrack(p), 0, 4);
        sound = localfx::clip(p, localfx::aTrack(p), 0, 4, std::nullopt, ClipKind::audio);
        next = localfx::clip(p, localfx::vTrack(p), 4, 6);
        // A shared linkID makes the picture and its sound a pair, so taking out the picture also
        // takes out the sound.
        const QUuid link = QUuid::createUuid();
        p.editClip(pic)->linkID = link;
        p.editClip(sound)->linkID = link;
    }
};

// A missing outcome becomes a test failure plus an empty outcome, so the table loop can go on to
// the next case.
LocalPointed::Outcome pointedPlan(const char *request, const Project &p,
                                  const MagicPointers &ptr = {}, const LocalRecipe &recipe = {}) {
    const auto o = LocalPointed::plan(QString::fromUtf8(request), recipe, ptr, p);
    if (!o) {
        ADD_FAILURE() << "no outcome for " << request;
        return {};
    }
    return *o;
}

// Builds a recipe with only the look and speed set.
LocalRecipe pointedRecipe(std::optional<QString> look, std::optional<double> speed = {}) {
    LocalRecipe r;
    r.look = std::move(look);
    r.speed = speed;
    return r;
}

} // namespace

TEST(LocalPointedSelection, TakesOutSpeedsAndGivesLooks) {
    const PointedScene s;
    MagicPointers one;
    one.selected = {s.pic};
    MagicPointers two;
    two.selected = {s.pic, s.next};
    const LocalRecipe mono = pointedRecipe(u"Mono"_s);
    const LocalRecipe halfMono = pointedRecipe(u"Mono"_s, 0.5);
    // With one clip selected, taking out pic (0-4) closes the gap, so next moves to 0-6, while
    // Mono leaves V1 at 0-4 4-10. With two clips at 0.5 speed, the 4 s pic becomes 0-8 and the 6 s
    // next becomes 8-20.
    const struct {
        const char *request;
        MagicPointers ptr;
        LocalRecipe recipe;
        const char *said;
        const char *v1; // "" when no plan
    } cases[] = {
        {"@selected is no good",
         one,
         {},
         "Took out the 1 selected clip and closed the gap.",
         "0-6"},
        {"make @selected black and white", one, mono, "Gave the 1 selected clip the Mono look.",
         "0-4 4-10"},
        // Slowing both to half doubles them; the second follows the first, no gap or overlap.
        {"make the selected clips slow and mono", two, halfMono,
         "Set the 2 selected clips to 50% speed and gave them the Mono look.", "0-8 8-20"},
        {"do something to the selection",
         one,
         {},
         "Local can take out, speed up, slow down or give a look to the selected clips. For "
         "anything more, use Claude or ChatGPT.",
         ""},
        {"@selected is bad",
         {},
         {},
         "Nothing was selected. Select clips on the timeline first, then ask again.",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        const LocalPointed::Outcome o = pointedPlan(c.request, s.p, c.ptr, c.recipe);
        EXPECT_EQ(o.said, QString::fromUtf8(c.said));
        // An empty expected V1 means the request only answers, so the outcome must carry no plan.
        if (*c.v1)
            EXPECT_EQ(localfx::spans(localfx::finalOf(o), localfx::vTrack(s.p)),
                      QString::fromUtf8(c.v1));
        else
            EXPECT_FALSE(o.plan);
    }
    // The picture's linked sound goes too, leaving A1 empty.
    const LocalPointed::Outcome removal = pointedPlan("@selected is no good", s.p, one);
    EXPECT_TRUE(localfx::spans(localfx::finalOf(removal), localfx::aTrack(s.p)).isEmpty());
}

TEST(LocalPointedSelection, LockedOrPictureLessSelectionsAnswerWithoutAPlan) {
    PointedScene s;
    // An unlinked sound on the second audio track, with no picture.
    const QUuid lone =
        localfx::clip(s.p, localfx::aTrack(s.p, 1), 0, 3, std::nullopt, ClipKind::audio);
    Project locked = s.p;
    localfx::lock(locked, localfx::vTrack(locked));
    localfx::lock(locked, localfx::aTrack(locked));
    const LocalRecipe mono = pointedRecipe(u"Mono"_s);
    MagicPointers audioOnly;
    audioOnly.selected = {lone};
    MagicPointers pic;
    pic.selected = {s.pic};
    // A selection with no picture gets the sentence below and no plan.
    const LocalPointed::Outcome a = pointedPlan("make @selected mono", s.p, audioOnly, mono);
    EXPECT_FALSE(a.plan);
    EXPECT_EQ(a.said, u"The 1 selected clip already have the Mono look."_s);
    // With both V1 and A1 locked, taking out the linked pair is refused.
    const LocalPointed::Outcome b = pointedPlan("@selected is no good", locked, pic);
    EXPECT_FALSE(b.plan);
    EXPECT_EQ(b.said, u"The selected clips are on locked tracks, so nothing was changed."_s);
}

TEST(LocalPointedRange, RangesAreFrameSnappedAndCloseTheirGaps) {
    Project tenSeconds;
    localfx::clip(tenSeconds, localfx::vTrack(tenSeconds), 0, 10);
    Project offGrid;
    localfx::clip(offGrid, localfx::vTrack(offGrid), 2, 3);
    localfx::clip(offGrid, localfx::vTrack(offGrid), 5, 2);
    MagicPointers marked;
    marked.range = std::pair(2.0, 4.0);
    // A zero-length range is answered as if no range were set.
    MagicPointers empty;
    empty.range = std::pair(3.0, 3.0);
    const LocalRecipe twice = pointedRecipe(std::nullopt, 2);
    // Taking 2-4 out of 0-10 leaves 0-2, and the last 6 s move to 2-8. On offGrid (2-5, 5-7) the
    // 2.01 start is cut and reported as 2.0, so the 4-5 left of the first clip slides to 2-3 and
    // the second clip to 3-5. At 200% speed, 2-4 plays in 1 s, giving 0-2, 2-3, then 3-9. Keeping
    // only 2-4 leaves one 2 s clip at 0-2.
    const struct {
        const char *request;
        const Project *project;
        MagicPointers ptr;
        LocalRecipe recipe;
        const char *said;
        const char *v1;
    } cases[] = {
        {"remove between 0:02 and 0:04",
         &tenSeconds,
         {},
         {},
         "Took out 2.0s to 4.0s and closed the gap.",
         "0-2 2-8"},
        {"remove between 0:02.01 and 0:04",
         &offGrid,
         {},
         {},
         "Took out 2.0s to 4.0s and closed the gap.",
         "2-3 3-5"},
        {"keep only the range but remove the rest",
         &tenSeconds,
         marked,
         {},
         "Took out 2.0s to 4.0s and closed the gap.",
         "0-2 2-8"},
        {"keep only the marked range",
         &tenSeconds,
         marked,
         {},
         "Kept just 2.0s to 4.0s and took out the rest.",
         "0-2"},
        {"speed up between 0:02 and 0:04",
         &tenSeconds,
         {},
         twice,
         "Set 2.0s to 4.0s to 200% speed.",
         "0-2 2-3 3-9"},
        {"remove @in-out",
         &tenSeconds,
         {},
         {},
         "There's no in/out range set. Mark one with I and O, then ask again.",
         ""},
        {"remove the range",
         &tenSeconds,
         empty,
         {},
         "There's no in/out range set. Mark one with I and O, then ask again.",
         ""},
        {"remove between 0:20 and 0:30",
         &tenSeconds,
         {},
         {},
         "That time is past the end of the edit.",
         ""},
        {"do something with the range",
         &tenSeconds,
         marked,
         {},
         "Local can take out, keep only, speed up, slow down or give a look to the in/out "
         "range. For anything more, use Claude or ChatGPT.",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        const LocalPointed::Outcome o = pointedPlan(c.request, *c.project, c.ptr, c.recipe);
        EXPECT_EQ(o.said, QString::fromUtf8(c.said));
        if (*c.v1)
            EXPECT_EQ(localfx::spans(localfx::finalOf(o), localfx::vTrack(*c.project)),
                      QString::fromUtf8(c.v1));
        else
            EXPECT_FALSE(o.plan);
    }
}

TEST(LocalPointedPlayhead, EndsStartsAndSplitsOnTheFrameGrid) {
    Project p;
    localfx::clip(p, localfx::vTrack(p), 0, 10);
    localfx::clip(p, localfx::aTrack(p), 0, 10, std::nullopt, ClipKind::audio);
    // The second clip starts 0.01 s before 7; ending at 7 keeps none of it, so V1 ends at 6.99.
    Project nearEdge;
    localfx::clip(nearEdge, localfx::vTrack(nearEdge), 0, 6.99);
    localfx::clip(nearEdge, localfx::vTrack(nearEdge), 6.99, 3.01);
    // A clip that starts exactly at the playhead isn't under it, so there is nothing to split.
    Project startsAtPlayhead;
    localfx::clip(startsAtPlayhead, localfx::vTrack(startsAtPlayhead), 7, 3);
    // Starting at 3 on a 10 s clip leaves 7 s at 0-7. A playhead at 7.004 splits at 7.0 through
    // both the video and the audio clip, hence "2 clips".
    const struct {
        const char *request;
        const Project *project;
        double playhead;
        const char *said;
        const char *v1;
    } cases[] = {
        {"end it at @playhead", &p, 7, "Ended it at 7.0s, taking out everything after.", "0-7"},
        {"end it at @playhead", &nearEdge, 7, "Ended it at 7.0s, taking out everything after.",
         "0-6.99"},
        {"end it at @playhead", &p, 10, "Nothing comes after the playhead.", ""},
        {"start it at the playhead", &p, 3, "Started it at 3.0s, taking out everything before.",
         "0-7"},
        {"start it at the playhead", &p, 0,
         "The playhead is at the start, so there's nothing before it.", ""},
        {"split at the playhead", &p, 7.004, "Split 2 clips at 7.0s.", "0-7 7-10"},
        {"split at the playhead", &startsAtPlayhead, 7,
         "There's no clip under the playhead to split.", ""},
        {"what about the playhead", &p, 7,
         "At the playhead, Local can split the clips there, or end or start the video there. For "
         "anything more, use Claude or ChatGPT.",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        MagicPointers ptr;
        ptr.playhead = c.playhead;
        const LocalPointed::Outcome o = pointedPlan(c.request, *c.project, ptr);
        EXPECT_EQ(o.said, QString::fromUtf8(c.said));
        if (*c.v1)
            EXPECT_EQ(localfx::spans(localfx::finalOf(o), localfx::vTrack(*c.project)),
                      QString::fromUtf8(c.v1));
        else
            EXPECT_FALSE(o.plan);
    }
    // A request that names no pointer gets no outcome at all, not a sentence.
    EXPECT_FALSE(LocalPointed::plan(u"make it shorter"_s, {}, {}, p));
}

TEST(LocalPointedEdits, LinkShiftsAndLocksInTheMoveBody) {
    Project p;
    const QUuid a = localfx::clip(p, localfx::vTrack(p), 0, 2);
    const QUuid b = localfx::clip(p, localfx::vTrack(p), 2, 2);
    const QUuid sa = localfx::clip(p, localfx::aTrack(p), 0, 2, std::nullopt, ClipKind::audio);
    const QUuid sb = localfx::clip(p, localfx::aTrack(p, 1), 2, 2, std::nullopt, ClipKind::audio);
    const QUuid link = QUuid::createUuid();
    for (const QUuid &id : {a, b, sa, sb})
        p.editClip(id)->linkID = link;
    localfx::lock(p, localfx::aTrack(p, 1));
    Project moved = p;
    // The numbers work as shifts: a goes from 0 to 1 and b from 2 to 7. The linked sa on an open
    // track follows a's shift, sb on the locked track stays, and a second call moves a again, from
    // 1 to 2.
    LocalPointed::applyStarts({{a, 1.0}, {b, 5.0}}, moved);
    EXPECT_DOUBLE_EQ(moved.findClip(a)->start, 1);
    EXPECT_DOUBLE_EQ(moved.findClip(b)->start, 7);
    EXPECT_DOUBLE_EQ(moved.findClip(sa)->start, 1); // the first moved clip's shift
    EXPECT_DOUBLE_EQ(moved.findClip(sb)->start, 2); // locked
    LocalPointed::applyStarts({{a, 1.0}}, moved);
    EXPECT_DOUBLE_EQ(moved.findClip(a)->start, 2);
    // An id that isn't in the project is named "that clip".
    EXPECT_EQ(LocalPointed::mentionName(QUuid::createUuid(), p, {}), u"that clip"_s);
}

TEST(LocalNamedMove, ReordersTheMainTrackShots) {
    Project p;
    const QUuid A = localfx::asset(p, u"A.mov"_s, 10);
    const QUuid B = localfx::asset(p, u"B.mov"_s, 10);
    const QUuid C = localfx::asset(p, u"C.mov"_s, 10);
    localfx::asset(p, u"Z.mov"_s, 10);
    const QUuid v1 = localfx::vTrack(p);
    localfx::clip(p, v1, 0, 4, A);
    localfx::clip(p, v1, 4, 2, B);
    localfx::clip(p, v1, 8, 2, C);
    // A text clip on V2 and the unplaced asset Z produce the refusals below.
    localfx::clip(p, localfx::vTrack(p, 1), 0, 2, std::nullopt, ClipKind::text);
    p.clips.edit(p.clips.size() - 1).text.string = u"Hello"_s;
    Project locked = p;
    localfx::lock(locked, v1);
    // Each layout lists every V1 shot's name and start. V1 is A 0-4, B 4-6, C 8-10, and moves pack
    // the shots from 0 with no gap. Moving C first gives C 0-2, A 2-6, B 6-8; swapping A and C
    // gives C 0-2, B 2-4, A 4-8. On the locked copy, the lock is reported before Z's absence.
    const struct {
        const char *request;
        const Project *project;
        const char *said;
        const char *v1;
    } cases[] = {
        {"move @C.mov to the start", &p, "Moved C.mov to the start.", "C0 A2 B6"},
        {"swap @A.mov and @C.mov", &p, "Swapped A.mov and C.mov.", "C0 B2 A4"},
        {"put @A.mov after @B.mov", &p, "Put A.mov after B.mov.", "B0 A2 C6"},
        {"put @B.mov in front of @A.mov", &p, "Put B.mov in front of A.mov.", "B0 A2 C6"},
        {"move @A.mov to the start", &p,
         "Moved A.mov to the start \u2014 it was already there, so nothing changed.", ""},
        {"put @A.mov before @A.mov", &p,
         "A.mov isn't in the edit, so there's nothing to move it next to.", ""},
        {"move @clip:Hello to the end", &p,
         "Local can only move shots on the main video track, and Hello isn't one. For that, use "
         "Claude or ChatGPT.",
         ""},
        {"move @Z.mov to the end", &p, "Z.mov isn't in the edit, so there's nothing to move.", ""},
        {"move @Z.mov to the end", &locked, "The main video track is locked, so nothing was moved.",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        const auto o = LocalPointed::moveNamedClip(QString::fromUtf8(c.request), *c.project);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->said, QString::fromUtf8(c.said));
        if (*c.v1)
            EXPECT_EQ(localfx::layout(localfx::finalOf(*o), v1), QString::fromUtf8(c.v1));
        else
            EXPECT_FALSE(o->plan);
    }
    // Words that ask for no move get no outcome.
    EXPECT_FALSE(LocalPointed::moveNamedClip(u"make @A.mov brighter"_s, p));
}

TEST(LocalNamedMove, PackingOverAShotThatStaysRefusesCleanly) {
    Project p;
    const QUuid A = localfx::asset(p, u"A.mov"_s, 10);
    const QUuid C = localfx::asset(p, u"C.mov"_s, 10);
    const QUuid v1 = localfx::vTrack(p);
    localfx::clip(p, v1, 0, 4, A);
    // The solid clip between A and C can't be packed, so the move is refused with no plan.
    localfx::clip(p, v1, 4, 2, std::nullopt, ClipKind::solid);
    localfx::clip(p, v1, 6, 2, C);
    const auto o = LocalPointed::moveNamedClip(u"move @C.mov to the start"_s, p);
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->plan);
    EXPECT_EQ(o->said, u"Local can only reorder a main track of video and photo shots here. For "
                       u"that, use Claude or ChatGPT."_s);
}

TEST(LocalNamedAdd, LengthsSourcesAndPlaces) {
    Project p;
    p.fps = 30;
    const QUuid v1 = localfx::vTrack(p);
    const QUuid beach = localfx::asset(p, u"beach.mov"_s, 30);
    const QUuid shortFile = localfx::asset(p, u"short.mov"_s, 4);
    const QUuid still = localfx::asset(p, u"still.png"_s, 0, MediaKind::image);
    const QUuid blink = localfx::asset(p, u"blink.mov"_s, 0.01);
    localfx::clip(p, v1, 0, 8);
    localfx::clip(p, v1, 8, 4);
    // Builds a recipe that shows one asset, with an optional wished length.
    auto recipe = [](QUuid id, std::optional<double> seconds) {
        LocalRecipe r;
        r.shown = {id};
        r.seconds = seconds;
        return r;
    };
    // The new clip is centred on the middle moment, 9, so a 4 s clip starts at 7.
    LocalRecipe withMoments = recipe(beach, 4);
    withMoments.moments.insert(beach, {2, 9, 20});
    // At 30 fps, with V1 at 0-8 and 8-12, no wished length adds a 3 s clip at 12, taken from the
    // middle of the 30 s file: (30-3)/2 = 13.5. A 0.2 s wish becomes 0.5 s, whose middle start of
    // 14.75 lands on frame 443. A 2.51 s wish becomes 2.5 s, starting on frame 413 from 13.75. The
    // sentence rounds both lengths. A wish longer than the file takes the whole 4 s, and an image
    // keeps the wish. Inserting at 5 splits the 8 s clip into 0-5 and 8-11 around the new 5-8.
    const struct {
        const char *name;
        LocalRecipe recipe;
        std::optional<double> at;
        const char *said;
        const char *v1;
        double sourceStart;
    } cases[] = {
        {"append",
         recipe(beach, {}),
         {},
         "Added a 3-second clip of beach.mov at the end.",
         "0-8 8-12 12-15",
         13.5},
        {"short wish",
         recipe(beach, 0.2),
         {},
         "Added a 1-second clip of beach.mov at the end.",
         "0-8 8-12 12-12.5",
         443.0 / 30},
        {"longer than the file",
         recipe(shortFile, 10),
         {},
         "Added a 4-second clip of short.mov at the end.",
         "0-8 8-12 12-16",
         0},
        {"image keeps its length",
         recipe(still, 10),
         {},
         "Added a 10-second clip of still.png at the end.",
         "0-8 8-12 12-22",
         0},
        {"snapped to frames",
         recipe(beach, 2.51),
         {},
         "Added a 3-second clip of beach.mov at the end.",
         "0-8 8-12 12-14.5",
         413.0 / 30},
        {"middle moment",
         withMoments,
         {},
         "Added a 4-second clip of beach.mov at the end.",
         "0-8 8-12 12-16",
         7},
        {"insert", recipe(beach, {}), 5.0, "Added a 3-second clip of beach.mov at the playhead.",
         "0-5 5-8 8-11 11-15", 13.5},
        {"capped at a day",
         recipe(still, 1e300),
         {},
         "Added a 86400-second clip of still.png at the end.",
         "0-8 8-12 12-86412",
         0},
        {"too short", recipe(blink, {}), {}, "Those clips are too short to use.", "", 0},
        {"not a number",
         recipe(beach, std::numeric_limits<double>::infinity()),
         {},
         "That length can't be used for a clip.",
         "",
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = LocalPointed::addNamedClip(u"add it"_s, c.recipe, p, c.at);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->said, QString::fromUtf8(c.said));
        if (!*c.v1) {
            EXPECT_FALSE(o->plan);
            continue;
        }
        const Project out = localfx::finalOf(*o);
        EXPECT_EQ(localfx::spans(out, v1), QString::fromUtf8(c.v1));
        // The loop checks the source start of each clip made from the shown asset.
        for (const Clip &clip : out.clips)
            if (clip.assetID == c.recipe.shown.front()) {
                EXPECT_NEAR(clip.sourceStart, c.sourceStart, 1e-9);
            }
    }
    // An asset already on V2 is refused rather than added twice, and a request without the add
    // wording gets no outcome.
    Project used = p;
    localfx::clip(used, localfx::vTrack(used, 1), 0, 2, beach);
    const auto again = LocalPointed::addNamedClip(u"add it"_s, recipe(beach, {}), used, {});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->said, u"beach.mov is already in your edit."_s);
    EXPECT_FALSE(LocalPointed::addNamedClip(u"added it"_s, recipe(beach, {}), p, {}));
}

TEST(LocalNamedAdd, SoundAvoidsLockedAndBusyTracks) {
    Project p;
    const QUuid v1 = localfx::vTrack(p);
    const QUuid talk = localfx::asset(p, u"talk.mov"_s, 10, MediaKind::video, true);
    localfx::clip(p, v1, 0, 6);
    // With A1 locked, the file's sound goes to the second audio track under the new video, at 6-9.
    localfx::lock(p, localfx::aTrack(p));
    LocalRecipe r;
    r.shown = {talk};
    const auto o = LocalPointed::addNamedClip(u"add it"_s, r, p, {});
    ASSERT_TRUE(o);
    const Project out = localfx::finalOf(*o);
    EXPECT_EQ(localfx::spans(out, localfx::aTrack(p, 1)), u"6-9"_s);
    EXPECT_TRUE(localfx::spans(out, localfx::aTrack(p)).isEmpty());

    Project busy = p;
    // When that track is also busy at 6-9, a third audio track is added for the sound.
    localfx::clip(busy, localfx::aTrack(busy, 1), 0, 20, std::nullopt, ClipKind::audio);
    const Project busyOut = localfx::finalOf(*LocalPointed::addNamedClip(u"add it"_s, r, busy, {}));
    ASSERT_EQ(busyOut.audioTracks.size(), 3);
    EXPECT_EQ(localfx::spans(busyOut, busyOut.audioTracks[2].id), u"6-9"_s);
}
