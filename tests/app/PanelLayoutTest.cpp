/*
 * Checks the PanelLayout size rules: the library splitter width and timeline height are clamped
 * into fixed ranges, and non-finite input falls back to a default. It also checks that a
 * --library-width command-line option is parsed strictly, that the stored shared sizes refuse
 * non-finite values, and how the toolbar width is derived from the window width. The static
 * functions are tested directly; only the setters need an instance.
 */
#include "app/PanelLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();
const double notANumber = std::nan("");
} // namespace

TEST(PanelLayout, SplitterClamps) {
    // Widths clamp into 190..440; NaN and infinity fall back to 252.
    EXPECT_EQ(PanelLayout::libraryWidthFor(500, 0), 440);
    EXPECT_EQ(PanelLayout::libraryWidthFor(100, 0), 190);
    EXPECT_EQ(PanelLayout::libraryWidthFor(400, 100), 300);
    EXPECT_EQ(PanelLayout::libraryWidthFor(notANumber, 0), 252);
    EXPECT_EQ(PanelLayout::libraryWidthFor(inf, 0), 252);

    // An area 700 high: the splitter allows up to 460, the panel shows at most 425.
    EXPECT_EQ(PanelLayout::timelineHeightFor(0, 700, 700), 460);
    // A 650 request in a 700 area is raised to the 170 floor.
    EXPECT_EQ(PanelLayout::timelineHeightFor(650, 700, 700), 170);
    EXPECT_EQ(PanelLayout::timelinePanelHeight(700, 460), 425);
    EXPECT_EQ(PanelLayout::timelinePanelHeight(700, 360), 360);
    // An area 300 high: the panel is 170 and the splitter allows 200.
    EXPECT_EQ(PanelLayout::timelinePanelHeight(300, 360), 170);
    EXPECT_EQ(PanelLayout::timelineHeightFor(0, 300, 300), 200);
    // NaN falls back to the 360 default height.
    EXPECT_EQ(PanelLayout::timelineHeightFor(notANumber, 300, 300), 360);
    // An infinite area yields the 170 minimum panel height.
    EXPECT_EQ(PanelLayout::timelinePanelHeight(inf, 360), 170);
}

TEST(PanelLayout, LibraryWidthOption) {
    struct Case {
        QStringList args;
        std::optional<double> expected;
    };
    // A missing, non-numeric, non-finite, overflowing (1e999) or space-prefixed value gives
    // nullopt. Finite values clamp as in libraryWidthFor (100.5 becomes 190), and when the option
    // is repeated the first value wins.
    const Case cases[] = {
        {{"lumo-k5", "--library-width", "600"}, 440},
        {{"lumo-k5", "--library-width", "300"}, 300},
        {{"lumo-k5", "--library-width", "100.5"}, 190},
        {{"lumo-k5", "--library-width", "abc"}, std::nullopt},
        {{"lumo-k5", "--library-width"}, std::nullopt},
        {{"lumo-k5", "--library-width", "notANumber"}, std::nullopt},
        {{"lumo-k5", "--library-width", "inf"}, std::nullopt},
        {{"lumo-k5", "--library-width", "-inf"}, std::nullopt},
        {{"lumo-k5", "--library-width", "1e999"}, std::nullopt},
        {{"lumo-k5", "--library-width", " 300"}, std::nullopt},
        {{"lumo-k5", "--library-width", "300", "--library-width", "200"}, 300},
        {{"lumo-k5"}, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PanelLayout::libraryWidthOption(c.args), c.expected)
            << c.args.join(' ').toStdString();
}

// Non-finite values are ignored by the setters, so the defaults of 252 and 360 remain.
TEST(PanelLayout, SharedSizesIgnoreNonFiniteValues) {
    PanelLayout layout;
    layout.setLibraryWidth(notANumber);
    layout.setTimelineHeight(inf);
    EXPECT_EQ(layout.libraryWidth(), 252);
    EXPECT_EQ(layout.timelineHeight(), 360);
}

TEST(PanelLayout, ToolbarWidth) {
    // 1480 gives 1376; a narrow width or NaN gives the 560 floor.
    EXPECT_EQ(PanelLayout::toolbarWidth(1480), 1376);
    EXPECT_EQ(PanelLayout::toolbarWidth(600), 560);
    EXPECT_EQ(PanelLayout::toolbarWidth(notANumber), 560);
}
