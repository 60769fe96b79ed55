/*
 * Exercises the editor model's commands for reversing clips, captioning sound, placing dragged
 * media and importing files, plus the import-scenario completions and the caption block cache.
 * Each test builds a model from an EditorFixture, loads a Project with setProject, runs one
 * command and then checks the project, the undo stack size and side effects such as reverseJobs,
 * the shared Transcripts queue or captured stderr. Background work is waited for by polling: short
 * sleeps alternate with runPending on the fixture's loop, so that replies posted to the loop get
 * delivered. A pending session path set with setPendingSessionPath is checked in several places to
 * make commands change nothing.
 */
#include "EditorFixtures.h"

#include "media/MediaStore.h"
#include "media/Transcripts.h"

#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Builds an asset with the given kind, duration and sound flag; every asset gets the name "a", so
// callers that need a second asset pass their own path to tell it apart.
MediaAsset asset(MediaKind kind, double duration, bool hasAudio,
                 const QString &path = u"/media/a.mov"_s) {
    MediaAsset a;
    a.path = path;
    a.name = u"a"_s;
    a.kind = kind;
    a.duration = duration;
    a.hasAudio = hasAudio;
    return a;
}

// A picture clip and its linked sound from one 10 s video, both 2 s long from source 1 s.
struct LinkedPair {
    // Declared before m on purpose: members are initialised in declaration order, and m is made
    // from f.
    EditorFixture f;
    std::unique_ptr<EditorModel> m = f.makeModel();
    // A 10 s video with sound; the source-time expectations of the reverse tests are measured
    // against this length.
    MediaAsset media = asset(MediaKind::video, 10, true);
    // picture and sound keep the clips as they were built, after any adjust step, so a test can
    // compare now(c) with them to prove a clip was left untouched.
    Clip picture;
    Clip sound;

    // Builds both clips on the first video and first audio track, spanning 0 to 2 s from source 1
    // s, and runs adjust before appending them. That lets adjust lock tracks, add assets or alter
    // either clip, and have the change land both in the model and in the member copies. setProject
    // is called once at the end, so the setup leaves no undo step.
    LinkedPair(std::function<void(Project &, Clip &, Clip &)> adjust = {}) {
        Project p = m->project();
        p.assets.append(media);
        picture = Clip(p.videoTracks[0].id, ClipKind::video, 0, 2);
        sound = Clip(p.audioTracks[0].id, ClipKind::audio, 0, 2);
        for (Clip *c : {&picture, &sound}) {
            c->assetID = media.id;
            c->sourceStart = 1;
        }
        // A shared link id is what makes the two clips a linked pair; a test that resets
        // sound.linkID in adjust breaks the pair.
        picture.linkID = sound.linkID = QUuid::createUuid();
        if (adjust)
            adjust(p, picture, sound);
        p.clips.append(picture);
        p.clips.append(sound);
        m->setProject(p);
    }
    // Looks the clip up by id in the model's current project and dereferences the result
    // unchecked, so the clip must still exist.
    const Clip &now(const Clip &c) const { return *m->project().findClip(c.id); }
};

} // namespace

// The sound's track is locked, so only the picture can be reversed even though both clips are
// selected.
TEST(Reverse, LinkedPartnerOnALockedTrackStaysAsItWas) {
    LinkedPair t([](Project &p, Clip &, Clip &sound) {
        p.updateTrack(sound.trackID, [](Track &tr) { tr.locked = true; });
    });
    t.m->setSelection({t.picture.id, t.sound.id});
    t.m->toggleReverse();
    EXPECT_TRUE(t.now(t.picture).isReversed());
    // Reversal mirrors the used source range inside the 10 s asset: the clip plays source 1 to 3
    // s, so the reversed clip starts at 10 − (1 + 2) = 7 s.
    EXPECT_DOUBLE_EQ(t.now(t.picture).sourceStart, 10 - (1 + 2));
    EXPECT_EQ(t.now(t.sound), t.sound);
    EXPECT_TRUE(t.m->media().reverseJobs.isEmpty());
    // The locked partner being skipped still leaves exactly one undo step for the picture.
    EXPECT_EQ(t.m->undoStack().size(), 1);
}

