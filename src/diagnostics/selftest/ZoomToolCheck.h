// The ZOOM TOOL check: "set_transform"'s zoom argument driven as an outside agent drives it,
// on a 6 s solid of a fresh editor model: a zoom in with its timing and focus, the project
// description showing it, a zoom out at the clip's end, turning it off, and an unknown word
// refused. Main thread; the model lives only for the check and nothing is written.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace SelfTest {

struct ZoomToolVerdict {
    bool in = false;
    bool shown = false;
    bool out = false;
    bool off = false;
    bool refusesBad = false;
    QString refusal; // the refusal of the unknown word, "" when it was taken
    bool passed() const { return in && shown && out && off && refusesBad; }
    QString text() const;
};

QCoro::Task<ZoomToolVerdict> probeZoomTool();
// Writes the line and folds the verdict into `ok`.
QCoro::Task<> checkZoomTool(bool &ok);

} // namespace SelfTest
