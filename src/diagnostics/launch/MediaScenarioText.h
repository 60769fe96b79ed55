// The report texts of the scenes and transcription steps. Pure; any thread.
#pragma once

#include "media/SceneTags.h"
#include "media/Transcripts.h"

#include <QString>

#include <optional>

namespace Launch {

// The duration handed to the tagger: 5.0 s when none could be read or it is not a finite,
// non-negative number, which the tagger's frame sampling cannot take.
double sceneDuration(std::optional<double> loaded);

// What the tagger made of one file.
struct SceneReport {
    bool classifier = true;        // false: none is installed, so nothing was looked at
    std::optional<SceneTags> kept; // none when no frame could be read
    QString summary;               // every label seen with its best confidence
};

// "SCENES kept: name 0.6, …\nSCENES all: summary". Each empty answer says why it is empty, so
// a run without a classifier never reads as a file where nothing was found: "- (no
// classifier)" on both lines, "- (no frames read)", "(none kept)" and "(nothing seen)".
QString scenesReport(const SceneReport &report);

// "TRANSCRIBE 1.2s [en_US] 0.50-0.92 the | …", or "[-] nil" when nothing was heard.
QString transcriptionLine(double seconds, const Transcripts::Heard &heard);

} // namespace Launch