TEST(Reverse, TurningOnPreparesBackwardsSoundAndTheAnchorDecidesForAll) {
    LinkedPair t;
    // The medium is marked opened before the toggle; afterwards one reverse job is found, keyed by
    // this asset's id.
    t.m->media().markOpened(t.media);
    // Only the picture is selected, yet its linked sound is reversed too: the anchor clip decides
    // the state for its partner.
    t.m->setSelection({t.picture.id});
    t.m->toggleReverse();
    EXPECT_TRUE(t.now(t.picture).isReversed());
    EXPECT_TRUE(t.now(t.sound).isReversed());
    EXPECT_EQ(t.m->media().reverseJobs.keys(), QList<QUuid>{t.media.id});
    // The job reads a file that is not there; it reports back to the fixture's loop.
    const MediaTaskPtr job = t.m->media().reverseJobs.value(t.media.id);
    // Waits at most 5000 × 2 ms, about 10 s, running the loop's pending tasks each time so the
    // job's report back can arrive.
    for (int i = 0; i < 5000 && !job->isFinished(); ++i) {
        QThread::msleep(2);
        t.f.loop.runPending();
    }
    EXPECT_TRUE(job->isFinished());

    // Toggling again restores both clips exactly, as a second undo step rather than as an undo.
    t.m->toggleReverse();
    EXPECT_EQ(t.now(t.picture), t.picture);
    EXPECT_EQ(t.now(t.sound), t.sound);
    EXPECT_EQ(t.m->undoStack().size(), 2);
}

TEST(Reverse, PendingRestoreStartsNoJob) {
    LinkedPair t;
    t.m->media().markOpened(t.media);
    t.m->setSelection({t.picture.id});
    // With a restore pending, the toggle must leave the project, the undo stack and the job table
    // unchanged.
    t.m->setPendingSessionPath(u"/films/Last.wick"_s);
    const Project before = t.m->project();
    t.m->toggleReverse();
    EXPECT_TRUE(t.m->media().reverseJobs.isEmpty());
    EXPECT_EQ(t.m->project(), before);
    EXPECT_TRUE(t.m->undoStack().isEmpty());
}

TEST(Reverse, FreezeFrameIsNeverTheAnchor) {
    // The picture is a freeze frame, so the selected anchor is rejected and nothing is reversed or
    // recorded.
    LinkedPair t([](Project &, Clip &picture, Clip &) { picture.freeze = true; });
    t.m->setSelection({t.picture.id});
    t.m->toggleReverse();
    EXPECT_TRUE(t.m->undoStack().isEmpty());
    EXPECT_FALSE(t.now(t.picture).isReversed());
}

TEST(Reverse, RenderedReversalGoesBackToTheKeptMedia) {
    const QUuid original = QUuid::createUuid();
    LinkedPair t([&](Project &, Clip &picture, Clip &) {
        // The clip records that it was rendered backwards from source 4 s of another asset;
        // reversing it again switches back to that asset instead of starting a job.
        picture.reversedFrom = ReverseSource{original, 4};
    });
    t.m->setSelection({t.picture.id});
    t.m->toggleReverse();
    const Clip &picture = t.now(t.picture);
    EXPECT_EQ(picture.assetID, original);
    EXPECT_EQ(picture.sourceStart, 4);
    EXPECT_FALSE(picture.reversedFrom);
    // The linked sound is not touched on this path, even though it shares the picture's link.
    EXPECT_EQ(t.now(t.sound), t.sound);
    EXPECT_TRUE(t.m->media().reverseJobs.isEmpty());
}

