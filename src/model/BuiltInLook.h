// The built-in looks a grade can name, each a recipe of plain parameters or a colour function
// of its own, and the colour maths of those functions.
#pragma once

#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <utility>

using RGB = std::array<double, 3>;

struct GradeRecipe {
    double exposure = 0;
    double contrast = 0;
    double saturation = 0;
    double temperature = 0;
    double tint = 0;
    RGB shadows{0, 0, 0};
    RGB midtones{0, 0, 0};
    RGB highlights{0, 0, 0};
    RGB lift{0, 0, 0};
    double fade = 0;
    std::function<RGB(double, double, double)> custom; // replaces everything above when set

    // The recipe of a built-in look named exactly `look`; none for any other text (a path).
    static std::optional<GradeRecipe> fromLook(const QString &look);
    RGB apply(double r, double g, double b) const;
};

namespace BuiltInLook {
// Offered to users and agents, in menu order.
const QList<std::pair<QString, GradeRecipe>> &listed();
// Resolved by name but offered nowhere.
const QList<std::pair<QString, GradeRecipe>> &unlisted();
} // namespace BuiltInLook

namespace LookMath {
RGB goldenHour(double r, double g, double b);
RGB filmPrint(double r, double g, double b);
RGB pastel(double r, double g, double b);
RGB bleachBypass(double r, double g, double b);
RGB hsv(double r, double g, double b); // hue degrees, saturation, value
RGB rgb(double hue, double saturation, double value);
} // namespace LookMath
