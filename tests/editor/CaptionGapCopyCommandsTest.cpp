/*
 * Tests the editor model's commands: detaching audio, splitting, select all, captions, deleting
 * and closing gaps, and copying and pasting properties, sections and grades. Each test fills a
 * Scene's draft Project, hands it to an EditorModel with load(), runs commands, then reads back
 * the model's project and the size of its undo stack. A step count of 0 means a command was
 * refused or changed nothing, and 1 means it recorded one undo step. Most tests are table-driven
 * and build a fresh Scene per case, so no case sees another's clips, selection or undo history.
 */
#include "EditorFixtures.h"

#include "media/MediaStore.h"
#include "media/Transcripts.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A model over a new project (tracks V1, V2, A1, A2) that a test fills before loading.
struct Scene {
    // The fixture provides the host that collects alerts and the loop that advances time. It is
    // declared before model because makeModel is called on it during member initialisation.
    EditorFixture fixture;
    std::unique_ptr<EditorModel> model = fixture.makeModel();
    // This is the draft that tests fill before load(). Tests read s.p as the state before any
    // command, for example to build an expected clip after removeAllEffects.
    Project p;
    // The track IDs come from p's default tracks. p must therefore be declared above them, because
    // members are initialised in declaration order.
    QUuid v1 = p.videoTracks[0].id;
    QUuid v2 = p.videoTracks[1].id;
    QUuid a1 = p.audioTracks[0].id;
    QUuid a2 = p.audioTracks[1].id;

    // Builds a clip, lets tweak change any field, including kind and trackID, before the clip is
    // appended, and returns the clip's id.
    QUuid add(ClipKind kind, const QUuid &track, double start, double duration,
              const std::function<void(Clip &)> &tweak = {}) {
        Clip c(track, kind, start, duration);
        if (tweak)
            tweak(c);
        p.clips.append(c);
        return c.id;
    }
    // Gives every listed clip one fresh shared link id, which makes them one link group, and
    // returns that id.
    QUuid linkClips(std::initializer_list<QUuid> ids) {
        const QUuid link = QUuid::createUuid();
        for (const QUuid &id : ids)
            p.editClip(id)->linkID = link;
        return link;
    }
    // Locks the track in the draft only, so it must be called before load() to reach the model.
    void lock(const QUuid &track) {
        p.updateTrack(track, [](Track &t) { t.locked = true; });
    }
    EditorModel &load() {
        model->setProject(p);
        return *model;
    }
    void select(const IDSet &ids) { model->setSelection(ids); }
    const Clip &clip(const QUuid &id) const { return *model->project().findClip(id); }
    // Tests compare this with 0 or 1 to see whether a command recorded an undo step.
    qsizetype steps() const { return model->undoStack().size(); }
};

} // namespace

// Clips v (V1), a (A1) and t (A2) share one link and span 0–4 s. Clip u on V2 at 5–7 s has no
// link. Each case selects one clip and checks whether the whole group loses its link.
TEST(DetachAudioCommand, UnlinksTheWholeLinkGroupOfTheSelection) {
    enum Pick { picture, sound, third, unlinked, pictureWithSoundLocked };
    struct Case {
        const char *name;
        Pick pick;
        bool canDetach;
        bool groupUnlinked;
        int steps;
    };
    const Case cases[] = {
        {"picture of a linked pair", picture, true, true, 1},
        {"only the sound of the pair", sound, true, true, 1},
        {"one of three clips sharing a link", third, true, true, 1},
        {"a clip without link", unlinked, false, false, 0},
        {"partner on a locked track", pictureWithSoundLocked, true, true, 1},
    };
    for (const Case &c : cases) {
        Scene s;
        const QUuid v = s.add(ClipKind::video, s.v1, 0, 4);
        const QUuid a = s.add(ClipKind::audio, s.a1, 0, 4);
        const QUuid t = s.add(ClipKind::audio, s.a2, 0, 4);
        const QUuid u = s.add(ClipKind::video, s.v2, 5, 2);
        s.linkClips({v, a, t});
        if (c.pick == pictureWithSoundLocked)
            s.lock(s.a1);
        EditorModel &m = s.load();
        // Indexed by the Pick enum. pictureWithSoundLocked maps to v again, so that case differs
        // from the first only by the lock on A1.
        const QUuid picked[] = {v, a, t, u, v};
        s.select({picked[c.pick]});
        EXPECT_EQ(m.canDetachAudio(), c.canDetach) << c.name;
        // A clip without a link makes detachAudio record no step. In every other case the group
        // unlinks, even when a member sits on a locked track.
        m.detachAudio();
        EXPECT_EQ(s.steps(), c.steps) << c.name;
        for (const QUuid &id : {v, a, t})
            EXPECT_EQ(!s.clip(id).linkID.has_value(), c.groupUnlinked) << c.name;
        // Detaching changes only links: the sound keeps its start of 0. Afterwards nothing linked
        // is left, so the command is no longer offered.
        EXPECT_EQ(s.clip(a).start, 0) << c.name;
        EXPECT_FALSE(m.canDetachAudio()) << c.name;
    }
}

// The pair spans 1–5 s. Half a frame at 30 fps is about 0.0167 s. So 1.01 and 4.99 lie within that
// distance of an end and are refused, while 1.02 is clear of the start and cuts. NaN and 9.0,
// which lies past the clip, are refused too. A cut turns 2 clips into 4 in one step.
TEST(ClipSplitCommand, CutsTheClipWithItsLinkedClipsOnlyClearOfItsEnds) {
    // 30 fps: half a frame is 1/60 s.
    struct Case {
        double at;
        int steps;
        qsizetype clips;
    };
    const Case cases[] = {
        {2.0, 1, 4},        {1.0 + 0.01, 0, 2},   {5.0 - 0.01, 0, 2},
        {1.0 + 0.02, 1, 4}, {std::nan(""), 0, 2}, {9.0, 0, 2},
    };
    for (const Case &c : cases) {
        Scene s;
        const QUuid v = s.add(ClipKind::video, s.v1, 1, 4);
        const QUuid a = s.add(ClipKind::audio, s.a1, 1, 4);
        s.linkClips({v, a});
        EditorModel &m = s.load();
        m.split(v, c.at);
        EXPECT_EQ(s.steps(), c.steps) << c.at;
        EXPECT_EQ(m.project().clips.size(), c.clips) << c.at;
        if (c.steps == 1) {
            // After a cut, the original ids keep the left halves, so each one ends exactly at the
            // cut time.
            EXPECT_DOUBLE_EQ(s.clip(v).end(), c.at);
            EXPECT_DOUBLE_EQ(s.clip(a).end(), c.at);
        }
    }
}

// For an empty project, selectAll yields an empty selection. In both loop rounds it also clears
// the media, folder and incoming selections and records no undo step.
TEST(SelectAllCommand, SelectsEveryClipAndEmptiesTheLibrarySelections) {
    for (const bool empty : {false, true}) {
        Scene s;
        IDSet all;
        if (!empty) {
            all.insert(s.add(ClipKind::video, s.v1, 0, 2));
            all.insert(s.add(ClipKind::audio, s.a1, 3, 2));
        }
        EditorModel &m = s.load();
        m.setMediaSelection({QUuid::createUuid()});
        m.setFolderSelection({QStringLiteral("/media/folder")});
        m.setIncomingSelection({QUuid::createUuid()});
        m.selectAll();
        EXPECT_EQ(m.selection(), all) << empty;
        EXPECT_TRUE(m.mediaSelection().isEmpty()) << empty;
        EXPECT_TRUE(m.folderSelection().isEmpty()) << empty;
        EXPECT_TRUE(m.incomingSelection().isEmpty()) << empty;
        EXPECT_EQ(s.steps(), 0);
    }
}

