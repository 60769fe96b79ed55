/*
 * Exercises the editor model's delete, ripple trim, place-at-playhead, split, library click,
 * freeze frame and zoom or axis move commands through the ClipCommands fixture. The fixture builds
 * a Project by hand with add, link, lock and asset, and load then pushes it into the model
 * together with a selection and playhead, advancing the loop 0.05 s so that the scheduled rebuild
 * runs before the command. Checks read the model's project back through clip, steps and spans.
 * Table-driven tests call reset for every row, so each row starts with a new model and a new
 * project; most rows also check that a command that changes nothing leaves no undo step.
 */
#include "EditorFixtures.h"

#include "playback/PlaybackEngine.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Axis = EditorModel::TransformAxis;
using Mods = EditorModel::ClickModifiers;

// A clip's start and end on the timeline, used for comparing the layout of a track.
struct Span {
    double start;
    double end;
    friend bool operator==(const Span &, const Span &) = default;
};

// Each test edits p directly, and only load hands that copy to the model. v1, v2, a1 and a2 are
// the ids of the default project's two video and two audio tracks.
class ClipCommands : public ::testing::Test {
  protected:
    EditorFixture f;
    std::unique_ptr<EditorModel> m;
    Project p;
    QUuid v1, v2, a1, a2;

    ClipCommands() { reset(); }

    // A new model and a new project, for each row of a table.
    void reset() {
        // The host is cleared of its active model before a replacement is made, so nothing in the
        // host still points at the model being replaced.
        f.host.active = nullptr;
        m = f.makeModel();
        p = Project();
        v1 = p.videoTracks[0].id;
        v2 = p.videoTracks[1].id;
        a1 = p.audioTracks[0].id;
        a2 = p.audioTracks[1].id;
    }

    // The clip's kind follows its track: audio on a1 or a2, video elsewhere. The clip is added to
    // p only, so the model does not see it until load.
    QUuid add(const QUuid &track, double start, double duration) {
        const bool sound = track == a1 || track == a2;
        Clip c(track, sound ? ClipKind::audio : ClipKind::video, start, duration);
        p.clips.append(c);
        return c.id;
    }
    // Dereferences without a check; the id must be in p.
    Clip &edit(const QUuid &id) { return *p.editClip(id); }
    void link(const QUuid &a, const QUuid &b) {
        // A fresh link id shared by both clips turns them into a linked pair.
        const QUuid l = QUuid::createUuid();
        edit(a).linkID = l;
        edit(b).linkID = l;
    }
    void lock(const QUuid &track) {
        p.updateTrack(track, [](Track &t) { t.locked = true; });
    }
    // Every asset is named "take", the name quoted by the library delete alert.
    QUuid asset(double duration, MediaKind kind = MediaKind::video, bool sound = false) {
        MediaAsset a;
        a.name = QStringLiteral("take");
        a.kind = kind;
        a.duration = duration;
        a.hasAudio = sound;
        p.assets.append(a);
        return a.id;
    }

    // The order matters: the project must be in place before the selection and playhead refer to
    // its clips, and the 0.05 s advance lets the scheduled rebuild finish before the test acts.
    void load(const IDSet &selection = {}, double playhead = 0) {
        m->setProject(p);
        m->setSelection(selection);
        m->setPlayhead(playhead);
        m->scheduleRebuild();
        f.loop.advance(0.05);
    }
    // Returns null once the clip is gone, which the tests use as a presence check.
    const Clip *clip(const QUuid &id) const { return m->project().findClip(id); }
    qsizetype steps() const { return m->undoStack().size(); }
    // The clips of a track as spans, ordered by start.
    QList<Span> spans(const QUuid &track) const {
        QList<Span> found;
        for (const Clip &c : m->project().clips)
            if (c.trackID == track)
                found.append({c.start, c.end()});
        // Sorted by start; std::sort is not stable, so spans sharing a start have no fixed order.
        std::sort(found.begin(), found.end(),
                  [](const Span &x, const Span &y) { return x.start < y.start; });
        return found;
    }
};

void expectSpans(const QList<Span> &actual, const QList<Span> &expected, const char *what) {
    // The size is asserted first, so a track with the wrong number of clips stops the helper
    // before it indexes past the end.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (qsizetype i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].start, expected[i].start, 1e-9) << what << " clip " << i;
        EXPECT_NEAR(actual[i].end, expected[i].end, 1e-9) << what << " clip " << i;
    }
}

} // namespace

// Delete and ripple delete.

TEST_F(ClipCommands, DeleteTakesLinkedSoundUnlessItsTrackIsLocked) {
    // laterVideo and laterSound are the expected starts of the clips that begin at 6 s. A ripple
    // delete of the 2 to 4 s clip pulls them back 2 s to 4 s, except on a locked audio track,
    // where the sound and its later neighbour keep their places.
    const struct {
        bool lockAudio;
        bool ripple;
        bool soundStays;
        double laterVideo;
        double laterSound;
    } cases[] = {
        {false, false, false, 6, 6},
        {false, true, false, 4, 4},
        {true, false, true, 6, 6},
        {true, true, true, 4, 6},
    };
    for (const auto &c : cases) {
        reset();
        const QUuid picture = add(v1, 2, 2);
        const QUuid laterPicture = add(v1, 6, 2);
        const QUuid sound = add(a1, 2, 2);
        const QUuid laterSound = add(a1, 6, 2);
        link(picture, sound);
        if (c.lockAudio)
            lock(a1);
        // Only the picture is selected; its linked sound goes with it unless the sound's track is
        // locked.
        load({picture});

        m->deleteSelected(c.ripple);

        const auto row = testing::Message() << "locked " << c.lockAudio << " ripple " << c.ripple;
        EXPECT_EQ(steps(), 1) << row;
        EXPECT_FALSE(clip(picture)) << row;
        EXPECT_EQ(clip(sound) != nullptr, c.soundStays) << row;
        EXPECT_DOUBLE_EQ(clip(laterPicture)->start, c.laterVideo) << row;
        EXPECT_DOUBLE_EQ(clip(laterSound)->start, c.laterSound) << row;
    }
}

TEST_F(ClipCommands, DeleteOfClipOnLockedTrackLeavesNoUndoStep) {
    const QUuid held = add(v1, 0, 2);
    lock(v1);
    load({held});
    // Both plain and ripple delete do nothing to a clip on a locked track, and the selection is
    // kept.
    m->deleteSelected(false);
    m->deleteSelected(true);
    EXPECT_EQ(steps(), 0);
    EXPECT_TRUE(clip(held));
    EXPECT_EQ(m->selection(), IDSet{held});
}

