/*
 * Tests LocalRun in stages: gather picking candidate media and music from a recipe, the sentence
 * and note helpers, the lock and stop diagnostic lines, RunAnalysis's limit on analyses at once
 * and its progress, and the whole runLocally flow. LrAnalyser holds each analysis until the test
 * finishes it, so a test chooses the order of answers and which ones fail. LrRun installs that
 * analyser plus beep and line hooks into LocalRun and clears them when it is destroyed. Flow tests
 * then advance the fixture's manual main loop and check timing, the busy flag, answers, the undo
 * stack and the project.
 */
#include "magic/LocalRun.h"
#include "ShowFixtures.h"
#include "editor/MagicState.h"
#include "magic/MagicThinking.h"
#include "magic/RunAnalysis.h"
#include "media/MediaStore.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// The path is /media/ plus the name, enough for code that only reads the path.
MediaAsset lrAsset(const QString &name, MediaKind kind, double duration) {
    MediaAsset a;
    a.name = name;
    a.path = u"/media/"_s + name;
    a.kind = kind;
    a.duration = duration;
    return a;
}

// A still has one sample, as the analyser makes it.
ClipAnalysis lrAnalysis(double duration, bool still = false) {
    ClipAnalysis a;
    a.duration = duration;
    // Samples every 0.5 s while k·0.5 is below the duration: 6 s gives 12 samples (k 0 to 11), and
    // a still stops after k 0.
    for (int k = 0; double(k) * 0.5 < duration && (!still || k == 0); ++k) {
        ClipAnalysis::Sample s;
        s.time = k * 0.5;
        s.luma = 0.45;
        // Sharpness rises by 5 per sample, so later samples are the sharper ones.
        s.sharpness = 20 + 5 * k;
        s.motion = 0.01;
        s.color = 0.3;
        a.samples.append(s);
    }
    return a;
}

// Analyses that answer when the test says so, in any order.
struct LrAnalyser {
    struct Pending {
        RunAnalysis::Item item;
        std::function<void(RunAnalysis::Result)> done;
    };
    // Callbacks not yet answered, in the order they started.
    QList<Pending> pending;
    // Every item handed to the analyser, in order, whether answered at once or later.
    QList<RunAnalysis::Item> started;
    // The largest number of pending items seen at one time.
    int mostAtOnce = 0;
    // When true, each item is answered inside the call itself and never joins pending.
    bool instant = false;

    RunAnalysis::Analyser fn() {
        // The function captures `this`, so the LrAnalyser must outlive every analysis that uses
        // it.
        return [this](const RunAnalysis::Item &item, std::function<void(RunAnalysis::Result)> d) {
            started.append(item);
            if (instant)
                return d(resultFor(item));
            pending.append({item, std::move(d)});
            mostAtOnce = std::max(mostAtOnce, int(pending.size()));
        };
    }
    static RunAnalysis::Result resultFor(const RunAnalysis::Item &item) {
        RunAnalysis::Result r;
        // Music comes back as 20 s at 120 bpm with 40 beats every 0.5 s, from 0 to 19.5.
        if (item.music) {
            MusicAnalysis m;
            m.duration = 20;
            m.bpm = 120;
            for (int i = 0; i < 40; ++i)
                m.beats.append(i * 0.5);
            r.music = m;
        } else {
            // Images get the single-sample 5 s still; everything else gets the 6 s, 12-sample
            // clip.
            r.clip = item.kind == MediaKind::image ? lrAnalysis(5, true) : lrAnalysis(6);
        }
        return r;
    }
    // Answers the pending item at `index`, failing it when `fail`.
    void finish(qsizetype index, bool fail = false) {
        // The item is removed before done runs, so items that done starts can join pending without
        // shifting the one being answered.
        Pending p = pending.takeAt(index);
        // A failure is an empty Result, with neither clip nor music set.
        p.done(fail ? RunAnalysis::Result{} : resultFor(p.item));
    }
};

} // namespace