TEST(DetachAudioCommand, RefusedWhileARestoreIsPending) {
    Scene s;
    const QUuid v = s.add(ClipKind::video, s.v1, 0, 4);
    const QUuid a = s.add(ClipKind::audio, s.a1, 0, 4);
    s.linkClips({v, a});
    EditorModel &m = s.load();
    // With a session restore pending, both detachAudio and split are ignored. No step is made and
    // the sound keeps its link.
    m.setPendingSessionPath(QStringLiteral("/docs/last.wick"));
    s.select({v});
    m.detachAudio();
    m.split(v, 2);
    EXPECT_EQ(s.steps(), 0);
    EXPECT_TRUE(s.clip(a).linkID);
}

namespace {

// A video file with sound placed as a linked picture and sound pair.
struct CaptionScene : Scene {
    MediaAsset asset;
    QUuid picture;
    QUuid sound;

    // Adds a 20 s video asset with sound, then places a picture clip on V1 and a sound clip on A1,
    // both 0–10 s and both pointing at the asset, and links them. The path parameter lets a test
    // give each scene its own asset path.
    explicit CaptionScene(const QString &path = QStringLiteral("/media/talk.mov")) {
        asset.path = path;
        asset.name = QStringLiteral("talk");
        asset.kind = MediaKind::video;
        asset.duration = 20;
        asset.hasAudio = true;
        p.assets.append(asset);
        picture = add(ClipKind::video, v1, 0, 10, [&](Clip &c) { c.assetID = asset.id; });
        sound = add(ClipKind::audio, a1, 0, 10, [&](Clip &c) { c.assetID = asset.id; });
        linkClips({picture, sound});
    }
    // Creates an empty caption track the first time and flags the clip as captioned. It edits the
    // draft, so it must run before load().
    void caption(const QUuid &clip) {
        if (!p.captions)
            p.captions = CaptionTrack();
        p.editClip(clip)->captioned = true;
    }
};

// Makes one word per covers list. The word's source and start are the first cover time, and its
// end is the last cover time plus 0.3. The block spans from the first word's start to the last
// word's end: {{1.0},{1.4}} gives words 1.0–1.3 and 1.4–1.7 and a block of 1.0–1.7.
CaptionBlock blockOf(const QUuid &clip, const QUuid &asset, QList<QList<double>> covers) {
    CaptionBlock b;
    b.clipID = clip;
    b.assetID = asset;
    for (const QList<double> &c : covers) {
        CaptionBlock::Word w;
        w.source = c.first();
        w.start = c.first();
        w.end = c.last() + 0.3;
        w.text = QStringLiteral("w");
        w.covers = c;
        b.words.append(w);
    }
    // An empty covers list leaves the block's start and end at their defaults.
    if (!b.words.isEmpty()) {
        b.start = b.words.first().start;
        b.end = b.words.last().end;
    }
    return b;
}

} // namespace

// The title depends on whether the selection's sound is captioned. Picking the picture counts
// through its link to the sound. A still image gives "Add Captions" even while the scene's sound
// is captioned.
TEST(CaptionCommands, MenuTitleFollowsTheCaptionsOfTheSelectionsSound) {
    enum Pick { nothing, pictureOfCaptioned, soundOfCaptioned, pictureOfUncaptioned, still };
    struct Case {
        Pick pick;
        bool captioned;
        const char *title;
    };
    const Case cases[] = {
        {nothing, true, "Add Captions"},
        {pictureOfCaptioned, true, "Remove Captions"},
        {soundOfCaptioned, true, "Remove Captions"},
        {pictureOfUncaptioned, false, "Add Captions"},
        {still, true, "Add Captions"},
    };
    for (const Case &c : cases) {
        CaptionScene s;
        const QUuid image = s.add(ClipKind::image, s.v2, 0, 3);
        if (c.captioned)
            s.caption(s.sound);
        EditorModel &m = s.load();
        // Indexed by the Pick enum. pictureOfUncaptioned picks the same clip as
        // pictureOfCaptioned, and only the captioned flag differs.
        const IDSet picks[] = {{}, {s.picture}, {s.sound}, {s.picture}, {image}};
        s.select(picks[c.pick]);
        EXPECT_EQ(m.captionsCommandTitle(), QString::fromUtf8(c.title)) << int(c.pick);
    }
}

// The scene has no asset: a silent video on V1 and a solid on V2. With nothing selected, the alert
// explains where captions come from. With the silent video selected, it says the picks have no
// sound.
TEST(CaptionCommands, NothingToCaptionAlertNamesWhyAndChangesNothing) {
    struct Case {
        bool selectSilentVideo;
        const char *informative;
    };
    const Case cases[] = {
        {false, "Captions come from what's said in clips of people talking. Add some to the "
                "timeline, or pick a clip with sound."},
        {true, "The picked clips have no sound to caption."},
    };
    for (const Case &c : cases) {
        Scene s;
        const QUuid silent = s.add(ClipKind::video, s.v1, 0, 4);
        s.add(ClipKind::solid, s.v2, 0, 4);
        EditorModel &m = s.load();
        if (c.selectSilentVideo)
            s.select({silent});
        // The project is compared whole afterwards, so toggleCaptions must leave every field
        // unchanged when it shows this alert.
        const Project before = m.project();
        m.toggleCaptions();
        ASSERT_EQ(s.fixture.host.alerts.size(), 1);
        const EditorHost::Alert &alert = s.fixture.host.alerts.first();
        EXPECT_EQ(alert.message, QStringLiteral("Nothing to caption"));
        EXPECT_EQ(alert.informative, QString::fromUtf8(c.informative));
        EXPECT_TRUE(alert.buttons.isEmpty());
        EXPECT_EQ(m.project(), before);
        EXPECT_EQ(s.steps(), 0);
    }
}

// While a restore is pending, toggling, typing and style edits are all ignored without an alert.
// None of them starts a live snapshot.
TEST(CaptionCommands, CaptionEditsAreRefusedWhileARestoreIsPending) {
    CaptionScene s;
    s.caption(s.sound);
    EditorModel &m = s.load();
    m.setPendingSessionPath(QStringLiteral("/docs/last.wick"));
    const Project before = m.project();
    m.toggleCaptions();
    m.typeCaption(blockOf(s.sound, s.asset.id, {{1.0}}), QStringLiteral("word"));
    m.editCaptionStyle(true, true, [](CaptionStyle &st) { st.size = 90; });
    EXPECT_TRUE(s.fixture.host.alerts.isEmpty());
    EXPECT_EQ(m.project(), before);
    EXPECT_FALSE(m.liveSnapshot());
}

// Selecting only the picture is enough: the command creates the caption track, flags the linked
// sound in one step, and the menu title flips.
TEST(CaptionCommands, CaptionsCommandTurnsCaptionsOnForTheSelectedSound) {
    CaptionScene s;
    EditorModel &m = s.load();
    s.select({s.picture});
    m.toggleCaptions();
    EXPECT_TRUE(s.fixture.host.alerts.isEmpty());
    EXPECT_EQ(s.steps(), 1);
    EXPECT_TRUE(m.project().captions);
    EXPECT_EQ(s.clip(s.sound).captioned, std::optional<bool>(true));
    EXPECT_EQ(m.captionsCommandTitle(), QStringLiteral("Remove Captions"));
}

