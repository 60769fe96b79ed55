/*
 * Tests EditorModel's timeline commands: copy, cut, paste and duplicate through the process-wide
 * ClipClipboard, including pastes between two models. It also covers track add, delete and
 * ducking, dissolves and transitions, matching the sequence format to media, audio level measuring
 * and evening out, speed changes and resets, and which clip-menu items are enabled. Free helpers
 * build clips, assets and projects, and each fixture test makes models from an EditorFixture with
 * its own slot. The clipboard is emptied around every test. Most checks are tables that compare
 * the project, selection, playhead and undo step count after each call. The last test shows every
 * command refused while a session restore is pending.
 */
#include "EditorFixtures.h"

#include "editor/ClipClipboard.h"
#include "media/AudioLevels.h"
#include "media/MediaStore.h"
#include "media/Transcripts.h"
#include "playback/PlaybackEngine.h"

#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// A waveform with only the peak levels the level commands read.
Waveform peakWaveform(QList<float> peaks) {
    // Ten peaks per second, so slot i covers i/10 to (i+1)/10 seconds of source; the level tests
    // place loud and quiet spans by that spacing.
    Waveform w;
    w.peaksPerSecond = 10;
    w.peaks = std::move(peaks);
    return w;
}

Clip makeClip(const QUuid &track, ClipKind kind, double start, double duration,
              std::optional<QUuid> asset = std::nullopt) {
    // A clip without an asset id stays unbound to media, which the level tests use for clips that
    // cannot be measured.
    Clip c(track, kind, start, duration);
    c.assetID = asset;
    return c;
}

// The name is the last path part, for example film.mov from /media/film.mov. Images get no audio,
// and videos get 1920x1080 at 30 fps; the duration defaults to 100 s.
MediaAsset makeAsset(MediaKind kind, const QString &path, double duration = 100) {
    MediaAsset a;
    a.kind = kind;
    a.path = path;
    a.name = path.section(u'/', -1);
    a.duration = duration;
    a.hasAudio = kind != MediaKind::image;
    if (kind == MediaKind::video) {
        a.width = 1920;
        a.height = 1080;
        a.fps = 30;
    }
    return a;
}

// Returns the id so a test can keep it after the project takes its own copy of the clip.
QUuid add(Project &p, const Clip &c) {
    p.clips.append(c);
    return c.id;
}

const Clip &clipOf(const EditorModel &m, const QUuid &id) {
    // A missing id fails the current test, and a shared default clip is returned instead of a
    // dangling reference so the caller can still read fields.
    const Clip *c = m.project().findClip(id);
    EXPECT_NE(c, nullptr);
    static const Clip none;
    return c ? *c : none;
}

QList<Clip> clipsIn(const Project &p, const IDSet &ids) {
    // Walks the project's clips rather than the id set, so results come in project order and tests
    // can index the pasted or duplicated clips by that order.
    QList<Clip> found;
    for (const Clip &c : p.clips)
        if (ids.contains(c.id))
            found.append(c);
    return found;
}

void lock(Project &p, const QUuid &track) {
    p.updateTrack(track, [](Track &t) { t.locked = true; });
}

class TimelineCommands : public ::testing::Test {
  protected:
    // The clipboard is shared by every model in the process, so each test starts and ends with it
    // empty.
    void SetUp() override { ClipClipboard::shared() = {}; }
    void TearDown() override { ClipClipboard::shared() = {}; }

    // Distinct slots, such as from and to, let two models in one test act as the copying and the
    // pasting tab.
    std::unique_ptr<EditorModel> model(const Project &p, const QString &slot = QString()) {
        f.host.args = QStringList{QStringLiteral("lumo-k5"), QStringLiteral("--selftest")};
        auto m = f.makeModel(slot);
        m->setProject(p);
        return m;
    }

    EditorFixture f;
};

using ClipClipboardCommands = TimelineCommands;
using TrackCommands = TimelineCommands;
using TransitionCommands = TimelineCommands;
using SequenceFormatCommands = TimelineCommands;
using AudioLevelCommands = TimelineCommands;
using SpeedCommands = TimelineCommands;
using ClipMenuAvailability = TimelineCommands;

} // namespace

