// MARKER MENTIONS: timeline markers named in a request with "@": the labels offered (an unnamed
// marker after its colour), which prompts hold a marker mention, marker mentions rewritten into
// times the time reader takes as a range, a title placed at a mentioned marker, and a media file
// winning over a marker of the same name. Pure.
#pragma once

#include "diagnostics/selftest/ClipModelChecks.h"

#include <QList>
#include <QString>

namespace SelfTest {

// A 30 s video clip on V1 and the markers "Jump" (12.4 s), an unnamed green one (20 s) and "Big
// drop" (25 s).
Project markerMentionProject();

struct MarkerPromptRow {
    QString prompt;
    bool mentionsMarker = false;
};
// Asked in order; the first miss ends the probe.
const QList<MarkerPromptRow> &markerPromptRows();

CheckLine markerMentionsCheck();

} // namespace SelfTest