TEST_F(ClipCommands, RippleDeleteClosesUpFromTheLatestRemovedClip) {
    struct Segment {
        double start;
        double duration;
        bool selected;
    };
    // keptStarts gives the expected start of each unselected segment, in order. "within
    // tolerance": a clip that overlaps the removed one by only 5e-7 s still counts as following it
    // and moves back 2 s. "overlap stays": an overlap of 0.01 s keeps the clip in place. "never
    // before 0": the same small overlap after a clip at 0 would move to −5e-7 s, and is held at 0.
    const struct {
        const char *name;
        QList<Segment> segments;
        QList<double> keptStarts; // of the unselected segments, in order
    } cases[] = {
        // B is handled first (C to 7 s), then A (C to 5 s).
        {"A/B/C", {{0, 2, true}, {5, 1, true}, {8, 1, false}}, {5}},
        {"within tolerance", {{2, 2, true}, {4 - 0.0000005, 1, false}}, {2 - 0.0000005}},
        {"overlap stays", {{2, 2, true}, {3.99, 1, false}}, {3.99}},
        {"never before 0", {{0, 2, true}, {2 - 0.0000005, 1, false}}, {0}},
        {"earlier clip stays", {{0, 1, false}, {3, 2, true}, {6, 1, false}}, {0, 4}},
    };
    for (const auto &c : cases) {
        reset();
        IDSet selected;
        QList<QUuid> kept;
        for (const Segment &segment : c.segments) {
            const QUuid id = add(v1, segment.start, segment.duration);
            if (segment.selected)
                selected.insert(id);
            else
                kept.append(id);
        }
        // A clip on another track, later than every removed clip.
        const QUuid elsewhere = add(v2, 20, 1);
        load(selected);

        // Worked through for "A/B/C": removing B (5 to 6 s) pulls C from 8 to 7 s, then removing A
        // (0 to 2 s) pulls it to 5 s.
        m->deleteSelected(true);

        EXPECT_EQ(steps(), 1) << c.name;
        ASSERT_EQ(kept.size(), c.keptStarts.size());
        for (qsizetype i = 0; i < kept.size(); ++i)
            EXPECT_NEAR(clip(kept[i])->start, c.keptStarts[i], 1e-12) << c.name << " clip " << i;
        // Tracks that lost nothing keep their times, even after the removed clips.
        EXPECT_DOUBLE_EQ(clip(elsewhere)->start, 20) << c.name;
    }
}

namespace {

// Blocks of one word per entry of `times` for each captioned clip; words whose source time
// carries an empty fix are hidden, as the caption model hides them.
QList<CaptionBlock> blocksOf(const Project &p, const QList<QList<double>> &layout) {
    // Stands in for the model's caption source: one block per entry of layout for each captioned
    // clip.
    QList<CaptionBlock> blocks;
    for (const Clip &c : p.captionedClips()) {
        const QList<CaptionFix> fixes =
            p.captionFixes ? p.captionFixes->value(*c.assetID) : QList<CaptionFix>();
        for (const QList<double> &times : layout) {
            CaptionBlock b;
            b.clipID = c.id;
            b.assetID = *c.assetID;
            for (const double t : times) {
                // A word is hidden when a fix lies within 0.0005 s of its source time and has
                // empty text.
                const bool hidden = std::any_of(fixes.begin(), fixes.end(), [&](auto &fix) {
                    return std::abs(fix.start - t) < 0.0005 && fix.text.isEmpty();
                });
                if (!hidden)
                    b.words.append(
                        CaptionBlock::Word{c.start + t, c.start + t + 0.4, "word", t, {t}});
            }
            // A block whose words are all hidden is dropped, so hiding every word of a block
            // removes the block itself.
            if (!b.words.isEmpty()) {
                b.start = b.words.front().start;
                b.end = b.words.back().end;
                blocks.append(b);
            }
        }
    }
    return blocks;
}

} // namespace

TEST_F(ClipCommands, DeleteOfSelectedCaptionBlocksHidesTheirWordsInOneStep) {
    const QUuid media = asset(30, MediaKind::audio, true);
    const QUuid spoken = add(a1, 0, 10);
    edit(spoken).assetID = media;
    edit(spoken).captioned = true;
    p.captions = CaptionTrack();
    load();
    // Three blocks: words at 1.0 and 1.5 s, one at 3.0 s and one at 6.0 s.
    const QList<QList<double>> layout{{1.0, 1.5}, {3.0}, {6.0}};
    m->setCaptionBlockSource([layout](const Project &q) { return blocksOf(q, layout); });
    const QList<CaptionBlock> before = m->captionBlocks();
    ASSERT_EQ(before.size(), 3);
    const SharedList<Clip> clipsBefore = m->project().clips;

    m->setCaptionSelection({before[0].id(), before[1].id()});
    // Deleting the first two blocks hides their three words by writing three empty fixes for the
    // medium, all in one undo step and without touching any clip.
    m->deleteSelected(false);

    EXPECT_EQ(steps(), 1);
    EXPECT_TRUE(m->captionSelection().isEmpty());
    EXPECT_EQ(m->project().clips, clipsBefore);
    const QList<CaptionFix> fixes = m->project().captionFixes->value(media);
    ASSERT_EQ(fixes.size(), 3);
    for (const CaptionFix &fix : fixes) {
        EXPECT_TRUE(fix.text.isEmpty());
        EXPECT_FALSE(fix.merged);
    }
    const QList<CaptionBlock> after = m->captionBlocks();
    ASSERT_EQ(after.size(), 1);
    // Only the 6.0 s block is left, and its id is unchanged.
    EXPECT_EQ(after[0].id(), before[2].id());

    // Ids of blocks that no longer exist: nothing happens and the selection stays.
    m->setCaptionSelection({before[0].id()});
    // The selected ids no longer match any block, so nothing is recorded and the caption selection
    // is kept.
    m->deleteSelected(false);
    EXPECT_EQ(steps(), 1);
    EXPECT_EQ(m->captionSelection(), QSet<QString>{before[0].id()});
}

TEST_F(ClipCommands, IncomingFilesAreCancelledAndSelectedClipsStay) {
    const QUuid kept = add(v1, 0, 2);
    load({kept});
    const QUuid drop = QUuid::createUuid();
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    // Two incoming files from the same drop; only the first one is selected.
    m->setIncomingFiles({first, second});
    m->setIncomingDrop({{first, drop}, {second, drop}});
    m->setIncomingSelection({first});

    // The incoming selection is what gets deleted: its file is cancelled and counted against its
    // drop, and the selected clip is left alone with no undo step.
    m->deleteSelected(false);

    EXPECT_EQ(m->incomingCancels().value(drop), 1);
    EXPECT_EQ(m->incomingFiles(), QList<QUuid>{second});
    EXPECT_TRUE(m->incomingSelection().isEmpty());
    EXPECT_TRUE(clip(kept));
    EXPECT_EQ(steps(), 0);
}

TEST_F(ClipCommands, LibraryDeletionAsksWhenClipsUseTheMedia) {
    const struct {
        int usingClips;
        int answer;
        const char *informative;
    } cases[] = {
        {2, 1000,
         "2 clips on the timeline use it and will be deleted too. The files stay on your computer, "
         "and Undo brings everything back."},
        {1, 1000,
         "1 clip on the timeline uses it and will be deleted too. The files stay on your computer, "
         "and Undo brings everything back."},
        {2, 1001, nullptr},
    };
    for (const auto &c : cases) {
        reset();
        f.host.alerts.clear();
        // The row's answer is handed to the alert; this test treats 1000 as confirming the delete
        // and any other answer as cancelling.
        f.host.alertAnswers = {c.answer};
        const QUuid media = asset(10);
        QList<QUuid> users;
        for (int i = 0; i < c.usingClips; ++i) {
            users.append(add(v1, 3 * i, 2));
            edit(users.back()).assetID = media;
        }
        const QUuid other = add(v2, 0, 2);
        load({other});
        // The library selection takes precedence over the selected clip.
        m->setMediaSelection({media});

        m->deleteSelected(true);

        ASSERT_EQ(f.host.alerts.size(), 1);
        EXPECT_EQ(f.host.alerts[0].message, "Delete “take”?");
        EXPECT_EQ(f.host.alerts[0].buttons, (QStringList{"Delete", "Cancel"}));
        const bool deleted = c.answer == 1000;
        if (deleted) {
            // The informative text counts the clips that use the medium, in singular or plural.
            EXPECT_EQ(f.host.alerts[0].informative, c.informative);
        }
        EXPECT_EQ(steps(), deleted ? 1 : 0);
        EXPECT_EQ(m->project().findAsset(media) != nullptr, !deleted);
        for (const QUuid &id : users)
            EXPECT_EQ(clip(id) != nullptr, !deleted);
        // The ripple flag plays no part, and the selected clip that used nothing stays.
        EXPECT_DOUBLE_EQ(clip(other)->start, 0);
        EXPECT_EQ(m->selection(), IDSet{other});
        EXPECT_EQ(m->mediaSelection().isEmpty(), deleted);
    }
}

