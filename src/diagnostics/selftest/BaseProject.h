// The projects the self-test's opening builds from the imported media: the base project every
// later check copies or exports, and the one-clip tone projects. Pure values; any thread.
#pragma once

#include "model/Project.h"

#include <QList>

#include <optional>

namespace SelfTest {

// The first video asset with sound, or none.
std::optional<MediaAsset> firstVideoAssetWithAudio(const QList<MediaAsset> &assets);
// The first sound asset, or none.
std::optional<MediaAsset> firstAudioAsset(const QList<MediaAsset> &assets);

// 1280 x 720 at 30 fps holding every asset: the video asset's linked picture and sound with
// eased fade-ins, a 4x graded pair behind a dissolve, a red solid, the title "lumo-k5"; then a
// second video's second (when one imported) and up to 3 s of the first sound asset at -6 dB.
// Normalised; it lasts 4.5 s, to the end of the solid, whatever the media.
Project baseProject(const QList<MediaAsset> &assets, const MediaAsset &videoAsset);

// A new project holding every asset and one sound clip of `audio`: up to 2 s at `gainDB`.
Project toneProject(const QList<MediaAsset> &assets, const MediaAsset &audio, double gainDB);

} // namespace SelfTest
