/*
 * Tests how an editor tab is built, how it reacts to its own setters, and how it moves between
 * background and foreground. All of it runs on the fixture's fake loop, where advance takes
 * seconds and runPending runs queued work. Settings go through UserDefaults, which every tab
 * shares: a tab reads them at construction and again on each becomeActive, and each setter writes
 * its key. A background tab pauses, suspends its engine and owes one rebuild, which waking runs
 * after the first paint unless play takes it first. Restore, disk checks and viewer-only mode
 * depend on launching, the background flag or a visible window.
 */
#include "EditorFixtures.h"

#include "editor/EditorModel.h"
#include "media/MediaStore.h"
#include "media/Transcripts.h"
#include "platform/UserDefaults.h"
#include "platform/av/PlaybackGate.h"
#include "playback/AudioScrubber.h"
#include "playback/PlaybackEngine.h"
#include "playback/SourcePreviewState.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using Seek = PlaybackEngine::Seek;

Project timeline(double length) {
    Project p;
    // A zero or negative length gives a project with no clip. Otherwise it holds one solid clip
    // from 0 on the first video track, whose length later tests read back as the engine's
    // duration.
    if (length > 0)
        p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, 0, length));
    return p;
}

std::optional<Seek> lastSeek(EditorModel &m) {
    const auto &seeks = m.engine().seeks();
    // The newest seek the engine recorded, or nullopt before any.
    return seeks.isEmpty() ? std::nullopt : std::optional(seeks.constLast());
}

// Settings written through the model are shared by all tabs.
QVariant stored(const char *key) { return UserDefaults::value(QString::fromLatin1(key)); }

class Activation : public ::testing::Test {
  protected:
    // As the construction cases show, --selftest means no restore is owed and no autosave timer
    // runs.
    void SetUp() override { f.host.args << QStringLiteral("--selftest"); }
    // A started tab with the project loaded into its engine.
    std::unique_ptr<EditorModel> makeTab(Project p = timeline(10), bool background = false) {
        auto m = f.makeModel(QStringLiteral("tab1"), background);
        // Runs the start-up task, which makes the first load, before the test's own project is set
        // and rebuilt. Tests take the load count after this as their baseline.
        f.loop.runPending();
        m->setProject(std::move(p));
        m->scheduleRebuild();
        f.loop.advance(0.05);
        return m;
    }

    EditorFixture f;
};

} // namespace

// ---- Construction

TEST(EditorConstruction, WithNothingStoredTheSwitchesTakeTheirDefaults) {
    EditorFixture f;
    auto m = f.makeModel();
    EXPECT_TRUE(m->skimming());
    EXPECT_TRUE(m->thumbnails());
    EXPECT_FALSE(m->audioScrub());
    EXPECT_FALSE(m->sticky());
    EXPECT_FALSE(m->loop());
    EXPECT_TRUE(m->snapping());
    EXPECT_EQ(m->tool(), Tool::move);
    EXPECT_FALSE(stored("skimming").isValid()) << "construction writes no setting";
}

TEST(EditorConstruction, ReadsStoredSettings) {
    EditorFixture f;
    UserDefaults::setValue(QStringLiteral("skimming"), false);
    UserDefaults::setValue(QStringLiteral("thumbnails"), QStringLiteral("off")); // not a flag
    UserDefaults::setValue(QStringLiteral("audioScrub"), true);
    UserDefaults::setValue(QStringLiteral("stickyEdges"), true);
    UserDefaults::setValue(QStringLiteral("loopPlayback"), true);
    auto m = f.makeModel();
    EXPECT_FALSE(m->skimming());
    EXPECT_TRUE(m->thumbnails());
    EXPECT_TRUE(m->audioScrub());
    EXPECT_TRUE(m->sticky());
    EXPECT_TRUE(m->loop());
    // A foreground tab with audioScrub stored starts its scrubber while being built; the next test
    // shows a background tab does not.
    EXPECT_TRUE(m->scrubber().isRunning());
}

