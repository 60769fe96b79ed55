/*
 * Pure layout arithmetic for the tab strip. visibleRun decides how many tabs fit and which run of
 * them shows. rowWidths then shares the row among the tabs in that run.
 */
#include "app/TabStripLayout.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace TabStripLayout {

Run visibleRun(qsizetype tabs, qsizetype activeIndex, double width) {
    Run run;
    if (tabs <= 0)
        return run;
    const double slot = minTab + rowSpacing;
    qsizetype k = tabs;
    // If every tab fits at minTab plus spacing, all are shown. Otherwise a count is taken from
    // what is left after the plus and more reserves, at least 1. Example: 10 tabs in 600 pixels
    // need 886, so trunc((600 - 26 - 124 - 4) / 86) = 5 show.
    if (!(std::isfinite(width) && double(tabs) * slot + plusWidth <= width)) {
        const double room = std::isfinite(width) ? width : 0;
        const double q = std::trunc((room - plusWidth - moreReserve - moreSpacing) / slot);
        k = std::max<qsizetype>(1, q > double(tabs) ? tabs : qsizetype(std::max(q, 0.0)));
        k = std::min(k, tabs);
    }
    const qsizetype a = activeIndex >= 0 && activeIndex < tabs ? activeIndex : 0;
    // The last k tabs show by default. If the active tab is before that run, the run starts so the
    // active tab is its last one, clamped at 0.
    qsizetype start = std::max<qsizetype>(0, tabs - k);
    if (a < start)
        start = std::max<qsizetype>(0, a - k + 1);
    run.start = start;
    run.count = std::min(start + k, tabs) - start;
    for (qsizetype i = 0; i < tabs; ++i)
        if (i < run.start || i >= run.start + run.count)
            run.hidden.append(i);
    return run;
}

QList<double> rowWidths(const QList<double> &idealTabWidths, double plusButtonWidth,
                        double rowWidth) {
    const qsizetype n = idealTabWidths.size();
    QList<double> widths(n, 0.0);
    QList<double> wish(n);
    for (qsizetype i = 0; i < n; ++i)
        wish[i] = std::min(idealTabWidths[i], maxTab);
    double left = rowWidth - plusButtonWidth - rowSpacing * double(n);
    QList<qsizetype> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype x, qsizetype y) { return wish[x] < wish[y]; });
    // Tabs are visited from the smallest wish up. Example: row 400, plus 26, wishes 80, 150, 190:
    // 368 left, 80 fits its share of 122.7, then 288 / 2 = 144 goes to both others, giving 80,
    // 144, 144, 26.
    for (qsizetype r = n, at = 0; at < n; ++at, --r) {
        const double share = left / double(r);
        const qsizetype tab = order[at];
        if (wish[tab] <= share) {
            widths[tab] = wish[tab];
            left -= wish[tab];
            continue;
        }
        const double each = std::max(minTab, share);
        for (qsizetype rest = at; rest < n; ++rest)
            widths[order[rest]] = each;
        break;
    }
    widths.append(plusButtonWidth);
    return widths;
}

QString moreTabsTitle(qsizetype hidden) {
    return QString::number(hidden) + QStringLiteral(" more tab") +
           (hidden == 1 ? QString() : QStringLiteral("s"));
}

} // namespace TabStripLayout
