// The timeline viewport: its measures, the one clamped setter, and the zoom and fit commands.
#include "editor/EditorModel.h"

#include <algorithm>
#include <cmath>

namespace {

// Layout of the timeline's track stack, in points.
constexpr double rulerHeight = 26;
constexpr double zoneHeight = 26;
constexpr double rowGap = 1;
constexpr double dividerHeight = 9;
// Two zones around the divider: 26 + 9 + 26 = 61 points.
constexpr double zonesHeight = zoneHeight + dividerHeight + zoneHeight;
constexpr double minTrackViewport = 40;
// The row height at which the scroll space is exactly the track area.
constexpr double referenceRowHeight = 30;
// fitRows adds this to the track viewport height before dividing it among rows.
constexpr double rowFitSlack = 15;
// Upper bound on the row height that fitRows computes.
constexpr double fittedRowMax = 62;
// Subtracted from the view width in zoomToFit before spreading the duration across it.
constexpr double zoomToFitMargin = 80;
// setZoom ignores pixel-per-second changes of this size or smaller.
constexpr double minZoomChange = 1e-9;

double captionHeight(const Project &p) { return p.captions ? 31 : 0; }

// Middle of the divider band: captions, top zone, then each video row plus its gap. Example:
// captions, 2 video tracks, rows of 30 give 31 + 26 + 62 + 4.5 = 123.5.
double dividerAt(const Project &p, double rowHeight) {
    return captionHeight(p) + zoneHeight + (rowHeight + rowGap) * double(p.videoTracks.size()) +
           dividerHeight / 2;
}

// Full stack height. With captions, 2 video tracks, 3 audio tracks and rows of 30: 61 + 31 + 31 ×
// 5 = 247.
double contentAt(const Project &p, double rowHeight) {
    return zonesHeight + captionHeight(p) +
           (rowHeight + rowGap) * double(p.videoTracks.size() + p.audioTracks.size());
}

// The scroll space is symmetric about the divider and never smaller than the viewport. It grows
// with the row height beyond 30: rows of 60 give at least twice the viewport. With the 123.5 / 247
// example and a 400 point viewport, the result is 400.
double scrollHeightAt(const Project &p, double rowHeight, double viewport) {
    const double divider = dividerAt(p, rowHeight);
    return std::max({2 * (contentAt(p, rowHeight) - divider), 2 * divider, viewport,
                     viewport * rowHeight / referenceRowHeight});
}

// A value that is not a number or infinite counts as not given.
std::optional<double> finite(std::optional<double> v) {
    // A NaN or infinite argument is treated as absent, so setTimelineView keeps the current value
    // for it.
    return v && std::isfinite(*v) ? v : std::nullopt;
}

} // namespace

double EditorModel::dividerY() const { return dividerAt(m_project, m_view->rowHeight()); }

double EditorModel::contentHeight() const { return contentAt(m_project, m_view->rowHeight()); }

double EditorModel::trackViewportHeight() const {
    // The ruler's 26 points are removed, but at least 40 points remain even in a very short view.
    return std::max(m_view->viewHeight() - rulerHeight, minTrackViewport);
}

double EditorModel::scrollHeight() const {
    return scrollHeightAt(m_project, m_view->rowHeight(), trackViewportHeight());
}

// Scrolling spans scrollHeight centred on the divider. In the 400 point example, min and max are
// both −76.5, which equals centredScrollY, so the view cannot move.
double EditorModel::minScrollY() const { return dividerY() - scrollHeight() / 2; }

double EditorModel::maxScrollY() const {
    return dividerY() + scrollHeight() / 2 - trackViewportHeight();
}

double EditorModel::centredScrollY() const { return dividerY() - trackViewportHeight() / 2; }

// Always at most 1, because scrollHeightAt never returns less than the viewport.
double EditorModel::verticalScrollerFraction() const {
    return trackViewportHeight() / scrollHeight();
}

double EditorModel::verticalScrollerFraction(double rowHeight) const {
    const double viewport = trackViewportHeight();
    return viewport / scrollHeightAt(m_project, rowHeight, viewport);
}

double EditorModel::scrollDuration() const {
    // The scrollable time is the duration plus 30% and 10 seconds, and at least 30. A 100 second
    // project scrolls over 140 seconds.
    return std::max(m_project.duration() * 1.3 + 10, 30.0);
}

double EditorModel::minimumPPS() const {
    // The whole scroll duration must fit the width. A 1400 point view over 140 seconds needs at
    // least 10 pixels per second, unless minPPS is higher.
    return std::max(m_view->viewWidth() / scrollDuration(), TimelineViewState::minPPS);
}

double EditorModel::maxScrollX() const {
    return std::max(scrollDuration() * m_view->pps() - m_view->viewWidth(), 0.0);
}

