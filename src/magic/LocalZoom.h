// The local command that gives clips an animated zoom or takes it off ("zoom in and out 1.5x",
// "remove the zoom"). Pure; main thread.
#pragma once

#include "magic/LocalOutcome.h"
#include "magic/MagicMention.h"

#include <QString>

#include <optional>

namespace LocalZoom {

bool handles(const QString &request);
// The factor written in the padded, lower-cased text: "1.5x" (above 1, at most 10) or "150%"
// (above 100, at most 1000).
std::optional<double> factor(const QString &padded);
LocalPointed::Outcome plan(const QString &request, const MagicPointers &pointers,
                           const Project &project);

} // namespace LocalZoom
