/*
 * Tests the launch chain. First come the pure helpers in Launch: number parsing, switch values,
 * agent requests, double formatting and click points. Then runChain drives an EditorModel that has
 * opened a saved document through a ManualMainLoop. A fixture points settings, app paths and a
 * wait recorder at a scratch folder, and resets them and the model's launch-chain hook when it
 * goes. Each chain test builds the model from the host's arguments and runs the loop so --open
 * loads the file. It then runs the chain and compares the recorded waits and the model's state.
 */
#include "../platform/MediaFixtures.h"
#include "diagnostics/launch/InterfaceScenarios.h"
#include "diagnostics/launch/LaunchRunner.h"
#include "diagnostics/launch/MagicScenarios.h"
#include "editor/EditorHost.h"
#include "editor/EditorModel.h"
#include "editor/TimelineViewState.h"
#include "export/ExportQueue.h"
#include "model/SavedDocument.h"
#include "platform/AppPaths.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"
#include "ui/kit/ThemeStore.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Supplies the command line the model reads. Tests replace args before each makeModel, so each
// model sees that run's switches.
class LaunchChainHost final : public EditorHost {
  public:
    QStringList args{u"lumo-k5"_s};
    QStringList arguments() const override { return args; }
    bool isMainWindowVisible() const override { return true; }
};

// A tab's model on a scratch settings file and a loop that runs only when told.
struct LaunchChainFixture {
    // Declared first so it is destroyed last, after the destructor body has pointed settings and
    // app paths away from it.
    QTemporaryDir dir;
    ManualMainLoop loop;
    LaunchChainHost host;
    // Receives, in seconds, each wait the chain records through the recorder installed in the
    // constructor.
    QList<double> waits;

    LaunchChainFixture() {
        UserDefaults::setFileForTesting(dir.filePath(u"settings.json"_s));
        AppPaths::setRootForTesting(dir.filePath(u"app"_s));
        Launch::setWaitRecorderForTesting(&waits);
    }
    // Undoes the three globals set in the constructor and clears any launch-chain hook a test
    // installed, so later tests start from the defaults.
    ~LaunchChainFixture() {
        Launch::setWaitRecorderForTesting(nullptr);
        EditorModel::setLaunchChain({});
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }
    // The model gets the fixture's host and loop by address, so it should not outlive the fixture.
    std::unique_ptr<EditorModel> makeModel() {
        return std::make_unique<EditorModel>(QString(), false, &host, &loop);
    }
};

// Two video clips with their sounds, stored later-first, and three markers stored out of order.
Project launchChainProject() {
    Project p;
    MediaAsset asset;
    asset.path = u"/nowhere/a_clip.mp4"_s;
    asset.name = u"a_clip.mp4"_s;
    asset.duration = 3;
    asset.hasAudio = true;
    p.assets.append(asset);
    // Each pair gets its own linkID, tying a video clip to its sound. The select step later
    // expects clips[0] and clips[1], the pair at 3.0, to be selected and reversed together.
    for (double start : {3.0, 0.0}) {
        const QUuid link = QUuid::createUuid();
        Clip video(p.videoTracks[0].id, ClipKind::video, start, 3);
        video.assetID = asset.id;
        video.linkID = link;
        Clip sound(p.audioTracks[0].id, ClipKind::audio, start, 3);
        sound.assetID = asset.id;
        sound.linkID = link;
        p.clips.append(video);
        p.clips.append(sound);
    }
    SharedList<Marker> markers;
    // Times 4.0, 1.0 and 2.5 make index 2 (2.5) the second marker in time order, the one
    // --edit-marker is expected to pick.
    for (double t : {4.0, 1.0, 2.5}) {
        Marker m;
        m.time = t;
        markers.append(m);
    }
    p.markers = markers;
    return p;
}

} // namespace

