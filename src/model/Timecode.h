// Turning times into text and typed text back into times, in the time style the caller passes
// (ui/kit/TimeStyleSetting.h reads the user's), and the two decibel conversions of the mix and
// meters. Numbers are always in the C locale.
#pragma once

#include <QString>

#include <array>
#include <optional>

enum class TimeStyle { timecode, simple };
constexpr std::array<TimeStyle, 2> allTimeStyles{TimeStyle::timecode, TimeStyle::simple};

namespace TimeStyles {
constexpr const char *defaultsKey = "timeStyle";
QString rawValue(TimeStyle style);
// Anything other than "simple" means timecode.
TimeStyle fromRaw(const QString &raw);
} // namespace TimeStyles

namespace Timecode {
QString string(double t, double fps, TimeStyle style);
QString simpleString(double t);
QString frameString(double t, double fps);
QString clock(double t);
std::optional<double> parse(const QString &text, double fps, TimeStyle style);
} // namespace Timecode

double dbToGain(double db);
QString dbLabel(double db);