TEST(LocalRunGather, CandidatesAndMusicFollowTheRecipe) {
    const MediaAsset still = lrAsset(u"still.png"_s, MediaKind::image, 0);
    const MediaAsset shortClip = lrAsset(u"short.mp4"_s, MediaKind::video, 0.8);
    const MediaAsset beach = lrAsset(u"beach.mp4"_s, MediaKind::video, 12);
    const MediaAsset dog = lrAsset(u"dog.mp4"_s, MediaKind::video, 9);
    const MediaAsset songA = lrAsset(u"a.wav"_s, MediaKind::audio, 20);
    const MediaAsset songB = lrAsset(u"b.wav"_s, MediaKind::audio, 20);
    const MediaAsset blip = lrAsset(u"blip.wav"_s, MediaKind::audio, 7.9);
    Project library;
    library.assets = {still, shortClip, beach, dog, songA, songB, blip};
    Project edited = library;
    // `edited` puts dog.mp4 on V1, turning the library into an edit.
    Clip onTimeline(edited.videoTracks[0].id, ClipKind::video, 0, 4);
    onTimeline.assetID = dog.id;
    edited.clips.append(onTimeline);

    LocalRecipe keepBeach = LocalRecipe::empty();
    keepBeach.keepOnly = {beach.id};
    LocalRecipe dropDog = LocalRecipe::empty();
    dropDog.takeOut = {dog.id};
    LocalRecipe whole = LocalRecipe::empty();
    whole.wholeLibrary = true;
    LocalRecipe silent = LocalRecipe::empty();
    silent.music = LocalRecipe::Music::off;
    LocalRecipe addMusic = LocalRecipe::empty();
    addMusic.music = LocalRecipe::Music::add;

    // Across the cases: short.mp4 (0.8 s) and blip.wav (7.9 s) are never picked; of two equal
    // songs the first wins. An edit narrows candidates to its own media, with music only when
    // Music::add is asked (then also reported as addedMusic); wholeLibrary ignores the edit.
    const struct {
        const char *name;
        Project project;
        QSet<QUuid> unloaded;
        LocalRecipe recipe;
        QStringList candidates;
        bool fromEdit;
        QString music;
        QString added;
    } cases[] = {
        {"library: pictures and long videos, first of equal songs",
         library,
         {},
         LocalRecipe::empty(),
         {u"still.png"_s, u"beach.mp4"_s, u"dog.mp4"_s},
         false,
         u"a.wav"_s,
         {}},
        {"unloaded media are left out",
         library,
         {beach.id, songA.id},
         LocalRecipe::empty(),
         {u"still.png"_s, u"dog.mp4"_s},
         false,
         u"b.wav"_s,
         {}},
        {"keep only", library, {}, keepBeach, {u"beach.mp4"_s}, false, u"a.wav"_s, {}},
        {"take out", library, {}, dropDog, {u"still.png"_s, u"beach.mp4"_s}, false, u"a.wav"_s, {}},
        {"music off",
         library,
         {},
         silent,
         {u"still.png"_s, u"beach.mp4"_s, u"dog.mp4"_s},
         false,
         {},
         {}},
        {"an edit narrows to its media, without music",
         edited,
         {},
         LocalRecipe::empty(),
         {u"dog.mp4"_s},
         true,
         {},
         {}},
        {"an edit asked for music gets the library's",
         edited,
         {},
         addMusic,
         {u"dog.mp4"_s},
         true,
         u"a.wav"_s,
         u"a.wav"_s},
        {"the whole library over an edit",
         edited,
         {},
         whole,
         {u"still.png"_s, u"beach.mp4"_s, u"dog.mp4"_s},
         false,
         u"a.wav"_s,
         {}},
    };
    for (const auto &c : cases) {
        // Empty `unloaded` sets mean every asset is loaded; ids in the set are left out.
        const LocalRun::Media m = LocalRun::gather(c.project, c.unloaded, c.recipe);
        QStringList names;
        for (const MediaAsset &a : m.candidates)
            names.append(a.name);
        EXPECT_EQ(names, c.candidates) << c.name;
        EXPECT_EQ(m.fromEdit, c.fromEdit) << c.name;
        EXPECT_EQ(m.music ? m.music->name : QString(), c.music) << c.name;
        EXPECT_EQ(m.addedMusic ? m.addedMusic->name : QString(), c.added) << c.name;
    }
}

