/*
 * Self-test of the on-device zoom command on a project with two solid clips, at 0–4 s and 4–8 s.
 * The request table is checked against LocalZoom::handles directly, while the three edits go
 * through the injected planner, and localZoomResult replays each plan onto the project. The
 * zoom-in result feeds the removal case, so those two cases must run in that order, and all four
 * flags must hold for the line to read OK.
 */
#include "diagnostics/selftest/LocalZoomCheck.h"

#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/ProbeRequest.h"
#include "magic/LocalZoom.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// True only when the clip exists and carries a zoom move of exactly `mode` with a transform scale
// exactly equal to `scale`; any missing layer gives false.
bool zoomCheckHasMove(const std::optional<Clip> &clip, MoveMode mode, double scale) {
    return clip && clip->transform && clip->transform->zoom &&
           clip->transform->zoom->mode == mode && clip->transform->scale == scale;
}

} // namespace

namespace SelfTest {

const QList<ZoomRequestRow> &zoomRequestRows() {
    static const QList<ZoomRequestRow> rows{
        {u"@selected add zoom animation"_s, true},
        {u"add a clip at the end"_s, false},
    };
    return rows;
}

ZoomPlanner localZoomPlanner() {
    return [](const QString &request, const MagicPointers &pointers, const Project &project) {
        return LocalZoom::plan(request, pointers, project);
    };
}

Project localZoomResult(const QString &request, const MagicPointers &pointers,
                        const Project &project, const ZoomPlanner &planner) {
    const LocalPointed::Outcome outcome = planner(request, pointers, project);
    // With no plan the project comes back as passed in, so a case expecting a change then sees the
    // clip untouched and fails.
    return outcome.plan ? replayPlanOnto(*outcome.plan, project) : project;
}

CheckLine localZoomCheck(const ZoomPlanner &planner) {
    Project p;
    const QUuid v1 = p.videoTracks[0].id;
    const Clip first(v1, ClipKind::solid, 0, 4), second(v1, ClipKind::solid, 4, 4);
    p.clips = SharedList<Clip>{first, second};

    bool asks = true;
    // Uses LocalZoom::handles, not the planner, so a substituted planner never affects asks.
    for (const ZoomRequestRow &row : zoomRequestRows())
        asks = asks && LocalZoom::handles(row.request) == row.handled;

    // The first pointer value 6.0 lies in the second clip, but the first clip is selected: the
    // selection must win, giving the first clip a 2x zoom-in and leaving the second without a
    // transform.
    const Project e = localZoomResult(u"@selected add zoom animation"_s,
                                      MagicPointers{6.0, {first.id}, std::nullopt}, p, planner);
    const std::optional<Clip> e2 = e.clip(second.id);
    const bool selected = e.clips.size() == 2 &&
                          zoomCheckHasMove(e.clip(first.id), MoveMode::zoomIn, 2) && e2 &&
                          !e2->transform;

    // With nothing selected the clip under 6.0, the second one, must get the 1.5x in-and-out move
    // while the first stays without a transform.
    const Project f = localZoomResult(u"zoom in and out 1.5x"_s,
                                      MagicPointers{6.0, {}, std::nullopt}, p, planner);
    const std::optional<Clip> f1 = f.clip(first.id);
    const bool inOutAtPlayhead =
        zoomCheckHasMove(f.clip(second.id), MoveMode::inOut, 1.5) && f1 && !f1->transform;

    // Starts from e, the zoomed project: removing the zoom must drop the animation but keep the
    // scale of 2.
    const Project g = localZoomResult(u"remove the zoom"_s,
                                      MagicPointers{1.0, {first.id}, std::nullopt}, e, planner);
    const std::optional<Clip> g1 = g.clip(first.id);
    const bool off = g1 && g1->transform && g1->transform->scale == 2 && !g1->transform->zoom;

    const bool passed = asks && selected && inOutAtPlayhead && off;
    return {passed, u"LOCAL ZOOM "_s + (passed ? u"OK"_s : u"FAIL"_s) + u" asks="_s +
                        ReportText::flag(asks) + u" selected="_s + ReportText::flag(selected) +
                        u" inOutAtPlayhead="_s + ReportText::flag(inOutAtPlayhead) + u" off="_s +
                        ReportText::flag(off)};
}

} // namespace SelfTest
