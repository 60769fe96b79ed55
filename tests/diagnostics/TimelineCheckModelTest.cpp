/*
 * Exercises the timeline self-checks that need no media: levels and cube files, view limits,
 * timecode reading, sticky trims, tracks, transitions, speed and zoom. Each is checked against its
 * expected report text. Most probes take an optional rule or hook, and the tests pass in a faulty
 * one and expect FAIL on the matching field, so each probe is shown to catch the fault it guards.
 * One PrivateRun lives for the whole suite, from SetUpTestSuite to TearDownTestSuite. The timecode
 * test adds its own settings file and a nested PrivateRun to show that the user's style stays out
 * of a private run.
 */
#include "diagnostics/selftest/LevelsCheck.h"
#include "diagnostics/selftest/PrivateRun.h"
#include "diagnostics/selftest/SpeedCheck.h"
#include "diagnostics/selftest/TimelineEditCheck.h"
#include "diagnostics/selftest/TimelineViewCheck.h"
#include "diagnostics/selftest/TimelineZoomCheck.h"
#include "diagnostics/selftest/TransitionCheck.h"
#include "editor/EditorModel.h"
#include "model/Timecode.h"
#include "platform/UserDefaults.h"
#include "render/CubeLUT.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Checks of the timeline group that need no media: each passes on the editor's own rules, and
// a planted fault in the rule it pins turns it to FAIL.
class TimelineCheckModelTest : public testing::Test {
  protected:
    // Kept on the heap so it lives from the first test of the suite to the last.
    static void SetUpTestSuite() { s_private = new PrivateRun; }
    static void TearDownTestSuite() {
        delete s_private;
        s_private = nullptr;
    }
    static inline PrivateRun *s_private = nullptr;
};

TEST_F(TimelineCheckModelTest, LevelsAndCubeFilesPassAndWriteTheLatinFile) {
    EXPECT_EQ(SelfTest::probeLevels().text(),
              u"LEVELS MIDTONES OK lifted=true (0.718 want 0.718) line=true old=true "
              "neutral=true slider=true reach=true"_s);
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    EXPECT_EQ(SelfTest::probeCubeFiles(out.path()).text(),
              u"CUBE FILES OK dji=true tabs=true latin=true broken=true identity=true"_s);
    QFile latin(out.filePath(u"luts/latin.cube"_s));
    ASSERT_TRUE(latin.open(QIODevice::ReadOnly));
    const QByteArray bytes = latin.readAll();
    // The byte after "# " must be written raw as one byte, not encoded as UTF-8; the hex dump
    // shows it on failure.
    EXPECT_TRUE(bytes.startsWith("# \xA9 2019\n")) << bytes.left(12).toHex().toStdString();
}

// The dialects the reader must take, and the table it must refuse.
TEST_F(TimelineCheckModelTest, CubeTextsReadAsSizeTwoOrAreRefused) {
    // Decoding as Latin-1 maps each byte to one character, so the text handed to the reader keeps
    // the raw heading.
    const QString latin = QString::fromLatin1(SelfTest::cubeLatinBytes());
    const struct {
        const char *name;
        QString text;
        int size; // 0: refused
    } cases[] = {
        {"comments, blank line, tab after the size", SelfTest::cubeDjiText(), 2},
        {"title, domain, tabs, trailing comments, CRLF", SelfTest::cubeTabsText(), 2},
        {"Latin-1 heading", latin, 2},
        {"one row for size 2", SelfTest::cubeBrokenText(), 0},
    };
    for (const auto &c : cases) {
        const auto lut = CubeLUT::fromText(c.text);
        // A refused text gives no LUT, which is counted as size 0.
        EXPECT_EQ(lut ? lut->size() : 0, c.size) << c.name;
    }
    // Guards the fixture itself: the tabs text really holds a tab, a trailing comment and CRLF.
    EXPECT_TRUE(SelfTest::cubeTabsText().contains(u"\t0.0 # row\r\n"_s));
    // The Latin bytes don't survive a UTF-8 round trip, so the Latin-1 case really uses bytes that
    // are not UTF-8.
    EXPECT_FALSE(QString::fromUtf8(SelfTest::cubeLatinBytes()).toUtf8() ==
                 SelfTest::cubeLatinBytes());
}

// The midtone handle between black 30 and white 200 stops 2 inside each end.
TEST_F(TimelineCheckModelTest, MidtoneHandleStopsAtThirtyTwoAndOneNinetyEight) {
    const struct {
        double dragTo;
        double stopsAt;
    } cases[] = {{0, 32}, {31, 32}, {255, 198}, {199, 198}};
    for (const auto &c : cases) {
        LevelsAdjust levels;
        levels.black = 30;
        levels.white = 200;
        // The drag goes to a gamma and is read back as a level, so the clamp shows in the level
        // read back.
        levels.midtones = levels.gammaForMidtoneLevel(c.dragTo);
        EXPECT_NEAR(levels.midtoneLevel(), c.stopsAt, 0.01) << c.dragTo;
    }
}

