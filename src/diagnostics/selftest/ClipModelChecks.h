// The self-test's checks of clip editing that need no media file or only the run's own: each
// builds its fixture, probes the editor's operations and gives its one report line with the
// verdict, for the run to write and fold into its flag. Main thread only.
#pragma once

#include "model/Project.h"
#include "playback/MeterState.h"

#include <QHash>
#include <QString>
#include <QUuid>

#include <functional>

class MediaStore;

namespace SelfTest {

struct CheckLine {
    bool passed = false;
    QString line;
};

// PLACEMENT: where 5 s placed at 2 s lands beside a 10 s clip on V1, then with V2 taken 1-4 s.
CheckLine placementCheck();

// One meter update and the readings after it; a stand-in lets a test plant a faulty meter.
struct MeterReadings {
    MeterReading master;
    QHash<QUuid, MeterReading> tracks;
};
using MeterUpdate =
    std::function<MeterReadings(const Project &, MediaStore &, bool playing, double time)>;
// The editor's own meters: a MeterState updated in place.
MeterUpdate meterStateUpdate(MeterState &state);
// METERS: five playing updates at 2 s with A2 at +30 dB light the master and clip; one
// stopped update brings every reading to the floor.
CheckLine metersCheck(const Project &base, MediaStore &media, const MeterUpdate &update);

// GAPS+PASTE: a gap between two clips, pulling and closing gaps, and a linked paste.
CheckLine gapsPasteCheck();
// PROPERTIES: copy, paste, undo, reset and remove of clip properties on linked pairs.
CheckLine propertiesCheck();
// PASTE ACROSS: clips copied in one tab pasted into two others and back.
CheckLine pasteAcrossCheck();
// OVERWRITE LINKS: links of the pieces an overwrite splits.
CheckLine overwriteLinksCheck();
// STICKY EDGE: dragged clips stuck at the timeline's start or a neighbour's end.
CheckLine stickyEdgeCheck();
// FILM PRINT: the film print look's colour function against six reference colours.
using ColorFunction = std::function<std::array<double, 3>(double, double, double)>;
CheckLine filmPrintCheck(const ColorFunction &look);
CheckLine filmPrintCheck();
// GRADE PASTE: one clip's grade pasted onto the gradable clips of a mixed selection.
CheckLine gradePasteCheck();
// GRADE LEVELS: the three tonal levels of a grade and its off switch.
CheckLine gradeLevelsCheck();
// MEDIA DELETE: the first two of `assets` deleted from the library, undone and redone.
CheckLine mediaDeleteCheck(const SharedList<MediaAsset> &assets);

} // namespace SelfTest