TEST_F(ClipCommands, DeletingOnlyEmptyFoldersAsksNothingAndLeavesNoUndoStep) {
    MediaFolder empty;
    empty.path = "/lib";
    MediaFolder full;
    full.path = "/keep";
    p.folders = SharedList<MediaFolder>{empty, full};
    asset(5);
    // The only asset lies under "/keep", so "/lib" is the empty folder.
    p.assets.edit(0).path = "/keep/a.mov";
    load();
    m->setFolderSelection({"/lib"});

    // Removing only empty folders asks nothing and adds no undo step, but the model is still
    // marked dirty and the folder is gone.
    m->deleteSelected(false);

    EXPECT_TRUE(f.host.alerts.isEmpty());
    EXPECT_EQ(steps(), 0);
    ASSERT_TRUE(m->project().folders);
    ASSERT_EQ(m->project().folders->size(), 1);
    EXPECT_EQ((*m->project().folders)[0].path, "/keep");
    EXPECT_TRUE(m->isDirty());
    EXPECT_TRUE(m->folderSelection().isEmpty());
}

// Ripple trim to the playhead.

TEST_F(ClipCommands, RippleTrimStartRemovesTwelveToFifteenOnEveryUnlockedTrack) {
    const QUuid picture = add(v1, 10, 10);
    const QUuid sound = add(a1, 12, 8);
    edit(sound).fadeIn = 1;
    add(v2, 16, 2);
    add(a2, 25, 1);
    // Playhead at 15 s. The start trim runs from 12 s, the latest clip start before the playhead
    // on any unlocked track (A1), to the playhead, and cuts those 3 s out of every unlocked track.
    load({}, 15);

    const auto plan = m->rippleTrimPlan(true);
    ASSERT_TRUE(plan);
    EXPECT_DOUBLE_EQ(plan->from, 12);
    EXPECT_DOUBLE_EQ(plan->to, 15);
    EXPECT_EQ(plan->tracks, (IDSet{v1, v2, a1, a2}));
    EXPECT_TRUE(m->canRippleTrim());

    m->rippleTrimToPlayhead(true);

    EXPECT_EQ(steps(), 1);
    // Worked through: V1's 10 to 20 s clip keeps 10 to 12 s, and its part after 15 s moves back to
    // 12 to 17 s; V2's 16 to 18 s moves to 13 to 15 s; A2's 25 to 26 s moves to 22 to 23 s. The
    // playhead moves to 12 s.
    expectSpans(spans(v1), {{10, 12}, {12, 17}}, "V1");
    expectSpans(spans(a1), {{12, 17}}, "A1");
    expectSpans(spans(v2), {{13, 15}}, "V2");
    expectSpans(spans(a2), {{22, 23}}, "A2");
    EXPECT_DOUBLE_EQ(m->playhead(), 12);
    EXPECT_DOUBLE_EQ(clip(picture)->end(), 12);
    // The kept part of the sound is a new clip without the fade-in.
    EXPECT_FALSE(clip(sound));
    for (const Clip &c : m->project().clips) {
        if (c.trackID == a1) {
            EXPECT_DOUBLE_EQ(c.fadeIn, 0);
        }
    }
}

TEST_F(ClipCommands, RippleTrimOfASelectedClipCutsOnlyItsLinkedTracks) {
    const QUuid picture = add(v2, 10, 10);
    const QUuid sound = add(a1, 10, 10);
    link(picture, sound);
    add(v1, 12, 8);
    // With a clip selected, only it and its linked partner's track are trimmed; the unselected V1
    // clip keeps its place.
    load({picture}, 15);

    m->rippleTrimToPlayhead(true);

    EXPECT_EQ(steps(), 1);
    // The part from 10 to 15 s is removed and the rest moves back to 10 to 15 s.
    expectSpans(spans(v2), {{10, 15}}, "V2");
    expectSpans(spans(a1), {{10, 15}}, "A1");
    expectSpans(spans(v1), {{12, 20}}, "V1");
    // What remains of the trimmed clip is a new clip, so it is no longer selected.
    EXPECT_TRUE(m->selection().isEmpty());
}

TEST_F(ClipCommands, RippleTrimEndStopsAtTheEarliestEnd) {
    const QUuid shorter = add(v1, 10, 10);
    edit(shorter).fadeOut = 1;
    add(v2, 10, 12);
    // The end trim runs from the playhead at 18 s to the earliest clip end after it, 20 s. V1's
    // clip is cut to 18 s and loses its fade-out; V2's part from 20 to 22 s moves back to 18 to 20
    // s.
    load({}, 18);

    m->rippleTrimToPlayhead(false);

    EXPECT_EQ(steps(), 1);
    expectSpans(spans(v1), {{10, 18}}, "V1");
    expectSpans(spans(v2), {{10, 18}, {18, 20}}, "V2");
    EXPECT_DOUBLE_EQ(m->playhead(), 18);
    EXPECT_DOUBLE_EQ(clip(shorter)->fadeOut, 0);
}

TEST_F(ClipCommands, RippleTrimPlansOnlyForSpansOfHalfAFrameOrMore) {
    // A plan needs at least half a frame, 1/60 s at 30 fps, between the clip edge and the
    // playhead. 0.01 s is too little, so a playhead 0.01 s after the start gives only an end plan,
    // and one 0.01 s before the end gives only a start plan.
    const struct {
        const char *name;
        double playhead;
        bool startPlan;
        bool endPlan;
    } cases[] = {
        {"at the start", 10, false, false},
        {"at the end", 20, false, false},
        {"0.01 s after the start", 10.01, false, true},
        {"0.01 s before the end", 19.99, true, false},
        {"half a frame after the start", 10 + 0.5 / 30, true, true},
        {"inside", 15, true, true},
    };
    for (const auto &c : cases) {
        reset();
        add(v1, 10, 10);
        load({}, c.playhead);
        EXPECT_EQ(m->rippleTrimPlan(true).has_value(), c.startPlan) << c.name;
        EXPECT_EQ(m->rippleTrimPlan(false).has_value(), c.endPlan) << c.name;
        EXPECT_EQ(m->canRippleTrim(), c.startPlan || c.endPlan) << c.name;
        // The item enabled by the other trim's plan does nothing.
        if (!c.startPlan) {
            // canRippleTrim can be true because of the end plan, but a start trim without a plan
            // of its own must do nothing.
            m->rippleTrimToPlayhead(true);
            EXPECT_EQ(steps(), 0) << c.name;
        }
    }
}