TEST(EditorConstruction, BackgroundTabLeavesTheScrubberStopped) {
    EditorFixture f;
    UserDefaults::setValue(QStringLiteral("audioScrub"), true);
    auto m = f.makeModel(QStringLiteral("b"), true);
    EXPECT_TRUE(m->audioScrub());
    EXPECT_FALSE(m->scrubber().isRunning());
}

TEST(EditorConstruction, LaunchSwitchesDecideRestoreAndAutosave) {
    const struct {
        QStringList args;
        bool needsRestore;
        bool autosave;
    } cases[] = {
        {{}, true, true},
        {{"--selftest"}, false, false},
        {{"--open", "/tmp/a.wick"}, false, true},
        {{"--selftest=1"}, true, true},
    };
    // Only the exact --selftest switch counts: --selftest=1 behaves as no switch, and --open skips
    // the restore but keeps autosave.
    for (const auto &c : cases) {
        EditorFixture f;
        f.host.args << c.args;
        auto m = f.makeModel();
        EXPECT_EQ(m->needsRestore(), c.needsRestore) << c.args.join(' ').toStdString();
        EXPECT_EQ(m->autosaveTimer() != 0, c.autosave) << c.args.join(' ').toStdString();
    }
}

TEST(EditorConstruction, StartUpTaskRebuildsAfterConstructionReturns) {
    EditorFixture f;
    f.host.args << QStringLiteral("--selftest");
    auto m = f.makeModel();
    // No load happens during construction; the start-up task's rebuild runs only when queued work
    // runs.
    EXPECT_EQ(m->engine().loadCount(), 0);
    f.loop.runPending();
    EXPECT_EQ(m->engine().loadCount(), 1);
}

TEST(EditorConstruction, StartUpTaskRestoresOnlyOnceLaunchingHasEnded) {
    EditorFixture f;
    f.host.launching = true;
    auto m = f.makeModel();
    f.loop.runPending();
    // While the host is launching, the task keeps waiting, here for half a second.
    f.loop.advance(0.5);
    EXPECT_TRUE(m->needsRestore());
    f.host.launching = false;
    // Within 0.03 s of launching ending, the restore has run.
    f.loop.advance(0.03);
    EXPECT_FALSE(m->needsRestore());
}

TEST(EditorConstruction, StartUpTaskStopsWaitingAfterAHundredChecks) {
    EditorFixture f;
    f.host.launching = true;
    auto m = f.makeModel();
    f.loop.runPending();
    f.loop.advance(1.9);
    EXPECT_TRUE(m->needsRestore());
    // The waiting ends between 1.9 and 2.1 s even though launching never ends, so a hundred checks
    // in that time are about 20 ms apart.
    f.loop.advance(0.2);
    EXPECT_FALSE(m->needsRestore());
}

TEST(EditorConstruction, StartUpTaskOfABackgroundTabRestoresNothing) {
    EditorFixture f;
    auto m = f.makeModel(QStringLiteral("b"), true);
    f.loop.advance(1);
    // A background tab's start-up task does not restore, and its rebuild is owed until it wakes.
    EXPECT_TRUE(m->needsRestore());
    EXPECT_TRUE(m->rebuildOnWake());
}

// ---- Observers

TEST_F(Activation, SwitchesAreWrittenOnEveryAssignment) {
    auto m = makeTab();
    const struct {
        const char *key;
        std::function<void()> assignCurrent;
        bool value;
    } cases[] = {
        {"skimming", [&] { m->setSkimming(m->skimming()); }, true},
        {"thumbnails", [&] { m->setThumbnails(m->thumbnails()); }, true},
        {"audioScrub", [&] { m->setAudioScrub(m->audioScrub()); }, false},
        {"stickyEdges", [&] { m->setSticky(m->sticky()); }, false},
        {"loopPlayback", [&] { m->setLoop(m->loop()); }, false},
    };
    for (const auto &c : cases) {
        // Nothing is stored yet, so the value seen next can only come from the assignment, even of
        // an unchanged value.
        ASSERT_FALSE(stored(c.key).isValid()) << c.key;
        c.assignCurrent();
        // stickyEdges and loopPlayback are the keys for sticky and loop.
        EXPECT_EQ(stored(c.key), QVariant(c.value)) << c.key;
    }
}