// numberFrom accepts a string only when the whole of it parses, in the C locale, to a finite
// value. Surrounding spaces, a comma decimal, trailing units, a doubled or lone sign, inf, nan and
// overflow such as 1e999 all give nullopt.
TEST(LaunchChainParse, NumbersReadWholeInTheCLocale) {
    const struct {
        const char *text;
        std::optional<double> expected;
    } cases[] = {
        {"1.5", 1.5}, {"-2", -2.0},  {"+3", 3.0},   {"1e3", 1000.0}, {"0", 0.0},   {"", {}},
        {" 1", {}},   {"1 ", {}},    {"x", {}},     {"1,5", {}},     {"1.5s", {}}, {"inf", {}},
        {"nan", {}},  {"--pps", {}}, {"1e999", {}}, {"++1", {}},     {"+-1", {}},  {"+", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Launch::numberFrom(QString::fromUtf8(c.text)), c.expected) << c.text;
}

// valueAfter looks only at the first occurrence of a switch and returns the next argument, even
// when that is itself a switch. So the later "--seek 2" is ignored. A switch in last place, or one
// that is absent, gives nullopt.
TEST(LaunchChainParse, ValueIsTheArgumentAfterTheFirstOccurrence) {
    const QStringList args{u"lumo-k5"_s, u"--seek"_s, u"--pps"_s, u"--seek"_s, u"2"_s, u"--rows"_s};
    EXPECT_EQ(Launch::valueAfter(args, u"--seek"_s), std::optional<QString>(u"--pps"_s));
    EXPECT_EQ(Launch::valueAfter(args, u"--pps"_s), std::optional<QString>(u"--seek"_s));
    EXPECT_EQ(Launch::valueAfter(args, u"--rows"_s), std::nullopt);
    EXPECT_EQ(Launch::valueAfter(args, u"--play"_s), std::nullopt);
}

// agentRequest returns the argument after the kind that follows --magic-ai. It returns an empty
// string when that argument is missing or is another switch. The kind itself is not checked here.
TEST(LaunchChainParse, AgentRequestIsTheWordAfterTheKindUnlessASwitch) {
    const struct {
        QStringList tail;
        QString request;
    } cases[] = {
        {{u"--magic-ai"_s, u"claude"_s, u"tighten it"_s}, u"tighten it"_s},
        {{u"--magic-ai"_s, u"chatgpt"_s}, {}},
        {{u"--magic-ai"_s, u"claude"_s, u"--magic-note"_s}, {}},
        {{u"--magic-ai"_s}, {}},
        {{u"--magic-ai"_s, u"codex"_s, u"x"_s}, u"x"_s}, // the kind is judged by the chain
    };
    for (const auto &c : cases)
        EXPECT_EQ(Launch::agentRequest(QStringList{u"lumo-k5"_s} + c.tail), c.request)
            << c.tail.join(u' ').toStdString();
}

// The cases show whole values keeping ".0" and negative zero keeping its sign. They also show
// exponent form at 1e-05 and 1e16, and 1/3 printed to all 16 digits needed to read it back.
TEST(LaunchChainLines, DoublesPrintShortestWithAFraction) {
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {12.0, "12.0"},
        {3.5, "3.5"},
        {1e-05, "1e-05"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {0.0001, "0.0001"},
        {1e16, "1e+16"},
        {2.002, "2.002"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Launch::shortestDouble(c.value).toStdString(), c.text);
    // Samples are joined in the order given, duplicates included, each printed by shortestDouble,
    // so 2 appears as 2.0.
    EXPECT_EQ(Launch::toggleTimeLine(u"simple"_s, 1.25, {1.25, 1.25, 1.3, 1.35, 2.0, 2.5}),
              u"TOGGLE TIME simple playhead 1.25 -> [1.25, 1.25, 1.3, 1.35, 2.0, 2.5]"_s);
}

// The word "header" gives a point 60 right of the list's left edge and 22 above its top: 10 + 60 =
// 70 and 100 − 22 = 78. The match is case-sensitive. Any other word, including "Header" and the
// empty string, gives the list's centre x (110), 30 above its bottom (400 − 30 = 370).
TEST(LaunchChainLines, MediaMenuClickPoints) {
    const QRectF list(10, 100, 200, 300); // left 10, top 100, bottom 400
    const struct {
        const char *word;
        QPointF point;
    } cases[] = {
        {"header", {70, 78}},
        {"Header", {110, 370}},
        {"rows", {110, 370}},
        {"", {110, 370}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Launch::mediaMenuPoint(list, QString::fromUtf8(c.word)), c.point) << c.word;
}

// The model-side steps in chain order, with the waits they take: values that are no number,
// an unknown theme and a missing value skip their step and its wait.
TEST(LaunchChainSteps, StepsActOnTheModelInOrderWithTheirWaits) {
    LaunchChainFixture f;
    const Project saved = launchChainProject();
    const QString path = f.dir.filePath(u"chain.wick"_s);
    ASSERT_TRUE(SavedDocument(1, saved).write(path, SavedDocument::Layout::pretty));
    // A non-default time style is set first, so the test can show that no chain step changes it.
    ThemeStore::shared().setTimeStyle(TimeStyle::timecode);
    // The theme is kept so every case can show it unchanged. "Dark" in the second case is not a
    // known lower-case theme name.
    const AppTheme themeBefore = ThemeStore::shared().theme();

    // In the full case, three steps wait 1.5 s and one waits 0.8 s. --toggle-time runs four cycles
    // of a 1 s wait followed by six 0.05 s samples.
    const struct {
        const char *name;
        QStringList switches;
        QList<double> waits;
    } cases[] = {
        {"all model steps",
         {u"--seek"_s, u"2.51"_s, u"--pps"_s, u"80"_s, u"--rows"_s, u"70"_s, u"--select-first"_s,
          u"--reverse-first"_s, u"--edit-marker"_s, u"--show-export"_s},
         {1.5, 1.5, 1.5, 0.8}},
        {"no numbers, unknown theme, missing value",
         {u"--seek"_s, u"x"_s, u"--pps"_s, u" 80"_s, u"--switch-theme"_s, u"Dark"_s,
          u"--magic-ai"_s, u"codex"_s, u"--rows"_s},
         {}},
        {"toggle time samples six times a cycle",
         {u"--toggle-time"_s},
         {1, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 1, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05,
          1, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 1, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05}},
        {"viewer only last", {u"--viewer-fullscreen"_s}, {0.3}},
    };
    for (const auto &c : cases) {
        // The recorder keeps appending across runs, so it is emptied before each case.
        f.waits.clear();
        f.host.args = QStringList{u"lumo-k5"_s, u"--open"_s, path} + c.switches;
        auto m = f.makeModel();
        // Runs the pending open, so project() holds the document before the chain starts.
        f.loop.runPending();
        ASSERT_TRUE(m->project() == saved) << c.name;
        auto chain = Launch::runChain(m.get(), f.host.args);
        ASSERT_TRUE(chain.isReady()) << c.name;
        EXPECT_EQ(f.waits, c.waits) << c.name;
        EXPECT_EQ(ThemeStore::shared().theme(), themeBefore) << c.name;
        EXPECT_EQ(ThemeStore::shared().timeStyle(), TimeStyle::timecode) << c.name;
        const bool all = QString::fromUtf8(c.name) == u"all model steps"_s;
        EXPECT_EQ(m->showExport(), all) << c.name;
        EXPECT_EQ(m->viewerOnly(), c.switches.contains(u"--viewer-fullscreen"_s)) << c.name;
        EXPECT_TRUE(m->exports().items().isEmpty()) << c.name;
        // The partial cases must leave the playhead and selection as they were at opening. Only
        // the full case goes on to check what each step did.
        if (!all) {
            EXPECT_EQ(m->playhead(), 0.0) << c.name;
            EXPECT_TRUE(m->selection().isEmpty()) << c.name;
            continue;
        }
        // Snapped to the 30 fps grid of a new project.
        EXPECT_NEAR(m->playhead(), 2.5, 1e-9);
        EXPECT_EQ(m->view().pps(), 80);
        EXPECT_EQ(m->view().scrollX(), 0);
        EXPECT_EQ(m->view().rowHeight(), 70);
        // The first stored clip (not the earliest) with its sound, reversed together.
        const IDSet first{saved.clips[0].id, saved.clips[1].id};
        EXPECT_EQ(m->selection(), first);
        for (const Clip &clip : m->project().clips)
            EXPECT_EQ(clip.isReversed(), first.contains(clip.id)) << clip.start;
        // The second marker in time order.
        EXPECT_EQ(m->editingMarker(), std::optional<QUuid>((*saved.markers)[2].id));
    }
}

// Two exports are queued into the folder, the 4K HEVC movie before the WAV sound, each of the
// project as it stands; the chain does not wait for them.
TEST(LaunchChainSteps, QueuedExportsMovieFirst) {
    LaunchChainFixture f;
    const QString path = f.dir.filePath(u"q.wick"_s);
    const Project saved = launchChainProject();
    ASSERT_TRUE(SavedDocument(1, saved).write(path, SavedDocument::Layout::pretty));
    // --queue-exports takes the folder as its value; the two file names inside it come from the
    // chain.
    f.host.args = {u"lumo-k5"_s, u"--open"_s, path, u"--queue-exports"_s, f.dir.path()};
    auto m = f.makeModel();
    f.loop.runPending();
    auto chain = Launch::runChain(m.get(), f.host.args);
    ASSERT_TRUE(chain.isReady());
    EXPECT_TRUE(f.waits.isEmpty());
    const QList<ExportQueue::Item> items = m->exports().items();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].path, QDir(f.dir.path()).filePath(u"queued_4k.mp4"_s));
    EXPECT_EQ(items[0].settings.height, std::optional<qint64>(2160));
    EXPECT_EQ(items[0].settings.codec, ExportSettings::Codec::hevc);
    EXPECT_EQ(items[0].settings.format, ExportSettings::Format::mp4);
    EXPECT_EQ(items[1].path, QDir(f.dir.path()).filePath(u"queued.wav"_s));
    EXPECT_EQ(items[1].settings.format, ExportSettings::Format::wav);
    EXPECT_EQ(items[1].settings.height, std::nullopt);
    for (const ExportQueue::Item &item : items) {
        EXPECT_TRUE(item.project == saved);
        m->exports().cancel(item.id);
    }
    // The cancelled exports' workers report back through the loop: let them before the model goes.
    EXPECT_TRUE(pumpUntil(
        f.loop, [&] { return !m->exports().hasUnfinished(); }, 30));
}

// Theme names are the lower-case raw values; a known one is set after its wait.
TEST(LaunchChainSteps, KnownThemeIsSetAfterItsWait) {
    LaunchChainFixture f;
    ThemeStore::shared().setTheme(AppTheme::dark);
    // This path was never written. The loop is not run, yet the theme step still acts.
    f.host.args = {u"lumo-k5"_s, u"--open"_s, f.dir.filePath(u"none.wick"_s), u"--switch-theme"_s,
                   u"amber"_s};
    auto m = f.makeModel();
    auto chain = Launch::runChain(m.get(), f.host.args);
    ASSERT_TRUE(chain.isReady());
    EXPECT_EQ(f.waits, QList<double>{2});
    EXPECT_EQ(ThemeStore::shared().theme(), AppTheme::amber);
    ThemeStore::shared().setTheme(AppTheme::dark);
}

// The start-up task: "--selftest" ends it at once, even with "--open" (the self-test's scratch
// models must never open the document); "--open" last counts as absent.
TEST(LaunchChainStart, SelfTestEndsTheRunnerAndOpenNeedsAPath) {
    LaunchChainFixture f;
    const QString path = f.dir.filePath(u"d.wick"_s);
    ASSERT_TRUE(SavedDocument(1, launchChainProject()).write(path, SavedDocument::Layout::pretty));
    // needsRestore is read before the loop runs; opened and chained are read after it.
    const struct {
        const char *name;
        QStringList tail;
        bool opened;
        bool chained;
        bool needsRestore;
    } cases[] = {
        {"selftest then open",
         {u"--selftest"_s, u"m"_s, u"o"_s, u"--open"_s, path},
         false,
         false,
         false},
        {"open then selftest", {u"--open"_s, path, u"--selftest"_s}, false, false, false},
        {"open", {u"--open"_s, path}, true, true, false},
        {"open last", {u"--seek"_s, u"1"_s, u"--open"_s}, false, false, true},
    };
    for (const auto &c : cases) {
        int chained = 0;
        // Replaces the real chain with a counter; the fixture's destructor clears it once the test
        // ends.
        EditorModel::setLaunchChain([&chained](EditorModel &) { ++chained; });
        f.host.args = QStringList{u"lumo-k5"_s} + c.tail;
        auto m = f.makeModel();
        // needsRestore is true only in the last case, which has neither a path after --open nor
        // --selftest.
        EXPECT_EQ(m->needsRestore(), c.needsRestore) << c.name;
        f.loop.runPending();
        EXPECT_EQ(m->fileURL().has_value(), c.opened) << c.name;
        // The hook runs once, and only when the document was actually opened.
        EXPECT_EQ(chained, c.chained ? 1 : 0) << c.name;
    }
}