// Once no clip stays captioned, one step clears the flag and drops both the caption track and the
// stored corrections.
TEST(CaptionCommands, RemovingTheLastCaptionedSoundDropsTrackAndCorrections) {
    CaptionScene s;
    s.caption(s.sound);
    s.p.captionFixes = CaptionFixes{{s.asset.id, {CaptionFix{1.0, "hi", std::nullopt}}}};
    EditorModel &m = s.load();
    s.select({s.picture});
    m.toggleCaptions();
    EXPECT_EQ(s.steps(), 1);
    EXPECT_FALSE(s.clip(s.sound).captioned);
    EXPECT_FALSE(m.project().captions);
    EXPECT_FALSE(m.project().captionFixes);
}

// A second asset's sound on A2 is captioned too. Removing captions from the first sound drops only
// that asset's corrections and keeps the track, because the second sound is still captioned.
TEST(CaptionCommands, RemovingCaptionsFromOneMediaKeepsTheOthersCorrections) {
    CaptionScene s;
    MediaAsset other = s.asset;
    other.id = QUuid::createUuid();
    other.path = QStringLiteral("/media/other.wav");
    other.kind = MediaKind::audio;
    s.p.assets.append(other);
    const QUuid second = s.add(ClipKind::audio, s.a2, 0, 5, [&](Clip &c) { c.assetID = other.id; });
    s.caption(s.sound);
    s.caption(second);
    const QList<CaptionFix> kept{CaptionFix{2.0, "kept", std::nullopt}};
    s.p.captionFixes =
        CaptionFixes{{s.asset.id, {CaptionFix{1.0, "gone", std::nullopt}}}, {other.id, kept}};
    EditorModel &m = s.load();
    m.removeCaptions(IDSet{s.sound});
    EXPECT_EQ(s.steps(), 1);
    ASSERT_TRUE(m.project().captions);
    EXPECT_EQ(m.project().captionFixes, (CaptionFixes{{other.id, kept}}));
    EXPECT_EQ(s.clip(second).captioned, std::optional<bool>(true));

    // An id that names no clip changes nothing, so the step count stays at 1.
    m.removeCaptions(IDSet{QUuid::createUuid()});
    EXPECT_EQ(s.steps(), 1);
}