TEST(CaptionClips, ChoosesTheSoundClipsThatCarrySpeech) {
    // `speech` is the sound of a video; `music` comes from a sound file on an ordinary track.
    struct Case {
        const char *name;
        std::function<std::optional<IDSet>(const Clip &speech, const Clip &music,
                                           const Clip &picture)>
            ids;
        bool result;
        bool speechCaptioned, musicCaptioned;
    };
    const Case cases[] = {
        {"empty selection", [](auto &, auto &, auto &) { return std::nullopt; }, true, true, false},
        {"every clip",
         [](const Clip &s, const Clip &mu, const Clip &pi) {
             return IDSet{s.id, mu.id, pi.id};
         },
         true, true, false},
        {"the picture brings its sound",
         [](auto &, auto &, const Clip &pi) { return IDSet{pi.id}; }, true, true, false},
        {"a chosen sound clip", [](auto &, const Clip &mu, auto &) { return IDSet{mu.id}; }, true,
         false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A 30 s sound file that becomes the 3 s music clip on the second audio track.
        const MediaAsset song = asset(MediaKind::audio, 30, true, u"/media/song.wav"_s);
        Clip music;
        // music is filled in inside adjust and captured by reference, so the test knows its id
        // after the pair is built.
        LinkedPair t([&](Project &p, Clip &, Clip &) {
            p.assets.append(song);
            music = Clip(p.audioTracks[1].id, ClipKind::audio, 0, 3);
            music.assetID = song.id;
            p.clips.append(music);
        });
        // The rows cover, in order: no selection (only the video's sound is captioned), every clip
        // (the picture's sound is chosen but the music is not), the picture alone (its linked
        // sound is captioned), and the music alone (only the music is captioned).
        const auto ids = c.ids(t.sound, music, t.picture);
        EXPECT_EQ(t.m->captionClips(ids), c.result);
        // Every row, including no selection, ends with a caption track in the project.
        EXPECT_TRUE(t.m->project().captions);
        // captioned is optional; an unset value counts as not captioned.
        EXPECT_EQ(t.now(t.sound).captioned.value_or(false), c.speechCaptioned);
        EXPECT_EQ(t.now(music).captioned.value_or(false), c.musicCaptioned);
        // However many clips are captioned, the command is one undo step.
        EXPECT_EQ(t.m->undoStack().size(), 1);
    }
}

TEST(CaptionClips, SoundOnLockedTracksIsLeftAlone) {
    LinkedPair t([](Project &p, Clip &, Clip &sound) {
        p.updateTrack(sound.trackID, [](Track &tr) { tr.locked = true; });
        // Breaking the link leaves the locked sound as the only clip the command could reach.
        sound.linkID.reset();
    });
    // Nothing is captioned, so the call returns false, creates no caption track and records no
    // step.
    EXPECT_FALSE(t.m->captionClips(IDSet{t.sound.id}));
    EXPECT_FALSE(t.m->project().captions);
    EXPECT_TRUE(t.m->undoStack().isEmpty());
}

TEST(CaptionClips, OpenedMediaIsTranscribedFirst) {
    // A fresh path per run, because the shared Transcripts queue outlives each test and could
    // already hold entries queued by earlier tests.
    const QString path = u"/media/interview-%1.mov"_s.arg(QUuid::createUuid().toString());
    LinkedPair t([&](Project &p, Clip &, Clip &) { p.assets.edit(0).path = path; });
    // The asset is read back from the model's project so that the opened path is the edited one.
    t.m->media().markOpened(t.m->project().assets[0]);
    EXPECT_TRUE(t.m->captionClips(IDSet{t.sound.id}));
    ASSERT_FALSE(Transcripts::shared().queue().isEmpty());
    // Once the medium is opened, captioning queues a transcription of its file at the head of the
    // shared queue.
    EXPECT_EQ(Transcripts::shared().queue().first(), QUrl::fromLocalFile(path));
}

TEST(CaptionClips, PendingRestoreTranscribesNothingAndSaysSo) {
    const QString path = u"/media/pending-%1.mov"_s.arg(QUuid::createUuid().toString());
    LinkedPair t([&](Project &p, Clip &, Clip &) { p.assets.edit(0).path = path; });
    t.m->media().markOpened(t.m->project().assets[0]);
    t.m->setPendingSessionPath(u"/films/Last.wick"_s);
    // With a restore pending, captioning returns false and queues nothing for this path.
    EXPECT_FALSE(t.m->captionClips(IDSet{t.sound.id}));
    EXPECT_FALSE(Transcripts::shared().queue().contains(QUrl::fromLocalFile(path)));
    EXPECT_FALSE(t.m->project().captions);
    EXPECT_TRUE(t.m->undoStack().isEmpty());
}

TEST(PlaceMedia, ClipsForADraggedItem) {
    struct Case {
        const char *name;
        // When empty, the row drops a solid instead of an asset.
        std::optional<MediaAsset> media; // none: a solid
        double at;
        QList<ClipKind> kinds;
        double length;
    };
    // The lengths assume 30 fps: 3.02 s is 90.6 frames, which floors to 90 frames, or 3 s; 0.01 s
    // is raised to one frame, 1/30 s; a still image and a solid both get 5 s.
    const Case cases[] = {
        {"video with sound",
         asset(MediaKind::video, 8, true),
         12,
         {ClipKind::video, ClipKind::audio},
         8},
        {"video without sound", asset(MediaKind::video, 8, false), 12, {ClipKind::video}, 8},
        {"frame-rounded length", asset(MediaKind::video, 3.02, false), 0, {ClipKind::video}, 3},
        {"at least a frame", asset(MediaKind::video, 0.01, false), 0, {ClipKind::video}, 1.0 / 30},
        {"sound file", asset(MediaKind::audio, 2, true), 1, {ClipKind::audio}, 2},
        {"still image", asset(MediaKind::image, 0, false), 1, {ClipKind::image}, 5},
        {"solid", std::nullopt, 4, {ClipKind::solid}, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EditorFixture f;
        auto m = f.makeModel();
        Project p = m->project();
        if (c.media)
            p.assets.append(*c.media);
        m->setProject(p);
        // Clips are aimed at the second video and second audio track.
        const QUuid v = p.videoTracks[1].id;
        const QUuid a = p.audioTracks[1].id;
        const DragPayload payload =
            c.media ? DragPayload::asset(c.media->id) : DragPayload::solid();
        // clips() only builds the clips for the payload; it does not add them to the project.
        const QList<Clip> clips = m->clips(payload, v, a, c.at);
        ASSERT_EQ(clips.size(), c.kinds.size());
        for (qsizetype i = 0; i < clips.size(); ++i) {
            const Clip &clip = clips[i];
            EXPECT_EQ(clip.kind, c.kinds[i]);
            // Sound goes on the audio track and every other kind on the video track.
            EXPECT_EQ(clip.trackID, clip.kind == ClipKind::audio ? a : v);
            EXPECT_EQ(clip.start, c.at);
            EXPECT_DOUBLE_EQ(clip.duration, c.length);
            EXPECT_EQ(clip.sourceStart, 0);
            EXPECT_EQ(clip.assetID, c.media ? std::optional(c.media->id) : std::nullopt);
            // Every placed clip gets the same default colour, whatever its kind.
            EXPECT_EQ(clip.color, (RGBA{0.16, 0.16, 0.2, 1}));
        }
        // A video with sound gives a picture and a sound clip with their own ids and one shared
        // link id; a single clip carries no link.
        if (clips.size() == 2) {
            EXPECT_TRUE(clips[0].linkID);
            EXPECT_EQ(clips[0].linkID, clips[1].linkID);
            EXPECT_NE(clips[0].id, clips[1].id);
        } else {
            EXPECT_FALSE(clips[0].linkID);
        }
    }
}

TEST(PlaceMedia, AssetTheProjectLacksGivesNoClips) {
    EditorFixture f;
    auto m = f.makeModel();
    // An asset id the project does not hold gives no clips, and adding an empty list records no
    // undo step.
    EXPECT_TRUE(m->clips(DragPayload::asset(QUuid::createUuid()), {}, {}, 0).isEmpty());
    m->addClips({});
    EXPECT_TRUE(m->undoStack().isEmpty());
}

TEST(PlaceMedia, ClipsOnTheNewTrackTokenShareOneNewTrackAndBecomeTheSelection) {
    EditorFixture f;
    auto m = f.makeModel();
    // Clips whose track is the new-video-track token all share one new track, which becomes the
    // third video track.
    const QList<Clip> clips{Clip(TrackToken::video(), ClipKind::solid, 0, 2),
                            Clip(TrackToken::video(), ClipKind::text, 3, 2)};
    m->addClips(clips);
    const Project &p = m->project();
    ASSERT_EQ(p.videoTracks.size(), 3);
    ASSERT_EQ(p.clips.size(), 2);
    for (const Clip &c : p.clips)
        EXPECT_EQ(c.trackID, p.videoTracks[2].id);
    EXPECT_EQ(m->selection(), (IDSet{clips[0].id, clips[1].id}));
    EXPECT_EQ(m->undoStack().size(), 1);
}

TEST(PlaceMedia, PlacedClipsClearTheSpaceTheyCover) {
    EditorFixture f;
    auto m = f.makeModel();
    const QUuid track = m->project().videoTracks[0].id;
    m->addClips({Clip(track, ClipKind::solid, 0, 10)});
    // The text clip lands inside the 10 s solid and cuts it into two pieces around itself, giving
    // three clips in two undo steps.
    m->addClips({Clip(track, ClipKind::text, 2, 3)});
    EXPECT_EQ(m->project().clips.size(), 3);
    EXPECT_EQ(m->undoStack().size(), 2);
}

TEST(ImportFiles, NoFilesDoesNothing) {
    EditorFixture f;
    auto m = f.makeModel();
    bool completed = false;
    // With no files, the completion still runs with an empty list, but only once the loop runs;
    // the import count never rises.
    m->importFiles({}, true, [&](const QList<MediaAsset> &added) { completed = added.isEmpty(); });
    EXPECT_EQ(m->importCount(), 0);
    f.loop.runPending();
    EXPECT_TRUE(completed) << "a caller waiting on the completion hears that nothing came in";
}

TEST(ImportFiles, CountsTheImportUntilTheLibraryTakesItBack) {
    EditorFixture f;
    auto m = f.makeModel();
    std::optional<QList<MediaAsset>> result;
    // The count rises as soon as the import starts and falls when its completion runs; the file
    // does not exist, so the result is an empty list.
    m->importFiles({u"/media/a.mov"_s}, false, [&](const QList<MediaAsset> &a) { result = a; });
    EXPECT_EQ(m->importCount(), 1);
    EXPECT_FALSE(result);
    // The file is read in the background.
    for (int i = 0; i < 5000 && !result; ++i) {
        QThread::msleep(2);
        f.loop.runPending();
    }
    EXPECT_EQ(m->importCount(), 0);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->isEmpty());
}

TEST(ImportFiles, HookRunsTheImportOnTheMainLoop) {
    EditorFixture f;
    auto m = f.makeModel();
    QStringList seen;
    bool seenInteractive = false;
    const MediaAsset made = asset(MediaKind::video, 3, true);
    // The hook stands in for the whole import, so it must lower the import count that importFiles
    // raised, or the count would stay at 1.
    m->setImportHook([&](EditorModel &model, const QStringList &paths, bool interactive,
                         EditorModel::ImportCompletion completion) {
        seen = paths;
        seenInteractive = interactive;
        model.setImportCount(model.importCount() - 1);
        completion({made});
    });
    QList<MediaAsset> result;
    m->importFiles({u"/media/a.mov"_s, u"/media/b.mov"_s}, true,
                   [&](const QList<MediaAsset> &a) { result = a; });
    // The hook has not run yet: importFiles posts it to the loop instead of calling it straight
    // away.
    EXPECT_TRUE(seen.isEmpty());
    f.loop.runPending();
    EXPECT_EQ(seen, (QStringList{u"/media/a.mov"_s, u"/media/b.mov"_s}));
    EXPECT_TRUE(seenInteractive);
    EXPECT_EQ(result, QList<MediaAsset>{made});
    EXPECT_EQ(m->importCount(), 0);
}

TEST(ImportFiles, PendingRestoreMovesTheImportToANewTab) {
    EditorFixture f;
    auto m = f.makeModel();
    std::unique_ptr<EditorModel> other;
    // makeTab makes a second model and marks it as the host's active one, as if a new tab had
    // opened.
    f.host.makeTab = [&] {
        other = f.makeModel(u"2"_s);
        f.host.active = other.get();
        return other.get();
    };
    m->setPendingSessionPath(u"/docs/last.wick"_s);
    // A restore is pending in m, so the import is handed over to the new tab; that tab counts it
    // and m does not.
    m->importFiles({u"/media/a.mov"_s}, true);
    EXPECT_EQ(m->importCount(), 0);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->importCount(), 1);
}