TEST_F(ClipCommands, RippleTrimIgnoresLockedTracks) {
    const QUuid held = add(v1, 8, 12);
    add(v1, 22, 2);
    add(v2, 12, 8);
    // The locked track is left out of the plan: its 8 s start does not set the cut, which instead
    // starts from V2's clip at 12 s.
    lock(v1);
    load({}, 15);

    const auto plan = m->rippleTrimPlan(true);
    ASSERT_TRUE(plan);
    EXPECT_DOUBLE_EQ(plan->from, 12);
    EXPECT_FALSE(plan->tracks.contains(v1));
    m->rippleTrimToPlayhead(true);
    expectSpans(spans(v1), {{8, 20}, {22, 24}}, "V1");
    expectSpans(spans(v2), {{12, 17}}, "V2");
    EXPECT_TRUE(clip(held));
}

TEST_F(ClipCommands, RippleTrimDuringPlaybackStartsPlayingAgain) {
    add(v1, 10, 10);
    add(v1, 20, 5);
    load({}, 15);
    m->play();
    ASSERT_TRUE(m->isPlaying());

    // The trim runs from 10 s to 15 s: the second half of the first clip moves to 10 to 15 s, the
    // next clip to 15 to 20 s, and playback is running again afterwards.
    m->rippleTrimToPlayhead(true);

    EXPECT_EQ(steps(), 1);
    EXPECT_TRUE(m->isPlaying());
    expectSpans(spans(v1), {{10, 15}, {15, 20}}, "V1");
    // Playback is paused before the test ends.
    m->pause();
}

// Place at the playhead.

TEST_F(ClipCommands, DefaultLengthFloorsMediaToWholeFrames) {
    // At 24 fps: 2.51 s is 60.24 frames, which floors to 60 frames, or 2.5 s; 0.01 s is raised to
    // one frame, 1/24 s; a still image gets 5 s whatever its duration.
    p.fps = 24;
    const struct {
        MediaKind kind;
        double duration;
        double length;
    } cases[] = {
        {MediaKind::video, 2.5, 2.5},       {MediaKind::video, 2.51, 2.5},
        {MediaKind::video, 0.01, 1.0 / 24}, {MediaKind::audio, 3.0, 3.0},
        {MediaKind::image, 0.04, 5},
    };
    QList<QUuid> ids;
    for (const auto &c : cases)
        ids.append(asset(c.duration, c.kind));
    load();
    for (qsizetype i = 0; i < ids.size(); ++i)
        EXPECT_NEAR(m->defaultLength(DragPayload::asset(ids[i])), cases[i].length, 1e-9) << i;
    // An unknown asset, text and a solid all fall back to 5 s.
    EXPECT_DOUBLE_EQ(m->defaultLength(DragPayload::asset(QUuid::createUuid())), 5);
    EXPECT_DOUBLE_EQ(m->defaultLength(DragPayload::text()), 5);
    EXPECT_DOUBLE_EQ(m->defaultLength(DragPayload::solid()), 5);
}

TEST_F(ClipCommands, MediumGoesOnTheFirstTrackFreeForItsWholeLength) {
    const struct {
        const char *name;
        QList<Span> v1Busy;
        QList<Span> v2Busy;
        bool lockVideo;
        // With the playhead at 10 s and a 3 s medium, a track must be free from 10 to 13 s. A clip
        // that ends exactly at 10 s only touches that range, so V1 is still used; V2 busy from 11
        // s is not free for the whole length, so a new track is made.
        int track; // index into videoTracks; 2 is a new track
    } cases[] = {
        {"V1 free", {}, {}, false, 0},
        {"V1 busy", {{9, 11}}, {}, false, 1},
        {"V2 busy 1 s later", {{9, 11}}, {{11, 12}}, false, 2},
        {"clip ending at the playhead", {{8, 10}}, {}, false, 0},
        {"all video locked", {}, {}, true, 2},
    };
    for (const auto &c : cases) {
        reset();
        const QUuid media = asset(3);
        for (const Span &s : c.v1Busy)
            add(v1, s.start, s.end - s.start);
        for (const Span &s : c.v2Busy)
            add(v2, s.start, s.end - s.start);
        if (c.lockVideo) {
            lock(v1);
            lock(v2);
        }
        load({}, 10);

        // Media always starts at the playhead and becomes the only selected clip.
        m->placeAtPlayhead(DragPayload::asset(media));

        EXPECT_EQ(steps(), 1) << c.name;
        ASSERT_EQ(m->selection().size(), 1) << c.name;
        const Clip *placed = clip(*m->selection().begin());
        ASSERT_TRUE(placed) << c.name;
        ASSERT_GT(m->project().videoTracks.size(), c.track) << c.name;
        EXPECT_EQ(placed->trackID, m->project().videoTracks[c.track].id) << c.name;
        EXPECT_DOUBLE_EQ(placed->start, 10) << c.name;
        EXPECT_DOUBLE_EQ(placed->duration, 3) << c.name;
        EXPECT_DOUBLE_EQ(m->playhead(), 10) << c.name;
    }
}

TEST_F(ClipCommands, SoundOfAVideoGoesOnANewTrackWhenEveryAudioTrackIsBusy) {
    const QUuid media = asset(3, MediaKind::video, true);
    add(a1, 9, 2);
    add(a2, 10, 5);
    // A1 is busy from 9 to 11 s and A2 from 10 to 15 s, so neither is free from 10 to 13 s and the
    // sound goes on a new third audio track.
    load({}, 10);

    m->placeAtPlayhead(DragPayload::asset(media));

    EXPECT_EQ(steps(), 1);
    ASSERT_EQ(m->selection().size(), 2);
    ASSERT_EQ(m->project().audioTracks.size(), 3);
    QList<Clip> placed;
    for (const QUuid &id : m->selection())
        placed.append(*clip(id));
    // Sorting by kind puts the picture first, as the checks below expect.
    std::sort(placed.begin(), placed.end(),
              [](const Clip &x, const Clip &y) { return x.kind < y.kind; });
    EXPECT_EQ(placed[0].trackID, v1);
    EXPECT_EQ(placed[1].trackID, m->project().audioTracks[2].id);
    EXPECT_DOUBLE_EQ(placed[0].start, 10);
    EXPECT_DOUBLE_EQ(placed[1].start, 10);
    ASSERT_TRUE(placed[0].linkID);
    EXPECT_EQ(placed[0].linkID, placed[1].linkID);
}

