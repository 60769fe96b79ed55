/*
 * Holds the shared library width and timeline height, emitting changed() only when a finite value
 * actually differs. Static helpers turn pointer positions and area sizes into panel sizes,
 * clamping to limits and falling back to the initial sizes when an input is not finite.
 */
#include "app/PanelLayout.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// If lo exceeds hi, the result is hi.
double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

} // namespace

// Created on first use and never deleted, so the reference stays valid for the program's life.
PanelLayout &PanelLayout::shared() {
    static PanelLayout *layout = new PanelLayout;
    return *layout;
}

// Rejecting an equal value keeps listeners from redrawing on a drag that did not move the edge.
void PanelLayout::setLibraryWidth(double value) {
    if (!std::isfinite(value) || value == m_libraryWidth)
        return;
    m_libraryWidth = value;
    emit changed();
}

void PanelLayout::setTimelineHeight(double value) {
    if (!std::isfinite(value) || value == m_timelineHeight)
        return;
    m_timelineHeight = value;
    emit changed();
}

// The width is the pointer's distance from the area's left edge: pointer 400 with left 100 gives
// 300 before clamping.
double PanelLayout::libraryWidthFor(double pointerX, double areaLeft) {
    const double w = pointerX - areaLeft;
    return std::isfinite(w) ? clamp(w, minLibraryWidth, maxLibraryWidth) : initialLibraryWidth;
}

// The upper limit is the area height less 240, but never below 200: an area 600 high caps the
// timeline at 360, one 400 high at 200.
double PanelLayout::timelineHeightFor(double pointerY, double areaBottom, double areaHeight) {
    const double h = areaBottom - pointerY;
    if (!std::isfinite(h) || !std::isfinite(areaHeight))
        return initialTimelineHeight;
    return clamp(h, minTimelineHeight, std::max(areaHeight - 240, 200.0));
}

// The stored height is capped at the area height less 275: area 700 with stored 500 gives 425, as
// long as 425 is above minTimelineHeight.
double PanelLayout::timelinePanelHeight(double areaHeight, double timelineHeight) {
    if (!std::isfinite(areaHeight))
        return minTimelineHeight;
    const double h = std::isfinite(timelineHeight) ? timelineHeight : initialTimelineHeight;
    return std::min(std::max(areaHeight - 275, minTimelineHeight), h);
}

// The option must be followed by a value; a missing value, surrounding spaces or non-numeric text
// gives no width.
std::optional<double> PanelLayout::libraryWidthOption(const QStringList &arguments) {
    const qsizetype i = arguments.indexOf(QStringLiteral("--library-width"));
    if (i < 0 || i + 1 >= arguments.size())
        return std::nullopt;
    const QString text = arguments[i + 1];
    if (text != text.trimmed())
        return std::nullopt;
    bool ok = false;
    // The C locale reads "inf" and "nan" as well; a width must be finite.
    const double v = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return clamp(v, minLibraryWidth, maxLibraryWidth);
}

// Content 1480 gives 1376; content below 664 gives the floor of 560.
double PanelLayout::toolbarWidth(double contentWidth) {
    if (!std::isfinite(contentWidth))
        return 560;
    return std::max(contentWidth - 104, 560.0);
}
