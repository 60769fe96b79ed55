/*
 * Tests the local title and zoom commands. Title tests check where plan places a title from the
 * request's words and the playhead, the fixed styling it gives, the requests and projects it
 * refuses, and which upper track it picks or adds. Zoom tests check factor parsing limits, which
 * shots plan picks from selection, playhead and mentions, the move mode and smoothing it sets,
 * removing a zoom, and locked tracks. titleEdit builds a one-clip edit and titleClipOf finds the
 * result's title.
 */
#include "LocalCommandFixtures.h"
#include "magic/LocalTitle.h"
#include "magic/LocalZoom.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// One picture clip on V1 from from to to; the edit's length is to - from.
Project titleEdit(double from, double to) {
    Project p;
    localfx::clip(p, localfx::vTrack(p), from, to - from);
    return p;
}

// Returns the first text clip, or nullptr if there is none. The pointer is into p.clips, so p must
// outlive it.
const Clip *titleClipOf(const Project &p) {
    for (const Clip &c : p.clips)
        if (c.kind == ClipKind::text)
            return &c;
    return nullptr;
}

} // namespace

TEST(LocalTitleCommand, PlacesTheTitleByTheRequestsWords) {
    const struct {
        const char *request;
        double from, to, playhead;
        double start, length;
        const char *said;
    } cases[] = {
        {"add a title at the end", 0, 12, 0, 9, 3,
         "Added a title, \u201cTitle\u201d, over the last 3 seconds."},
        {"add a title at the end", 0, 6, 0, 4.5, 1.5,
         "Added a title, \u201cTitle\u201d, over the last 2 seconds."},
        {"add a title at the end", 0, 2, 0, 1, 1,
         "Added a title, \u201cTitle\u201d, over the last 1 seconds."},
        {"add a title at the end", 0, 40, 0, 37, 3,
         "Added a title, \u201cTitle\u201d, over the last 3 seconds."},
        {"add a title at 0:25", 0, 20, 0, 17, 3, "Added a title, \u201cTitle\u201d, at 0:17."},
        {"add a title at 0:02", 5, 15, 0, 5, 2.5, "Added a title, \u201cTitle\u201d, at 0:05."},
        {"slow-mo from 0:12.4 to 0:20 with a title", 0, 30, 0, 0, 3,
         "Added a title, \u201cTitle\u201d, at the start."},
        {"put a title there", 0, 20, 4, 4, 3, "Added a title, \u201cTitle\u201d, at the playhead."},
        {"add a title at the end that says \"Mom doesn't know what ai is\"", 0, 12, 0, 9, 3,
         "Added a title, \u201cMom doesn't know what ai is\u201d, over the last 3 seconds."},
    };
    // A time past a 20 s edit lands on the last 3 s (17). A time before an edit that starts at 5
    // moves to 5 with a 2.5 s length. "there" uses the playhead at 4. A quoted phrase becomes the
    // title's text.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        const Project p = titleEdit(c.from, c.to);
        const QString r = QString::fromUtf8(c.request);
        // plan is only reached for requests that handles accepts on this project.
        ASSERT_TRUE(LocalTitle::handles(r, p));
        const LocalPointed::Outcome o = LocalTitle::plan(r, p, c.playhead);
        EXPECT_EQ(o.said, QString::fromUtf8(c.said));
        const Project out = localfx::finalOf(o);
        const Clip *title = titleClipOf(out);
        ASSERT_TRUE(title);
        EXPECT_NEAR(title->start, c.start, 1e-9);
        EXPECT_NEAR(title->duration, c.length, 1e-9);
        EXPECT_EQ(title->trackID, localfx::vTrack(p, 1));
        // Every title gets the same fades and text size, whatever its placement.
        EXPECT_DOUBLE_EQ(title->fadeIn, 0.4);
        EXPECT_DOUBLE_EQ(title->fadeOut, 0.5);
        EXPECT_DOUBLE_EQ(title->text.size, 130);
    }
}

