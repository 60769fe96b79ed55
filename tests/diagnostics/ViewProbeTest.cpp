/*
 * Tests two view probes with one row per case. checkView prints one VIEW FAIL line and clears ok
 * when the timeline view breaks a limit. checkGrip compares a measured grip against
 * RangeBars::resizeThumb. Each view row starts from a fresh model clamped into range, applies one
 * change, and checks both the printed lines and the flag.
 */
#include "SelfTestFixtures.h"

#include "diagnostics/selftest/ViewProbe.h"
#include "editor/EditorModel.h"
#include "editor/TimelineViewState.h"
#include "ui/timeline/TimelineBars.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

TEST(ViewProbe, WritesALineAndClearsTheFlagOnlyWhenALimitIsBroken) {
    const struct {
        const char *name;
        std::function<void(EditorModel &)> change;
        QString line; // empty: passes
    } rows[] = {
        {"as made", [](EditorModel &) {}, {}},
        {"zoomed out past the span", [](EditorModel &m) { m.view().setPps(0.06); },
         u"VIEW FAIL zoomed out past the span pps=30.0 x=0.0 y="_s},
        {"row height below 30", [](EditorModel &m) { m.view().setRowHeight(20); }, u"row=20.0"_s},
        {"row height above 110", [](EditorModel &m) { m.view().setRowHeight(111); },
         u"row=111.0"_s},
    };
    for (const auto &row : rows) {
        EditorModel model(QString(), false);
        // Clamped first, so the unchanged row passes and each later row breaks only the limit it
        // sets.
        model.clampTimelineView();
        row.change(model);
        selftestfixtures::CaughtLines caught;
        bool ok = true;
        SelfTest::checkView(QString::fromLatin1(row.name), model, ok);
        const QStringList lines = caught.lines();
        EXPECT_EQ(ok, row.line.isEmpty()) << row.name;
        if (row.line.isEmpty()) {
            EXPECT_TRUE(lines.isEmpty()) << row.name;
            continue;
        }
        ASSERT_EQ(lines.size(), 1) << row.name;
        EXPECT_TRUE(lines[0].startsWith(u"VIEW FAIL "_s + QString::fromLatin1(row.name)));
        // This is a substring match: in the zoomed-out row the expected text stops at y=, so the y
        // value is not compared.
        EXPECT_TRUE(lines[0].contains(row.line)) << lines[0].toStdString();
    }
}

TEST(ViewProbe, GripMatchesWithinOneHundredth) {
    // The rows move only the measured start: 0 and 0.009 pass, and 0.02 in either direction fails.
    const auto [start, end] = RangeBars::resizeThumb(2, 100, 200, 50, 400, 20, 400, 1);
    const struct {
        double offset;
        bool passes;
    } rows[] = {{0, true}, {0.009, true}, {0.02, false}, {-0.02, false}};
    for (const auto &row : rows) {
        selftestfixtures::CaughtLines caught;
        bool ok = true;
        SelfTest::checkGrip(u"end grip"_s, 2, 100, 200, 50, start + row.offset, end, ok);
        EXPECT_EQ(ok, row.passes) << row.offset;
        const QStringList lines = caught.lines();
        // A failing row's line shows the reference start and end to one decimal, not the shifted
        // start it was given.
        if (row.passes)
            EXPECT_TRUE(lines.isEmpty());
        else
            EXPECT_EQ(lines,
                      QStringList{u"GRIP FAIL end grip: "_s + QString::number(start, 'f', 1) +
                                  u' ' + QString::number(end, 'f', 1)});
    }
    bool ok = false;
    SelfTest::checkGrip(u"start"_s, 0, 100, 200, 0, 100, 200, ok);
    EXPECT_FALSE(ok); // never set back to true
}

} // namespace