TEST_F(Activation, SelectingClipsClearsCaptionAndLibrarySelections) {
    auto m = makeTab();
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    const IDSet library{QUuid::createUuid()};

    m->setCaptionSelection({QStringLiteral("x@0")});
    m->setCaptionsFocused(true);
    m->setMediaSelection(library);
    m->setSelection({a});
    // Selecting clips clears the caption selection, caption focus and the library selection.
    EXPECT_TRUE(m->captionSelection().isEmpty());
    EXPECT_FALSE(m->captionsFocused());
    EXPECT_TRUE(m->mediaSelection().isEmpty());

    m->setMediaSelection(library);
    m->setFolderSelection({QStringLiteral("/media")});
    m->setSelection({a});
    EXPECT_EQ(m->mediaSelection(), library) << "the same clips again leave the library alone";

    m->setSelection({a, b});
    EXPECT_TRUE(m->mediaSelection().isEmpty());
    // A different clip selection also clears the folder selection.
    EXPECT_TRUE(m->folderSelection().isEmpty());

    m->setMediaSelection(library);
    m->setCaptionsFocused(true);
    m->setSelection({});
    // An empty selection clears nothing, even though it differs from the last one.
    EXPECT_EQ(m->mediaSelection(), library);
    EXPECT_TRUE(m->captionsFocused());
}

TEST_F(Activation, PlayingEntersTheGateOnceAndReleasingLeavesIt) {
    auto m = makeTab();
    const long before = PlaybackGate::activePlayers();
    m->setIsPlaying(true);
    m->setIsPlaying(true);
    // A second setIsPlaying(true) does not enter the gate again.
    EXPECT_EQ(PlaybackGate::activePlayers(), before + 1);
    EXPECT_TRUE(m->gateActive());
    m->setIsPlaying(false);
    EXPECT_EQ(PlaybackGate::activePlayers(), before);
    EXPECT_FALSE(m->gateActive());

    m->setIsPlaying(true);
    // Destroying a tab that is still playing also leaves the gate.
    m.reset();
    EXPECT_EQ(PlaybackGate::activePlayers(), before);
}

TEST_F(Activation, TurningSkimmingOffShowsThePlayheadFrameUnlessPlaying) {
    auto m = makeTab();
    m->seek(1);
    m->skim(3);
    m->setSkimming(false);
    EXPECT_FALSE(m->skimTime());
    // Turning skimming off drops the skim time and shows the playhead at 1 again.
    EXPECT_EQ(lastSeek(*m), (Seek{1, true}));

    m->setSkimming(true);
    m->skim(4);
    m->setIsPlaying(true);
    const auto seeks = m->engine().seeks().size();
    m->setSkimming(false);
    EXPECT_FALSE(m->skimTime());
    // While playing, no seek is made.
    EXPECT_EQ(m->engine().seeks().size(), seeks);
    m->setIsPlaying(false);
}

TEST_F(Activation, AudioScrubSwitchStartsAndLoadsOrPausesTheScrubber) {
    auto m = makeTab();
    m->setAudioScrub(true);
    EXPECT_TRUE(m->scrubber().isRunning());
    // Turning it on loads the scrubber once.
    EXPECT_EQ(m->scrubber().loadCount(), 1);
    m->setAudioScrub(false);
    EXPECT_FALSE(m->scrubber().isRunning());
}

TEST_F(Activation, AssigningTheProjectStampsLastEdit) {
    auto m = makeTab();
    f.loop.advance(5);
    // Assigning the same project still counts as an edit at the loop's current time.
    m->setProject(m->project());
    EXPECT_EQ(m->lastEdit(), f.loop.mediaTime());
}