TEST(LocalRunSentences, NotesSummariesAndWaits) {
    // The flag picks "your edit" or "your Media"; one name takes "isn't", and several are joined
    // with ", " and take "aren't".
    EXPECT_EQ(LocalRun::nothingToKeep({u"beach.mov"_s}, true),
              u"beach.mov isn't in your edit, so there was nothing to keep."_s);
    EXPECT_EQ(LocalRun::nothingToKeep({u"beach.mov"_s, u"dog.mov"_s}, false),
              u"beach.mov, dog.mov aren't in your Media, so there was nothing to keep."_s);
    // With no text, the notes form a sentence on their own that starts with a space, ready to
    // follow other text.
    EXPECT_EQ(LocalRun::withNotes({}, {u"no titles"_s}),
              u" It couldn't do everything you asked: no titles."_s);
    EXPECT_EQ(LocalRun::withNotes(u"Made it."_s, {}), u"Made it."_s);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // By these points the wait runs from 0.8 to 2.0 s: 0 gives 0.8, 1 gives 1.35, 5 is held at
    // 2.0, and NaN or a negative delay falls back to 0.8.
    const struct {
        double delay;
        double wait;
    } waits[] = {{0, 0.8}, {5, 2.0}, {1.0, 1.35}, {nan, 0.8}, {-3, 0.8}};
    for (const auto &w : waits)
        EXPECT_DOUBLE_EQ(LocalRun::landingWait(w.delay), w.wait) << w.delay;

    // Shots of the given lengths, each from its own file unless `sameFile`.
    const auto decision = [](QList<double> lengths, bool sameFile = false) {
        EditDecision d;
        const MediaAsset one = lrAsset(u"one.mp4"_s, MediaKind::video, 60);
        for (double l : lengths) {
            EditDecision::Shot s;
            s.asset = sameFile ? one : lrAsset(u"x.mp4"_s, MediaKind::video, 60);
            s.duration = l;
            d.shots.append(s);
        }
        return d;
    };
    LocalRecipe thirty = LocalRecipe::empty();
    thirty.seconds = 30;
    LocalRecipe everyTwenty = LocalRecipe::empty();
    everyTwenty.seconds = 20;
    everyTwenty.every = true;
    // 28.7 of 30 s is noted but 29.2 is not. With every clip asked for, 20.4 of 20 is not noted
    // but 20.6 is, rounded to 21. When two shots share one file, only one of the two analysed
    // clips is used, so 1 is called too short.
    const struct {
        const char *name;
        EditDecision decision;
        LocalRecipe recipe;
        int analysed;
        QStringList notes;
    } cases[] = {
        {"28.7 s of 30",
         decision({14.35, 14.35}),
         thirty,
         2,
         {u"your Media only had enough good footage for about 29 seconds"_s}},
        {"29.2 s of 30", decision({14.6, 14.6}), thirty, 2, {}},
        {"every clip, 20.4 s of 20", decision({10.2, 10.2}), everyTwenty, 2, {}},
        {"every clip, 20.6 s of 20",
         decision({10.3, 10.3}),
         everyTwenty,
         2,
         {u"fitting every clip in made it 21 seconds"_s}},
        {"every clip, two of three used",
         decision({10, 10}, true),
         everyTwenty,
         2,
         {u"1 of your clips were too short to use"_s}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LocalRun::cutNotes(c.decision, c.recipe, c.analysed).notes, c.notes) << c.name;

    LocalImprover::Outcome focused;
    focused.summary = u"kept the beach shots"_s;
    LocalImprover::Outcome broad = focused;
    broad.focused = false;
    LocalImprover::Outcome said = focused;
    said.message = u"Nothing to tighten."_s;
    // A focused outcome gives its summary a capital letter and a full stop; a broad one gets
    // "Improved your edit:" before it; a message replaces both.
    EXPECT_EQ(LocalRun::improveSentence(focused), u"Kept the beach shots."_s);
    EXPECT_EQ(LocalRun::improveSentence(broad), u"Improved your edit: kept the beach shots."_s);
    EXPECT_EQ(LocalRun::improveSentence(said), u"Nothing to tighten."_s);
    EXPECT_EQ(LocalRun::improveSentence(std::nullopt),
              u"Your edit already looks good; nothing to change."_s);
}

TEST(LocalRunLock, TenVerdictsOverAWindow) {
    // A 1480×900 window with the given rectangle yields ten verdicts in a fixed order: blocked,
    // stop or pass for each click or key.
    const QString line = LocalRun::lockTestLine(QSizeF(1480, 900), QRectF(1300, 8, 90, 28));
    EXPECT_EQ(line, u"MAGIC LOCK click timeline: blocked, click viewer: blocked, click Magic "
                    u"button: stop, click Export: blocked, click title strip: blocked, space: "
                    u"pass, delete: blocked, cmd-z: blocked, cmd-q: pass, esc: stop"_s);
    EXPECT_EQ(LocalRun::stopTestLine(true, 0, 0, false, false),
              u"MAGIC STOP TEST mid-edit: clips 0 before, 0 after, show gone, busy false"_s);
}

TEST(LocalRunAnalysis, MusicFirstThreeAtOnceProgressAndOrder) {
    ManualMainLoop loop;
    MagicState state;
    LrAnalyser analyser;
    QList<MediaAsset> candidates;
    for (int i = 0; i < 5; ++i)
        candidates.append(lrAsset(u"c%1.mp4"_s.arg(i), MediaKind::video, 6));
    const MediaAsset song = lrAsset(u"song.wav"_s, MediaKind::audio, 20);
    std::optional<RunAnalysis::Output> out;
    // Five clips plus the song make six items; the current generation ties the run to MagicShow's
    // stop.
    RunAnalysis::analyze(candidates, song, MagicShow::generation(), state, analyser.fn(),
                         [&](RunAnalysis::Output o) { out = std::move(o); });
    // Progress shows before anything is answered.
    EXPECT_EQ(state.status(), std::optional(u"Analyzing 0 of 6"_s));
    // At most three analyses are in flight.
    ASSERT_EQ(analyser.pending.size(), 3);
    // The song is started before any clip.
    EXPECT_TRUE(analyser.started.first().music);
    // Pending is [song, c0, c1], so index 2 answers c1.
    analyser.finish(2);                // c1
    analyser.finish(0, /*fail=*/true); // the song
    // The failed song counts toward progress, so two items are done.
    EXPECT_EQ(state.status(), std::optional(u"Analyzing 2 of 6"_s));
    // After two answers c2 and c3 have started behind c0, so the last index fails c3.
    analyser.finish(analyser.pending.size() - 1, true); // c3 fails
    // Answering from the back lets each answer start the next clip, until c4 is done too.
    while (!analyser.pending.isEmpty())
        analyser.finish(analyser.pending.size() - 1);
    // The cap of three held all the way through.
    EXPECT_EQ(analyser.mostAtOnce, 3);
    EXPECT_EQ(state.status(), std::nullopt);
    ASSERT_TRUE(out);
    QStringList names;
    for (const auto &f : out->clips)
        names.append(f.asset.name);
    // Output keeps candidate order, not the order of answers, and leaves out the failed c3.
    EXPECT_EQ(names, (QStringList{u"c0.mp4"_s, u"c1.mp4"_s, u"c2.mp4"_s, u"c4.mp4"_s}));
    // The failed song leaves no music in the output.
    EXPECT_FALSE(out->music);

    // A stopped run writes no more progress but still hands back what it has.
    MagicState quiet;
    out.reset();
    // A second run with a single clip and no song, reporting into its own MagicState.
    RunAnalysis::analyze({candidates[0]}, std::nullopt, MagicShow::generation(), quiet,
                         analyser.fn(), [&](RunAnalysis::Output o) { out = std::move(o); });
    EXPECT_EQ(quiet.status(), std::optional(u"Analyzing 0 of 1"_s));
    quiet.setStatus(std::nullopt);
    // stopAll makes this run stale before its only item is answered.
    MagicShow::stopAll();
    analyser.finish(0);
    // The late answer writes no progress after the stop, yet out still gets the one clip.
    EXPECT_EQ(quiet.status(), std::nullopt);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->clips.size(), 1);
}

