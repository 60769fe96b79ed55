// The ZOOM check: a clip's animated zoom (its progress curve and modes), how a zoomed picture
// keeps covering the frame, what a split does to the move, the zoom toggle, and what the
// compositor draws while a zoom runs. Main thread only: the toggle drives an editor model.
#pragma once

#include <QList>
#include <QString>

namespace SelfTest {

struct ZoomVerdict {
    bool inOut = false;
    bool linear = false;
    bool modes = false;
    bool edge = false;
    bool split = false;
    bool toggle = false;
    bool drawn = false;
    QList<int> t0; // RGBA bytes at (2, 18) of the 64 x 36 frame, unzoomed and fully zoomed
    QList<int> t3;
    bool passed() const { return inOut && linear && modes && edge && split && toggle && drawn; }
    QString text() const;
};

ZoomVerdict probeZoom();

} // namespace SelfTest
