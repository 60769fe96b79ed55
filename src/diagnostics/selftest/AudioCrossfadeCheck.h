// The AUDIO CROSSFADE check: a picture transition between two linked picture-and-sound pairs
// must carry over to their sound. A dissolve becomes an equal-power crossfade on two
// alternating mix lanes, a dip to black a straight fade-out then fade-in on one lane, and
// sound without a link to the picture gets no fades; the fixture's sound, exported, must hold
// what was asked. Main thread only.
#pragma once

#include "export/ExportSettings.h"
#include "model/Project.h"

#include <QCoro/QCoroTask>
#include <QString>

class MediaStore;

namespace SelfTest {

struct CrossfadeVerdict {
    bool shape = false;
    bool power = false;
    int rolls = 0;
    bool dip = false;
    int dipRolls = 0;
    bool unlinked = false;
    bool exported = true; // crossfade.wav was written and measured sound

    bool passed() const {
        return shape && power && dip && unlinked && rolls == 2 && dipRolls == 1 && exported;
    }
    // "AUDIO CROSSFADE OK shape=true power=true rolls=2 dip=true dipRolls=1 unlinked=true
    // exported=true"
    QString line() const;
};

// 30 fps, the assets of `assets`; a linked pair of `videoAsset` at 0-2 s and one at 2-4 s from
// 3 s into the media whose picture opens with a 1 s dissolve. Clip order: picture 1, sound 1,
// picture 2, sound 2.
Project crossfadeFixture(const Project &assets, const QUuid &videoAsset);

// The fixture's own crossfades, its dip-to-black and unlinked variants, and the mix lanes the
// sound-only builds give the first audio track.
CrossfadeVerdict probeAudioCrossfade(const Project &fixture, MediaStore &media);

// Probes, exports the fixture as "crossfade.wav" into `outDir` with `settings` (its EXPORT line
// comes first), writes the line and ANDs the verdict, export included, into `ok`.
QCoro::Task<> checkAudioCrossfade(Project project, MediaAsset videoAsset, MediaStore &media,
                                  bool &ok, ExportSettings settings, QString outDir);

} // namespace SelfTest
