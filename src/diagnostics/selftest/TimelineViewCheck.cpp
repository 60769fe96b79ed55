/*
 * Drives an EditorModel of its own through extreme and ordinary view requests and checks that the
 * viewport clamps hold after each one. ViewLimitsRun bundles the model, the optional hook and the
 * verdict. Its set applies a request and runs the hook, view re-clamps and tests the bounds, and
 * grip compares RangeBars::resizeThumb against an expected thumb. probeViewLimits runs a fixed
 * grip table, then zoom, scroll and row-height extremes, divider centring with extra tracks, and
 * zooms that anchor on the playhead. Each miss appends a FAIL line and clears `passed`, and one
 * summary line closes the verdict.
 */
#include "diagnostics/selftest/TimelineViewCheck.h"

#include "diagnostics/ReportText.h"
#include "editor/EditorModel.h"
#include "ui/timeline/TimelineBars.h"

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// Holds only references, so it must not outlive the locals of probeViewLimits.
struct ViewLimitsRun {
    EditorModel &model;
    const std::function<void(EditorModel &)> &afterChange;
    SelfTest::ViewLimitsVerdict &verdict;

    void fail(const QString &line) {
        verdict.lines.append(line);
        verdict.passed = false;
    }

    void set(std::optional<double> pps, std::optional<double> scrollX = {},
             std::optional<double> scrollY = {}, std::optional<double> rowHeight = {}) {
        model.setTimelineView(pps, scrollX, scrollY, rowHeight);
        if (afterChange)
            afterChange(model);
    }

    // Reads the view, clamps it again, and requires that the clamp changes nothing, so whatever
    // the last set left must already be in bounds. It also requires that the visible seconds w / p
    // plus the scrolled seconds x / p fit within the scroll duration (with 0.001 slack), that x is
    // not negative, that y lies in [minScrollY, maxScrollY] and that range is not inverted, that
    // the scroller fraction is in (0, 1], and that the row height is in 30..110.
    void view(const QString &name) {
        TimelineViewState &v = model.view();
        const double t = model.scrollDuration();
        const double w = v.viewWidth(), p = v.pps(), x = v.scrollX(), y = v.scrollY(),
                     r = v.rowHeight();
        model.clampTimelineView();
        const double p2 = v.pps(), x2 = v.scrollX(), y2 = v.scrollY(), r2 = v.rowHeight();
        const double fraction = model.verticalScrollerFraction();
        const bool holds = p2 == p && x2 == x && y2 == y && r2 == r && w / p <= t + 0.001 &&
                           x2 >= 0 && w / p + x2 / p2 <= t + 0.001 &&
                           y2 >= model.minScrollY() - 0.001 && y2 <= model.maxScrollY() + 0.001 &&
                           model.minScrollY() <= model.maxScrollY() + 0.001 && fraction > 0 &&
                           fraction <= 1 && r2 >= 30 && r2 <= 110;
        if (!holds)
            fail(u"VIEW FAIL "_s + name + u" pps="_s + ReportText::number(p2) + u" x="_s +
                 ReportText::number(x2) + u" y="_s + ReportText::number(y2) + u" row="_s +
                 ReportText::number(r2));
    }

    // Every row passes the same trailing arguments 400, 20, 400, 1 to resizeThumb, so the expected
    // values in the table hold only for those arguments.
    void grip(int part, const char *name, double start, double end, double delta,
              double expectStart, double expectEnd) {
        const auto got = RangeBars::resizeThumb(part, start, end, delta, 400, 20, 400, 1);
        const auto [s, e] = got;
        if (!SelfTest::gripLandsAt(got, expectStart, expectEnd))
            fail(u"GRIP FAIL "_s + QString::fromLatin1(name) + u": "_s + ReportText::number(s) +
                 u' ' + ReportText::number(e));
    }
};

} // namespace

