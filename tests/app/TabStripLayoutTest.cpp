#include "app/TabStripLayout.h"

#include <gtest/gtest.h>

namespace TSL = TabStripLayout;

TEST(TabStripLayout, VisibleRunForWidthAndFrontTab) {
    struct Case {
        qsizetype tabs;
        qsizetype active;
        double width;
        qsizetype start;
        qsizetype count;
    };
    const Case cases[] = {
        {3, 0, 284, 0, 3}, // 3 × 86 + 26 fits exactly
        {3, 0, 283, 0, 1}, // (283 − 154) / 86 = 1.5 → one tab: the front one
        {3, 2, 283, 2, 1},
        {10, 7, 700, 4, 6}, // tabs 5…10
        {10, 1, 700, 0, 6}, // the front tab ends the run: tabs 1…6
        {10, 9, 700, 4, 6},
        {10, 0, 10, 0, 1}, // very narrow: still one tab
        {10, 5, 10, 5, 1},
        {1, 0, 10, 0, 1},
        {4, -1, 200, 0, 1}, // no front tab counts as the first, which ends the run
        {2, 0, std::numeric_limits<double>::quiet_NaN(), 0, 1},
        {0, 0, 500, 0, 0},
    };
    for (const Case &c : cases) {
        const TSL::Run run = TSL::visibleRun(c.tabs, c.active, c.width);
        EXPECT_EQ(run.start, c.start) << c.tabs << " tabs, " << c.width;
        EXPECT_EQ(run.count, c.count) << c.tabs << " tabs, " << c.width;
        EXPECT_EQ(run.hidden.size(), c.tabs - c.count);
    }
    const TSL::Run run = TSL::visibleRun(10, 7, 700);
    EXPECT_EQ(run.hidden, (QList<qsizetype>{0, 1, 2, 3}));
    EXPECT_EQ(TSL::visibleRun(10, 1, 700).hidden, (QList<qsizetype>{6, 7, 8, 9}));
}

TEST(TabStripLayout, RowSharesWidthBetweenTabs) {
    struct Case {
        QList<double> ideal;
        double rowWidth; // plus button 26, spacing 2 per tab
        QList<double> expected;
    };
    const Case cases[] = {
        {{100, 300}, 400 + 26 + 4, {100, 190, 26}}, // the wide one is capped at maxTab
        {{100, 300}, 200 + 26 + 4, {100, 100, 26}}, // the wide one gets what is left
        {{100, 300}, 150 + 26 + 4, {84, 84, 26}},   // never below minTab
        {{60, 300}, 100 + 26 + 4, {84, 84, 26}},    // a wish above the fair share: all share
        {{120, 120, 120}, 1000, {120, 120, 120, 26}},
        {{60, 300}, 200 + 26 + 4, {60, 140, 26}}, // a narrow wish stays narrow
        {{}, 500, {26}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TSL::rowWidths(c.ideal, 26, c.rowWidth), c.expected) << c.rowWidth;
}

TEST(TabStripLayout, MoreTabsTitle) {
    EXPECT_EQ(TSL::moreTabsTitle(1), QStringLiteral("1 more tab"));
    EXPECT_EQ(TSL::moreTabsTitle(4), QStringLiteral("4 more tabs"));
}