// ---- Background and foreground

TEST_F(Activation, SwitchingAwayPausesAndWakingDoesNotResume) {
    auto m = makeTab();
    m->play();
    m->enterBackground();
    EXPECT_FALSE(m->isPlaying());
    EXPECT_TRUE(m->isBackground());
    EXPECT_TRUE(m->engine().suspended());
    m->becomeActive();
    EXPECT_FALSE(m->isBackground());
    // Waking does not restart playback.
    EXPECT_FALSE(m->isPlaying());
}

TEST_F(Activation, SwitchingAwayEndsSkimmingThePreviewAndTheSkimmingSound) {
    auto m = makeTab();
    m->setAudioScrub(true);
    m->seek(1);
    m->skim(3);
    m->sourcePreview().showImage(MediaAsset(), QImage(), 0);
    m->enterBackground();
    EXPECT_FALSE(m->skimTime());
    // The playhead is shown again at 1, with false this time where turning skimming off gave true.
    EXPECT_EQ(lastSeek(*m), (Seek{1, false}));
    EXPECT_FALSE(m->sourcePreview().current());
    EXPECT_FALSE(m->scrubber().isRunning());
    EXPECT_TRUE(m->rebuildOnWake());

    m->becomeActive();
    // audioScrub stays on through the background, so waking restarts the scrubber.
    EXPECT_TRUE(m->scrubber().isRunning());
}

TEST_F(Activation, GestureUnderWayIsCommittedAsOneUndoStepWhenSwitchingAway) {
    auto m = makeTab();
    const auto steps = m->undoStack().size();
    m->liveEdit(false, [](Project &p) { p.clips.edit(0).duration = 6; });
    m->liveEdit(false, [](Project &p) { p.clips.edit(0).duration = 7; });
    m->enterBackground();
    // Two live edits form one gesture; going to the background commits it as a single undo step
    // and leaves no live snapshot.
    EXPECT_FALSE(m->liveSnapshot());
    EXPECT_EQ(m->undoStack().size(), steps + 1);
}

TEST_F(Activation, EditsMadeInTheBackgroundAreRebuiltOnceOnWaking) {
    auto m = makeTab();
    const int loads = m->engine().loadCount();
    m->enterBackground();
    m->commitEdit([](Project &p) { p.clips.edit(0).duration = 4; });
    m->commitEdit([](Project &p) { p.clips.edit(0).duration = 3; });
    f.loop.advance(1);
    // Commits made in the background load nothing, even after a second.
    EXPECT_EQ(m->engine().loadCount(), loads);
    m->becomeActive();
    f.loop.advance(1);
    // Two edits lead to one load on waking, with the latest length of 3 s.
    EXPECT_EQ(m->engine().loadCount(), loads + 1);
    EXPECT_DOUBLE_EQ(m->engine().duration(), 3);
}

// A tab coming to the front paints first: its rebuild waits a moment, unless play asks for
// the playback at once.
TEST_F(Activation, WakingRebuildsAfterTheFirstPaintUnlessPlayAsksFirst) {
    auto m = makeTab();
    const int loads = m->engine().loadCount();
    m->enterBackground();
    m->commitEdit([](Project &p) { p.clips.edit(0).duration = 4; });
    f.loop.advance(1);
    m->becomeActive();
    f.loop.advance(0.01);
    // No load yet at 0.01 s: the tab paints first.
    EXPECT_EQ(m->engine().loadCount(), loads);
    f.loop.advance(0.1);
    // By 0.11 s the queued rebuild has run.
    EXPECT_EQ(m->engine().loadCount(), loads + 1);

    m->enterBackground();
    m->commitEdit([](Project &p) { p.clips.edit(0).duration = 3; });
    f.loop.advance(1);
    m->becomeActive();
    m->play();
    // play loads at once, without waiting for the queued rebuild.
    EXPECT_EQ(m->engine().loadCount(), loads + 2);
    EXPECT_DOUBLE_EQ(m->engine().duration(), 3);
    f.loop.advance(0.2);
    EXPECT_EQ(m->engine().loadCount(), loads + 2); // the queued one was taken by play
}