TEST(ImportFiles, PendingRestoreInABackgroundTabDropsTheImport) {
    EditorFixture f;
    auto active = f.makeModel();
    auto m = f.makeModel(u"2"_s);
    int tabsMade = 0;
    // makeTab only counts calls; the test checks that it is never called for a model that is not
    // the active tab.
    f.host.makeTab = [&]() -> EditorModel * {
        ++tabsMade;
        return nullptr;
    };
    m->setPendingSessionPath(u"/docs/last.wick"_s);
    m->importFiles({u"/media/a.mov"_s}, true);
    EXPECT_EQ(tabsMade, 0);
    EXPECT_EQ(m->importCount(), 0);
    EXPECT_EQ(active->importCount(), 0);
}

TEST(ImportScenarios, TimingReportsTheImportAndGivesUpOnThePoster) {
    EditorFixture f;
    auto m = f.makeModel();
    const MediaAsset made = asset(MediaKind::video, 4, true);
    Project p = m->project();
    p.assets.append(made);
    m->setProject(p);
    // started lies 1.5 s before the loop's media time, so the timing line reads 1.50s.
    const double started = f.loop.mediaTime() - 1.5;

    testing::internal::CaptureStderr();
    // With these arguments the completion places the asset on the timeline (two clips: picture and
    // sound) and prints the import time at once.
    m->importTimingCompletion({made}, started, {u"lumo-k5"_s, u"--to-timeline"_s});
    f.loop.advance(60);
    const std::string early = testing::internal::GetCapturedStderr();
    EXPECT_EQ(early, "IMPORT imported 1.50s\n");
    EXPECT_EQ(m->project().clips.size(), 2);

    testing::internal::CaptureStderr();
    // By 121 s of loop time the poster has still not arrived and a single "never" line is printed;
    // the next 10 s print nothing more, so the wait has ended.
    f.loop.advance(61);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "IMPORT poster never\n");
    testing::internal::CaptureStderr();
    f.loop.advance(10);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ImportScenarios, CaptionsCheckPlacesTheMediaAndCaptionsItsSpeech) {
    EditorFixture f;
    auto m = f.makeModel();
    const MediaAsset made = asset(MediaKind::video, 4, true);
    Project p = m->project();
    p.assets.append(made);
    m->setProject(p);
    std::optional<bool> reported;
    // The completion places the medium and turns on captions straight away; its verdict is
    // reported through the callback, together with the original arguments, only after the loop
    // runs.
    m->captionsCheckCompletion({made}, {u"--captions-test"_s},
                               [&](EditorModel &, bool captioned, const QStringList &args) {
                                   reported = captioned;
                                   EXPECT_EQ(args, QStringList{u"--captions-test"_s});
                               });
    EXPECT_EQ(m->project().clips.size(), 2);
    EXPECT_TRUE(m->project().captions);
    f.loop.runPending();
    EXPECT_EQ(reported, true);
}