namespace {

// A tab with pictures in its library, a fake window and analyses on the test's command.
struct LrRun : ShowFixture {
    LrAnalyser analyser;
    int beeps = 0;
    QStringList lines;
    QList<std::pair<QString, bool>> answers;

    // Hooks are static in LocalRun, so the fixture routes analysis, beeps and lines into its own
    // fields.
    LrRun() {
        LocalRun::setAnalyser(analyser.fn());
        LocalRun::setBeep([this] { ++beeps; });
        LocalRun::setLineSink([this](const QString &l) { lines.append(l); });
    }
    // Closing any overlay and clearing the hooks keeps later tests from calling into this
    // destroyed fixture.
    ~LrRun() {
        if (MagicThinking *t = MagicThinking::current())
            t->close();
        LocalRun::setAnalyser({});
        LocalRun::setBeep({});
        LocalRun::setLineSink({});
    }
    // Each picture gets a 64×36 still with a 60° hue step, stored in the model's media, so it can
    // be used without a file.
    QList<MediaAsset> addPictures(int count) {
        Project p = model->project();
        QList<MediaAsset> added;
        for (int i = 0; i < count; ++i) {
            MediaAsset a = lrAsset(u"p%1.png"_s.arg(i), MediaKind::image, 0);
            QImage still(64, 36, QImage::Format_RGB32);
            still.fill(QColor::fromHsv(i * 60, 200, 200));
            model->media().stills.insert(a.id, still);
            p.assets.append(a);
            added.append(a);
        }
        model->setProject(p);
        // Clearing the undo stack lets tests count only the steps the run commits.
        model->setUndoStack({});
        return added;
    }
    LocalRun::Completion recorder() {
        return [this](const QString &text, bool changed) { answers.append({text, changed}); };
    }
    // Always answers the oldest item, and items started by each answer join the back.
    void finishAll() {
        while (!analyser.pending.isEmpty())
            analyser.finish(0);
    }
};

} // namespace