TEST_F(ClipClipboardCommands, CrossTabPasteMapsTracksByPositionSharingOneNewTrack) {
    // Copied: a picture on V1 linked to sound on A1, and sounds on A2 and A3.
    Project source;
    // A default project has two audio tracks, so this third one lets the copied sounds sit on A1,
    // A2 and A3.
    source.addTrack(TrackKind::audio);
    const QUuid link = QUuid::createUuid();
    Clip picture = makeClip(source.videoTracks[0].id, ClipKind::video, 1, 2);
    picture.linkID = link;
    Clip sound0 = makeClip(source.audioTracks[0].id, ClipKind::audio, 1, 2);
    sound0.linkID = link;
    const IDSet copied{add(source, picture), add(source, sound0),
                       add(source, makeClip(source.audioTracks[1].id, ClipKind::audio, 2, 2)),
                       add(source, makeClip(source.audioTracks[2].id, ClipKind::audio, 3, 2))};

    struct Case {
        const char *name;
        int audioTracks;
        QList<int> locked;
        QList<int> expected; // audio track index of each copied sound after the paste
        int tracksAfter;
    };
    // A sound copied from audio track i goes back to track i when that track exists and is open.
    // Sounds whose track is missing or locked all share one new track appended at the end. With
    // track 1 locked among three, the A2 sound lands on new track 3 while the A3 sound keeps track
    // 2.
    const Case cases[] = {
        {"fewer tracks: the third gets a new one", 2, {}, {0, 1, 2}, 3},
        {"two sounds need a new track and share it", 1, {}, {0, 1, 1}, 2},
        {"locked middle track", 3, {1}, {0, 3, 2}, 4},
        {"every track locked", 2, {0, 1}, {2, 2, 2}, 3},
        {"enough tracks", 4, {}, {0, 1, 2}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClipClipboard::shared() = {};
        auto from = model(source, QStringLiteral("from"));
        from->setSelection(copied);
        from->copyClips();
        ASSERT_EQ(EditorModel::clipboard().clips.size(), 4);

        Project target;
        while (target.audioTracks.size() < c.audioTracks)
            target.addTrack(TrackKind::audio);
        // A default project has two audio tracks, so the one-track case removes the second.
        if (c.audioTracks == 1)
            target.removeTrack(target.audioTracks[1].id);
        for (int i : c.locked)
            lock(target, target.audioTracks[i].id);
        auto to = model(target, QStringLiteral("to"));
        // The paste lands at the playhead. The earliest copied start, 1, maps to 10, so the sounds
        // start at 10, 11 and 12. The latest copied end, 3+2, maps to 14, which is where the
        // playhead is left.
        to->seek(10);
        to->pasteClips();

        const Project &p = to->project();
        EXPECT_EQ(to->undoStack().size(), 1);
        EXPECT_EQ(p.audioTracks.size(), c.tracksAfter);
        const QList<Clip> pasted = clipsIn(p, to->selection());
        ASSERT_EQ(pasted.size(), 4);
        QList<int> soundTracks;
        QList<double> soundStarts;
        for (const Clip &k : pasted) {
            if (k.kind == ClipKind::audio) {
                soundTracks.append(int(p.trackIndex(k.trackID, TrackKind::audio).value_or(-1)));
                soundStarts.append(k.start);
            } else {
                EXPECT_EQ(k.trackID, p.videoTracks[0].id);
                EXPECT_EQ(k.start, 10);
            }
        }
        EXPECT_EQ(soundTracks, c.expected);
        EXPECT_EQ(soundStarts, (QList<double>{10, 11, 12}));
        // In project order the first two pasted clips are the picture and its linked sound; they
        // share a fresh link id, while the unlinked sounds stay unlinked.
        EXPECT_EQ(pasted[0].linkID, pasted[1].linkID);
        EXPECT_TRUE(pasted[0].linkID.has_value());
        EXPECT_NE(pasted[0].linkID, link);
        EXPECT_FALSE(pasted[2].linkID.has_value());
        EXPECT_DOUBLE_EQ(to->playhead(), 14);
    }
}

TEST_F(ClipClipboardCommands, PastingTwiceGivesFreshIdsAndSeparateLinks) {
    Project p;
    const QUuid link = QUuid::createUuid();
    Clip picture = makeClip(p.videoTracks[0].id, ClipKind::video, 4, 2);
    Clip sound = makeClip(p.audioTracks[0].id, ClipKind::audio, 4, 2);
    picture.linkID = sound.linkID = link;
    add(p, picture);
    add(p, sound);
    auto m = model(p);
    // Selecting only the sound still pastes two clips each time, because its linked picture comes
    // with it.
    m->setSelection({sound.id});
    m->copyClips();

    m->seek(10);
    m->pasteClips();
    const QList<Clip> first = clipsIn(m->project(), m->selection());
    // The first paste covers 10 to 12, so this one covers 12 to 14. The project ends with the two
    // originals plus two pairs, six clips in all.
    m->pasteClips(); // the playhead now stands at the end of the first paste
    const QList<Clip> second = clipsIn(m->project(), m->selection());

    EXPECT_EQ(m->undoStack().size(), 2);
    ASSERT_EQ(first.size(), 2);
    ASSERT_EQ(second.size(), 2);
    EXPECT_EQ(first[0].linkID, first[1].linkID);
    EXPECT_EQ(second[0].linkID, second[1].linkID);
    EXPECT_NE(first[0].linkID, second[0].linkID);
    EXPECT_NE(first[0].linkID, link);
    EXPECT_NE(second[0].linkID, link);
    EXPECT_EQ(first[0].start, 10);
    EXPECT_EQ(second[0].start, 12);
    EXPECT_EQ(first[0].trackID, picture.trackID);
    EXPECT_EQ(m->project().clips.size(), 6);
    EXPECT_DOUBLE_EQ(m->playhead(), 14);
}

TEST_F(ClipClipboardCommands, CopyOfNothingCopyableKeepsTheClipboard) {
    Project p;
    // The picture's linked sound sits on a locked track, so copying the picture carries the
    // picture alone.
    lock(p, p.audioTracks[0].id);
    const QUuid link = QUuid::createUuid();
    Clip picture = makeClip(p.videoTracks[0].id, ClipKind::video, 0, 2);
    Clip lockedSound = makeClip(p.audioTracks[0].id, ClipKind::audio, 0, 2);
    picture.linkID = lockedSound.linkID = link;
    add(p, picture);
    add(p, lockedSound);
    auto m = model(p);

    m->setSelection({picture.id});
    m->copyClips();
    ASSERT_EQ(EditorModel::clipboard().clips.size(), 1);
    EXPECT_EQ(EditorModel::clipboard().clips[0].id, picture.id);

    // Copying only the locked sound, and then copying an empty selection, copy nothing and leave
    // the picture on the clipboard.
    m->setSelection({lockedSound.id});
    m->copyClips();
    m->setSelection({});
    m->copyClips();
    ASSERT_EQ(EditorModel::clipboard().clips.size(), 1);
    EXPECT_EQ(EditorModel::clipboard().clips[0].id, picture.id);

    m->seek(5);
    m->pasteClips();
    const QList<Clip> pasted = clipsIn(m->project(), m->selection());
    ASSERT_EQ(pasted.size(), 1);
    EXPECT_EQ(pasted[0].kind, ClipKind::video);
    EXPECT_EQ(pasted[0].start, 5);
}

TEST_F(ClipClipboardCommands, EmptyClipboardAndEmptySelectionMakeNoStep) {
    Project p;
    // A clip exists but nothing is selected and the clipboard is empty, so paste, duplicate and
    // copy all have nothing to act on.
    add(p, makeClip(p.videoTracks[0].id, ClipKind::solid, 0, 2));
    auto m = model(p);
    m->pasteClips();
    m->duplicateClips();
    m->copyClips();
    EXPECT_TRUE(m->undoStack().isEmpty());
    EXPECT_TRUE(EditorModel::clipboard().clips.isEmpty());
    EXPECT_FALSE(m->canDuplicate());
}

TEST_F(ClipClipboardCommands, SameTabPasteLeavesALockedTrack) {
    struct Case {
        const char *name;
        QList<int> locked; // video tracks locked after the copy
        int expected;      // video track index of the copy
        int tracksAfter;
    };
    // Copied from V2, the clip pastes back to V2 when it is open, to V1 when V2 is locked, and to
    // a new third video track when both are locked.
    const Case cases[] = {
        {"own track open", {}, 1, 2},
        {"own track locked", {1}, 0, 2},
        {"all locked", {0, 1}, 2, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        const Clip solid = makeClip(p.videoTracks[1].id, ClipKind::solid, 0, 2);
        add(p, solid);
        auto m = model(p);
        m->setSelection({solid.id});
        m->copyClips();
        // The locks are applied after the copy through setProject, so the clipboard still refers
        // to tracks that were open when it was filled.
        Project locked = m->project();
        for (int i : c.locked)
            lock(locked, locked.videoTracks[i].id);
        m->setProject(locked);
        m->seek(3);
        m->pasteClips();
        const QList<Clip> pasted = clipsIn(m->project(), m->selection());
        ASSERT_EQ(pasted.size(), 1);
        EXPECT_EQ(m->project().trackIndex(pasted[0].trackID, TrackKind::video), c.expected);
        EXPECT_EQ(m->project().videoTracks.size(), c.tracksAfter);
        EXPECT_EQ(m->undoStack().size(), 1);
    }
}

TEST_F(ClipClipboardCommands, CrossTabPasteReusesMediaByPathAndCarriesTheRest) {
    Project source;
    const MediaAsset film = makeAsset(MediaKind::video, QStringLiteral("/media/film.mov"));
    const MediaAsset music = makeAsset(MediaKind::audio, QStringLiteral("/media/music.wav"));
    source.assets.append(makeAsset(MediaKind::image, QStringLiteral("/media/unused.png")));
    source.assets.append(film);
    source.assets.append(music);
    const Clip picture = makeClip(source.videoTracks[0].id, ClipKind::video, 0, 2, film.id);
    const Clip song = makeClip(source.audioTracks[0].id, ClipKind::audio, 0, 2, music.id);
    add(source, picture);
    add(source, song);
    auto from = model(source, QStringLiteral("from"));
    from->setSelection({picture.id, song.id});
    from->copyClips();
    // Only the assets used by the copied clips are carried, so the unused image stays behind.
    EXPECT_EQ(EditorModel::clipboard().assets, (QList<MediaAsset>{film, music}));
    // A closed copying tab still pastes, through the carried assets.
    f.host.active = nullptr;
    from.reset();

    Project target;
    MediaAsset sameFile = film;
    sameFile.id = QUuid::createUuid();
    // The target already holds film's path under another id. The pasted picture reuses that asset,
    // and only music is appended and queued for opening.
    target.assets.append(sameFile);
    auto to = model(target, QStringLiteral("to"));
    int announcements = 0;
    QObject::connect(to.get(), &EditorModel::projectChanged, [&] { ++announcements; });
    to->pasteClips();

    const Project &p = to->project();
    EXPECT_EQ(p.assets.size(), 2);
    EXPECT_EQ(p.assets[1], music);
    const QList<Clip> pasted = clipsIn(p, to->selection());
    ASSERT_EQ(pasted.size(), 2);
    EXPECT_EQ(pasted[0].assetID, sameFile.id);
    EXPECT_EQ(pasted[1].assetID, music.id);
    EXPECT_EQ(to->media().opening, (IDSet{music.id}));

    const int before = announcements;
    // The opening reads the files in the background and reports back to the loop.
    for (int i = 0; i < 5000 && !to->media().opening.isEmpty(); ++i) {
        QThread::msleep(2);
        f.loop.runPending();
    }
    EXPECT_TRUE(to->media().opening.isEmpty());
    EXPECT_GT(announcements, before);
}

TEST_F(ClipClipboardCommands, RefusedCrossTabPasteSelectsSeeksAndOpensNothing) {
    Project source;
    const MediaAsset film = makeAsset(MediaKind::video, QStringLiteral("/media/film.mov"));
    source.assets.append(film);
    const Clip picture = makeClip(source.videoTracks[0].id, ClipKind::video, 0, 2, film.id);
    add(source, picture);
    auto from = model(source, QStringLiteral("from"));
    from->setSelection({picture.id});
    from->copyClips();

    Project target;
    const Clip kept = makeClip(target.videoTracks[1].id, ClipKind::solid, 0, 1);
    add(target, kept);
    auto to = model(target, QStringLiteral("to"));
    to->setSelection({kept.id});
    // A pending session restore makes the paste refused even though the clipboard holds a clip.
    to->setPendingSessionPath(QStringLiteral("/docs/last.wick"));
    // The seek count before the paste, compared afterwards to show the refused paste did not seek.
    const qsizetype seeks = to->engine().seeks().size();
    int announcements = 0;
    QObject::connect(to.get(), &EditorModel::projectChanged, [&] { ++announcements; });

    to->pasteClips();
    // Runs queued loop work so that any deferred announcement would be counted before the checks.
    f.loop.runPending();

    EXPECT_EQ(to->project(), target);
    EXPECT_TRUE(to->undoStack().isEmpty());
    EXPECT_EQ(to->selection(), (IDSet{kept.id}));
    EXPECT_EQ(to->engine().seeks().size(), seeks);
    EXPECT_EQ(to->playhead(), 0);
    EXPECT_TRUE(to->media().opening.isEmpty());
    EXPECT_EQ(announcements, 0);
}

TEST_F(ClipClipboardCommands, DuplicatePutsCopiesAfterTheSelectionOverwriting) {
    Project p;
    const Clip a = makeClip(p.videoTracks[0].id, ClipKind::solid, 2, 2);
    const Clip b = makeClip(p.videoTracks[1].id, ClipKind::solid, 3, 4);
    const Clip later = makeClip(p.videoTracks[0].id, ClipKind::solid, 7.5, 10);
    add(p, a);
    add(p, b);
    add(p, later);
    auto m = model(p);
    m->seek(1);
    // The selection spans 2 to 7 (a 2–4 on V1, b 3–7 on V2), so the copies shift by 5 to 7–9 and
    // 8–12. The later clip at 7.5 on V1 overlaps 7–9 and is cut to start at 9. The playhead stays
    // at 1.
    m->setSelection({a.id, b.id});
    ASSERT_TRUE(m->canDuplicate());
    m->duplicateClips();

    EXPECT_EQ(m->undoStack().size(), 1);
    const QList<Clip> copies = clipsIn(m->project(), m->selection());
    ASSERT_EQ(copies.size(), 2);
    EXPECT_EQ(copies[0].trackID, a.trackID);
    EXPECT_DOUBLE_EQ(copies[0].start, 7);
    EXPECT_DOUBLE_EQ(copies[0].end(), 9);
    EXPECT_EQ(copies[1].trackID, b.trackID);
    EXPECT_DOUBLE_EQ(copies[1].start, 8);
    EXPECT_DOUBLE_EQ(copies[1].end(), 12);
    EXPECT_DOUBLE_EQ(clipOf(*m, later.id).start, 9);
    EXPECT_DOUBLE_EQ(m->playhead(), 1);
}

TEST_F(ClipClipboardCommands, CutCopiesThenDeletesInOneStep) {
    Project p;
    const Clip a = makeClip(p.videoTracks[0].id, ClipKind::solid, 1, 2);
    add(p, a);
    auto m = model(p);
    m->setSelection({a.id});
    // Copy and delete form one undo step. The clipboard holds starts relative to the earliest
    // copied clip, so 1 is stored as 0.
    m->cutClips();
    EXPECT_TRUE(m->project().clips.isEmpty());
    EXPECT_EQ(m->undoStack().size(), 1);
    ASSERT_EQ(EditorModel::clipboard().clips.size(), 1);
    EXPECT_EQ(EditorModel::clipboard().clips[0].start, 0);
}

TEST_F(TrackCommands, DeleteTrackKeepsTheLastOfEachKind) {
    Project p;
    // Two video tracks by default; removing one leaves a single video track, which cannot be
    // deleted.
    p.removeTrack(p.videoTracks[1].id);
    const QUuid video = p.videoTracks[0].id;
    const QUuid a1 = p.audioTracks[0].id;
    const QUuid a2 = p.audioTracks[1].id;
    const QUuid link = QUuid::createUuid();
    Clip picture = makeClip(video, ClipKind::video, 0, 2);
    Clip sound = makeClip(a1, ClipKind::audio, 0, 2);
    picture.linkID = sound.linkID = link;
    add(p, picture);
    add(p, sound);
    lock(p, a1);
    auto m = model(p);

    struct Step {
        QUuid track;
        int steps; // undo steps after the call
        int clips;
        int audioTracks;
    };
    // Walks through the calls in order. Deleting the only video track is refused. Deleting locked
    // A1 goes ahead and takes its linked sound. A2 is then the last audio track and is refused,
    // and an unknown id makes no step. The picture keeps its link id after its partner is gone.
    const Step steps[] = {
        {video, 0, 2, 2},               // the only video track
        {a1, 1, 1, 1},                  // locked, with the linked sound on it
        {a2, 1, 1, 1},                  // the last audio track
        {QUuid::createUuid(), 1, 1, 1}, // names no track
    };
    for (const Step &s : steps) {
        m->deleteTrack(s.track);
        EXPECT_EQ(m->undoStack().size(), s.steps);
        EXPECT_EQ(m->project().clips.size(), s.clips);
        EXPECT_EQ(m->project().audioTracks.size(), s.audioTracks);
    }
    EXPECT_EQ(m->project().clips[0].id, picture.id);
    EXPECT_EQ(m->project().clips[0].linkID, link);
}

TEST_F(TrackCommands, AddTrackAppendsAndUndoRemovesIt) {
    auto m = model(Project());
    m->addTrack(TrackKind::audio);
    ASSERT_EQ(m->project().audioTracks.size(), 3);
    // A newly added audio track starts with a ducking amount of -12 dB.
    EXPECT_EQ(m->project().audioTracks[2].duckDB, -12);
    EXPECT_EQ(m->undoStack().size(), 1);
    m->undo();
    EXPECT_EQ(m->project().audioTracks.size(), 2);
}

TEST_F(TrackCommands, DuckingSetsUnderAndKeepsTheAmountUnlessGiven) {
    Project p;
    const QUuid music = p.audioTracks[1].id;
    const QUuid voice = p.audioTracks[0].id;
    auto m = model(p);
    struct Case {
        std::optional<QUuid> under;
        std::optional<double> amount;
        std::optional<QUuid> duckUnder;
        double duckDB;
        int steps;
    };
    // Applied in order on the same model. Setting under without an amount keeps -12; giving -18
    // sets it. Clearing under keeps -18. Repeating the clear makes no step, and a NaN amount is
    // refused without touching the track.
    const Case cases[] = {
        {voice, std::nullopt, voice, -12, 1},
        {voice, -18.0, voice, -18, 2},
        {std::nullopt, std::nullopt, std::nullopt, -18, 3},
        {std::nullopt, std::nullopt, std::nullopt, -18, 3}, // no change, no step
        {voice, std::numeric_limits<double>::quiet_NaN(), std::nullopt, -18, 3}, // refused
    };
    for (const Case &c : cases) {
        m->setDucking(music, c.under, c.amount);
        const Track &t = *m->project().findTrack(music);
        EXPECT_EQ(t.duckUnder, c.duckUnder);
        EXPECT_EQ(t.duckDB, c.duckDB);
        EXPECT_EQ(m->undoStack().size(), c.steps);
    }
    // An unknown track makes no step.
    m->setDucking(QUuid::createUuid(), voice, -6.0);
    EXPECT_EQ(m->undoStack().size(), 3);
}

TEST_F(TransitionCommands, DissolveTargetIsTheNearestCutTouchingTheSelection) {
    struct Shot {
        const char *name;
        double start;
        double end;
        int track = 0; // 0: V1, 1: V2 (locked), 2: A1
        ClipKind kind = ClipKind::solid;
    };
    struct Case {
        const char *name;
        QList<Shot> clips; // in project order
        QStringList selected;
        double playhead;
        const char *expected; // nullptr: no target
    };
    // The target is the incoming clip of the cut nearest the playhead, among cuts touching the
    // selection. In the first case, with B from 4 to 12 and the playhead at 10, the cut at 12 is 2
    // away against 6 for the cut at 4, so C wins. At 10 between cuts at 8 and 12, the tie goes to
    // whichever incoming clip comes first in project order. Locked tracks, audio cuts, a lone clip
    // and a cut not touching the selection give no target.
    const Case cases[] = {
        {"nearer cut wins", {{"A", 0, 4}, {"B", 4, 12}, {"C", 12, 16}}, {"B"}, 10, "C"},
        {"tie goes to the earlier clip in project order",
         {{"A", 0, 8}, {"C", 12, 16}, {"B", 8, 12}},
         {"B"},
         10,
         "C"},
        {"tie in the other order", {{"A", 0, 8}, {"B", 8, 12}, {"C", 12, 16}}, {"B"}, 10, "B"},
        {"selecting the outgoing clip", {{"A", 0, 4}, {"B", 4, 8}}, {"A"}, 0, "B"},
        {"incoming on a locked track", {{"A", 0, 4, 1}, {"B", 4, 8, 1}}, {"A", "B"}, 4, nullptr},
        {"audio cut",
         {{"A", 0, 4, 2, ClipKind::audio}, {"B", 4, 8, 2, ClipKind::audio}},
         {"A", "B"},
         4,
         nullptr},
        {"lone clip", {{"A", 2, 6}}, {"A"}, 2, nullptr},
        {"cut away from the selection",
         {{"A", 0, 4}, {"B", 4, 8}, {"C", 9, 12}},
         {"C"},
         9,
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        lock(p, p.videoTracks[1].id);
        // Shot.track indexes this array.
        const QUuid tracks[] = {p.videoTracks[0].id, p.videoTracks[1].id, p.audioTracks[0].id};
        QHash<QString, QUuid> ids;
        for (const Shot &s : c.clips)
            ids.insert(s.name, add(p, makeClip(tracks[s.track], s.kind, s.start, s.end - s.start)));
        auto m = model(p);
        IDSet selection;
        for (const QString &name : c.selected)
            selection.insert(ids.value(name));
        m->setSelection(selection);
        m->seek(c.playhead);
        const auto target = m->dissolveTarget();
        EXPECT_EQ(m->canAddDissolve(), c.expected != nullptr);
        EXPECT_EQ(target ? target->id : QUuid(), c.expected ? ids.value(c.expected) : QUuid());
    }
}

TEST_F(TransitionCommands, AddDissolveMakesSpaceAndKeepsAnExistingKind) {
    Project p;
    const MediaAsset film = makeAsset(MediaKind::video, QStringLiteral("/media/film.mov"), 10);
    p.assets.append(film);
    // A plays its asset to the very end and B starts at its very beginning: no spare media.
    Clip a = makeClip(p.videoTracks[0].id, ClipKind::video, 0, 4, film.id);
    a.sourceStart = 6;
    Clip b = makeClip(p.videoTracks[0].id, ClipKind::video, 4, 4, film.id);
    Clip bSound = makeClip(p.audioTracks[0].id, ClipKind::audio, 4, 4, film.id);
    b.linkID = bSound.linkID = QUuid::createUuid();
    const Clip c = makeClip(p.videoTracks[0].id, ClipKind::solid, 8, 2);
    add(p, a);
    add(p, b);
    add(p, bSound);
    add(p, c);
    auto m = model(p);
    m->setSelection({a.id});
    m->seek(4);
    m->addDissolve();

    EXPECT_EQ(m->undoStack().size(), 1);
    // The dissolve takes half a second from B's head: source start 0.5 and duration 3.5. The
    // linked sound shortens with it, and C ripples from 8 to 7.5.
    EXPECT_EQ(clipOf(*m, b.id).transitionIn, Transition{});
    EXPECT_DOUBLE_EQ(clipOf(*m, b.id).sourceStart, 0.5);
    EXPECT_DOUBLE_EQ(clipOf(*m, b.id).duration, 3.5);
    EXPECT_DOUBLE_EQ(clipOf(*m, bSound.id).duration, 3.5);
    EXPECT_DOUBLE_EQ(clipOf(*m, c.id).start, 7.5);

    // B already has an incoming transition, so a second call adds no step.
    m->addDissolve();
    EXPECT_EQ(m->undoStack().size(), 1);

    const Transition wipe{TransitionKind::wipe, 1};
    m->setTransition(b.id, wipe);
    // An existing wipe is kept rather than replaced by a dissolve.
    m->addDissolve();
    EXPECT_EQ(clipOf(*m, b.id).transitionIn, wipe);
}

TEST_F(TransitionCommands, SetUpdateAndSettleTransitions) {
    Project p;
    lock(p, p.videoTracks[1].id);
    const Clip a = makeClip(p.videoTracks[0].id, ClipKind::solid, 0, 4);
    const Clip b = makeClip(p.videoTracks[0].id, ClipKind::solid, 4, 4);
    const Clip onLocked = makeClip(p.videoTracks[1].id, ClipKind::solid, 0, 4);
    add(p, a);
    add(p, b);
    add(p, onLocked);
    auto m = model(p);

    // The lambda rewrites each listed clip's incoming transition in one step, keeping an existing
    // duration or using 0.5. The clip on the locked track is skipped.
    m->updateTransitions({b.id, onLocked.id}, [](std::optional<Transition> &t) {
        t = Transition{TransitionKind::dipToBlack, t ? t->duration : 0.5};
    });
    EXPECT_EQ(m->undoStack().size(), 1);
    EXPECT_EQ(clipOf(*m, b.id).transitionIn, (Transition{TransitionKind::dipToBlack, 0.5}));
    EXPECT_FALSE(clipOf(*m, onLocked.id).transitionIn.has_value());

    // With nothing to settle here, no step is added.
    m->settleTransitions({b.id});
    EXPECT_EQ(m->undoStack().size(), 1);

    m->setTransition(b.id, std::nullopt);
    EXPECT_FALSE(clipOf(*m, b.id).transitionIn.has_value());
    EXPECT_EQ(m->undoStack().size(), 2);
    // Removing a transition that is already gone makes no second step.
    m->setTransition(b.id, std::nullopt);
    EXPECT_EQ(m->undoStack().size(), 2);
}

TEST_F(SequenceFormatCommands, MatchSnapsTheMediaRateToAStandardRate) {
    struct Case {
        double mediaRate;
        double expected;
    };
    // The media rate snaps to a standard rate, for example 48 to 50, 125 to 120 and 23.98 to
    // 23.976. Zero, 1, negative and NaN rates fall back to 30.
    const Case cases[] = {
        {29.97002997, 29.97},
        {23.98, 23.976},
        {48, 50},
        {27.5, 29.97},
        {24.5, 24},
        {0, 30},
        {1, 30},
        {-5, 30},
        {59.94, 59.94},
        {125, 120},
        {std::nan(""), 30},
        {1.5, 23.976},
        {105, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mediaRate);
        MediaAsset film = makeAsset(MediaKind::video, QStringLiteral("/media/film.mov"));
        film.fps = c.mediaRate;
        film.width = 1280;
        film.height = 720;
        auto m = model(Project());
        EXPECT_FALSE(m->sequenceMatches(film));
        m->matchSequence(film);
        EXPECT_EQ(m->project().fps, c.expected);
        EXPECT_EQ(m->project().width, 1280);
        EXPECT_EQ(m->project().height, 720);
        // Matching also locks the project settings, and a second match with the same media makes
        // no step.
        EXPECT_TRUE(m->project().settingsLocked);
        EXPECT_TRUE(m->sequenceMatches(film));
        EXPECT_EQ(m->undoStack().size(), 1);
        m->matchSequence(film);
        EXPECT_EQ(m->undoStack().size(), 1);
    }
}

TEST_F(SequenceFormatCommands, MatchSourceIsTheFirstSelectedVideoClipsMedia) {
    Project p;
    const MediaAsset uhd = [] {
        MediaAsset a = makeAsset(MediaKind::video, QStringLiteral("/media/uhd.mov"));
        a.width = 3840;
        a.height = 2160;
        a.fps = 59.94;
        return a;
    }();
    const MediaAsset still = makeAsset(MediaKind::image, QStringLiteral("/media/still.png"));
    const MediaAsset song = makeAsset(MediaKind::audio, QStringLiteral("/media/song.wav"));
    p.assets.append(uhd);
    p.assets.append(still);
    p.assets.append(song);
    // Listed first with an asset id absent from the project, so it stands for a video clip whose
    // media is gone.
    const QUuid lost =
        add(p, makeClip(p.videoTracks[0].id, ClipKind::video, 0, 2, QUuid::createUuid()));
    const QUuid video = add(p, makeClip(p.videoTracks[0].id, ClipKind::video, 2, 2, uhd.id));
    const QUuid image = add(p, makeClip(p.videoTracks[1].id, ClipKind::image, 0, 2, still.id));
    const QUuid audio = add(p, makeClip(p.audioTracks[0].id, ClipKind::audio, 0, 2, song.id));
    auto m = model(p);

    struct Case {
        const char *name;
        IDSet selection;
        std::optional<MediaAsset> expected;
    };
    // The source is the media of the first selected video clip in project order. Images and audio
    // never count, and when that first video clip has lost its media there is no source, even
    // though another video clip is selected.
    const Case cases[] = {
        {"video clip", {video, image}, uhd},
        {"image only", {image}, std::nullopt},
        {"audio only", {audio}, std::nullopt},
        {"first video clip lost its media", {lost, video}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m->setSelection(c.selection);
        EXPECT_EQ(m->matchSource(), c.expected);
    }

    m->setSelection({video});
    ASSERT_FALSE(m->sequenceMatches(*m->matchSource()));
    m->matchSequence(*m->matchSource());
    EXPECT_EQ(m->project().width, 3840);
    EXPECT_EQ(m->project().height, 2160);
    EXPECT_EQ(m->project().fps, 59.94);
    EXPECT_TRUE(m->sequenceMatches(*m->matchSource()));

    // Audio and image assets do not change the sequence, so no step follows.
    m->matchSequence(song);
    m->matchSequence(still);
    EXPECT_EQ(m->undoStack().size(), 1);
}

TEST(AudioLevelGains, RoundToTenthsAwayFromZeroWithinLimits) {
    struct Case {
        const char *name;
        bool matching;
        QList<AudioLevels::Measure> measures; // clip ids are filled in by position
        QList<double> expected;
    };
    using M = AudioLevels::Measure;
    // Each Measure holds a loudness and a peak, and the later tests also give a clip gain and a
    // track gain. Without matching, the gain targets -20 dB within ±12: -50 needs +30, clamped to
    // 12. Results are rounded to tenths, with -26.25 giving 6.3. With matching, the target is the
    // median playing level. In the last case the levels are -24, -24 and -20, so the median is
    // -24, and each clip gain is median minus loudness minus track gain: -24+20+4 = 0.
    const Case cases[] = {
        {"to -20 dB, clamped",
         false,
         {M{{}, -30}, M{{}, -20}, M{{}, -8}, M{{}, -50}},
         {10, 0, -12, 12}},
        {"halves round away from zero", false, {M{{}, -26.25}, M{{}, -13.75}}, {6.3, -6.3}},
        {"clip and track gains ignored", false, {M{{}, -30, -30, 5, 5}}, {10}},
        {"matching targets the median",
         true,
         {M{{}, -30, -24}, M{{}, -20, -14}, M{{}, -10, -4}},
         {10, 0, -10}},
        {"matching keeps a peak under -1 dB",
         true,
         {M{{}, -30, -3}, M{{}, -20, -14}, M{{}, -10, -4}},
         {2, 0, -10}},
        {"matching even count uses the mean of the middle two",
         true,
         {M{{}, -30, -30}, M{{}, -20, -20}, M{{}, -10, -10}, M{{}, -16, -16}},
         {12, 2, -8, -2}},
        {"matching counts clip and track gain",
         true,
         {M{{}, -30, -30, 6, 0}, M{{}, -20, -20, 0, -4}, M{{}, -20, -20, 0, 0}},
         {6, 0, -4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Measures are copied so each case can give them fresh clip ids by position.
        QList<AudioLevels::Measure> measures = c.measures;
        for (auto &m : measures)
            m.clipID = QUuid::createUuid();
        const QHash<QUuid, double> gains = AudioLevels::gains(measures, c.matching);
        ASSERT_EQ(gains.size(), measures.size());
        for (qsizetype i = 0; i < measures.size(); ++i)
            EXPECT_NEAR(gains.value(measures[i].clipID), c.expected[i], 1e-9) << "clip " << i;
    }
    // No measures give no gains.
    EXPECT_TRUE(AudioLevels::gains({}, true).isEmpty());
}

TEST(AudioLevelMeasures, ReadOnlyTheClipsSourceSpanAboveSilence) {
    MediaStore media;
    const QUuid asset = QUuid::createUuid();
    // 10 slots per second: 1 s of loud sound, 2 s at 0.1 with near-silence, 1 s loud.
    QList<float> peaks(40, 0.1f);
    for (int i = 0; i < 10; ++i)
        peaks[i] = peaks[30 + i] = 1.0f;
    for (int i = 10; i < 30; i += 2)
        peaks[i] = 0.002f;
    media.setWaveform(asset, peakWaveform(peaks));

    Clip clip(QUuid::createUuid(), ClipKind::audio, 0, 2);
    clip.assetID = asset;
    clip.sourceStart = 1;
    // At source 1 to 3 s the slots alternate 0.1 and 0.002. Loudness is -20 dB, so the near-silent
    // slots are left out, and the peak 0.1 is also -20 dB.
    EXPECT_NEAR(*AudioLevels::loudness(clip, media), -20, 1e-5);
    EXPECT_NEAR(*AudioLevels::peak(clip, media), -20, 1e-5);

    clip.speed = 1.5; // the span grows to 3 s and reaches the loud end
    EXPECT_NEAR(*AudioLevels::peak(clip, media), 0, 1e-9);

    Clip silent = clip;
    silent.speed = 1;
    silent.sourceStart = 100; // past the end of the waveform
    EXPECT_FALSE(AudioLevels::loudness(silent, media));
    EXPECT_FALSE(AudioLevels::peak(silent, media));
    Clip reversed = clip;
    reversed.reversed = true; // read from the reversed copy the store derives
    EXPECT_TRUE(AudioLevels::loudness(reversed, media));
    // With every slot near silence, nothing is above silence for loudness, while the peak is still
    // read.
    media.setWaveform(asset, peakWaveform(QList<float>(40, 0.002f)));
    EXPECT_FALSE(AudioLevels::loudness(clip, media));
    EXPECT_NEAR(*AudioLevels::peak(clip, media), 20 * std::log10(double(0.002f)), 1e-6);
}

TEST_F(AudioLevelCommands, EvenOutSetsMeasuredAudioClipsTowardsTwentyDecibelsDown) {
    Project p;
    lock(p, p.audioTracks[1].id);
    const double levels[] = {-30, -20, -8, -50, -30};
    QList<QUuid> sounds;
    QList<MediaAsset> assets;
    for (int i = 0; i < 5; ++i) {
        const MediaAsset a =
            makeAsset(MediaKind::audio, QStringLiteral("/media/%1.wav").arg(i), 10);
        p.assets.append(a);
        assets.append(a);
        // The fifth sound sits on the locked second audio track.
        const QUuid track = i == 4 ? p.audioTracks[1].id : p.audioTracks[0].id;
        Clip c = makeClip(track, ClipKind::audio, 2.0 * i, 2, a.id);
        // A starting gain of 3 shows which clips a command rewrote.
        c.gainDB = 3;
        sounds.append(add(p, c));
    }
    // Its asset is not in the project and has no waveform, so it cannot be measured.
    const QUuid unmeasured =
        add(p, makeClip(p.audioTracks[0].id, ClipKind::audio, 12, 2, QUuid::createUuid()));
    const QUuid picture = add(p, makeClip(p.videoTracks[0].id, ClipKind::video, 0, 2));
    auto m = model(p);
    for (int i = 0; i < 5; ++i)
        m->media().setWaveform(
            assets[i].id, peakWaveform(QList<float>(100, float(std::pow(10.0, levels[i] / 20)))));

    struct Case {
        const char *name;
        IDSet selection;
        QList<double> expected; // gains of the five measured clips
        int steps;
    };
    // Applied in order. Only the selected sound is set, to 0. A picture alone evens out every
    // measured sound, and the results replace the old gain of 3. The locked sound keeps 3 and adds
    // no step. An empty selection finds every gain already even and adds no step.
    const Case cases[] = {
        {"one selected sound", {sounds[1], picture}, {3, 0, 3, 3, 3}, 1},
        {"a picture alone evens out every sound", {picture}, {10, 0, -12, 12, 3}, 2},
        {"a sound on a locked track keeps its gain", {sounds[4]}, {10, 0, -12, 12, 3}, 2},
        {"already even", {}, {10, 0, -12, 12, 3}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m->setSelection(c.selection);
        m->evenOutAudioLevels();
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(clipOf(*m, sounds[i]).gainDB, c.expected[i], 1e-9) << "clip " << i;
        EXPECT_EQ(clipOf(*m, unmeasured).gainDB, 0);
        EXPECT_EQ(m->undoStack().size(), c.steps);
    }
}

TEST_F(AudioLevelCommands, NothingMeasurableMakesNoStep) {
    Project p;
    // The clip's asset is unknown, so there is nothing to measure.
    add(p, makeClip(p.audioTracks[0].id, ClipKind::audio, 0, 2, QUuid::createUuid()));
    auto m = model(p);
    m->evenOutAudioLevels();
    EXPECT_TRUE(m->undoStack().isEmpty());
    EXPECT_TRUE(
        m->levelGains(QList<Clip>(m->project().clips.begin(), m->project().clips.end()), true)
            .isEmpty());
}

TEST_F(AudioLevelCommands, MatchingGainsCountTheTrackGain) {
    Project p;
    p.updateTrack(p.audioTracks[1].id, [](Track &t) { t.gainDB = 6; });
    const MediaAsset a = makeAsset(MediaKind::audio, QStringLiteral("/media/a.wav"), 10);
    p.assets.append(a);
    const Clip quiet = makeClip(p.audioTracks[0].id, ClipKind::audio, 0, 2, a.id);
    const Clip boosted = makeClip(p.audioTracks[1].id, ClipKind::audio, 0, 2, a.id);
    add(p, quiet);
    add(p, boosted);
    auto m = model(p);
    m->media().setWaveform(a.id, peakWaveform(QList<float>(100, 0.1f))); // -20 dB, peak -20 dB
    // Computing gains only reads; it adds no undo step.
    const auto gains = m->levelGains({quiet, boosted}, true);
    // Playing levels -20 and -14: the median -17 lifts the first by 3 and cuts the second.
    EXPECT_NEAR(gains.value(quiet.id), 3, 1e-9);
    EXPECT_NEAR(gains.value(boosted.id), -3, 1e-9);
    EXPECT_TRUE(m->undoStack().isEmpty());
}

TEST_F(SpeedCommands, SetSpeedMovesLinkedClipsAndRipplesWithStickyEdges) {
    struct Case {
        const char *name;
        double speed;
        bool sticky;
        double storedSpeed;
        double duration;
        double followerStart;
    };
    // Picture and sound run 0–4 and the followers start at 4. Double speed gives 2 s, and sticky
    // edges pull the followers to 2. Speed 0 is stored as 0.05, stretching the clip to 80 s and
    // pushing the followers even without sticky. Speed 500 is stored as 100, with a duration of
    // 1/30 s.
    const Case cases[] = {
        {"double speed, sticky", 2, true, 2, 2, 2},
        {"double speed, not sticky", 2, false, 2, 2, 4},
        {"zero is the slowest, pushing the next clip", 0, false, 0.05, 80, 80},
        {"500 is the fastest", 500, false, 100, 1.0 / 30, 4},
        {"half speed, sticky", 0.5, true, 0.5, 8, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        const MediaAsset film = makeAsset(MediaKind::video, QStringLiteral("/media/f.mov"), 1000);
        p.assets.append(film);
        Clip picture = makeClip(p.videoTracks[0].id, ClipKind::video, 0, 4, film.id);
        Clip sound = makeClip(p.audioTracks[0].id, ClipKind::audio, 0, 4, film.id);
        picture.linkID = sound.linkID = QUuid::createUuid();
        const Clip nextPicture = makeClip(p.videoTracks[0].id, ClipKind::solid, 4, 2);
        const Clip nextSound = makeClip(p.audioTracks[0].id, ClipKind::audio, 4, 2, film.id);
        add(p, picture);
        add(p, sound);
        add(p, nextPicture);
        add(p, nextSound);
        auto m = model(p);
        m->setSticky(c.sticky);
        m->setSelection({picture.id});
        m->setSpeed(c.speed);

        EXPECT_EQ(m->undoStack().size(), 1);
        for (const QUuid &id : {picture.id, sound.id}) {
            EXPECT_EQ(clipOf(*m, id).speed, c.storedSpeed);
            EXPECT_NEAR(clipOf(*m, id).duration, c.duration, 1e-9);
        }
        EXPECT_NEAR(clipOf(*m, nextPicture.id).start, c.followerStart, 1e-9);
        EXPECT_NEAR(clipOf(*m, nextSound.id).start, c.followerStart, 1e-9);

        // Setting the same speed again makes no step.
        m->setSpeed(c.speed);
        EXPECT_EQ(m->undoStack().size(), 1);
    }
}

TEST_F(SpeedCommands, ResetRemovesTheRampAndZeroesTheShownSoundGains) {
    Project p;
    const MediaAsset film = makeAsset(MediaKind::video, QStringLiteral("/media/f.mov"), 1000);
    p.assets.append(film);
    Clip picture = makeClip(p.videoTracks[0].id, ClipKind::video, 0, 4, film.id);
    Clip sound = makeClip(p.audioTracks[0].id, ClipKind::audio, 0, 4, film.id);
    picture.linkID = sound.linkID = QUuid::createUuid();
    sound.gainDB = -6;
    Clip elsewhere = makeClip(p.audioTracks[1].id, ClipKind::audio, 10, 2, film.id);
    elsewhere.gainDB = 4;
    add(p, picture);
    add(p, sound);
    add(p, elsewhere);
    // Ramps the picture and its linked sound so the reset has a ramp to remove.
    p.setSpeedRamp({picture.id, sound.id}, false, 2, 0, 0.25, 0.75, 1, 0.5, 0.5);
    ASSERT_TRUE(p.findClip(picture.id)->hasSpeedRamp());
    const double sourceLength = p.findClip(picture.id)->sourceLength();
    auto m = model(p);
    m->setSelection({picture.id});

    // Removes the ramp and speed from the selected picture and its linked sound, returning their
    // duration to the source length within 1/30 s. The listed clips' gains are zeroed, including
    // one outside the selection, all in one step.
    m->resetPlayback({sound.id, elsewhere.id});

    EXPECT_EQ(m->undoStack().size(), 1);
    for (const QUuid &id : {picture.id, sound.id}) {
        EXPECT_FALSE(clipOf(*m, id).ramp.has_value());
        EXPECT_EQ(clipOf(*m, id).speed, 1);
        EXPECT_NEAR(clipOf(*m, id).duration, sourceLength, 1.0 / 30);
    }
    EXPECT_EQ(clipOf(*m, sound.id).gainDB, 0);
    EXPECT_EQ(clipOf(*m, elsewhere.id).gainDB, 0);

    // Everything is already reset, so no step follows.
    m->resetPlayback({sound.id});
    EXPECT_EQ(m->undoStack().size(), 1);
}

TEST_F(ClipMenuAvailability, EachSelectionShapeEnablesItsItems) {
    Project p;
    lock(p, p.videoTracks[1].id);
    const MediaAsset film = makeAsset(MediaKind::video, QStringLiteral("/media/f.mov"));
    p.assets.append(film);
    Clip video = makeClip(p.videoTracks[0].id, ClipKind::video, 0, 4, film.id);
    Clip sound = makeClip(p.audioTracks[0].id, ClipKind::audio, 0, 4, film.id);
    video.linkID = sound.linkID = QUuid::createUuid();
    Clip still = makeClip(p.videoTracks[0].id, ClipKind::video, 4, 2, film.id);
    still.freeze = true;
    const Clip image = makeClip(p.videoTracks[0].id, ClipKind::image, 6, 2);
    const Clip locked = makeClip(p.videoTracks[1].id, ClipKind::video, 0, 4, film.id);
    for (const Clip &c : {video, sound, still, image, locked})
        add(p, c);

    struct Case {
        const char *name;
        IDSet clips;
        bool libraryItem;
        bool captionBlock;
        bool reverse, freezeFrame, anySelection, duplicate, dissolve;
        bool sound; // a timed sound among the clips or their links, which captions need
    };
    // The playhead at 1 falls inside the video and its sound. Freeze-frame and image clips cannot
    // be reversed, and a sound cannot be frozen or dissolved. A locked track leaves only the plain
    // selection. A library or caption selection alone counts as a selection but enables nothing
    // else.
    const Case cases[] = {
        {"nothing", {}, false, false, false, false, false, false, false, false},
        {"library item only", {}, true, false, false, false, true, false, false, false},
        {"caption block only", {}, false, true, false, false, true, false, false, false},
        {"video clip", {video.id}, false, false, true, true, true, true, true, true},
        {"its sound", {sound.id}, false, false, true, false, true, true, false, true},
        {"freeze frame", {still.id}, false, false, false, false, true, true, true, false},
        {"image", {image.id}, false, false, false, false, true, true, true, false},
        {"video on a locked track",
         {locked.id},
         false,
         false,
         false,
         false,
         true,
         false,
         false,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto m = model(p);
        m->seek(1);
        m->setSelection(c.clips);
        if (c.libraryItem)
            m->setMediaSelection({film.id});
        if (c.captionBlock)
            m->setCaptionSelection({QStringLiteral("block@0")});
        EXPECT_EQ(m->canReverse(), c.reverse);
        EXPECT_EQ(m->canFreezeFrame(), c.freezeFrame);
        EXPECT_EQ(m->hasAnySelection(), c.anySelection);
        EXPECT_EQ(m->canDuplicate(), c.duplicate);
        EXPECT_EQ(m->canAddDissolve(), c.dissolve);
        // Captions also need transcription to be available on this machine.
        EXPECT_EQ(m->canAddCaptions(), c.sound && Transcripts::isAvailable());
    }
}

TEST_F(TimelineCommands, EveryCommandIsRefusedWhileARestoreIsPending) {
    Project p;
    const MediaAsset film = makeAsset(MediaKind::video, QStringLiteral("/media/f.mov"));
    p.assets.append(film);
    const Clip a = makeClip(p.videoTracks[0].id, ClipKind::video, 0, 4, film.id);
    Clip b = makeClip(p.videoTracks[0].id, ClipKind::video, 4, 4, film.id);
    // A speed of 2 gives the reset command something to undo.
    b.speed = 2;
    add(p, a);
    add(p, b);

    using Command = std::function<void(EditorModel &)>;
    // Each command would change the project here: the clipboard is filled first, and the matched
    // asset's width differs from the project's.
    const std::pair<const char *, Command> commands[] = {
        {"paste", [](EditorModel &m) { m.pasteClips(); }},
        {"duplicate", [](EditorModel &m) { m.duplicateClips(); }},
        {"add track", [](EditorModel &m) { m.addTrack(TrackKind::video); }},
        {"delete track", [](EditorModel &m) { m.deleteTrack(m.project().videoTracks[1].id); }},
        {"ducking",
         [](EditorModel &m) {
             m.setDucking(m.project().audioTracks[0].id, m.project().audioTracks[1].id, -6.0);
         }},
        {"add dissolve", [](EditorModel &m) { m.addDissolve(); }},
        {"set transition", [b](EditorModel &m) { m.setTransition(b.id, Transition{}); }},
        {"update transitions",
         [b](EditorModel &m) {
             m.updateTransitions({b.id}, [](std::optional<Transition> &t) { t = Transition{}; });
         }},
        {"match sequence",
         [film](EditorModel &m) {
             MediaAsset uhd = film;
             uhd.width = 3840;
             m.matchSequence(uhd);
         }},
        {"speed", [](EditorModel &m) { m.setSpeed(2); }},
        {"reset playback", [](EditorModel &m) { m.resetPlayback({}); }},
    };
    for (const auto &[name, command] : commands) {
        SCOPED_TRACE(name);
        ClipClipboard::shared() = {};
        auto m = model(p);
        m->setSelection({a.id, b.id});
        // The copy is made before the restore is marked pending, so paste has clips to refuse.
        m->copyClips();
        m->setPendingSessionPath(QStringLiteral("/docs/last.wick"));
        command(*m);
        EXPECT_EQ(m->project(), p);
        EXPECT_TRUE(m->undoStack().isEmpty());

        m->setPendingSessionPath(std::nullopt);
        // A refused paste or duplicate still selects the copies it meant to add.
        m->setSelection({a.id, b.id});
        // With the restore cleared, the same command goes ahead as exactly one step.
        command(*m);
        EXPECT_EQ(m->undoStack().size(), 1);
    }
}