TEST(CaptionCache, NoCaptionTrackGivesNoBlocksAndKeepsTheCache) {
    EditorFixture f;
    auto m = f.makeModel();
    int derived = 0;
    // The source counts its calls, so the test can tell a fresh derivation from a cached answer.
    m->setCaptionBlockSource([&](const Project &) {
        ++derived;
        return QList<CaptionBlock>{CaptionBlock{}};
    });
    EXPECT_TRUE(m->captionBlocks().isEmpty());
    // With no caption track there is nothing to derive: the source is never called and no cache is
    // stored.
    EXPECT_FALSE(m->captionCache());
    EXPECT_EQ(derived, 0);
}

TEST(CaptionCache, DerivesAgainOnlyWhenItsInputsChange) {
    struct Case {
        const char *name;
        // change edits the model or the project copy before that copy is loaded back; derivesAgain
        // says whether the change must invalidate the cache.
        std::function<void(EditorModel &, Project &, const Clip &captioned, const Clip &other)>
            change;
        bool derivesAgain;
    };
    const Case cases[] = {
        {"nothing", [](EditorModel &, Project &, auto &, auto &) {}, false},
        {"a transcript arrived",
         [](EditorModel &m, Project &, auto &, auto &) {
             // A new transcript version counts as an input even though the project itself is
             // unchanged.
             m.setTranscriptVersion(m.transcriptVersion() + 1);
         },
         true},
        {"its media opened",
         [](EditorModel &m, Project &p, auto &, auto &) { m.media().markOpened(p.assets[0]); },
         true},
        {"the captioned clip moved",
         [](EditorModel &, Project &p, const Clip &c, auto &) { p.editClip(c.id)->start = 1; },
         true},
        {"the captioned clip's gain",
         [](EditorModel &, Project &p, const Clip &c, auto &) { p.editClip(c.id)->gainDB = -3; },
         true},
        {"a caption fix",
         [](EditorModel &, Project &p, const Clip &c, auto &) {
             // Fixes are keyed by asset id; this adds one fix at source time 0.5 s for the
             // captioned clip's medium.
             p.captionFixes = CaptionFixes{{*c.assetID, {CaptionFix{0.5, u"hello"_s, {}}}}};
         },
         true},
        {"a clip that is not captioned",
         [](EditorModel &, Project &p, auto &, const Clip &o) { p.editClip(o.id)->start = 9; },
         false},
        // Nested fields of the captioned clip's records count too.
        {"the captioned clip's zoom end",
         [](EditorModel &, Project &p, const Clip &c, auto &) {
             p.editClip(c.id)->transform->zoom->p4 = 1;
         },
         true},
        {"the captioned clip's level midtones",
         [](EditorModel &, Project &p, const Clip &c, auto &) {
             p.editClip(c.id)->levels->midtones = 1.3;
         },
         true},
        {"the captioned clip's hue shift",
         [](EditorModel &, Project &p, const Clip &c, auto &) {
             p.editClip(c.id)->hueSaturation->shifts[HueSaturation::Range::reds].lightness = 5;
         },
         true},
        {"the captioned clip's voice isolation",
         [](EditorModel &, Project &p, const Clip &c, auto &) {
             p.editClip(c.id)->voiceIsolation->amount = 40;
         },
         true},
        {"the captioned clip's text outline colour",
         [](EditorModel &, Project &p, const Clip &c, auto &) {
             p.editClip(c.id)->text.outline->color.g = 0.5;
         },
         true},
        {"the caption style",
         [](EditorModel &, Project &p, auto &, auto &) { p.captions->style.size = 90; }, false},
        {"markers and tracks",
         [](EditorModel &, Project &p, auto &, auto &) {
             p.markers = SharedList<Marker>{Marker()};
             p.addTrack(TrackKind::video);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The captioned sound is given every nested record up front, so each nested row changes an
        // existing value rather than adding a record.
        LinkedPair t([](Project &p, Clip &, Clip &sound) {
            sound.captioned = true;
            ClipTransform transform;
            transform.zoom = ZoomMove();
            sound.transform = transform;
            sound.levels = LevelsAdjust();
            // Set to 1.2 so that the 1.3 written by its row is a real change.
            sound.levels->midtones = 1.2;
            sound.hueSaturation = HueSaturation();
            sound.hueSaturation->shifts.insert(HueSaturation::Range::reds, {10, 0, 0});
            sound.voiceIsolation = VoiceIsolation();
            sound.text.outline = TextOutline();
            p.captions = CaptionTrack();
        });
        int derived = 0;
        // Derives one block for the first captioned clip, spanning the whole clip with a single
        // word.
        t.m->setCaptionBlockSource([&](const Project &p) {
            ++derived;
            const Clip c = p.captionedClips().first();
            return QList<CaptionBlock>{
                {c.id, *c.assetID, c.start, c.end(), {{c.start, c.end(), u"hi"_s, 1, {}}}}};
        });
        const QList<CaptionBlock> first = t.m->captionBlocks();
        ASSERT_EQ(first.size(), 1);
        // The second call must come from the cache: equal blocks, and still one derivation.
        EXPECT_EQ(t.m->captionBlocks(), first);
        ASSERT_EQ(derived, 1);

        Project p = t.m->project();
        c.change(*t.m, p, t.sound, t.picture);
        t.m->setProject(p);
        // The blocks are discarded; only the derivation count matters.
        t.m->captionBlocks();
        EXPECT_EQ(derived, c.derivesAgain ? 2 : 1);
    }
}

TEST(CaptionCache, RemovingTheLastFixesChangesTheKeyAgain) {
    LinkedPair t([](Project &p, Clip &, Clip &sound) {
        sound.captioned = true;
        p.captions = CaptionTrack();
        // The pair's sound is captioned and its medium carries one fix, so the key includes that
        // fix.
        p.captionFixes = CaptionFixes{{*sound.assetID, {CaptionFix{0.5, u"hi"_s, {}}}}};
    });
    int derived = 0;
    t.m->setCaptionBlockSource([&](const Project &) {
        ++derived;
        return QList<CaptionBlock>();
    });
    t.m->captionBlocks();
    Project p = t.m->project();
    // Going from some fixes to none has to change the key as well: the next call derives again and
    // the one after it is cached, giving 2 in total.
    p.captionFixes.reset();
    t.m->setProject(p);
    t.m->captionBlocks();
    t.m->captionBlocks();
    EXPECT_EQ(derived, 2);
}