// With reduced motion the run skips the show: files wait for the opening pause (nothing at 0.69 s,
// three by 0.71 s), then one undo step and one answer that starts "Made a ".
TEST(LocalRunFlow, ReducedMotionCommitsOneStepAndAnswers) {
    LrRun f;
    f.geometry.reduced = true;
    f.addPictures(4);
    LocalRun::runLocally(LocalRecipe::empty(), f.model.get(), f.recorder());
    EXPECT_TRUE(MagicState::shared().busy());
    f.loop.advance(0.69);
    EXPECT_TRUE(f.analyser.started.isEmpty()) << "files wait for the opening pause";
    f.loop.advance(0.02);
    EXPECT_EQ(f.analyser.started.size(), 3);
    f.finishAll();
    f.loop.advance(0.1);
    ASSERT_EQ(f.answers.size(), 1);
    EXPECT_TRUE(f.answers[0].second);
    EXPECT_TRUE(f.answers[0].first.startsWith(u"Made a "_s)) << qPrintable(f.answers[0].first);
    EXPECT_EQ(f.model->undoStack().size(), 1);
    EXPECT_FALSE(f.model->project().clips.isEmpty());
    EXPECT_FALSE(MagicState::shared().busy());
    EXPECT_EQ(f.beeps, 0);
}

TEST(LocalRunFlow, OverlayHoldsTheShowToTwoPointFourSecondsAndLanding) {
    LrRun f;
    f.addPictures(3);
    f.analyser.instant = true;
    LocalRun::runLocally(LocalRecipe::empty(), f.model.get(), f.recorder());
    ASSERT_NE(MagicThinking::current(), nullptr);
    // Instant analysis means the plan is ready by 1 s, but the show must still wait.
    f.loop.advance(1.0); // planned by now
    EXPECT_FALSE(MagicShow::isRunning());
    f.loop.advance(1.39);
    // 2.39 s in, the show still must not start.
    EXPECT_FALSE(MagicShow::isRunning()) << "no show before t0 + 2.4 s";
    f.loop.advance(0.8 + 0.02);
    // By 5.21 s in all, past 2.4 s and the landing, the show runs; the answer comes only after it
    // has played out.
    f.loop.advance(2.0);
    EXPECT_TRUE(MagicShow::isRunning());
    f.playOut();
    f.loop.advance(0.5);
    ASSERT_EQ(f.answers.size(), 1);
    EXPECT_TRUE(f.answers[0].second);
    EXPECT_FALSE(MagicState::shared().busy());
}