TEST_F(ClipCommands, SolidAndTextTakeTheEarliestFreeVideoSlot) {
    const struct {
        const char *name;
        DragPayload payload;
        QList<Span> v1Busy;
        QList<Span> v2Busy;
        bool lockVideo;
        int track;
        // Unlike media, solids and text may start after the playhead: V1 is free from 12 s and V2
        // only from 15 s, so the first row places the clip on V1 at 12 s. When both tracks are
        // free at the same time, V1 wins.
        double start;
    } cases[] = {
        {"V1 free first", DragPayload::solid(), {{8, 12}}, {{9, 15}}, false, 0, 12},
        {"tie goes to V1", DragPayload::text(), {}, {}, false, 0, 10},
        {"V2 free at the playhead", DragPayload::text(), {{8, 12}}, {}, false, 1, 10},
        {"all video locked", DragPayload::text(), {}, {}, true, 2, 10},
    };
    for (const auto &c : cases) {
        reset();
        for (const Span &s : c.v1Busy)
            add(v1, s.start, s.end - s.start);
        for (const Span &s : c.v2Busy)
            add(v2, s.start, s.end - s.start);
        if (c.lockVideo) {
            lock(v1);
            lock(v2);
        }
        load({}, 10);

        m->placeAtPlayhead(c.payload);

        EXPECT_EQ(steps(), 1) << c.name;
        ASSERT_EQ(m->selection().size(), 1) << c.name;
        const Clip *placed = clip(*m->selection().begin());
        ASSERT_TRUE(placed) << c.name;
        ASSERT_GT(m->project().videoTracks.size(), c.track) << c.name;
        EXPECT_EQ(placed->trackID, m->project().videoTracks[c.track].id) << c.name;
        EXPECT_DOUBLE_EQ(placed->start, c.start) << c.name;
        EXPECT_DOUBLE_EQ(placed->duration, 5) << c.name;
        // A solid or text never adds an audio track.
        EXPECT_EQ(m->project().audioTracks.size(), 2) << c.name;
        EXPECT_DOUBLE_EQ(m->playhead(), 10) << c.name;
    }
}

// Split at the playhead.

TEST_F(ClipCommands, SplitCutsTheChosenClipsUnderThePlayhead) {
    const struct {
        const char *name;
        double playhead;
        QList<int> selected; // indices of the three clips
        bool lockV2;
        QList<int> cut;
    } cases[] = {
        {"nothing selected", 15, {}, false, {0, 1, 2}},
        {"one selected", 15, {1}, false, {1}},
        {"selected clip on a locked track", 15, {1}, true, {}},
        {"unselected clip on a locked track", 15, {}, true, {0, 2}},
        {"at a clip's start", 12, {}, false, {0}},
        {"0.01 s after a start", 10.01, {}, false, {}},
    };
    for (const auto &c : cases) {
        reset();
        // Clips span V1 10 to 20 s, V2 12 to 18 s and A1 14 to 20 s. At 12 s only V1 is cut, since
        // V2 starts there; at 10.01 s the cut would fall too close to V1's start and nothing is
        // cut.
        const QList<QUuid> ids{add(v1, 10, 10), add(v2, 12, 6), add(a1, 14, 6)};
        if (c.lockV2)
            lock(v2);
        IDSet selected;
        for (const int i : c.selected)
            selected.insert(ids[i]);
        // With a selection, only the selected clips are cut; without one, every clip under the
        // playhead on an unlocked track is cut.
        load(selected, c.playhead);

        m->splitAtPlayhead();

        EXPECT_EQ(steps(), c.cut.isEmpty() ? 0 : 1) << c.name;
        EXPECT_EQ(m->project().clips.size(), 3 + c.cut.size()) << c.name;
        for (int i = 0; i < 3; ++i) {
            const bool cut = c.cut.contains(i);
            // Each cut clip keeps its id for the left part, which now ends at the playhead.
            EXPECT_EQ(std::abs(clip(ids[i])->end() - c.playhead) < 1e-9, cut) << c.name << i;
        }
        // Splitting leaves the selection and the playhead as they were.
        EXPECT_EQ(m->selection(), selected) << c.name;
        EXPECT_DOUBLE_EQ(m->playhead(), c.playhead) << c.name;
    }
}

TEST_F(ClipCommands, SplitKeepsLinkedPairsTogetherAndMovesTheFades) {
    const QUuid picture = add(v1, 10, 10);
    const QUuid sound = add(a1, 10, 10);
    link(picture, sound);
    edit(picture).fadeIn = 1;
    edit(picture).fadeOut = 2;
    const QUuid oldLink = *p.findClip(picture)->linkID;
    load({}, 15);

    m->splitAtPlayhead();

    EXPECT_EQ(steps(), 1);
    ASSERT_EQ(m->project().clips.size(), 4);
    // The left halves keep the old link, and the right halves are linked to each other with a new
    // one.
    EXPECT_EQ(clip(picture)->linkID, oldLink);
    EXPECT_EQ(clip(sound)->linkID, oldLink);
    // The fade-in stays on the left part and the fade-out moves to the right part.
    EXPECT_DOUBLE_EQ(clip(picture)->fadeIn, 1);
    EXPECT_DOUBLE_EQ(clip(picture)->fadeOut, 0);
    // The new right halves are appended after the two original clips.
    const Clip &rightPicture = m->project().clips[2];
    const Clip &rightSound = m->project().clips[3];
    ASSERT_TRUE(rightPicture.linkID);
    EXPECT_NE(rightPicture.linkID, oldLink);
    EXPECT_EQ(rightPicture.linkID, rightSound.linkID);
    // Picks whichever right half lies on V1.
    const Clip &right = rightPicture.trackID == v1 ? rightPicture : rightSound;
    EXPECT_DOUBLE_EQ(right.start, 15);
    EXPECT_DOUBLE_EQ(right.fadeIn, 0);
    EXPECT_DOUBLE_EQ(right.fadeOut, 2);
}

// Library click selection.

namespace {

// Counts calls to endTextEditing so the test can see that a library click ends text editing.
class TextEditingHost : public ScriptedHost {
  public:
    int ends = 0;
    void endTextEditing() override { ++ends; }
};

} // namespace

TEST_F(ClipCommands, LibraryClicksSelectLikeAFileList) {
    const QList<MediaPick> shown{MediaPick::asset(QUuid::createUuid()),
                                 MediaPick::asset(QUuid::createUuid()), MediaPick::folder("/lib/c"),
                                 MediaPick::incoming(QUuid::createUuid())};
    const MediaPick hiddenItem = MediaPick::asset(QUuid::createUuid());
    // Letters name the shown items in order; 'x' is an item not shown.
    const auto item = [&](char letter) { return letter == 'x' ? hiddenItem : shown[letter - 'A']; };
    // Lists the selected items as letters in shown order, with the hidden item last as 'x',
    // checking media, folder or incoming selection by the item's kind.
    const auto picked = [&] {
        std::string letters;
        for (qsizetype i = 0; i < shown.size(); ++i) {
            const MediaPick &s = shown[i];
            const bool in = s.kind == MediaPick::Kind::asset ? m->mediaSelection().contains(s.id)
                            : s.kind == MediaPick::Kind::folder
                                ? m->folderSelection().contains(s.path)
                                : m->incomingSelection().contains(s.id);
            if (in)
                letters += char('A' + i);
        }
        if (m->mediaSelection().contains(hiddenItem.id))
            letters += 'x';
        return letters;
    };
    struct Click {
        char item;
        Mods mods;
        const char *selected;
        char anchor;
    };
    // Each modifier pair is {shift, command}.
    const Mods plain{}, shift{true, false}, command{false, true}, both{true, true};
    const struct {
        const char *name;
        QList<Click> clicks;
    } cases[] = {
        {"range and narrower range",
         {{'A', plain, "A", 'A'}, {'D', shift, "ABCD", 'A'}, {'B', shift, "AB", 'A'}}},
        {"shift without an anchor", {{'C', shift, "C", 'C'}}},
        {"command toggles and anchors",
         {{'A', plain, "A", 'A'},
          {'B', command, "AB", 'B'},
          {'A', command, "B", 'A'},
          {'C', shift, "ABC", 'A'}}},
        {"shift and command", {{'B', plain, "B", 'B'}, {'D', both, "BCD", 'B'}}},
        {"anchor not shown", {{'x', plain, "x", 'x'}, {'B', both, "Bx", 'B'}}},
        {"anchor not shown, shift only", {{'x', plain, "x", 'x'}, {'B', shift, "B", 'B'}}},
    };
    for (const auto &c : cases) {
        reset();
        load();
        for (const Click &click : c.clicks) {
            m->pickMedia(item(click.item), shown, click.mods);
            EXPECT_EQ(picked(), click.selected) << c.name << " click " << click.item;
            ASSERT_TRUE(m->mediaAnchor()) << c.name;
            EXPECT_EQ(*m->mediaAnchor(), item(click.anchor)) << c.name << " click " << click.item;
        }
    }
}

