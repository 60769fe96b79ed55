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

// "SCENES kept: name 0.6, …\nSCENES all: summary": "-" for no answer, nothing for no tags.
QString scenesReport(const std::optional<SceneTags> &kept, const QString &summary);

// "TRANSCRIBE 1.2s [en_US] 0.50-0.92 the | …", or "[-] nil" when nothing was heard.
QString transcriptionLine(double seconds, const Transcripts::Heard &heard);

} // namespace Launch
