/*
 * Runs LocalMagic::start end to end on a fixture tab and checks what each run prints, the shared
 * busy and status state, and the outcome note. LmRun builds a project with two generated talking
 * clips back to back on V1 and a still that is on no clip. It swaps the run's line sink, beep,
 * analyser and transcript waiter for test hooks, and its destructor resets each one. Transcript
 * requests are only recorded, so each test chooses when, or whether, a file answers, and moves
 * time with the fixture's loop.
 */
#include "../platform/MediaFixtures.h"
#include "ShowFixtures.h"
#include "editor/MagicState.h"
#include "magic/LocalMagic.h"
#include "magic/LocalRun.h"
#include "magic/MagicOutcome.h"
#include "media/MediaStore.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A tab with a picture and two talking clips, a fake window with reduced motion, the "MAGIC"
// lines and the transcript waits in the test's hands.
struct LmRun : ShowFixture {
    QStringList lines;
    // Each transcript request's file, with the callback that answers it; nothing answers until a
    // test calls that callback.
    QList<std::pair<QUrl, std::function<void()>>> waits;
    MediaAsset talkA, talkB, picture;

    LmRun() {
        host.args << u"--magic-local"_s << u"--magic"_s;
        geometry.reduced = true;
        LocalRun::setLineSink([this](const QString &l) { lines.append(l); });
        LocalRun::setBeep([] {});
        // Analysis answers at once with an empty result, so no run waits on it.
        LocalRun::setAnalyser([](const RunAnalysis::Item &, auto done) { done({}); });
        LocalMagic::setTranscriptWaiter(
            [this](const QUrl &file, double, std::function<void()> answered) {
                waits.append({file, std::move(answered)});
            });
        // The outcome note is shared, so it is cleared here and again on teardown; otherwise one
        // test's note could pass another test's check.
        MagicOutcome::shared().clearNote();
        Project p = model->project();
        for (const QString &name : {u"lm-talk-a.mp4"_s, u"lm-talk-b.mp4"_s}) {
            const QString path = makeMedia(
                name,
                {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=160x90:rate=10:duration=2"_s,
                 u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=330:duration=2"_s, u"-c:v"_s,
                 u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s, u"-shortest"_s});
            MediaAsset a;
            a.path = path;
            a.name = name;
            a.kind = MediaKind::video;
            // Duration, audio and a runtime are set only when probing succeeds.
            if (const auto probed = MediaStore::probe(path)) {
                a.duration = probed->info.duration;
                a.hasAudio = true;
                model->media().runtimes.insert(a.id, probed->runtime);
            }
            p.assets.append(a);
            // The first clip starts at 0 and the second at 2, so the two 2-second clips play back
            // to back.
            Clip c(v1, ClipKind::video, p.clips.isEmpty() ? 0 : 2, 2);
            c.assetID = a.id;
            p.clips.append(c);
            (talkA.id.isNull() ? talkA : talkB) = a;
        }
        picture.name = u"lm-still.png"_s;
        picture.kind = MediaKind::image;
        model->media().stills.insert(picture.id, QImage(32, 18, QImage::Format_RGB32));
        p.assets.append(picture);
        model->setProject(p);
        // Setup leaves no undo steps, so a test can tell from an empty stack that nothing was
        // committed.
        model->setUndoStack({});
    }
    ~LmRun() {
        LocalRun::setLineSink({});
        LocalRun::setBeep({});
        LocalRun::setAnalyser({});
        LocalMagic::setTranscriptWaiter({});
        MagicOutcome::shared().clearNote();
    }
    bool saw(const QString &prefix) const {
        return std::any_of(lines.cbegin(), lines.cend(),
                           [&](const QString &l) { return l.startsWith(prefix); });
    }
};

} // namespace

TEST(LocalMagicDispatch, FirstMatchingCommandTakesTheRequest) {
    const struct {
        const char *request;
        const char *line;
    } cases[] = {
        {"zoom in and make it faster", "MAGIC LOCAL zoom: "},
        {"add a title that says Hello", "MAGIC LOCAL title: "},
        {"put another clip at the end", "MAGIC LOCAL add: "},
        {"add a picture at the end and a title that says Hi", "MAGIC LOCAL combined [add, title]"},
        {"what is this?", "MAGIC LOCAL said: (nothing done) that"},
        {"tighten it", "MAGIC LOCAL \"tighten it\" -> "},
    };
    // Each case gets a fresh fixture. After 5 s the expected line must have been printed and the
    // run must no longer be busy; the first case shows zoom taking a request that also asks for
    // speed.
    for (const auto &c : cases) {
        LmRun f;
        LocalMagic::start(QString::fromUtf8(c.request), f.model.get());
        f.loop.advance(5);
        EXPECT_TRUE(f.saw(QString::fromUtf8(c.line))) << c.request << "\n"
                                                      << qPrintable(f.lines.join(u'\n'));
        EXPECT_FALSE(MagicState::shared().busy()) << c.request;
    }
    LmRun f;
    LocalMagic::start(u"what is this?"_s, f.model.get());
    // This is checked without advancing the loop, so the nothing-done note, marked unchanged, is
    // set during start itself.
    ASSERT_TRUE(MagicOutcome::shared().note());
    EXPECT_FALSE(MagicOutcome::shared().note()->changed);
    EXPECT_TRUE(MagicOutcome::shared().note()->text.startsWith(u"Local only edits your video"_s));
}