// A stop during analysis leaves the project as it was, with no answer and no beep, even when the
// pending analyses answer later.
TEST(LocalRunFlow, StopMidAnalysisLeavesNothing) {
    LrRun f;
    f.addPictures(4);
    const Project before = f.model->project();
    LocalRun::runLocally(LocalRecipe::empty(), f.model.get(), f.recorder());
    f.loop.advance(0.8);
    ASSERT_FALSE(f.analyser.pending.isEmpty());
    MagicShow::stopAll();
    f.finishAll();
    f.loop.advance(5);
    EXPECT_FALSE(MagicShow::isRunning());
    EXPECT_EQ(f.model->project(), before);
    EXPECT_TRUE(f.answers.isEmpty());
    EXPECT_EQ(f.beeps, 0);
    EXPECT_FALSE(MagicState::shared().busy());
}

// A library with only a song has nothing to cut, so the run beeps and gives no answer.
TEST(LocalRunFlow, NothingToUseBeepsOrNamesWhatWasAsked) {
    LrRun f;
    Project p = f.model->project();
    p.assets.append(lrAsset(u"song.wav"_s, MediaKind::audio, 20));
    f.model->setProject(p);
    LocalRun::runLocally(LocalRecipe::empty(), f.model.get(), f.recorder());
    EXPECT_EQ(f.beeps, 1);
    EXPECT_TRUE(f.answers.isEmpty());
    EXPECT_FALSE(MagicState::shared().busy());

    LocalRecipe named = LocalRecipe::empty();
    // A keepOnly id the library lacks yields a sentence naming the asked media, with changed
    // false.
    named.keepOnly = {QUuid::createUuid()};
    named.mediaNames = {u"beach.mov"_s};
    LocalRun::runLocally(named, f.model.get(), f.recorder());
    ASSERT_EQ(f.answers.size(), 1);
    EXPECT_EQ(f.answers[0],
              std::pair(u"beach.mov isn't in your Media, so there was nothing to keep."_s, false));

    // Refusals: busy, or no window shows the tab.
    MagicState::shared().setBusy(true);
    f.addPictures(1);
    LocalRun::runLocally(LocalRecipe::empty(), f.model.get(), f.recorder());
    EXPECT_EQ(f.analyser.started.size(), 0);
    f.loop.advance(1);
    EXPECT_TRUE(f.analyser.started.isEmpty());
    MagicState::shared().setBusy(false);
    // With no window showing the tab the run refuses and leaves Magic not busy.
    f.geometry.shows = false;
    LocalRun::runLocally(LocalRecipe::empty(), f.model.get(), f.recorder());
    EXPECT_FALSE(MagicState::shared().busy());
}

TEST(LocalRunFlow, EditsMadeBeforeTheHandOverAreKept) {
    LrRun f;
    f.geometry.reduced = true;
    f.addPictures(3);
    LocalRun::runLocally(LocalRecipe::empty(), f.model.get(), f.recorder());
    f.loop.advance(0.75);
    // The person adds a marker while the files are analysed.
    f.model->commitEdit([](Project &p) {
        Marker m;
        m.time = 1.0;
        p.markers = SharedList<Marker>{m};
    });
    f.finishAll();
    f.loop.advance(0.1);
    ASSERT_EQ(f.answers.size(), 1);
    ASSERT_TRUE(f.model->project().markers);
    EXPECT_EQ(f.model->project().markers->size(), 1);
    EXPECT_FALSE(f.model->project().clips.isEmpty());
}