TEST_F(Activation, EnteringTheBackgroundTwiceDoesNothingMore) {
    auto m = makeTab();
    m->enterBackground();
    m->setRebuildOnWake(false);
    m->enterBackground();
    // The second call changed nothing, so it did not owe the rebuild again.
    EXPECT_FALSE(m->rebuildOnWake());
}

TEST_F(Activation, BackgroundTabOwesOneRebuildUntilItWakes) {
    auto m = makeTab();
    const int loads = m->engine().loadCount();
    m->enterBackground();
    m->setProject(timeline(12));
    for (int i = 0; i < 3; ++i)
        m->scheduleRebuild();
    f.loop.advance(1);
    EXPECT_EQ(m->engine().loadCount(), loads);
    // Three schedules in the background add up to one owed rebuild and no load.
    EXPECT_TRUE(m->rebuildOnWake());

    m->becomeActive();
    // Waking turns the owed rebuild into a queued one, which has run by 0.1 s.
    EXPECT_FALSE(m->rebuildOnWake());
    f.loop.advance(0.1);
    EXPECT_EQ(m->engine().loadCount(), loads + 1);
    EXPECT_DOUBLE_EQ(m->engine().duration(), 12);
}

TEST_F(Activation, RebuildQueuedBeforeGoingToTheBackgroundIsOwedInstead) {
    auto m = makeTab();
    const int loads = m->engine().loadCount();
    m->scheduleRebuild();
    m->enterBackground();
    f.loop.advance(0.1);
    EXPECT_EQ(m->engine().loadCount(), loads);
    // The queued rebuild is dropped and owed for the wake instead.
    EXPECT_FALSE(m->rebuildPending());
    EXPECT_TRUE(m->rebuildOnWake());
}

TEST_F(Activation, WakingAdoptsTheSharedSettings) {
    auto m = makeTab();
    m->enterBackground();
    m->becomeActive();
    EXPECT_FALSE(stored("loopPlayback").isValid()) << "an unchanged switch is not written back";

    m->enterBackground();
    UserDefaults::setValue(QStringLiteral("stickyEdges"), true);
    UserDefaults::setValue(QStringLiteral("loopPlayback"), true);
    UserDefaults::setValue(QStringLiteral("skimming"), false);
    UserDefaults::setValue(QStringLiteral("thumbnails"), QStringLiteral("off"));
    m->becomeActive();
    // Values changed by another tab are read on waking.
    EXPECT_TRUE(m->sticky());
    EXPECT_TRUE(m->loop());
    EXPECT_FALSE(m->skimming());
    EXPECT_TRUE(m->thumbnails()) << "a stored value that is not a flag is ignored";

    // Removing the keys: the three plain switches read false, skimming keeps its value.
    m->enterBackground();
    UserDefaults::remove(QStringLiteral("stickyEdges"));
    UserDefaults::remove(QStringLiteral("loopPlayback"));
    UserDefaults::remove(QStringLiteral("skimming"));
    m->becomeActive();
    EXPECT_FALSE(m->sticky());
    EXPECT_FALSE(m->loop());
    EXPECT_FALSE(m->skimming());
}

TEST_F(Activation, AudioScrubTurnedOnElsewhereStartsAndLoadsTheScrubberOnWake) {
    auto m = makeTab();
    m->enterBackground();
    UserDefaults::setValue(QStringLiteral("audioScrub"), true);
    m->becomeActive();
    EXPECT_TRUE(m->audioScrub());
    EXPECT_TRUE(m->scrubber().isRunning());
    // The test asks only for at least one load.
    EXPECT_GE(m->scrubber().loadCount(), 1);
}

