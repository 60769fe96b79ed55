// The self-test main run: imports the media folder into one media store, builds the base
// project, writes its document and the opening exports, then walks the check steps in their
// fixed order, one report line per probe on standard error, and closes with "SELFTEST OK" or
// "SELFTEST FAIL". A step whose check is not built yet says so with a SKIP line and fails the
// run: not built is never a pass. Main thread only; every wait gives the main loop back.
#pragma once

#include "export/ExportSettings.h"
#include "model/Project.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

class MediaStore;

namespace SelfTest {

// What every check may read; only `ok` is written by them, and only ever cleared.
struct RunState {
    QString mediaDir;
    QString outDir;
    MediaStore *media = nullptr;
    Project base;
    MediaAsset videoAsset;
    ExportSettings settings; // those of the latest opening export
    bool ok = false;
};

// A step of the table: its tags in run order. Each tag's check comes from SelfTestChecks.h.
struct Step {
    QStringList tags;
    QString needs; // what is missing for the check, as "SKIP needs <needs>, not built yet"
};

// The steps after the opening exports and the crossfade check, in run order.
const QList<Step> &laterSteps();

// Lists `mediaDir`'s direct entries, hidden ones and sub-folders too, in code point order
// ("B..." before "a..."); empty when it can't be listed.
QStringList mediaEntries(const QString &mediaDir);

// True when the run passed. Outputs go to `outDir`.
QCoro::Task<bool> run(QString mediaDir, QString outDir);

} // namespace SelfTest