Project timelineCheckBase() {
    Project p;
    // A video clip from 0 to 4 s and an audio clip from 1 to 7 s, so content reaches 7 s.
    p.clips = SharedList<Clip>{Clip(p.videoTracks[0].id, ClipKind::solid, 0, 4),
                               Clip(p.audioTracks[0].id, ClipKind::solid, 1, 6)};
    return p;
}

TEST_F(TimelineCheckModelTest, ViewLimitsPassAndFailOnAReclampedView) {
    const SelfTest::ViewLimitsVerdict good = SelfTest::probeViewLimits(timelineCheckBase());
    EXPECT_TRUE(good.passed);
    EXPECT_EQ(good.lines, QStringList{u"VIEW LIMITS OK"_s});

    // A view left past its end after each change: the next clamp moves it.
    const SelfTest::ViewLimitsVerdict bad =
        SelfTest::probeViewLimits(timelineCheckBase(), [](EditorModel &model) {
            // Pushes the scroll 50 past its maximum after each change, so the check sees the next
            // clamp move the view.
            model.view().setScrollX(model.maxScrollX() + 50);
        });
    EXPECT_FALSE(bad.passed);
    ASSERT_GE(bad.lines.size(), 2);
    // The first failure reported is zooming out past the limit.
    EXPECT_TRUE(bad.lines.first().startsWith(u"VIEW FAIL zoom out past limit pps="_s))
        << bad.lines.first().toStdString();
    EXPECT_EQ(bad.lines.last(), u"VIEW LIMITS FAIL"_s);
}

// The limits themselves, read on a model as the check leaves it.
TEST_F(TimelineCheckModelTest, ViewLimitsHoldAtTheExtremes) {
    EditorModel model(QString(), false);
    model.load(timelineCheckBase(), std::nullopt, false);
    model.view().setViewWidth(1500);
    // A tiny zoom is raised to the lowest pps, and asking for it again must not go lower.
    model.setTimelineView(0.0001);
    const double lowest = model.view().pps();
    model.setTimelineView(0.0001);
    EXPECT_EQ(model.view().pps(), lowest);

    // With a huge zoom and scroll, the visible end (scroll plus view width, in seconds) must stay
    // within the scroll duration, with 0.001 s of slack.
    model.setTimelineView(1e9, 1e9);
    const TimelineViewState &v = model.view();
    EXPECT_LE(v.viewWidth() / v.pps() + v.scrollX() / v.pps(), model.scrollDuration() + 0.001);

    const struct {
        std::pair<double, double> got;
        bool lands;
    } grips[] = {
        {{70, 230}, true}, {{70.005, 229.995}, true}, {{70.02, 230}, false}, {{70, 230.02}, false}};
    // A grip lands when it is within 0.005 of 70 and of 230; an error of 0.02 at either end fails.
    for (const auto &g : grips)
        EXPECT_EQ(SelfTest::gripLandsAt(g.got, 70, 230), g.lands) << g.got.first;
}

TEST_F(TimelineCheckModelTest, TimecodeReadsFramesWhateverTheUsersStyle) {
    const SelfTest::TimeReader read = SelfTest::currentTimeReader();
    // Digits read as seconds and frames at 30 fps: "1000" is 10 s and 0 frames, and "12" is 12
    // frames, or 0.4 s.
    EXPECT_EQ(read(u"1000"_s), std::optional<double>(10.0));
    EXPECT_NEAR(read(u"12"_s).value_or(-1), 0.4, 1e-12);
    EXPECT_EQ(read(u"abc"_s), std::nullopt);
    EXPECT_TRUE(SelfTest::timecodeReadsPass());
    // Parsing in the simple style reads the digits another way, so the check fails.
    EXPECT_FALSE(SelfTest::timecodeReadsPass(
        [](const QString &text) { return Timecode::parse(text, 30, TimeStyle::simple); }));

    // The user's own "simple" stays outside a private run.
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    UserDefaults::setFileForTesting(config.filePath(u"lumo-k5.json"_s));
    UserDefaults::setValue(u"timeStyle"_s, u"simple"_s);
    // With the user's file set to simple and no private run, the current reader follows that style
    // and fails.
    EXPECT_FALSE(SelfTest::timecodeReadsPass());
    {
        PrivateRun run;
        ASSERT_TRUE(run.isValid());
        // Inside the private run the user's style is not used, so the check passes again.
        EXPECT_TRUE(SelfTest::timecodeReadsPass());
        EXPECT_EQ(SelfTest::timecodeText(true), u"TIMECODE OK"_s);
    }
    // Drops the override so later tests don't read this temporary file.
    UserDefaults::setFileForTesting(QString());
}