TEST_F(ClipCommands, LibraryClickEmptiesTheClipSelectionAndEndsTextEditing) {
    TextEditingHost host;
    // A model of its own, so that its host is the counting host rather than the fixture's.
    EditorModel model(QString(), false, &host, &f.loop);
    const QUuid chosen = add(v1, 0, 2);
    model.setProject(p);
    model.setSelection({chosen});
    model.setFolderSelection({"/a", "/b"});
    const MediaPick medium = MediaPick::asset(QUuid::createUuid());

    // Picking media clears the clip and folder selections and ends text editing once, without
    // adding an undo step.
    model.pickMedia(medium, {medium}, {});

    EXPECT_EQ(model.mediaSelection(), IDSet{medium.id});
    EXPECT_TRUE(model.folderSelection().isEmpty());
    EXPECT_TRUE(model.selection().isEmpty());
    EXPECT_EQ(host.ends, 1);
    EXPECT_TRUE(model.undoStack().isEmpty());
}

// Freeze frames.

TEST_F(ClipCommands, FreezeFrameSplitsInsertsTheStillAndPushesLaterClips) {
    const QUuid media = asset(60);
    const QUuid picture = add(v1, 10, 10);
    edit(picture).assetID = media;
    const QUuid laterPicture = add(v1, 22, 2);
    const QUuid sound = add(a1, 10, 10);
    link(picture, sound);
    const QUuid laterSound = add(a1, 22, 2);
    const QUuid elsewhere = add(v2, 15, 2);
    // The playhead is 4 s into the 10 s picture, so the still shows source 4 s.
    load({picture}, 14);
    const Project before = m->project();

    ASSERT_TRUE(m->freezeFrameTarget());
    EXPECT_EQ(m->freezeFrameTarget()->id, picture);
    // The picture and its linked sound are cut at 14 s, a 2 s still is inserted on V1, and
    // everything after the cut on V1 and A1 moves 2 s later: the rest runs 16 to 22 s and the 22 s
    // clips move to 24 s. A1 keeps a gap from 14 to 16 s, and V2 is untouched.
    m->insertFreezeFrame(2);

    EXPECT_EQ(steps(), 1);
    ASSERT_EQ(m->selection().size(), 1);
    const Clip *still = clip(*m->selection().begin());
    ASSERT_TRUE(still);
    EXPECT_TRUE(still->isFrozen());
    EXPECT_EQ(still->trackID, v1);
    EXPECT_EQ(still->assetID, media);
    EXPECT_DOUBLE_EQ(still->start, 14);
    EXPECT_DOUBLE_EQ(still->duration, 2);
    EXPECT_DOUBLE_EQ(still->sourceStart, 4);
    // The still is not linked to any sound.
    EXPECT_FALSE(still->linkID);
    expectSpans(spans(v1), {{10, 14}, {14, 16}, {16, 22}, {24, 26}}, "V1");
    expectSpans(spans(a1), {{10, 14}, {16, 22}, {24, 26}}, "A1");
    expectSpans(spans(v2), {{15, 17}}, "V2");
    EXPECT_DOUBLE_EQ(clip(laterPicture)->start, 24);
    EXPECT_DOUBLE_EQ(clip(laterSound)->start, 24);
    EXPECT_DOUBLE_EQ(clip(elsewhere)->start, 15);

    m->undo();
    // The whole freeze is a single undo step.
    EXPECT_EQ(m->project(), before);
}

TEST_F(ClipCommands, FreezeFrameActsOnlyOnASelectedUnlockedVideoClipAtThePlayhead) {
    const struct {
        const char *name;
        double playhead;
        ClipKind kind;
        bool frozen;
        bool selected;
        bool locked;
        bool acts;
    } cases[] = {
        {"inside", 14, ClipKind::video, false, true, false, true},
        {"at its start", 10, ClipKind::video, false, true, false, true},
        {"at its end", 20, ClipKind::video, false, true, false, false},
        {"a still", 14, ClipKind::video, true, true, false, false},
        {"an image", 14, ClipKind::image, false, true, false, false},
        {"not selected", 14, ClipKind::video, false, false, false, false},
        {"on a locked track", 14, ClipKind::video, false, true, true, false},
    };
    for (const auto &c : cases) {
        reset();
        const QUuid target = add(v1, 10, 10);
        edit(target).kind = c.kind;
        if (c.frozen)
            edit(target).freeze = true;
        if (c.locked)
            lock(v1);
        // A still is inserted only for a selected, unlocked video clip that is not already frozen,
        // with the playhead from its start up to, but not including, its end.
        load(c.selected ? IDSet{target} : IDSet{}, c.playhead);
        const IDSet selectionBefore = m->selection();

        EXPECT_EQ(m->freezeFrameTarget().has_value(), c.acts) << c.name;
        m->insertFreezeFrame(2);

        EXPECT_EQ(steps(), c.acts ? 1 : 0) << c.name;
        if (!c.acts) {
            EXPECT_EQ(m->selection(), selectionBefore) << c.name;
            continue;
        }
        // At the clip's very start nothing is split: the clip itself moves behind the still.
        const double clipStart = c.playhead == 10 ? 12 : 10;
        EXPECT_DOUBLE_EQ(clip(target)->start, clipStart) << c.name;
        EXPECT_EQ(m->project().clips.size(), c.playhead == 10 ? 2 : 3) << c.name;
    }
}

TEST_F(ClipCommands, FreezeFrameTakesTheSourceTimeThroughSpeedAndReversal) {
    const struct {
        const char *name;
        double speed;
        double sourceStart;
        bool reversed;
        bool assetKnown;
        double still;
    } cases[] = {
        {"speed 2 from 10 s", 2, 10, false, true, 16},
        {"reversed 20 s asset", 1, 2, true, true, 14.999},
        {"reversed, asset missing", 1, 2, true, false, 5},
        {"reversed past the asset's end", 1, 22, true, true, 0},
    };
    for (const auto &c : cases) {
        reset();
        const QUuid media = asset(20);
        const QUuid target = add(v1, 10, 5);
        edit(target).assetID = c.assetKnown ? media : QUuid::createUuid();
        edit(target).speed = c.speed;
        edit(target).sourceStart = c.sourceStart;
        if (c.reversed)
            edit(target).reversed = true;
        load({target}, 13);

        m->insertFreezeFrame(2);

        ASSERT_EQ(m->selection().size(), 1) << c.name;
        const Clip *still = clip(*m->selection().begin());
        ASSERT_TRUE(still) << c.name;
        EXPECT_NEAR(still->sourceStart, c.still, 1e-9) << c.name;
        // The still always plays at normal speed, forwards.
        EXPECT_DOUBLE_EQ(still->speed, 1) << c.name;
        EXPECT_FALSE(still->reversed) << c.name;
    }
}

