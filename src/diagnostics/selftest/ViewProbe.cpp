/*
 * Two standalone probes. checkView snapshots a tab's viewport, re-clamps it, and requires that
 * nothing moved and every limit holds. checkGrip runs the zoom bar's thumb resize on fixed inputs
 * and compares the returned ends.
 */
#include "diagnostics/selftest/ViewProbe.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"
#include "editor/EditorModel.h"
#include "editor/TimelineViewState.h"
#include "ui/timeline/TimelineBars.h"

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

void checkView(const QString &label, EditorModel &model, bool &ok) {
    TimelineViewState &view = model.view();
    const double longest = model.scrollDuration();
    // This is the seconds shown. For example, an 800-point view at 100 points per second shows 8
    // s; with scrollX 200 it starts at 2 s, so its right edge at 10 s must not pass
    // scrollDuration.
    const double visible = view.viewWidth() / view.pps();
    const double pps = view.pps(), x = view.scrollX(), y = view.scrollY(), row = view.rowHeight();
    model.clampTimelineView();
    const double pps2 = view.pps(), x2 = view.scrollX(), y2 = view.scrollY(),
                 row2 = view.rowHeight();
    const double fraction = model.verticalScrollerFraction();
    // Each value must be exactly equal before and after the clamp, while the limits themselves
    // allow 0.001 for rounding.
    const bool holds =
        pps2 == pps && x2 == x && y2 == y && row2 == row && visible <= longest + 0.001 && x2 >= 0 &&
        visible + x2 / pps2 <= longest + 0.001 && y2 >= model.minScrollY() - 0.001 &&
        y2 <= model.maxScrollY() + 0.001 && model.minScrollY() <= model.maxScrollY() + 0.001 &&
        fraction > 0 && fraction <= 1 && row2 >= TimelineViewState::minRowHeight &&
        row2 <= TimelineViewState::maxRowHeight;
    if (holds)
        return;
    // The reported values are the ones read after the clamp.
    writeLineToStandardError(u"VIEW FAIL "_s + label + u" pps="_s + ReportText::number(pps2) +
                             u" x="_s + ReportText::number(x2) + u" y="_s + ReportText::number(y2) +
                             u" row="_s + ReportText::number(row2));
    ok = false;
}

void checkGrip(const QString &label, int part, double start, double end, double drag,
               double expectedStart, double expectedEnd, bool &ok) {
    // Any part other than 2 is passed on as 0, so every other number is treated as the start grip.
    const auto [gotStart, gotEnd] =
        RangeBars::resizeThumb(part == 2 ? 2 : 0, start, end, drag, 400, 20, 400, 1);
    if (std::abs(gotStart - expectedStart) < 0.01 && std::abs(gotEnd - expectedEnd) < 0.01)
        return;
    writeLineToStandardError(u"GRIP FAIL "_s + label + u": "_s + ReportText::number(gotStart) +
                             u' ' + ReportText::number(gotEnd));
    ok = false;
}

} // namespace SelfTest