TEST(LocalRunFlow, TabClosedMidRunEndsQuietly) {
    LrRun f;
    f.addPictures(2);
    LocalRun::runLocally(LocalRecipe::empty(), f.model.get(), f.recorder());
    f.loop.advance(0.8);
    if (MagicThinking *t = MagicThinking::current())
        t->close();
    // Dropping the model mid-run ends it with no answer, no beep and Magic no longer busy.
    f.model.reset();
    f.finishAll();
    f.loop.advance(5);
    EXPECT_TRUE(f.answers.isEmpty());
    EXPECT_EQ(f.beeps, 0);
    EXPECT_FALSE(MagicState::shared().busy());
}

// A song still opening when the request comes is waited for and used; a song that never loads
// is named in the sentence instead of disappearing without a word.
TEST(LocalRunFlow, ASongStillOpeningIsWaitedForAndAMissingOneIsSaid) {
    // Each pass builds a fresh fixture, so the two outcomes do not share state.
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "the song opens" : "the song never loads");
        LrRun f;
        f.geometry.reduced = true;
        f.addPictures(3);
        Project p = f.model->project();
        const MediaAsset song = lrAsset(u"song.wav"_s, MediaKind::audio, 20);
        p.assets.append(song);
        f.model->setProject(p);
        // Marking the song as still opening makes the run wait for it before gathering.
        f.model->media().opening.insert(song.id);
        LocalRecipe recipe = LocalRecipe::empty();
        recipe.music = LocalRecipe::Music::add;
        LocalRun::runLocally(recipe, f.model.get(), f.recorder());
        EXPECT_TRUE(MagicState::shared().busy());
        f.loop.advance(1.0);
        // A full second passes with nothing analysed while the song opens.
        EXPECT_TRUE(f.analyser.started.isEmpty()) << "nothing is gathered while a song opens";
        if (opens)
            f.model->media().markOpened(song);
        else
            f.model->media().finishOpening(song.id);
        f.loop.advance(0.8);
        ASSERT_FALSE(f.analyser.started.isEmpty());
        // The song is analysed first only when it opened; otherwise the answer names the missing
        // music.
        EXPECT_EQ(f.analyser.started.first().music, opens);
        f.finishAll();
        f.loop.advance(0.1);
        ASSERT_EQ(f.answers.size(), 1);
        const QString said = f.answers[0].first;
        EXPECT_EQ(said.contains(u"there's no music in your Media to add"_s), !opens)
            << qPrintable(said);
        EXPECT_FALSE(MagicState::shared().busy());
    }
}

// A tab closed or a stop while media open ends the wait without leaving Magic busy.
TEST(LocalRunFlow, WaitingForOpeningMediaEndsWithTheTabOrAStop) {
    // Neither a stop nor a closed tab may leave Magic busy, start an analysis or send an answer.
    for (const bool stop : {true, false}) {
        LrRun f;
        f.addPictures(2);
        Project p = f.model->project();
        const MediaAsset song = lrAsset(u"song.wav"_s, MediaKind::audio, 20);
        p.assets.append(song);
        f.model->setProject(p);
        f.model->media().opening.insert(song.id);
        LocalRun::runLocally(LocalRecipe::empty(), f.model.get(), f.recorder());
        EXPECT_TRUE(MagicState::shared().busy());
        if (stop) {
            MagicShow::stopAll();
            // The song opens after the stop, so the stale run must not go on to gather.
            f.model->media().markOpened(song);
        } else {
            f.model.reset();
        }
        f.loop.advance(3);
        EXPECT_FALSE(MagicState::shared().busy());
        EXPECT_TRUE(f.analyser.started.isEmpty());
        EXPECT_TRUE(f.answers.isEmpty());
    }
}

TEST(LocalRunGather, MissingMusicNote) {
    LocalRecipe add = LocalRecipe::empty();
    add.music = LocalRecipe::Music::add;
    // The note appears only when music is asked for and none is available.
    EXPECT_EQ(LocalRun::missingMusic(add, false),
              std::optional(u"there's no music in your Media to add"_s));
    EXPECT_FALSE(LocalRun::missingMusic(add, true));
    EXPECT_FALSE(LocalRun::missingMusic(LocalRecipe::empty(), false));
}
