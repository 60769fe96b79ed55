// The local command that tightens talk: cuts the pauses out of the shots in which people speak,
// from their media's transcripts, and closes the gaps on the main video track and the tracks of
// its linked sound. Pure; main thread.
#pragma once

#include "magic/LocalOutcome.h"
#include "media/Transcript.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace LocalSpeech {

inline constexpr double wordGap = 0.45;
inline constexpr double leadIn = 0.12;
inline constexpr double tailOut = 0.2;
inline constexpr double minimumPause = 0.3;

using TranscriptFor = std::function<std::optional<Transcript>(const QUuid &assetID)>;

struct Cut {
    double start = 0;
    double end = 0;
};

bool handles(const QString &request);
LocalPointed::Outcome plan(const Project &project, const std::optional<IDSet> &only,
                           const TranscriptFor &transcript);

// Takes every cut out of the clips of `tracks` and pulls what follows left. `cuts` are sorted
// by start and do not overlap. One pass over the clips: each looks up the cuts it meets and the
// length cut before it.
void cutPauses(Project &project, const QList<Cut> &cuts, const IDSet &tracks);

} // namespace LocalSpeech
