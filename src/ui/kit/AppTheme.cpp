/*
 * Maps each app theme to its stored string, a display title and a palette. auto is resolved
 * against the system appearance on every call, so it tracks a change of appearance.
 */
#include "ui/kit/AppTheme.h"

#include "ui/kit/AppearanceSource.h"

namespace AppThemes {

QString rawValue(AppTheme theme) {
    switch (theme) {
    case AppTheme::auto_:
        return QStringLiteral("auto");
    case AppTheme::dark:
        return QStringLiteral("dark");
    case AppTheme::grey:
        return QStringLiteral("grey");
    case AppTheme::amber:
        return QStringLiteral("amber");
    case AppTheme::light:
        return QStringLiteral("light");
    }
    // Reached only for a value outside the listed themes, which yields an empty string.
    return {};
}

// Needs an exact, case-sensitive match, so "Dark" gives nullopt.
std::optional<AppTheme> fromRaw(const QString &raw) {
    for (AppTheme theme : all)
        if (rawValue(theme) == raw)
            return theme;
    return std::nullopt;
}

QString title(AppTheme theme) {
    const QString raw = rawValue(theme);
    // Capitalises the first letter, so "amber" gives "Amber" and auto gives "Auto".
    return raw.left(1).toUpper() + raw.mid(1);
}

bool systemAppearanceIsDark() { return AppearanceSource::current().isDark(); }

AppTheme resolved(AppTheme theme) {
    if (theme != AppTheme::auto_)
        return theme;
    return systemAppearanceIsDark() ? AppTheme::dark : AppTheme::light;
}

bool isLight(AppTheme theme) { return resolved(theme) == AppTheme::light; }

const Palette &palette(AppTheme theme) {
    switch (resolved(theme)) {
    case AppTheme::grey:
        return Palette::grey;
    case AppTheme::amber:
        return Palette::amber;
    case AppTheme::light:
        return Palette::light;
    // Listed only to cover the switch. Resolved themes are never auto, and dark falls through to
    // the dark palette below.
    case AppTheme::auto_:
    case AppTheme::dark:
        break;
    }
    return Palette::dark;
}

} // namespace AppThemes