TEST_F(ClipCommands, FreezeFrameMovesLinkedLaterClipsButNothingOnLockedTracks) {
    const QUuid picture = add(v1, 10, 10);
    const QUuid sound = add(a1, 10, 10);
    link(picture, sound);
    const QUuid laterPicture = add(v1, 22, 2);
    const QUuid laterPartner = add(a2, 22, 2);
    link(laterPicture, laterPartner);
    const QUuid laterSound = add(a1, 22, 2);
    // A1 is locked, yet the sound is still cut with its picture; its right part and the later
    // sound on A1 stay where they were.
    lock(a1);
    load({picture}, 14);

    m->insertFreezeFrame(2);

    EXPECT_EQ(steps(), 1);
    // The later picture's linked partner on A2 moves 2 s along with it.
    EXPECT_DOUBLE_EQ(clip(laterPicture)->start, 24);
    EXPECT_DOUBLE_EQ(clip(laterPartner)->start, 24);
    EXPECT_DOUBLE_EQ(clip(laterSound)->start, 22);
    // The sound is cut with its picture, but its later part stays where it was.
    expectSpans(spans(a1), {{10, 14}, {14, 20}, {22, 24}}, "A1");
}

TEST_F(ClipCommands, FreezeFrameStillKeepsGradeAndTransformOnly) {
    const QUuid target = add(v1, 10, 10);
    Clip &c = edit(target);
    c.grade = ColorGrade();
    c.grade->exposure = 0.5;
    c.transform = ClipTransform();
    c.transform->scale = 1.5;
    c.mask = ClipMask();
    c.greenScreen = ChromaKey();
    c.hueSaturation = HueSaturation();
    c.levels = LevelsAdjust();
    c.dropShadow = TextShadow();
    c.voiceIsolation = VoiceIsolation();
    c.transitionIn = Transition();
    c.fadeIn = 1;
    c.gainDB = -6;
    load({target}, 14);

    m->insertFreezeFrame(2);

    ASSERT_EQ(m->selection().size(), 1);
    const Clip &still = *clip(*m->selection().begin());
    // Only the grade and the transform carry over to the still; masks, keys, colour effects,
    // shadow, voice isolation, transition, fade and gain are all dropped.
    Clip expected(v1, ClipKind::video, 14, 2);
    expected.id = still.id;
    expected.sourceStart = 4;
    expected.freeze = true;
    expected.grade = c.grade;
    expected.transform = c.transform;
    EXPECT_EQ(still, expected);
}

// Zoom and axis moves.

TEST_F(ClipCommands, ZoomSwitchGivesTheDefaultZoomAndShowsIt) {
    const QUuid target = add(v1, 4, 6);
    load({}, 0);

    m->toggleZoom(QList<QUuid>{target});

    EXPECT_EQ(steps(), 1);
    ClipTransform expected;
    expected.scale = 2;
    // A 6 s clip gets scale 2 and a zoom-in whose second point is 1.5 s in, and whose third and
    // fourth points are at the clip's end.
    expected.zoom = ZoomMove{MoveMode::zoomIn, std::nullopt, 0, 1.5, 6, 6, true};
    EXPECT_EQ(clip(target)->transform, expected);
    // The playhead jumps to the clip's start plus p2, 4 + 1.5 = 5.5 s, to show the zoom.
    EXPECT_DOUBLE_EQ(m->playhead(), 5.5);

    // Switching off keeps the scale the zoom was given.
    m->toggleZoom(target);
    EXPECT_EQ(steps(), 2);
    ASSERT_TRUE(clip(target)->transform);
    EXPECT_FALSE(clip(target)->transform->zoom);
    EXPECT_DOUBLE_EQ(clip(target)->transform->scale, 2);
}

TEST_F(ClipCommands, DefaultZoomAndMovePointsFollowTheClipLength) {
    const struct {
        double duration;
        double p2;
    } cases[] = {{6, 1.5}, {1, 0.5}, {0.6, 0.3}, {20, 2}, {2, 0.5}, {8, 2}};
    for (const auto &c : cases) {
        reset();
        const QUuid target = add(v1, 0, c.duration);
        load({}, 0);
        m->toggleZoom(target);
        m->toggleAxisMove({target}, Axis::y);
        const ClipTransform &t = *clip(target)->transform;
        ASSERT_TRUE(t.zoom && t.yMove) << c.duration;
        EXPECT_DOUBLE_EQ(t.zoom->p2, c.p2) << c.duration;
        EXPECT_DOUBLE_EQ(t.zoom->p3, c.duration) << c.duration;
        EXPECT_DOUBLE_EQ(t.zoom->p4, c.duration) << c.duration;
        EXPECT_EQ(*t.yMove, (AxisMove{MoveMode::zoomIn, 0, 0, c.p2, c.duration, c.duration, true}))
            << c.duration;
    }
}

TEST_F(ClipCommands, ZoomSwitchKeepsAScaleAboveOnePointZeroOne) {
    const struct {
        double scale;
        double after;
    } cases[] = {{1.5, 1.5}, {1.01, 2.0}, {1.0, 2.0}, {0.5, 2.0}, {1.02, 1.02}};
    for (const auto &c : cases) {
        reset();
        const QUuid target = add(v1, 0, 6);
        edit(target).transform = ClipTransform();
        edit(target).transform->scale = c.scale;
        load();
        m->toggleZoom(target);
        EXPECT_DOUBLE_EQ(clip(target)->transform->scale, c.after) << c.scale;
    }
}

TEST_F(ClipCommands, ZoomSwitchOfSeveralClipsAddsUntilAllHaveOneThenRemoves) {
    const QUuid zoomed = add(v1, 0, 6);
    const QUuid plain = add(v2, 0, 4);
    edit(zoomed).transform = ClipTransform();
    edit(zoomed).transform->zoom = ZoomMove::make(MoveMode::zoomOut, 6);
    load({}, 20);
    const ClipTransform zoomedBefore = *clip(zoomed)->transform;

    // With some clips zoomed and some not, the toggle adds a zoom to those without one and leaves
    // the existing zoom as it was.
    m->toggleZoom({zoomed, plain});
    EXPECT_EQ(steps(), 1);
    EXPECT_EQ(clip(zoomed)->transform, zoomedBefore);
    ASSERT_TRUE(clip(plain)->transform && clip(plain)->transform->zoom);
    // Several clips: no seek.
    EXPECT_DOUBLE_EQ(m->playhead(), 20);

    m->toggleZoom({zoomed, plain});
    EXPECT_EQ(steps(), 2);
    // A transform left as the identity goes; the added scale stays.
    EXPECT_FALSE(clip(zoomed)->transform);
    ASSERT_TRUE(clip(plain)->transform);
    EXPECT_FALSE(clip(plain)->transform->zoom);
    EXPECT_DOUBLE_EQ(clip(plain)->transform->scale, 2);
}