// Splits a y offset into fixed points and a fractional count of rows. With rows of 30, y = 41
// gives 26 fixed points and 0.5 rows. The caption band is not part of this walk.
std::pair<double, double> EditorModel::rowsAbove(double y) const {
    const double rowHeight = m_view->rowHeight();
    double total = 0;
    double fixed = 0;
    double rows = 0;
    auto segment = [&](double height, bool isRow) {
        // Each segment contributes only the part of it that lies above y, clamped to between 0 and
        // its height.
        const double part = std::max(0.0, std::min(height, y - total));
        if (isRow)
            rows += part / rowHeight;
        else
            fixed += part;
        total += height;
    };
    segment(zoneHeight, false);
    for (qsizetype i = 0; i < m_project.videoTracks.size(); ++i) {
        segment(rowHeight, true);
        segment(rowGap, false);
    }
    segment(dividerHeight, false);
    for (qsizetype i = 0; i < m_project.audioTracks.size(); ++i) {
        segment(rowHeight, true);
        segment(rowGap, false);
    }
    segment(zoneHeight, false);
    // Any part of y above the top (negative) or below the stack is counted as fixed points.
    return {fixed + std::min(y, 0.0) + std::max(y - total, 0.0), rows};
}

void EditorModel::setTimelineView(std::optional<double> pps, std::optional<double> scrollX,
                                  std::optional<double> scrollY, std::optional<double> rowHeight) {
    TimelineViewState &v = *m_view;
    // Row height is set first and rounded to whole points, because minScrollY and maxScrollY below
    // depend on it.
    if (const auto r = finite(rowHeight))
        v.setRowHeight(std::clamp(std::round(*r), TimelineViewState::minRowHeight,
                                  TimelineViewState::maxRowHeight));

    double p = finite(pps).value_or(v.pps());
    // pps is clamped before scrollX, since maxScrollX depends on it.
    p = std::min(std::max(p, minimumPPS()), TimelineViewState::maxPPS);
    v.setPps(p);

    double x = finite(scrollX).value_or(v.scrollX());
    x = std::min(std::max(x, 0.0), maxScrollX());
    v.setScrollX(x);

    double y = finite(scrollY).value_or(v.scrollY());
    // min of max lets the upper bound win, but the two bounds are ordered because scrollHeight is
    // at least the viewport.
    y = std::min(std::max(y, minScrollY()), maxScrollY());
    v.setScrollY(y);

    // Records the divider's y for the clamped view.
    m_lastRowsAbove = dividerY();
}

void EditorModel::centerDivider() { setTimelineView(std::nullopt, std::nullopt, centredScrollY()); }

void EditorModel::setZoom(double pps) {
    // The initial-fit flag is cleared even when the request is rejected below.
    m_view->needsInitialFit = false;
    if (!std::isfinite(pps))
        return;
    const double next = std::min(std::max(pps, minimumPPS()), TimelineViewState::maxPPS);
    const double old = m_view->pps();
    if (std::abs(next - old) <= minZoomChange)
        return;
    const double width = m_view->viewWidth();
    // Playhead's screen x. Example: old pps 10, playhead 50, scrollX 300 gives a = 200. At 20 pps,
    // scrollX becomes 1000 − 200 = 800. Clamping can still move the playhead near the ends.
    const double a = old * m_playhead - m_view->scrollX();
    // The playhead keeps its place on screen, or comes to the middle when it was off screen.
    const double anchor = a >= 0 && a <= width ? a : width / 2;
    setTimelineView(next, next * m_playhead - anchor);
}

// A factor of 2 doubles the pixels per second, anchored the same way as setZoom.
void EditorModel::zoom(double factor) { setZoom(m_view->pps() * factor); }

void EditorModel::zoomToFit() {
    const double width = m_view->viewWidth();
    // Durations under 1 second count as 1. For a 1400 point view and 100 seconds: 1320 / 100 =
    // 13.2 pps, scrolled to the start.
    setTimelineView((width - zoomToFitMargin) / std::max(m_project.duration(), 1.0), 0.0);
}

void EditorModel::fitRows() {
    const double area = rowFitSlack + trackViewportHeight();
    qsizetype n = m_project.videoTracks.size() + m_project.audioTracks.size();
    // With no tracks, the area is divided as if there were one, which avoids dividing by zero.
    if (n < 2)
        n = 1;
    // 6 points of slack keep the last row's gap off the area's edge.
    const double row =
        std::min((area - zonesHeight - captionHeight(m_project) - 6) / double(n) - 1, fittedRowMax);
    // The row height is applied first so that contentHeight below reflects the new rows. Example:
    // viewport 400, no captions, 10 tracks gives 348 / 10 − 1 = 33.8, rounded to 34.
    setTimelineView(std::nullopt, std::nullopt, std::nullopt, row);
    const double content = contentHeight();
    // When everything fits, a negative offset centres it: content 61 + 35 × 10 = 411 inside an
    // area of 415 gives y = −2.
    setTimelineView(std::nullopt, std::nullopt, area >= content ? (content - area) / 2 : 0.0);
}

// With every argument absent, this re-clamps the current pps and scroll values against the present
// bounds.
void EditorModel::clampTimelineView() { setTimelineView(); }
