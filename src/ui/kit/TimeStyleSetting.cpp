/*
 * Reads the user's time style from the settings on each call and forwards time formatting and
 * parsing in that style to the style-taking overloads.
 */
#include "ui/kit/TimeStyleSetting.h"

#include "platform/UserDefaults.h"

TimeStyle TimeStyles::current() {
    return fromRaw(UserDefaults::value(QString::fromLatin1(defaultsKey)).toString());
}

QString Timecode::string(double t, double fps) { return string(t, fps, TimeStyles::current()); }

std::optional<double> Timecode::parse(const QString &text, double fps) {
    return parse(text, fps, TimeStyles::current());
}
