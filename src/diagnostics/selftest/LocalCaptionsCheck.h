// LOCAL CAPTIONS: which requests the on-device captions command takes, captions turned on for
// the sound of a talking picture-and-sound pair and taken off again. CAPTION UNDO: adding a
// clip and turning captions on for it, the second folded into the first, is one undo step.
// Main thread only.
#pragma once

#include "diagnostics/selftest/ClipModelChecks.h"

#include <QList>
#include <QString>

namespace SelfTest {

// "Talk.mov" (5 s, with sound) as linked picture and sound 0–5 s on V1 and A1.
struct TalkProject {
    Project project;
    QUuid picture;
    QUuid sound;
};
TalkProject talkProject();

struct CaptionRequestRow {
    QString request;
    bool handled = false;
};
// Asked in order; the first miss ends the probe.
const QList<CaptionRequestRow> &captionRequestRows();

CheckLine localCaptionsCheck();
CheckLine captionUndoCheck();

} // namespace SelfTest
