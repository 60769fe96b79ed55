// The self-test main run: imports the media folder into one media store, then walks the
// check steps in their fixed order, one report line per probe on standard error, and closes
// with "SELFTEST OK" or "SELFTEST FAIL". A step whose check is not built yet says so with a
// SKIP line and fails the run: not built is never a pass. Main thread only; while it waits for
// the store the main loop keeps turning.
#pragma once

#include <QString>
#include <QStringList>

namespace SelfTest {

struct Step {
    QStringList tags;
    QString needs; // what is missing for the check, as "SKIP needs <needs>, not built yet"
};

// The steps after the opening, in run order.
const QList<Step> &laterSteps();

// True when the run passed. Outputs go to `outDir`.
bool run(const QString &mediaDir, const QString &outDir);

} // namespace SelfTest
