// The arithmetic of the tab strip: how many tabs fit, which run of them shows, which are
// listed under "N more tabs", and how the row shares its width between the tabs. Pure
// functions over logical pixels, so the strip's widget only paints and routes.
#pragma once

#include <QList>
#include <QString>

namespace TabStripLayout {

constexpr double stripHeight = 28;
constexpr double maxTab = 190;
constexpr double minTab = 84;
constexpr double rowSpacing = 2;
constexpr double plusWidth = 26;
// Reserved for the more-tabs button whatever its real width, and its gap to the row.
constexpr double moreReserve = 124;
constexpr double moreSpacing = 4;

struct Run {
    qsizetype start = 0;     // first visible tab
    qsizetype count = 0;     // visible tabs
    QList<qsizetype> hidden; // the others, in tab order
};

// The visible run of `tabs` tabs in a strip `width` wide with the tab at `activeIndex`
// (-1 or out of range counts as 0) in front.
Run visibleRun(qsizetype tabs, qsizetype activeIndex, double width);

// The widths of the row's tabs (in order) and then the plus button: tabs keep their wish
// (ideal width capped at maxTab) while it fits their fair share; the others share what is
// left equally, never below minTab.
QList<double> rowWidths(const QList<double> &idealTabWidths, double plusButtonWidth,
                        double rowWidth);

// "1 more tab", "4 more tabs".
QString moreTabsTitle(qsizetype hidden);

} // namespace TabStripLayout