namespace SelfTest {

bool gripLandsAt(std::pair<double, double> got, double expectStart, double expectEnd) {
    // Both ends must match within 0.01. A miss on either end fails the row.
    return std::fabs(got.first - expectStart) <= 0.01 && std::fabs(got.second - expectEnd) <= 0.01;
}

ViewLimitsVerdict probeViewLimits(const Project &base,
                                  const std::function<void(EditorModel &)> &afterChange) {
    ViewLimitsVerdict verdict;
    EditorModel model(QString(), false);
    model.load(base, std::nullopt, false);
    model.view().setViewWidth(1500);
    model.view().setViewHeight(360);
    model.clampTimelineView();
    // The viewport size is set and clamped first, so the "initial" check sees a view that is
    // already clamped.
    ViewLimitsRun probe{model, afterChange, verdict};
    probe.view(u"initial"_s);

    // Example: dragging the end grip (part 2) by +30 on a 100..200 thumb moves both ends out,
    // giving 70..230. With the start pinned at 0, the same drag on 0..200 gives 0..230. Dragging
    // by +500 fills the bar at 0..400. Squeezing by -500 stops at 140..160, which is 20 wide
    // around the centre 150.
    const struct {
        const char *name;
        int part;
        double start, end, delta, expectStart, expectEnd;
    } grips[] = {
        {"end grip, both free", 2, 100, 200, 30, 70, 230},
        {"start grip, both free", 0, 100, 200, -30, 70, 230},
        {"end grip, start at end of bar", 2, 0, 200, 30, 0, 230},
        {"start grip, end at end of bar", 0, 150, 400, -30, 120, 400},
        {"start grip already at end, pulled out", 0, 0, 200, -30, 0, 200},
        {"end grip already at end, pulled out", 2, 150, 400, 30, 150, 400},
        {"start grip at end, pushed in", 0, 0, 200, 30, 30, 170},
        {"end grip past the bar", 2, 100, 200, 500, 0, 400},
        {"end grip squeezed to minimum", 2, 100, 200, -500, 140, 160},
    };
    for (const auto &g : grips)
        probe.grip(g.part, g.name, g.start, g.end, g.delta, g.expectStart, g.expectEnd);

    // The last argument changes the result. With 0, dragging 0..200 by -60 gives 0..140. With 1/3,
    // dragging 100..200 by -30 gives 110..170, and the last term requires (125 - 110) / (170 -
    // 110) = 0.25.
    const auto [es, ee] = RangeBars::resizeThumb(2, 0, 200, -60, 400, 20, 400, 0);
    const auto [fs, fe] = RangeBars::resizeThumb(2, 100, 200, -30, 400, 20, 400, 1.0 / 3.0);
    if (!(es == 0 && std::fabs(ee - 140) <= 0.01 && std::fabs(fs - 110) <= 0.01 &&
          std::fabs(fe - 170) <= 0.01 && std::fabs((125 - fs) / (fe - fs) - 0.25) <= 0.001))
        probe.fail(u"GRIP FAIL playhead anchor"_s);

    probe.set(0.0001);
    probe.view(u"zoom out past limit"_s);
    const double lowest = model.view().pps();
    // Asking twice for a zoom below the limit must give the same pps, so the minimum does not
    // drift from one request to the next.
    probe.set(0.0001);
    if (model.view().pps() != lowest)
        probe.fail(u"VIEW FAIL zoom out past limit twice pps="_s +
                   ReportText::number(model.view().pps()));

    // A pps of 1e9 and a scrollX of 1e9 test the zoom-in bound and a scroll far past the end in
    // one request.
    probe.set(1e9, 1e9);
    probe.view(u"zoom in past limit"_s);
    probe.set(std::nullopt, -500, -500);
    probe.view(u"scroll before start"_s);
    probe.set(std::nullopt, std::nullopt, 1e9, 9999);
    probe.view(u"tallest rows, scrolled to end"_s);
    probe.set(std::nullopt, std::nullopt, std::nullopt, 1);
    probe.view(u"shortest rows"_s);
    // With the shortest rows, the check requires a scroller fraction of exactly 1 and a scrollY at
    // centredScrollY within 0.001.
    if (!(model.verticalScrollerFraction() == 1 &&
          std::fabs(model.view().scrollY() - model.centredScrollY()) <= 0.001))
        probe.fail(u"VIEW FAIL shortest rows not centred"_s);

    // With three more video tracks, each row height is set and then scrollY is asked for the
    // midpoint of its range. It must land on centredScrollY, with the divider half the track
    // viewport height below it.
    for (int i = 0; i < 3; ++i)
        model.addTrack(TrackKind::video);
    for (const double row : {30.0, 62.0, 110.0}) {
        probe.set(std::nullopt, std::nullopt, std::nullopt, row);
        probe.set(std::nullopt, std::nullopt, (model.minScrollY() + model.maxScrollY()) / 2);
        const double y = model.view().scrollY();
        if (!(std::fabs(y - model.centredScrollY()) <= 0.001 &&
              std::fabs(model.dividerY() - y - model.trackViewportHeight() / 2) <= 0.001))
            probe.fail(u"VIEW FAIL centre at row "_s + ReportText::number(row));
        probe.view(u"centred at row "_s + ReportText::number(row));
    }

    model.seek(2);
    for (const double factor : {0.5, 3.0, 0.2, 7.0, 0.01, 40.0}) {
        // `v` is a reference, so the reads after zoom see the new pps and scrollX.
        const TimelineViewState &v = model.view();
        // The playhead's screen x is playhead * pps - scrollX. For example, 2 s at 100 pps with
        // scrollX 50 gives 150. Zooming by 0.5 would need scrollX -50 to keep it there, which
        // clamps to 0 and is allowed by the second term.
        const double before = model.playhead() * v.pps() - v.scrollX();
        model.zoom(factor);
        if (afterChange)
            afterChange(model);
        const double after = model.playhead() * v.pps() - v.scrollX();
        // A move of 0.5 px or more fails only if scrollX clamped at neither 0 nor maxScrollX and
        // the playhead was on screen before the zoom.
        const bool kept = std::fabs(before - after) < 0.5 || v.scrollX() == 0 ||
                          std::fabs(v.scrollX() - model.maxScrollX()) <= 0.5 || before < 0 ||
                          v.viewWidth() < before;
        if (!kept)
            probe.fail(u"VIEW FAIL playhead moved "_s + ReportText::number(before) + u" -> "_s +
                       ReportText::number(after));
        probe.view(u"zoom x"_s + ReportText::number(factor));
    }

    // The summary line is appended last, after any FAIL lines.
    verdict.lines.append(verdict.passed ? u"VIEW LIMITS OK"_s : u"VIEW LIMITS FAIL"_s);
    return verdict;
}

} // namespace SelfTest