TEST_F(TimelineCheckModelTest, StickyFailsWhenATrimDoesNotPullTheNextClip) {
    EXPECT_EQ(SelfTest::probeSticky().text(), u"STICKY OK pulled=true grew=true speed=true"_s);
    const SelfTest::StickyVerdict stuck =
        SelfTest::probeSticky([](const Project &p, const Placement &changed) {
            Placement moves = p.rippleMoves(changed);
            for (auto it = changed.cbegin(); it != changed.cend(); ++it)
                if (it->end() < p.findClip(it.key())->end())
                    moves.clear(); // a shortened edge leaves its followers where they were
            return moves;
        });
    EXPECT_EQ(stuck.text(), u"STICKY FAIL pulled=false grew=true speed=true"_s);
    EXPECT_EQ(SelfTest::probeTracks().text(), u"TRACKS OK decode=true solo=true lock=true"_s);
}

TEST_F(TimelineCheckModelTest, TransitionsFailOnADissolveLaidAcrossTheCut) {
    EXPECT_EQ(SelfTest::probeTransitions().text(),
              u"TRANSITIONS OK head=true plan=true dip=true conceal=true"_s);
    // The plain rule: every transition centred on its cut, whatever handle the clip has.
    SelfTest::TransitionRules linear = SelfTest::TransitionRules::ofProject();
    // Centres every transition on its cut, whatever handle the clip has.
    linear.span = [](const Project &, const Clip &, const Clip &to) {
        const double d = to.transitionIn ? to.transitionIn->duration : 0;
        return std::optional<TransitionSpan>(TransitionSpan{to.start - d / 2, to.start + d / 2});
    };
    const SelfTest::TransitionsVerdict centred = SelfTest::probeTransitions(linear);
    EXPECT_FALSE(centred.passed());
    // That breaks the head case while the dip still passes.
    EXPECT_FALSE(centred.head);
    EXPECT_TRUE(centred.dip);

    EXPECT_EQ(SelfTest::probeTransitionsMany().text(),
              u"TRANSITIONS MANY OK both=true undo=true"_s);
    EXPECT_EQ(SelfTest::probeTransitionRoom().text(),
              u"TRANSITION ROOM OK trimmed=true closed=true full=true undo=true fits=true "
              "slowed=true"_s);
}

TEST_F(TimelineCheckModelTest, SpeedChecksPassAndShowWhatOverlaps) {
    MediaAsset asset;
    asset.duration = 10;
    Project base;
    base.assets = SharedList<MediaAsset>{asset};
    EXPECT_EQ(SelfTest::probeSpeedGroup(base, asset).text(),
              u"SPEED GROUP OK fast=[[0.0, 1.0], [1.0, 2.0], [4.0, 5.0]] "
              "slow=[[0.0, 4.0], [4.0, 8.0], [8.0, 9.0]]"_s);
    EXPECT_EQ(SelfTest::probeSpeedManySticky().text(),
              u"SPEED MANY STICKY OK noOverlap=true grew=true "
              "[\"0.0-4.0\", \"4.0-8.0\", \"8.0-12.0\", \"12.0-16.0\"]"_s);
    EXPECT_EQ(SelfTest::probeSpeedMixed().text(), u"SPEED MIXED OK "_s);

    // A retime that never moves the clips after a changed one.
    SelfTest::RetimeRules stay = SelfTest::RetimeRules::ofProject();
    // Applies the change to each selected clip on its own, ignores the flag and never shifts the
    // clips that follow.
    stay.retime = [](Project &p, const IDSet &ids, bool, const std::function<void(Clip &)> &c) {
        for (const QUuid &id : ids)
            if (Clip *clip = p.editClip(id))
                clip->retime(
                    0.0, [](double d) { return d; }, c);
    };
    // The four 4-second clips then start 1 s apart and overlap, instead of sitting end to end.
    EXPECT_EQ(SelfTest::probeSpeedManySticky(stay).text(),
              u"SPEED MANY STICKY FAIL noOverlap=false grew=true "
              "[\"0.0-4.0\", \"1.0-5.0\", \"2.0-6.0\", \"3.0-7.0\"]"_s);
    const SelfTest::SpeedMixedVerdict mixed = SelfTest::probeSpeedMixed(stay);
    ASSERT_GE(mixed.problems.size(), 3);
    // The first problem names picks 2 and 3 and the spans they end up with.
    EXPECT_TRUE(mixed.problems[0].startsWith(u"sticky=true picks=[2, 3] 0.00-0.80 0.80-1.60 "_s))
        << mixed.problems[0].toStdString();
    // Two separators, so the text holds three problems.
    EXPECT_EQ(mixed.text().count(u" | "_s), 2);
}

TEST_F(TimelineCheckModelTest, ZoomMovesTogglesAndDraws) {
    const SelfTest::ZoomVerdict v = SelfTest::probeZoom();
    EXPECT_TRUE(v.passed()) << v.text().toStdString();
    // Only the head of the text is pinned; what follows "[" may vary.
    EXPECT_TRUE(v.text().startsWith(u"ZOOM OK inOut=true linear=true modes=true edge=true "
                                    "split=true toggle=true drawn=true ["_s))
        << v.text().toStdString();
}

} // namespace
