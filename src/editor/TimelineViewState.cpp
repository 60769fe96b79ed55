/*
 * The setters compare, then assign and emit only on a difference; Clock turns a time into a
 * rounded frame number.
 */
#include "TimelineViewState.h"

#include <cmath>

// Exact comparison: any differing double counts as a change, and a NaN never equals itself, so it
// always assigns and emits.
#define LUMO_VIEW_SETTER(Name, member, signal)                                                     \
    void TimelineViewState::Name(double v) {                                                       \
        if (member == v)                                                                           \
            return;                                                                                \
        member = v;                                                                                \
        emit signal();                                                                             \
    }

LUMO_VIEW_SETTER(setPps, m_pps, ppsChanged)
LUMO_VIEW_SETTER(setScrollX, m_scrollX, scrollXChanged)
LUMO_VIEW_SETTER(setScrollY, m_scrollY, scrollYChanged)
LUMO_VIEW_SETTER(setRowHeight, m_rowHeight, rowHeightChanged)
LUMO_VIEW_SETTER(setViewWidth, m_viewWidth, viewWidthChanged)
LUMO_VIEW_SETTER(setViewHeight, m_viewHeight, viewHeightChanged)

#undef LUMO_VIEW_SETTER

void Clock::update(double time, double fps) {
    // E.g. 1.02 s at 25 fps gives 25.5, which std::round takes away from zero to frame 26.
    const double n = std::round(time * fps);
    // A frame number that is not finite or leaves the 64-bit range keeps the last one.
    if (!(std::abs(n) < 9.2e18))
        return;
    const auto frame = qint64(n);
    if (frame == m_frame)
        return;
    m_frame = frame;
    emit frameChanged();
}