// Listening is expected only while the captioned sound's transcript is waiting or working, its
// media has been opened, and no archived transcript exists for the asset. A nullopt state means no
// state is set at all.
TEST(CaptionCommands, ListeningFollowsTheTranscriptionStateOfCaptionedSound) {
    struct Case {
        std::optional<Transcripts::State> state;
        bool opened;
        bool inArchive;
        bool listening;
    };
    using S = Transcripts::State;
    const Case cases[] = {
        {S::waiting, true, false, true},      {S::working, true, false, true},
        {S::ready, true, false, false},       {S::failed, true, false, false},
        {S::unsupported, true, false, false}, {std::nullopt, true, false, false},
        {S::working, false, false, false},    {S::working, true, true, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        // A path of its own per case: the transcript store is shared by the process.
        CaptionScene s(QStringLiteral("/media/listen-%1.mov").arg(++n));
        s.caption(s.sound);
        EditorModel &m = s.load();
        if (c.opened)
            m.media().markOpened(s.asset);
        if (c.state)
            Transcripts::shared().setState(s.asset.playbackURL(), *c.state);
        // An archive entry keyed by the asset id turns listening off even while the state reads
        // working.
        if (c.inArchive) {
            K5PortableArchive archive;
            archive.transcripts.insert(s.asset.id, QJsonObject{});
            m.media().k5Archive = archive;
        }
        // isTranscribing on the captioned sound must agree with the model-wide answer in every
        // case.
        EXPECT_EQ(m.isListeningForCaptions(), c.listening) << n;
        EXPECT_EQ(m.isTranscribing(s.clip(s.sound)), c.listening) << n;
    }
}

// Selecting caption blocks clears the clip selection and drops focus. Focusing captions clears
// both selections. None of these records a step.
TEST(CaptionCommands, SelectionAndFocusOfCaptionBlocksLeaveNoUndoStep) {
    CaptionScene s;
    EditorModel &m = s.load();
    s.select({s.picture});
    m.setCaptionsFocused(true);
    m.selectCaptions({QStringLiteral("a@1")});
    EXPECT_TRUE(m.selection().isEmpty());
    EXPECT_EQ(m.captionSelection(), QSet<QString>{QStringLiteral("a@1")});
    EXPECT_FALSE(m.captionsFocused());

    s.select({s.picture});
    m.focusCaptions();
    EXPECT_TRUE(m.selection().isEmpty());
    EXPECT_TRUE(m.captionSelection().isEmpty());
    EXPECT_TRUE(m.captionsFocused());

    int announcements = 0;
    QObject::connect(&m, &EditorModel::captionSelectionChanged, [&] { ++announcements; });
    // The caption selection is already empty here, so clearing it announces nothing, yet it still
    // turns focus off.
    m.clearCaptionSelection();
    EXPECT_FALSE(m.captionsFocused());
    EXPECT_EQ(announcements, 0);
    EXPECT_EQ(s.steps(), 0);
}

// The block covers times 1.0 and 1.4. Typing only whitespace into it leaves the project equal to
// the start.
TEST(CaptionCommands, TypingIsOneLiveStepAndAnEmptiedFieldRecordsAnEmptyBlock) {
    CaptionScene s;
    s.caption(s.sound);
    EditorModel &m = s.load();
    const CaptionBlock block = blockOf(s.sound, s.asset.id, {{1.0}, {1.4}});
    const Project start = m.project();

    m.typeCaption(block, QStringLiteral(" \t "));
    EXPECT_EQ(m.project(), start);

    // Live typing writes corrections straight into the project without a step. "hello world" is
    // spread over the times one word each: hello at 1.0, world at 1.4.
    m.typeCaption(block, QStringLiteral("he"));
    m.typeCaption(block, QStringLiteral("hello world"));
    EXPECT_EQ(s.steps(), 0);
    ASSERT_TRUE(m.project().captionFixes);
    EXPECT_EQ(m.project().captionFixes->value(s.asset.id),
              (QList<CaptionFix>{{1.0, "hello", std::nullopt}, {1.4, "world", std::nullopt}}));
    // Ending the typing records one step whose saved state is the project from before typing
    // began, so a single undo returns to the start.
    m.endCaptionTyping(block, QStringLiteral("hello world\n"));
    EXPECT_EQ(s.steps(), 1);
    m.undo();
    EXPECT_EQ(m.project(), start);

    m.typeCaption(block, QStringLiteral("x"));
    // Emptying the field still records a step, storing an empty correction at each covered time.
    // The last undo entry is the state from before "x" was typed, so the live edits leave no step
    // of their own.
    m.endCaptionTyping(block, QStringLiteral(" \n"));
    EXPECT_EQ(s.steps(), 1);
    EXPECT_EQ(m.undoStack().last(), start);
    EXPECT_EQ(m.project().captionFixes->value(s.asset.id),
              (QList<CaptionFix>{{1.0, "", std::nullopt}, {1.4, "", std::nullopt}}));
}

TEST(CaptionCommands, FixCaptionRewritesTheBlocksCoveredWordsAsOneStep) {
    CaptionScene s;
    s.caption(s.sound);
    EditorModel &m = s.load();
    // Covers repeat across words; each time counts once, so three words match word for word.
    const CaptionBlock block = blockOf(s.sound, s.asset.id, {{1.0}, {1.4, 1.9}, {1.9}});
    m.fixCaption(block, QStringLiteral("one two three"));
    EXPECT_EQ(s.steps(), 1);
    EXPECT_EQ(m.project().captionFixes->value(s.asset.id),
              (QList<CaptionFix>{{1.0, "one", std::nullopt},
                                 {1.4, "two", std::nullopt},
                                 {1.9, "three", std::nullopt}}));
    // Two words do not match the three times. So the whole text goes to the first time, and the
    // other times get an empty text flagged true.
    m.fixCaption(block, QStringLiteral("two words"));
    EXPECT_EQ(s.steps(), 2);
    EXPECT_EQ(
        m.project().captionFixes->value(s.asset.id),
        (QList<CaptionFix>{{1.0, "two words", std::nullopt}, {1.4, "", true}, {1.9, "", true}}));
    // Repeating the same fix changes nothing and records no further step.
    m.fixCaption(block, QStringLiteral("two words"));
    EXPECT_EQ(s.steps(), 2);
}

// Runs hiding, a style edit and deleting the track, each with and without a caption track. With a
// track, each makes one step; without one, none does.
TEST(CaptionCommands, CaptionTrackEditsNeedATrack) {
    struct Case {
        bool hasTrack;
        int steps;
    };
    for (const Case c : {Case{true, 1}, Case{false, 0}}) {
        for (int op = 0; op < 3; ++op) {
            CaptionScene s;
            if (c.hasTrack)
                s.caption(s.sound);
            EditorModel &m = s.load();
            m.setCaptionSelection({QStringLiteral("b@0")});
            if (op == 0)
                m.setCaptionsHidden(true);
            else if (op == 1)
                m.editCaptionStyle(false, false, [](CaptionStyle &st) { st.size = 90; });
            else
                m.deleteCaptionTrack();
            EXPECT_EQ(s.steps(), c.steps) << op;
            // Deleting empties the caption selection "b@0" whether or not a track existed.
            if (op == 2) {
                EXPECT_TRUE(m.captionSelection().isEmpty());
            }
            if (c.hasTrack && op == 0) {
                EXPECT_TRUE(m.project().captions->hidden);
            }
            if (c.hasTrack && op == 1) {
                EXPECT_EQ(m.project().captions->style.size, 90);
            }
        }
    }
}

// Three live style edits arrive 0.5 s apart and make no step. A further 0.31 s, which is 0.81 s
// after the last edit, turns them into one step. That step's saved state holds the size from
// before the drag, 64, while the project keeps 90.
TEST(CaptionCommands, LiveStyleDragBecomesOneStepAfterThePause) {
    CaptionScene s;
    s.caption(s.sound);
    EditorModel &m = s.load();
    for (const double size : {70.0, 80.0, 90.0}) {
        m.editCaptionStyle(true, true, [size](CaptionStyle &st) { st.size = size; });
        s.fixture.loop.advance(0.5);
    }
    EXPECT_EQ(s.steps(), 0);
    EXPECT_EQ(m.project().captions->style.size, 90);
    s.fixture.loop.advance(0.31);
    EXPECT_EQ(s.steps(), 1);
    EXPECT_EQ(m.undoStack().last().captions->style.size, 64);
}

// Deleting a gap at a time pulls the later clips on that track back by the gap's length. A time
// inside a clip or after the last clip does nothing.
TEST(GapCommands, DeleteGapPullsTheFollowingClipsBackByTheGap) {
    struct Case {
        const char *name;
        double firstStart;
        double at;
        double secondStart; // expected start of the clip at 5 s
        int steps;
    };
    // Case one: the clip spans 0–2 and the gap 2–5, so the clip at 5 moves back 3 to 2. Case two:
    // the clip spans 4–5 and the gap 0–4, so both clips move back 4. Cases three and four: time 1
    // lies inside 0–2 and time 9 lies past 5–7.
    const Case cases[] = {
        {"gap between clips", 0, 3, 2, 1},
        {"gap before the first clip reaches back to 0", 4, 1, 1, 1},
        {"inside a clip", 0, 1, 5, 0},
        {"after the last clip", 0, 9, 5, 0},
    };
    for (const Case &c : cases) {
        Scene s;
        // A start of 0 gives a 2 s clip; a start of 4 gives a 1 s clip that ends where the second
        // clip begins.
        const QUuid first = s.add(ClipKind::video, s.v1, c.firstStart, c.firstStart ? 1 : 2);
        const QUuid second = s.add(ClipKind::video, s.v1, 5, 2);
        EditorModel &m = s.load();
        m.deleteGap(s.v1, c.at);
        EXPECT_EQ(s.steps(), c.steps) << c.name;
        if (c.firstStart == 4) {
            EXPECT_DOUBLE_EQ(s.clip(first).start, 0) << c.name;
            EXPECT_DOUBLE_EQ(s.clip(second).start, 1) << c.name;
        } else {
            EXPECT_DOUBLE_EQ(s.clip(second).start, c.secondStart) << c.name;
        }
    }
}

// Every track holds a clip at 1–3 and another at 8–10. Closing moves the later clip from 8 back to
// 3, while the earlier clip stays at 1, so the space before a track's first clip is kept.
TEST(GapCommands, CloseAllGapsActsOnTheSelectedClipsTracksOrEveryTrack) {
    struct Case {
        const char *name;
        bool selectTwo;
        std::optional<QList<int>> given; // track indexes V1 V2 A1 A2
        QList<double> secondStarts;      // per track, the later clip's start afterwards
        int steps;
    };
    // The second case selects clips on V1 and A1, so only those two tracks close. The third case
    // names V2 alone.
    const Case cases[] = {
        {"nothing selected closes every track", false, std::nullopt, {3, 3, 3, 3}, 1},
        {"clips on two tracks selected", true, std::nullopt, {3, 8, 3, 8}, 1},
        {"one track given", false, QList<int>{1}, {8, 3, 8, 8}, 1},
    };
    for (const Case &c : cases) {
        Scene s;
        const QUuid tracks[] = {s.v1, s.v2, s.a1, s.a2};
        QList<QUuid> firsts, seconds;
        for (const QUuid &t : tracks) {
            firsts << s.add(t == s.v1 || t == s.v2 ? ClipKind::video : ClipKind::audio, t, 1, 2);
            seconds << s.add(t == s.v1 || t == s.v2 ? ClipKind::video : ClipKind::audio, t, 8, 2);
        }
        EditorModel &m = s.load();
        if (c.selectTwo)
            s.select({firsts[0], seconds[2]});
        // Track indexes are turned into ids. nullopt leaves the choice of tracks to the model.
        std::optional<QList<QUuid>> given;
        if (c.given) {
            given.emplace();
            for (int i : *c.given)
                given->append(tracks[i]);
        }
        m.closeGaps(given);
        EXPECT_EQ(s.steps(), c.steps) << c.name;
        for (int i = 0; i < 4; ++i) {
            EXPECT_DOUBLE_EQ(s.clip(firsts[i]).start, 1) << c.name << i;
            EXPECT_DOUBLE_EQ(s.clip(seconds[i]).start, c.secondStarts[i]) << c.name << i;
        }
    }
}

// Without a selection, all four tracks come back in project order. With clips selected on A2 then
// V2, only their tracks come back, still in project order. A selected id that names no clip falls
// back to all four tracks.
TEST(GapCommands, GapTracksKeepProjectTrackOrder) {
    Scene s;
    const QUuid onA2 = s.add(ClipKind::audio, s.a2, 0, 1);
    const QUuid onV2 = s.add(ClipKind::video, s.v2, 0, 1);
    EditorModel &m = s.load();
    EXPECT_EQ(m.gapTracks(), (QList<QUuid>{s.v1, s.v2, s.a1, s.a2}));
    s.select({onA2, onV2});
    EXPECT_EQ(m.gapTracks(), (QList<QUuid>{s.v2, s.a2}));
    s.select({QUuid::createUuid()});
    EXPECT_EQ(m.gapTracks().size(), 4);
}

// The clips at 2–4 and 4–6 touch, and the space before 2 is not treated as a gap here, so closing
// records no step.
TEST(GapCommands, ClosingTracksWithoutGapsLeavesNoStep) {
    Scene s;
    s.add(ClipKind::video, s.v1, 2, 2);
    s.add(ClipKind::video, s.v1, 4, 2);
    EditorModel &m = s.load();
    m.closeGaps();
    EXPECT_EQ(s.steps(), 0);
}

// The copy source is a linked pair (both sides), a lone picture, a lone sound, or nothing. Two
// unlinked clips, or an empty selection, give no source.
TEST(PropertyCopies, CopySourceIsOneClipOrOneLinkGroup) {
    Scene s;
    const QUuid v = s.add(ClipKind::video, s.v1, 0, 4);
    const QUuid a = s.add(ClipKind::audio, s.a1, 0, 4);
    const QUuid lone = s.add(ClipKind::video, s.v2, 0, 4);
    const QUuid other = s.add(ClipKind::audio, s.a2, 0, 4);
    s.linkClips({v, a});
    s.lock(s.v2);
    EditorModel &m = s.load();
    struct Case {
        IDSet selection;
        std::optional<QUuid> picture;
        std::optional<QUuid> sound;
        bool copies;
    };
    const Case cases[] = {
        {{a, v}, v, a, true},
        {{lone}, lone, std::nullopt, true}, // a locked clip can be copied
        {{other}, std::nullopt, other, true},
        {{lone, other}, std::nullopt, std::nullopt, false},
        {{}, std::nullopt, std::nullopt, false},
    };
    for (const Case &c : cases) {
        s.select(c.selection);
        const auto source = m.propertyCopySource();
        EXPECT_EQ(m.canCopyProperties(), c.copies);
        ASSERT_EQ(source.has_value(), c.copies);
        if (!source)
            continue;
        EXPECT_EQ(source->picture ? std::optional(source->picture->id) : std::nullopt, c.picture);
        EXPECT_EQ(source->sound ? std::optional(source->sound->id) : std::nullopt, c.sound);
    }
    // A copy with a selection that gives no source keeps the previous copy, and copying never
    // records a step.
    s.select({v});
    m.copyProperties();
    const auto copied = m.copiedProperties();
    s.select({lone, other});
    m.copyProperties();
    EXPECT_EQ(m.copiedProperties(), copied);
    EXPECT_EQ(s.steps(), 0);
}

// The source is a 6 s clip with fades, curves, gain, transform and mask, and for most kinds a
// grade, hue shift and key. The target is a 2 s clip with gain -3, a graded contrast, moved levels
// and a drop shadow, so each check can see which fields a paste replaces.
TEST(PropertyCopies, PasteWritesWhatEachKindOfTargetTakes) {
    ClipMask mask;
    mask.width = 0.3;
    ClipTransform transform;
    transform.scale = 2;
    ColorGrade warm;
    warm.temperature = 20;
    HueSaturation hue;
    hue.shifts.insert(HueSaturation::Range::master, {30, 0, 0});
    ChromaKey key;
    key.threshold = 55;

    enum Source { graded, solidSource, imageNoGrade, videoOnly, audioSource };
    struct Case {
        const char *name;
        Source source;
        ClipKind target;
        std::function<void(const Clip &before, const Clip &after)> check;
        int steps;
    };
    const Case cases[] = {
        {"video onto video carries fades, transform, mask, colour", graded, ClipKind::video,
         [&](const Clip &, const Clip &t) {
             EXPECT_EQ(t.fadeIn, 2);  // 3 s limited to the 2 s clip
             EXPECT_EQ(t.fadeOut, 0); // nothing left after the fade in
             EXPECT_EQ(t.fadeInCurve, FadeCurve::smooth);
             EXPECT_EQ(t.transform, transform);
             EXPECT_EQ(t.mask, mask);
             EXPECT_EQ(t.grade, warm);
             EXPECT_EQ(t.hueSaturation, hue);
             EXPECT_EQ(t.greenScreen, key);
             EXPECT_EQ(t.gainDB, -3); // picture gain is never pasted
             EXPECT_TRUE(t.dropShadow);
         },
         1},
        {"onto a text clip only fades and curves", graded, ClipKind::text,
         [&](const Clip &b, const Clip &t) {
             // A text target gets only the fades and both curves. The out curve arrives even
             // though the fade out is cut to 0.
             Clip expected = b;
             expected.fadeIn = 2;
             expected.fadeOut = 0;
             expected.fadeInCurve = FadeCurve::smooth;
             expected.fadeOutCurve = FadeCurve::easeIn;
             EXPECT_EQ(t, expected);
         },
         1},
        {"solid onto video leaves its colour settings", solidSource, ClipKind::video,
         [&](const Clip &b, const Clip &t) {
             EXPECT_EQ(t.transform, transform);
             EXPECT_EQ(t.mask, mask);
             EXPECT_EQ(t.grade, b.grade);
             EXPECT_EQ(t.hueSaturation, b.hueSaturation);
             EXPECT_EQ(t.levels, b.levels);
             EXPECT_EQ(t.greenScreen, b.greenScreen);
         },
         1},
        {"image without grade removes the target's grade", imageNoGrade, ClipKind::video,
         [&](const Clip &, const Clip &t) { EXPECT_FALSE(t.grade); }, 1},
        {"video without detached sound changes no audio clip", videoOnly, ClipKind::audio,
         [&](const Clip &b, const Clip &t) { EXPECT_EQ(t, b); }, 0},
        {"audio source onto video changes nothing", audioSource, ClipKind::video,
         [&](const Clip &b, const Clip &t) { EXPECT_EQ(t, b); }, 0},
        {"audio onto audio carries gain and voice isolation", audioSource, ClipKind::audio,
         [&](const Clip &, const Clip &t) {
             EXPECT_EQ(t.gainDB, 4);
             EXPECT_EQ(t.voiceIsolation, VoiceIsolation());
             EXPECT_EQ(t.fadeIn, 1);
         },
         1},
    };
    for (const Case &c : cases) {
        Scene s;
        // The tweak swaps the kind and track after construction, so one add call produces every
        // source kind; only an audio source goes to A1.
        const QUuid source = s.add(ClipKind::video, s.v1, 0, 6, [&](Clip &x) {
            x.kind = c.source == solidSource    ? ClipKind::solid
                     : c.source == imageNoGrade ? ClipKind::image
                     : c.source == audioSource  ? ClipKind::audio
                                                : ClipKind::video;
            x.trackID = x.kind == ClipKind::audio ? s.a1 : s.v1;
            // An audio source fades in 1 s, which fits the 2 s target unchanged, while the others
            // fade in 3 s, which must be cut to 2 s.
            x.fadeIn = c.source == audioSource ? 1 : 3;
            x.fadeOut = 1;
            x.fadeInCurve = FadeCurve::smooth;
            x.fadeOutCurve = FadeCurve::easeIn;
            x.gainDB = 4;
            x.transform = transform;
            x.mask = mask;
            if (c.source != imageNoGrade) {
                x.grade = warm;
                x.hueSaturation = hue;
                x.greenScreen = key;
            }
            if (c.source == audioSource)
                x.voiceIsolation = VoiceIsolation();
        });
        // Audio targets go to A2, all others to V2, so source and target never share a track.
        const QUuid target =
            s.add(c.target, c.target == ClipKind::audio ? s.a2 : s.v2, 0, 2, [&](Clip &x) {
                x.gainDB = -3;
                x.grade = ColorGrade();
                x.grade->contrast = 5;
                x.levels = LevelsAdjust();
                x.levels->black = 10;
                x.dropShadow = TextShadow();
            });
        EditorModel &m = s.load();
        s.select({source});
        m.copyProperties();
        s.select({target});
        const Clip before = s.clip(target);
        EXPECT_TRUE(m.canPasteProperties());
        m.pasteProperties();
        EXPECT_EQ(s.steps(), c.steps) << c.name;
        SCOPED_TRACE(c.name);
        c.check(before, s.clip(target));
        // The stored copy has a picture side unless the source is audio.
        EXPECT_EQ(m.copiedProperties()->picture.has_value(), c.source != audioSource);
    }
}

// A target on a locked track is neither offered nor changed. With the source selected too, it is a
// target of its own properties, while the locked clip is still skipped.
TEST(PropertyCopies, PasteSkipsLockedTracksAndIncludesTheSource) {
    Scene s;
    const QUuid source = s.add(ClipKind::video, s.v1, 0, 4, [](Clip &c) { c.fadeIn = 1; });
    const QUuid locked = s.add(ClipKind::video, s.v2, 0, 4);
    s.lock(s.v2);
    EditorModel &m = s.load();
    s.select({source});
    m.copyProperties();
    s.select({locked});
    EXPECT_FALSE(m.canPasteProperties());
    m.pasteProperties();
    EXPECT_EQ(s.steps(), 0);
    s.select({locked, source});
    m.pasteProperties();
    EXPECT_EQ(s.steps(), 0); // the source onto itself changes nothing
    EXPECT_EQ(s.clip(locked).fadeIn, 0);
}

// The keyed clip carries a switched-off key, a shadow, a fade, gain and a moved transform. The
// plain clip has only a fade out. The voice clip's isolation is switched off.
TEST(PropertyCopies, ResetAllReturnsPresentAdjustmentsToDefaults) {
    Scene s;
    ChromaKey key;
    key.threshold = 60;
    key.on = false;
    const QUuid keyed = s.add(ClipKind::video, s.v1, 0, 4, [&](Clip &c) {
        c.greenScreen = key;
        c.dropShadow = TextShadow();
        c.fadeIn = 1;
        c.gainDB = -6;
        c.transform = ClipTransform();
        c.transform->x = 0.2;
    });
    const QUuid plain = s.add(ClipKind::video, s.v2, 0, 4, [](Clip &c) { c.fadeOut = 1; });
    VoiceIsolation quietOff;
    quietOff.on = false;
    const QUuid voice =
        s.add(ClipKind::audio, s.a1, 0, 4, [&](Clip &c) { c.voiceIsolation = quietOff; });
    EditorModel &m = s.load();
    // Switched-off voice isolation alone does not make reset available.
    s.select({voice});
    EXPECT_FALSE(m.canResetAll());
    s.select({keyed, plain, voice});
    EXPECT_TRUE(m.canResetAll());
    // Reset keeps the key present but at its defaults, keeps the shadow, drops the transform and
    // zeroes fade and gain. It adds no adjustments the plain clip lacked, and it restores the
    // voice isolation default in the same single step. A second reset records nothing.
    m.resetAll();
    EXPECT_EQ(s.steps(), 1);
    EXPECT_EQ(s.clip(keyed).greenScreen, ChromaKey());
    EXPECT_TRUE(s.clip(keyed).dropShadow);
    EXPECT_FALSE(s.clip(keyed).transform);
    EXPECT_EQ(s.clip(keyed).fadeIn, 0);
    EXPECT_EQ(s.clip(keyed).gainDB, 0);
    EXPECT_FALSE(s.clip(plain).greenScreen);
    EXPECT_FALSE(s.clip(plain).grade);
    EXPECT_EQ(s.clip(voice).voiceIsolation, VoiceIsolation());
    EXPECT_FALSE(m.canResetAll());
    m.resetAll();
    EXPECT_EQ(s.steps(), 1);
}

// "resettable" means an adjustment differs from its defaults, and "removable" means an effect is
// present. An identity transform counts as neither. A neutral grade or a lone shadow is only
// removable. A look intensity matters only when a look is set.
TEST(PropertyCopies, ResetAllAvailabilityPerAdjustment) {
    struct Case {
        const char *name;
        std::function<void(Clip &)> set;
        bool resettable;
        bool removable;
    };
    const Case cases[] = {
        {"untouched clip", [](Clip &) {}, false, false},
        {"identity transform", [](Clip &c) { c.transform = ClipTransform(); }, false, false},
        {"moved",
         [](Clip &c) {
             c.transform = ClipTransform();
             c.transform->y = 0.1;
         },
         true, false},
        {"fade out", [](Clip &c) { c.fadeOut = 0.5; }, true, false},
        {"gain", [](Clip &c) { c.gainDB = 1; }, true, false},
        {"neutral grade", [](Clip &c) { c.grade = ColorGrade(); }, false, true},
        {"grade without look at other intensity",
         [](Clip &c) {
             c.grade = ColorGrade();
             c.grade->lookIntensity = 0.4;
         },
         false, true},
        {"look at other intensity",
         [](Clip &c) {
             c.grade = ColorGrade();
             c.grade->look = QStringLiteral("Film");
             c.grade->lookIntensity = 0.4;
         },
         true, true},
        {"hue/saturation switched off without shifts",
         [](Clip &c) {
             c.hueSaturation = HueSaturation();
             c.hueSaturation->on = false;
         },
         false, true},
        {"levels moved",
         [](Clip &c) {
             c.levels = LevelsAdjust();
             c.levels->white = 200;
         },
         true, true},
        {"default mask", [](Clip &c) { c.mask = ClipMask(); }, false, true},
        {"mask switched off",
         [](Clip &c) {
             c.mask = ClipMask();
             c.mask->on = false;
         },
         true, true},
        {"default green screen", [](Clip &c) { c.greenScreen = ChromaKey(); }, false, true},
        {"voice isolation at 50",
         [](Clip &c) {
             c.voiceIsolation = VoiceIsolation();
             c.voiceIsolation->amount = 50;
         },
         true, true},
        {"drop shadow", [](Clip &c) { c.dropShadow = TextShadow(); }, false, true},
    };
    for (const Case &c : cases) {
        Scene s;
        const QUuid id = s.add(ClipKind::video, s.v1, 0, 4, c.set);
        // The clip's track is locked, so the predicates still answer for it, while both commands
        // must record no step.
        s.lock(s.v1); // the predicates look at locked clips too
        EditorModel &m = s.load();
        s.select({id});
        EXPECT_EQ(m.canResetAll(), c.resettable) << c.name;
        EXPECT_EQ(m.canRemoveAllEffects(), c.removable) << c.name;
        m.resetAll();
        m.removeAllEffects();
        EXPECT_EQ(s.steps(), 0) << c.name;
    }
}

// Removing all effects clears the seven optional effects in one step and keeps the fade.
TEST(PropertyCopies, RemoveAllEffectsTakesEveryEffectOff) {
    Scene s;
    const QUuid id = s.add(ClipKind::video, s.v1, 0, 4, [](Clip &c) {
        c.grade = ColorGrade();
        c.hueSaturation = HueSaturation();
        c.levels = LevelsAdjust();
        c.mask = ClipMask();
        c.greenScreen = ChromaKey();
        c.dropShadow = TextShadow();
        c.voiceIsolation = VoiceIsolation();
        c.fadeIn = 1;
    });
    EditorModel &m = s.load();
    s.select({id});
    m.removeAllEffects();
    EXPECT_EQ(s.steps(), 1);
    // s.p still holds the clip as built, which serves as the base for the expected result.
    Clip expected = s.p.clips[0];
    expected.grade.reset();
    expected.hueSaturation.reset();
    expected.levels.reset();
    expected.mask.reset();
    expected.greenScreen.reset();
    expected.dropShadow.reset();
    expected.voiceIsolation.reset();
    EXPECT_EQ(s.clip(id), expected);
    EXPECT_FALSE(m.canRemoveAllEffects());
}

// The source is a 6 s text clip carrying the stored section. The target is a 2 s text clip with a
// fade out of 0.5, levels, its own string and a shadow. Each case applies expect to a copy of the
// target to predict the paste.
TEST(SectionCopies, PasteWritesTheSectionsFieldsOnly) {
    ClipMask mask;
    mask.x = 0.3;
    TextOutline outline;
    outline.width = 12;
    TextShadow shadow;
    shadow.blur = 3;
    struct Case {
        const char *key;
        std::function<void(Clip &)> stored;
        std::function<void(Clip &)> expect; // applied to the target as it was
    };
    // Levels stores nothing, so pasting removes the target's levels. Fade's 3 s fade in is cut to
    // the 2 s target, and its 0.5 s fade out becomes 0. Text brings font, bold, size and colour,
    // but not the string, position or outline. Title position brings x and y but not size.
    const Case cases[] = {
        {"Mask", [&](Clip &c) { c.mask = mask; }, [&](Clip &c) { c.mask = mask; }},
        {"Levels", [](Clip &) {}, [](Clip &c) { c.levels.reset(); }},
        {"Fade",
         [](Clip &c) {
             c.fadeIn = 3;
             c.fadeInCurve = FadeCurve::easeOut;
         },
         [](Clip &c) {
             c.fadeIn = 2;
             c.fadeOut = 0;
             c.fadeInCurve = FadeCurve::easeOut;
         }},
        {"Text",
         [&](Clip &c) {
             c.text.string = QStringLiteral("Other words");
             c.text.fontName = QStringLiteral("Georgia");
             c.text.bold = false;
             c.text.size = 50;
             c.text.color = RGBA{1, 0, 0, 1};
             c.text.x = 0.1;
             c.text.outline = outline;
         },
         [](Clip &c) {
             c.text.fontName = QStringLiteral("Georgia");
             c.text.bold = false;
             c.text.size = 50;
             c.text.color = RGBA{1, 0, 0, 1};
         }},
        {"Title position",
         [](Clip &c) {
             c.text.x = 0.2;
             c.text.y = 0.9;
             c.text.size = 10;
         },
         [](Clip &c) {
             c.text.x = 0.2;
             c.text.y = 0.9;
         }},
        {"Outline", [&](Clip &c) { c.text.outline = outline; },
         [&](Clip &c) { c.text.outline = outline; }},
        {"Shadow", [&](Clip &c) { c.text.shadow = shadow; },
         [&](Clip &c) { c.text.shadow = shadow; }},
        {"Solid",
         [](Clip &c) {
             c.color = RGBA{0, 1, 0, 1};
         },
         [](Clip &c) {
             c.color = RGBA{0, 1, 0, 1};
         }},
        {"Voice Isolation", [](Clip &c) { c.voiceIsolation = VoiceIsolation(); },
         [](Clip &c) { c.voiceIsolation = VoiceIsolation(); }},
    };
    for (const Case &c : cases) {
        Scene s;
        const QUuid source = s.add(ClipKind::text, s.v1, 0, 6, c.stored);
        const QUuid target = s.add(ClipKind::text, s.v2, 0, 2, [](Clip &x) {
            x.fadeOut = 0.5;
            x.levels = LevelsAdjust();
            x.levels->black = 20;
            x.text.string = QStringLiteral("Title");
            x.text.shadow = TextShadow();
        });
        const QUuid locked = s.add(ClipKind::text, s.a1, 0, 2);
        s.lock(s.a1);
        EditorModel &m = s.load();
        m.setSectionCopy(QString::fromUtf8(c.key), s.clip(source));
        Clip expected = s.clip(target);
        c.expect(expected);
        const Clip lockedBefore = s.clip(locked);
        // The locked clip on A1 is passed as a target too. Paste is still offered, but that clip
        // keeps every field.
        EXPECT_TRUE(m.canPasteSection(QString::fromUtf8(c.key), {target, locked})) << c.key;
        m.pasteSection(QString::fromUtf8(c.key), {target, locked});
        EXPECT_EQ(s.clip(target), expected) << c.key;
        EXPECT_EQ(s.clip(locked), lockedBefore) << c.key;
        EXPECT_EQ(s.steps(), 1) << c.key;
        // A section paste leaves the whole-clip property copy empty.
        EXPECT_FALSE(m.copiedProperties()) << c.key;
    }
}

TEST(SectionCopies, PasteIsOfferedOnlyWithACopyAndUnlockedTargets) {
    Scene s;
    const QUuid graded = s.add(ClipKind::video, s.v1, 0, 4, [](Clip &c) {
        c.grade = ColorGrade();
        c.grade->exposure = 1;
    });
    const QUuid ungraded = s.add(ClipKind::video, s.v2, 0, 4);
    const QUuid locked = s.add(ClipKind::video, s.v2, 5, 4);
    EditorModel &m = s.load();
    // V2 is locked by replacing the project after load, which records no undo step.
    m.setProject([&] {
        Project p = m.project();
        p.updateTrack(s.v2, [](Track &t) { t.locked = true; });
        return p;
    }());
    const QString color = QStringLiteral("Color");
    EXPECT_FALSE(m.canPasteSection(color, {graded}));
    // A copy taken from an ungraded clip is not offered, and pasting it leaves the graded clip's
    // grade in place.
    m.setSectionCopy(color, s.clip(ungraded));
    EXPECT_FALSE(m.canPasteSection(color, {graded}));
    m.pasteSection(color, {graded});
    EXPECT_TRUE(s.clip(graded).grade);
    m.setSectionCopy(color, s.clip(graded));
    EXPECT_TRUE(m.canPasteSection(color, {graded}));
    EXPECT_FALSE(m.canPasteSection(color, {locked}));
    m.setSectionCopy(color, std::nullopt);
    EXPECT_FALSE(m.sectionCopy(color));
    EXPECT_EQ(s.steps(), 0);
}

// Both sticky settings must give the same result. ramped (V2, 0–4) is linked to partner on the
// locked A2 track. free and freeSound (6–8) are linked and unlocked. loud carries gain 6, and
// quiet on A1 has none.
TEST(SectionCopies, PlaybackCopyStoresBothSidesAndPasteRetimes) {
    for (const bool sticky : {false, true}) {
        Scene s;
        const QUuid fast = s.add(ClipKind::video, s.v1, 0, 2, [](Clip &c) { c.speed = 2; });
        const QUuid loud = s.add(ClipKind::audio, s.a1, 0, 2, [](Clip &c) { c.gainDB = 6; });
        const QUuid ramped = s.add(ClipKind::video, s.v2, 0, 4,
                                   [](Clip &c) { c.ramp = SpeedRamp{0, 1, 3, 4, 0.5, 0.5}; });
        const QUuid later = s.add(ClipKind::video, s.v2, 4, 2);
        const QUuid partner = s.add(ClipKind::audio, s.a2, 0, 4);
        const QUuid quiet = s.add(ClipKind::audio, s.a1, 3, 2);
        const QUuid free = s.add(ClipKind::video, s.v1, 6, 2);
        const QUuid freeSound = s.add(ClipKind::audio, s.a1, 6, 2);
        s.linkClips({ramped, partner});
        s.linkClips({free, freeSound});
        s.lock(s.a2);
        EditorModel &m = s.load();
        m.setSticky(sticky);
        m.setSectionCopy(QStringLiteral("Playback volume"), s.clip(loud));
        // Copying playback without a sound side stores "Playback" and clears the separate
        // "Playback volume" copy.
        m.copyPlaybackSection(s.clip(fast), std::nullopt);
        EXPECT_TRUE(m.sectionCopy(QStringLiteral("Playback")));
        EXPECT_FALSE(m.sectionCopy(QStringLiteral("Playback volume")));
        m.copyPlaybackSection(s.clip(fast), s.clip(loud));

        m.pastePlaybackSection({partner}, {});
        EXPECT_EQ(s.steps(), 0); // its only target sits on a locked track
        // At speed 2, the free pair halves from 2 s to 1 s together. quiet, passed in the second
        // list, takes loud's gain of 6.
        m.pastePlaybackSection({ramped, free}, {quiet});
        EXPECT_EQ(s.steps(), 1);
        // A pair with its sound on a locked track is left whole, neither side retimed.
        EXPECT_TRUE(s.clip(ramped).ramp);
        EXPECT_EQ(s.clip(partner).speed, 1);
        EXPECT_DOUBLE_EQ(s.clip(partner).duration, 4);
        EXPECT_DOUBLE_EQ(s.clip(later).start, 4);
        // An unlocked pair is retimed together.
        EXPECT_EQ(s.clip(free).speed, 2);
        EXPECT_EQ(s.clip(freeSound).speed, 2);
        EXPECT_DOUBLE_EQ(s.clip(free).duration, 1);
        EXPECT_DOUBLE_EQ(s.clip(freeSound).duration, 1);
        EXPECT_EQ(s.clip(quiet).gainDB, 6);
    }
}

// Grade targets are video and image clips on unlocked tracks. A linked sound adds nothing. A video
// on the locked A2 track, solids and text are excluded.
TEST(GradeCopies, TargetsArePictureClipsOnUnlockedTracks) {
    Scene s;
    const QUuid video = s.add(ClipKind::video, s.v1, 0, 4);
    const QUuid image = s.add(ClipKind::image, s.v1, 5, 4);
    const QUuid sound = s.add(ClipKind::audio, s.a1, 0, 4);
    const QUuid solid = s.add(ClipKind::solid, s.v2, 0, 4);
    const QUuid text = s.add(ClipKind::text, s.v2, 5, 4);
    const QUuid locked = s.add(ClipKind::video, s.a2, 0, 4);
    s.linkClips({video, sound});
    s.lock(s.a2);
    EditorModel &m = s.load();
    struct Case {
        IDSet selection;
        qsizetype targets;
    };
    const Case cases[] = {
        {{image, sound}, 1}, {{video, sound}, 1}, {{video, image}, 2},
        {{locked}, 0},       {{solid, text}, 0},  {{}, 0},
    };
    // With a copy present, even an empty one, paste is offered exactly when some target exists.
    // Copy is offered only for exactly one target.
    m.setCopiedGrade(GradeCopy());
    for (const Case &c : cases) {
        s.select(c.selection);
        EXPECT_EQ(m.gradeTargets().size(), c.targets);
        EXPECT_EQ(m.canCopyGrade(), c.targets == 1);
        EXPECT_EQ(m.canPasteGrade(), c.targets > 0);
    }
}

// The source has a grade and levels but no hue shift, so its copy holds those two parts and an
// absent hue part.
TEST(GradeCopies, PasteWritesAllThreePartsOntoEveryTarget) {
    Scene s;
    ColorGrade grade;
    grade.exposure = 0.5;
    LevelsAdjust levels;
    levels.white = 230;
    const QUuid source = s.add(ClipKind::video, s.v1, 0, 4, [&](Clip &c) {
        c.grade = grade;
        c.levels = levels;
    });
    const QUuid plain = s.add(ClipKind::video, s.v1, 5, 4);
    const QUuid other =
        s.add(ClipKind::image, s.v2, 0, 4, [](Clip &c) { c.hueSaturation = HueSaturation(); });
    const QUuid solid = s.add(ClipKind::solid, s.v2, 5, 4, [](Clip &c) {
        c.grade = ColorGrade();
        c.grade->tint = 3;
    });
    EditorModel &m = s.load();
    EXPECT_FALSE(m.copiedGrade());
    s.select({source});
    m.copyGrade();
    ASSERT_TRUE(m.copiedGrade());
    EXPECT_EQ(*m.copiedGrade(), (GradeCopy{grade, std::nullopt, levels}));
    EXPECT_FALSE(m.copiedGrade()->isEmpty());

    // The source is the only selected clip, so the paste changes nothing.
    m.pasteGrade();
    EXPECT_EQ(s.steps(), 0); // onto its own source

    s.select({plain, other, solid});
    // The solid is not a grade target and keeps its tint. The video and image each take the grade
    // and levels and lose their hue shift.
    m.pasteGrade();
    EXPECT_EQ(s.steps(), 1);
    for (const QUuid &id : {plain, other}) {
        EXPECT_EQ(s.clip(id).grade, grade);
        EXPECT_FALSE(s.clip(id).hueSaturation);
        EXPECT_EQ(s.clip(id).levels, levels);
    }
    EXPECT_EQ(s.clip(solid).grade->tint, 3);

    s.select({solid, plain});
    m.copyGrade();
    EXPECT_EQ(m.copiedGrade()->color, grade); // the first picture target in project order

    // Undo reverses the paste, but the copied grade is not part of the undo state and stays.
    m.undo();
    EXPECT_EQ(m.copiedGrade()->color, grade);
}

// A copy taken from a clip with no colour settings is empty, and pasting it removes the target's
// grade, hue shift and levels in one step.
TEST(GradeCopies, AnEmptyCopyRemovesTheTargetsColour) {
    Scene s;
    const QUuid bare = s.add(ClipKind::video, s.v1, 0, 4);
    const QUuid graded = s.add(ClipKind::video, s.v2, 0, 4, [](Clip &c) {
        c.grade = ColorGrade();
        c.hueSaturation = HueSaturation();
        c.levels = LevelsAdjust();
    });
    EditorModel &m = s.load();
    s.select({bare});
    m.copyGrade();
    ASSERT_TRUE(m.copiedGrade());
    EXPECT_TRUE(m.copiedGrade()->isEmpty());
    s.select({graded});
    m.pasteGrade();
    EXPECT_EQ(s.steps(), 1);
    EXPECT_FALSE(s.clip(graded).grade);
    EXPECT_FALSE(s.clip(graded).hueSaturation);
    EXPECT_FALSE(s.clip(graded).levels);
}