TEST_F(ClipCommands, SwitchesSkipClipsThatCannotBeTransformed) {
    const QUuid sound = add(a1, 0, 6);
    const QUuid title = add(v1, 0, 6);
    edit(title).kind = ClipKind::text;
    load();
    // Sound, text and unknown ids cannot be transformed, so none of these calls adds an undo step.
    m->toggleZoom({sound, title});
    m->toggleZoom(title);
    m->toggleAxisMove({sound, title}, Axis::x);
    m->toggleZoom({QUuid::createUuid(), QUuid::createUuid()});
    EXPECT_EQ(steps(), 0);
    EXPECT_FALSE(clip(title)->transform);
    EXPECT_FALSE(clip(sound)->transform);
}

TEST_F(ClipCommands, AxisMoveNudgesACentredPictureOntoAPath) {
    const struct {
        double scale;
        double x;
        double xAfter;
    } cases[] = {
        {1.0, 0, 0.25}, {1.2, 0, -0.05}, {1.0, 0.3, 0.3}, {3.0, 0, -0.25}, {1.0, 0.00005, 0.25},
    };
    for (const auto &c : cases) {
        reset();
        const QUuid target = add(v1, 0, 6);
        // A transform is set only when it differs from the identity.
        if (c.scale != 1.0 || c.x != 0) {
            edit(target).transform = ClipTransform();
            edit(target).transform->scale = c.scale;
            edit(target).transform->x = c.x;
        }
        load({}, 3);

        m->toggleAxisMove({target}, Axis::x);

        EXPECT_EQ(steps(), 1);
        const ClipTransform &t = *clip(target)->transform;
        EXPECT_NEAR(t.x, c.xAfter, 1e-12) << c.scale << " " << c.x;
        EXPECT_DOUBLE_EQ(t.y, 0);
        // The new move uses the default zoom-in points for a 6 s clip; the scale stays as it was
        // and no zoom is added.
        EXPECT_EQ(t.xMove, AxisMove::make(MoveMode::zoomIn, 0, 6));
        EXPECT_DOUBLE_EQ(t.scale, c.scale);
        EXPECT_FALSE(t.zoom);
    }
}

TEST_F(ClipCommands, SecondAxisMoveLeavesTheFirstAlone) {
    const QUuid target = add(v1, 0, 6);
    load({}, 3);
    m->toggleAxisMove({target}, Axis::x);
    const ClipTransform afterX = *clip(target)->transform;

    m->toggleAxisMove({target}, Axis::y);
    EXPECT_EQ(steps(), 2);
    const ClipTransform &t = *clip(target)->transform;
    EXPECT_EQ(t.xMove, afterX.xMove);
    EXPECT_DOUBLE_EQ(t.x, afterX.x);
    // Adding the y move nudges y as x was nudged, and leaves the x move and x offset alone.
    EXPECT_DOUBLE_EQ(t.y, 0.25);
    EXPECT_TRUE(t.yMove);

    m->toggleAxisMove({target}, Axis::y);
    EXPECT_EQ(steps(), 3);
    // Toggling y again removes only the y move.
    EXPECT_FALSE(clip(target)->transform->yMove);
    EXPECT_EQ(clip(target)->transform->xMove, afterX.xMove);
}

TEST_F(ClipCommands, ShowingAMoveSeeksOnlyWhenItIsNotInFullView) {
    const struct {
        const char *name;
        double fps;
        MoveMode mode;
        double p2;
        double p3;
        double playhead;
        // The clip spans 10 to 16 s. A playhead already past p2 is in full view and stays.
        // Otherwise it seeks to start + p2 = 11.5 s. A zoom-out is shown one frame before p3 (14 −
        // 1/1000 = 13.999 s), and a p2 beyond the clip's end shows the last frame (16 − 1/1000 =
        // 15.999 s).
        double expected; // playhead afterwards
    } cases[] = {
        {"already after p2", 30, MoveMode::zoomIn, 1.5, 6, 13, 13},
        {"before the clip", 30, MoveMode::zoomIn, 1.5, 6, 2, 11.5},
        {"after the clip", 30, MoveMode::zoomIn, 1.5, 6, 17, 11.5},
        {"zoom out shown before p3", 1000, MoveMode::zoomOut, 0, 4, 2, 13.999},
        {"p2 beyond the end", 1000, MoveMode::zoomIn, 9, 9, 2, 15.999},
    };
    for (const auto &c : cases) {
        // Each row is run once as a zoom and once as a y move, which must seek alike.
        for (const bool axisMove : {false, true}) {
            reset();
            p.fps = c.fps;
            const QUuid target = add(v1, 10, 6);
            ClipTransform t;
            t.scale = 2;
            if (axisMove)
                t.yMove = AxisMove{c.mode, 0, 0, c.p2, c.p3, 6, true};
            else
                t.zoom = ZoomMove{c.mode, std::nullopt, 0, c.p2, c.p3, 6, true};
            edit(target).transform = t;
            load({}, c.playhead);

            if (axisMove)
                m->showAxisMove(target, Axis::y);
            else
                m->showZoom(target);

            EXPECT_NEAR(m->playhead(), c.expected, 1e-9) << c.name << " axis " << axisMove;
        }
    }
}

TEST_F(ClipCommands, ShowingAnAxisMoveOfAClipWithOnlyAZoomShowsTheZoom) {
    const QUuid target = add(v1, 10, 6);
    edit(target).transform = ClipTransform();
    edit(target).transform->zoom = ZoomMove::make(MoveMode::zoomIn, 6);
    const QUuid bare = add(v2, 20, 6);
    load({}, 0);
    // A clip with no transform has nothing to show, so the playhead stays at 0.
    m->showAxisMove(bare, Axis::x);
    EXPECT_DOUBLE_EQ(m->playhead(), 0);
    m->showAxisMove(target, Axis::x);
    // The clip has only a zoom, so showing its x move shows the zoom instead, at 10 + 1.5 = 11.5
    // s.
    EXPECT_DOUBLE_EQ(m->playhead(), 11.5);
}

TEST_F(ClipCommands, ShowingAMoveWhilePlayingLeavesThePlayhead) {
    const QUuid target = add(v1, 10, 6);
    edit(target).transform = ClipTransform();
    edit(target).transform->zoom = ZoomMove::make(MoveMode::zoomIn, 6);
    edit(target).transform->xMove = AxisMove::make(MoveMode::zoomIn, 0, 6);
    load({}, 2);
    m->play();
    ASSERT_TRUE(m->isPlaying());
    const qsizetype seeks = m->engine().seeks().size();
    m->showZoom(target);
    m->showAxisMove(target, Axis::x);
    // While playing, showing a move asks the engine for no seek and playback continues.
    EXPECT_EQ(m->engine().seeks().size(), seeks);
    EXPECT_TRUE(m->isPlaying());
    m->pause();
}

TEST_F(ClipCommands, CommandsDoNothingWhileARestoreIsPending) {
    const QUuid target = add(v1, 10, 10);
    load({target}, 14);
    // With a restore pending, every command below must leave the project, the undo stack and the
    // selection exactly as they were.
    m->setPendingSessionPath(QStringLiteral("/somewhere/last.wick"));
    const Project before = m->project();
    m->deleteSelected(true);
    m->splitAtPlayhead();
    m->insertFreezeFrame(2);
    m->toggleZoom(target);
    m->rippleTrimToPlayhead(false);
    EXPECT_EQ(m->project(), before);
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(m->selection(), IDSet{target});
}