TEST_F(Activation, ActiveTabAdoptsSettingsToo) {
    auto m = makeTab();
    UserDefaults::setValue(QStringLiteral("stickyEdges"), true);
    m->becomeActive();
    // becomeActive reads the settings even when the tab never went to the background.
    EXPECT_TRUE(m->sticky());
}

TEST_F(Activation, RestoreWaitsForAWakeAfterLaunching) {
    auto m = makeTab();
    m->setNeedsRestore(false);
    m->setRestoreTicket(QUuid::createUuid());
    m->enterBackground();
    EXPECT_FALSE(m->restoreTicket()) << "a restore under way is dropped";
    // Going to the background makes the restore owed again.
    EXPECT_TRUE(m->needsRestore());

    f.host.launching = true;
    m->becomeActive();
    // Waking during launch leaves the restore for a later wake.
    EXPECT_TRUE(m->needsRestore());

    m->enterBackground();
    f.host.launching = false;
    m->becomeActive();
    // Once launching is over, waking restores at once, before any time passes.
    EXPECT_FALSE(m->needsRestore());
}

TEST_F(Activation, TranscriptChangesCountOnlyWithACaptionTrack) {
    auto m = makeTab();
    QSignalSpy announced(m.get(), &EditorModel::transcriptVersionChanged);
    const QUrl file = QUrl::fromLocalFile(f.dir.filePath(QStringLiteral("a.mov")));
    Transcripts::shared().setState(file, Transcripts::State::working);
    // With no caption track yet, a transcript change counts nothing and asks for no rebuild.
    EXPECT_EQ(m->transcriptVersion(), 0);
    EXPECT_FALSE(m->rebuildPending());

    Project p = m->project();
    p.captions = CaptionTrack{};
    m->setProject(p);
    Transcripts::shared().setState(file, Transcripts::State::ready);
    // a.mov is not among the project's assets, yet with a caption track the change bumps the
    // version, is announced once and asks for a rebuild.
    EXPECT_EQ(m->transcriptVersion(), 1);
    EXPECT_EQ(announced.count(), 1);
    EXPECT_TRUE(m->rebuildPending());
}