TEST(LocalTitleCommand, NewEditsAndEditsWithoutPicturesAreNotTitles) {
    const Project p = titleEdit(0, 10);
    Project soundOnly;
    localfx::clip(soundOnly, localfx::aTrack(soundOnly), 0, 5, std::nullopt, ClipKind::audio);
    // Requests for a new montage or video are left to other commands even when they mention a
    // title.
    EXPECT_FALSE(LocalTitle::handles(u"make a new montage with a title"_s, p));
    EXPECT_FALSE(LocalTitle::handles(u"make a video with a title"_s, p));
    EXPECT_FALSE(LocalTitle::handles(u"add a title"_s, soundOnly));
    // plan on a sound-only project still answers in words, with no plan.
    const LocalPointed::Outcome o = LocalTitle::plan(u"add a title"_s, soundOnly, 0);
    EXPECT_FALSE(o.plan);
    EXPECT_EQ(o.said, u"There's no edit on the timeline to put a title on."_s);
}

TEST(LocalTitleCommand, TakesTheFirstFreeUnlockedUpperTrackOrAddsOne) {
    Project busy = titleEdit(0, 12);
    // V2's solid covers 8-10, overlapping the 9-12 title, so the title goes to the added V3 (index
    // 2) and no track is added.
    busy.addTrack(TrackKind::video);
    localfx::clip(busy, localfx::vTrack(busy, 1), 8, 2, std::nullopt, ClipKind::solid);
    Project touching = titleEdit(0, 12);
    // This solid ends at 9, where the title starts; touching does not count as busy, so V2 is
    // used.
    localfx::clip(touching, localfx::vTrack(touching, 1), 7, 2, std::nullopt, ClipKind::solid);
    Project lockedOnly = titleEdit(0, 12);
    // The only upper track is locked, so a third video track is added for the title.
    localfx::lock(lockedOnly, localfx::vTrack(lockedOnly, 1));
    const struct {
        const char *name;
        const Project *project;
        int track; // index in the final project's video tracks
        bool added;
    } cases[] = {
        {"V2 busy, V3 free", &busy, 2, false},
        {"a clip ending at the title's start", &touching, 1, false},
        {"V2 locked", &lockedOnly, 2, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const LocalPointed::Outcome o =
            LocalTitle::plan(u"add a title at the end"_s, *c.project, 0);
        const Project out = localfx::finalOf(o);
        ASSERT_GT(out.videoTracks.size(), c.track);
        EXPECT_EQ(titleClipOf(out)->trackID, out.videoTracks[c.track].id);
        // Whether a track was added shows in the first task's edit title.
        EXPECT_EQ(o.plan->tasks.front().edit.title() == u"Add video track"_s, c.added);
    }
}

// A 100% zoom gives no factor, and 12x is rejected while 1000% gives 10. "×" is read the same as
// "x".
TEST(LocalZoomCommand, FactorsWithinTheirBounds) {
    const struct {
        const char *text;
        std::optional<double> factor;
    } cases[] = {
        {" zoom 150% ", 1.5}, {" zoom 100% ", {}},    {" zoom 12x ", {}},
        {" zoom 1.5x ", 1.5}, {" zoom 2 \u00d7 ", 2}, {" zoom 1000% ", 10},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LocalZoom::factor(QString::fromUtf8(c.text)), c.factor) << c.text;
}

TEST(LocalZoomCommand, ZoomsTheChosenShotsAndSaysHow) {
    Project p;
    // Under covers V1 0-10 and top covers V2 2-4. Other at 10-15 already has a 1.8 scale. The text
    // clip Words sits on V2 at 10-15.
    const QUuid v1 = localfx::vTrack(p), v2 = localfx::vTrack(p, 1);
    const QUuid under = localfx::clip(p, v1, 0, 10);
    const QUuid top = localfx::clip(p, v2, 2, 4);
    const QUuid other = localfx::clip(p, v1, 10, 5);
    const QUuid words = localfx::clip(p, v2, 10, 5, std::nullopt, ClipKind::text);
    p.editClip(words)->text.string = u"Words"_s;
    ClipTransform big;
    big.scale = 1.8;
    p.editClip(other)->transform = big;
    const struct {
        const char *request;
        QList<QUuid> selected;
        double playhead;
        QList<QUuid> zoomed;
        double scale;
        MoveMode mode;
        bool smooth;
        const char *said;
    } cases[] = {
        {"zoom in and out 1.5x",
         {},
         1,
         {under},
         1.5,
         MoveMode::inOut,
         true,
         "Zooms in and back out on the shot. Change it with the zoom button on Scale."},
        {"zoom in and out 1.5x",
         {},
         3,
         {top},
         1.5,
         MoveMode::inOut,
         true,
         "Zooms in and back out on the shot. Change it with the zoom button on Scale."},
        {"zoom @selected",
         {under, top},
         20,
         {under, top},
         2,
         MoveMode::zoomIn,
         true,
         "Zooms in on 2 shots. Change it with the zoom button on Scale."},
        {"zoom in",
         {},
         12,
         {other},
         1.8,
         MoveMode::zoomIn,
         true,
         "Zooms in on the shot. Change it with the zoom button on Scale."},
        {"zoom @clip:Words",
         {},
         1,
         {under},
         2,
         MoveMode::zoomIn,
         true,
         "Zooms in on the shot. Change it with the zoom button on Scale."},
        {"pull back slowly at a steady pace with a zoom",
         {},
         1,
         {under},
         2,
         MoveMode::zoomOut,
         false,
         "Zooms out of the shot at a steady pace. Change it with the zoom button on Scale."},
        {"zoom in, then out",
         {},
         1,
         {under},
         2,
         MoveMode::inOut,
         true,
         "Zooms in and back out on the shot. Change it with the zoom button on Scale."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        MagicPointers ptr;
        ptr.selected = c.selected;
        ptr.playhead = c.playhead;
        const LocalPointed::Outcome o = LocalZoom::plan(QString::fromUtf8(c.request), ptr, p);
        EXPECT_EQ(o.said, QString::fromUtf8(c.said));
        const Project out = localfx::finalOf(o);
        // Every clip not meant to be zoomed must have no transform or no zoom move.
        for (const Clip &clip : out.clips) {
            if (!c.zoomed.contains(clip.id)) {
                EXPECT_TRUE(!clip.transform || !clip.transform->zoom);
                continue;
            }
            ASSERT_TRUE(clip.transform && clip.transform->zoom);
            EXPECT_DOUBLE_EQ(clip.transform->scale, c.scale);
            EXPECT_EQ(clip.transform->zoom->mode, c.mode);
            EXPECT_EQ(clip.transform->zoom->smooth, c.smooth);
        }
    }
}

TEST(LocalZoomCommand, RemovingKeepsTheScaleAndLockedShotsAreNeverZoomed) {
    Project p;
    // Zoomed has a 1.6 scale plus a zoom move; plain has only a zoom move and the default scale.
    const QUuid zoomed = localfx::clip(p, localfx::vTrack(p), 0, 4);
    const QUuid plain = localfx::clip(p, localfx::vTrack(p), 4, 4);
    ClipTransform t;
    t.scale = 1.6;
    t.zoom = ZoomMove::make(MoveMode::zoomIn, 4);
    p.editClip(zoomed)->transform = t;
    ClipTransform onlyMove;
    onlyMove.zoom = ZoomMove::make(MoveMode::zoomIn, 4);
    p.editClip(plain)->transform = onlyMove;
    MagicPointers both;
    both.selected = {zoomed, plain};
    const LocalPointed::Outcome o = LocalZoom::plan(u"remove the zoom"_s, both, p);
    EXPECT_EQ(o.said, u"Took the zoom off 2 shots."_s);
    const Project out = localfx::finalOf(o);
    ASSERT_TRUE(out.findClip(zoomed)->transform);
    EXPECT_FALSE(out.findClip(zoomed)->transform->zoom);
    EXPECT_DOUBLE_EQ(out.findClip(zoomed)->transform->scale, 1.6);
    // A transform that held only the zoom move is dropped entirely once the move is gone, while
    // zoomed keeps its scale.
    EXPECT_FALSE(out.findClip(plain)->transform);

    Project locked = p;
    localfx::lock(locked, localfx::vTrack(locked));
    MagicPointers atStart;
    atStart.selected = {zoomed};
    // The only selected clip is on a locked track, so nothing can be zoomed and plan asks for a
    // clip instead.
    const LocalPointed::Outcome none = LocalZoom::plan(u"zoom in"_s, atStart, locked);
    EXPECT_FALSE(none.plan);
    EXPECT_EQ(none.said, u"Select a clip, or put the playhead on one, to zoom."_s);
}
