// The theme the user chooses: one of the four palettes by name, or auto, which follows the
// desktop's colour scheme (dark palette while it is dark, else light). Stored under
// "appearance" by its raw value.
#pragma once

#include "ui/kit/Palette.h"

#include <QString>

#include <array>
#include <optional>

// `auto_` is the theme "auto" (a trailing underscore marks a C++ keyword).
enum class AppTheme { auto_, dark, grey, amber, light };

namespace AppThemes {

constexpr const char *defaultsKey = "appearance";
// Declaration order: the order in which themes are offered.
constexpr std::array<AppTheme, 5> all{AppTheme::auto_, AppTheme::dark, AppTheme::grey,
                                      AppTheme::amber, AppTheme::light};

QString rawValue(AppTheme theme);
// Exactly one of the five raw values, else none (no trimming, no case folding).
std::optional<AppTheme> fromRaw(const QString &raw);
// "Auto", "Dark", "Grey", "Amber", "Light".
QString title(AppTheme theme);

// The desktop's colour scheme is dark, asked of the current AppearanceSource at each call.
bool systemAppearanceIsDark();
// Never auto: auto becomes dark or light by the desktop's scheme.
AppTheme resolved(AppTheme theme);
// Grey and amber count as dark themes.
bool isLight(AppTheme theme);
const Palette &palette(AppTheme theme);

} // namespace AppThemes
