// The user's time style, read from the settings afresh on every call, and the time texts in it:
// the views pass the style to model/Timecode, which reads no settings. Main thread only.
#pragma once

#include "model/Timecode.h"

namespace TimeStyles {
// The style stored in the user's settings now.
TimeStyle current();
} // namespace TimeStyles

namespace Timecode {
// As string(t, fps, style) and parse(text, fps, style) in the user's current style.
QString string(double t, double fps);
std::optional<double> parse(const QString &text, double fps);
} // namespace Timecode