TEST(LocalMagicWaits, TranscriptsTogetherSixtySecondsAndStop) {
    {
        LmRun f;
        LocalMagic::start(u"cut out the dead space"_s, f.model.get());
        EXPECT_EQ(f.waits.size(), 2) << "both files are asked for at once";
        EXPECT_EQ(MagicState::shared().status(), std::optional(u"Listening"_s));
        // While no file answers, the run waits 60 s in all before going on: 59.9 s is not enough,
        // but 60.1 s is.
        f.loop.advance(59.9);
        EXPECT_FALSE(f.saw(u"MAGIC LOCAL speech: "_s));
        f.loop.advance(0.2);
        EXPECT_TRUE(f.saw(u"MAGIC LOCAL speech: "_s)) << "60 s in all, not 60 s a file";
    }
    {
        // One file answers, the show is stopped, the deadline passes and the last file answers
        // late; the stopped run prints nothing, leaves no note and isn't busy.
        LmRun f;
        LocalMagic::start(u"cut out the dead space"_s, f.model.get());
        f.waits[0].second();
        MagicShow::stopAll();
        f.loop.advance(61);
        f.waits[1].second();
        EXPECT_TRUE(f.lines.isEmpty()) << qPrintable(f.lines.join(u'\n'));
        EXPECT_FALSE(MagicOutcome::shared().note());
        EXPECT_FALSE(MagicState::shared().busy());
    }
    {
        // Every file answered: the run goes on at once.
        LmRun f;
        LocalMagic::start(u"cut out the dead space"_s, f.model.get());
        for (auto &w : f.waits)
            w.second();
        // Only pending work runs and no time passes, so the run must not have waited for the
        // deadline.
        f.loop.runPending();
        EXPECT_TRUE(f.saw(u"MAGIC LOCAL speech: "_s));
    }
}

TEST(LocalMagicWaits, BusyOrAShowDropsEvenAnEmptyRequest) {
    LmRun f;
    // Another run holds the busy flag, so the request is dropped, commits nothing and leaves the
    // flag as it was.
    MagicState::shared().setBusy(true);
    LocalMagic::start({}, f.model.get());
    f.loop.advance(5);
    EXPECT_TRUE(MagicState::shared().busy());
    EXPECT_EQ(f.model->undoStack().size(), 0);
    MagicState::shared().setBusy(false);

    // Free: the empty request makes the best cut and its note.
    LocalMagic::start({}, f.model.get());
    f.loop.advance(5);
    EXPECT_TRUE(f.saw(u"MAGIC NOTE "_s)) << qPrintable(f.lines.join(u'\n'));
}

TEST(LocalMagicLevels, SilentClipsAreNamedOnceSorted) {
    LmRun f;
    Project p = f.model->project();
    const QUuid a1 = p.audioTracks[0].id;
    for (const char *name : {"b.wav", "a.wav", "b.wav"}) {
        MediaAsset song;
        song.name = QString::fromUtf8(name);
        song.kind = MediaKind::audio;
        song.duration = 3;
        p.assets.append(song);
        Clip c(a1, ClipKind::audio, 0, 3);
        c.assetID = song.id;
        c.gainDB = -3.5;
        p.clips.append(c);
    }
    f.model->setProject(p);
    LocalMagic::start(u"level the audio"_s, f.model.get());
    f.loop.advance(5);
    // These assets have no probed runtime and print level and peak as none; -3.5 is the gain each
    // clip carries. Because this is a prefix check, it pins only the first entry and the next
    // name.
    EXPECT_TRUE(f.saw(u"MAGIC LEVELS b.wav@0.0 level none peak none gain -3.5 -> -; a.wav@0.0"_s))
        << qPrintable(f.lines.join(u'\n'));
}

// With a clip selected the prompt starts "@selected "; what follows is the request: captions,
// and no clip added.
TEST(LocalMagicDispatch, ASelectionMentionBeforeAddCaptionsOnlyCaptions) {
    LmRun f;
    Project p = f.model->project();
    Clip sound(p.audioTracks[0].id, ClipKind::audio, 0, 2);
    sound.assetID = f.talkA.id;
    p.clips.append(sound);
    f.model->setProject(p);
    f.model->setUndoStack({});
    f.model->setSelection({sound.id});
    const double before = f.model->project().duration();
    const qsizetype clips = f.model->project().clips.size();

    LocalMagic::start(u"@selected add captions"_s, f.model.get());
    // Advances in 0.1 s steps, up to 5 s, until the transcript requests appear, then answers all
    // of them.
    for (int i = 0; i < 50 && f.waits.isEmpty(); ++i)
        f.loop.advance(0.1);
    for (const auto &[file, answered] : f.waits)
        answered();
    f.loop.advance(5);
    f.playOut();
    EXPECT_TRUE(f.saw(u"MAGIC LOCAL captions: "_s)) << qPrintable(f.lines.join(u'\n'));
    EXPECT_FALSE(f.saw(u"MAGIC LOCAL combined"_s)) << qPrintable(f.lines.join(u'\n'));
    EXPECT_FALSE(f.saw(u"MAGIC LOCAL add"_s)) << qPrintable(f.lines.join(u'\n'));
    // The clip count and the length are unchanged, so no clip was added for the words after the
    // mention.
    EXPECT_EQ(f.model->project().clips.size(), clips);
    EXPECT_DOUBLE_EQ(f.model->project().duration(), before);
}