TEST_F(Activation, DiskCheckStartsOnlyForChangedFilesAndOnlyOnce) {
    auto m = makeTab();
    const QString path = f.dir.filePath(QStringLiteral("clip.mov"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("frames");
    }
    MediaAsset asset;
    asset.path = path;
    Project p = m->project();
    p.assets.append(asset);
    m->setProject(p);

    // The recorded stamp matches the file just written, so activation finds nothing changed.
    m->media().recordStamp(asset.id, *MediaStore::stampOf(path));
    m->applicationBecameActive();
    EXPECT_FALSE(m->checkingDisk()) << "nothing changed on disk";

    // A recorded stamp that differs from the file on disk makes the file count as changed.
    m->media().recordStamp(asset.id, MediaStore::FileStamp{1, {}, 0, 0});
    m->enterBackground();
    m->applicationBecameActive();
    EXPECT_FALSE(m->checkingDisk()) << "a background tab ignores activation";

    // Clears the background flag directly and starts the check by hand.
    m->setIsBackground(false);
    m->checkDiskChanges();
    EXPECT_TRUE(m->checkingDisk());
    const auto pending = f.loop.pendingCount();
    m->applicationBecameActive();
    EXPECT_EQ(f.loop.pendingCount(), pending) << "no second check";
    f.loop.runPending();
    EXPECT_TRUE(m->checkingDisk()) << "the watch first waits for a quiet second";
}

TEST_F(Activation, WakingLooksAtTheDiskAfterTheFirstPaintAndBeforeTheRebuild) {
    auto m = makeTab();
    const QString path = f.dir.filePath(QStringLiteral("woken.mov"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("frames");
    }
    MediaAsset asset;
    asset.path = path;
    m->commitEdit([&](Project &p) { p.assets.append(asset); });
    m->media().recordStamp(asset.id, MediaStore::FileStamp{1, {}, 0, 0}); // changed since
    const int loads = m->engine().loadCount();

    m->enterBackground();
    f.loop.advance(1);
    m->becomeActive();
    EXPECT_FALSE(m->checkingDisk()) << "the tab paints before its files are looked at";
    f.loop.advance(0.03);
    EXPECT_TRUE(m->checkingDisk());
    EXPECT_EQ(m->engine().loadCount(), loads) << "the rebuild still waits";

    // A tab sent back before the look is due leaves it to its next wake.
    m->setCheckingDisk(false);
    m->enterBackground();
    m->becomeActive();
    m->enterBackground();
    f.loop.advance(0.1);
    EXPECT_FALSE(m->checkingDisk());
}

TEST_F(Activation, ViewerOnlyNeedsAVisibleWindow) {
    auto m = makeTab();
    const auto pending = f.loop.pendingCount();
    m->toggleViewerOnly();
    // With no visible main window, the toggle changes nothing and queues nothing.
    EXPECT_FALSE(m->viewerOnly());
    EXPECT_EQ(f.host.viewerScreenEnters, 0);
    EXPECT_EQ(f.loop.pendingCount(), pending);
}

TEST_F(Activation, ViewerOnlyTwiceRestoresTheWindowAndRedrawsWhilePaused) {
    auto m = makeTab();
    f.host.mainWindowVisible = true;
    m->seek(2);
    m->toggleViewerOnly();
    EXPECT_TRUE(m->viewerOnly());
    EXPECT_EQ(f.host.viewerScreenEnters, 1);
    const auto seeks = m->engine().seeks().size();
    f.loop.advance(0.29);
    // The paused redraw comes due between 0.29 and 0.31 s and seeks to the playhead at 2.
    EXPECT_EQ(m->engine().seeks().size(), seeks);
    f.loop.advance(0.02);
    EXPECT_EQ(lastSeek(*m), (Seek{2, false}));

    m->toggleViewerOnly();
    EXPECT_FALSE(m->viewerOnly());
    EXPECT_EQ(f.host.viewerScreenLeaves, 1);
}

TEST_F(Activation, ViewerOnlyWhilePlayingSchedulesNoRedraw) {
    auto m = makeTab();
    f.host.mainWindowVisible = true;
    m->play();
    const auto pending = f.loop.pendingCount();
    m->toggleViewerOnly();
    EXPECT_EQ(f.loop.pendingCount(), pending);
}

TEST_F(Activation, ViewerRedrawAfterTheModelIsGoneDoesNothing) {
    auto m = makeTab();
    f.host.mainWindowVisible = true;
    m->toggleViewerOnly();
    ASSERT_EQ(f.host.viewerScreenEnters, 1);
    const QStringList files = filesUnder(f.dir.path());
    m.reset();
    ASSERT_GT(f.loop.pendingCount(), 0u) << "the redraw is still queued when the model goes";
    f.loop.advance(1);
    EXPECT_EQ(f.loop.pendingCount(), 0u) << "it came due and queued nothing more";
    EXPECT_EQ(f.host.viewerScreenEnters, 1);
    EXPECT_EQ(f.host.viewerScreenLeaves, 0);
    // The late redraw leaves the screen, the folder and the alerts as they were.
    EXPECT_EQ(filesUnder(f.dir.path()), files);
    EXPECT_TRUE(f.host.alerts.isEmpty());
}

TEST_F(Activation, LeavingFullScreenEndsViewerOnlyModeOnly) {
    auto m = makeTab();
    // Outside viewer-only mode, leaving full screen does nothing.
    m->windowExitedFullScreen();
    EXPECT_EQ(f.host.viewerScreenLeaves, 0);

    f.host.mainWindowVisible = true;
    m->toggleViewerOnly();
    m->windowExitedFullScreen();
    EXPECT_FALSE(m->viewerOnly());
    // Inside it, leaving full screen ends viewer-only mode and leaves the viewer screen once.
    EXPECT_EQ(f.host.viewerScreenLeaves, 1);
}
