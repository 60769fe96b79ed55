// What the five picture-effect sections write (Hue/Saturation, Levels, Mask, Green Screen, Drop
// Shadow): which clips a section serves, its menu and eye switch, and each row's range, text
// and write. Rows report values that are rounded to whole numbers (halves away from zero)
// before they are written. Pure project changes plus the menus, which edit through the tab's
// model (main thread).
#pragma once

#include "editor/EditorModel.h"
#include "editor/inspector/SectionMenu.h"

#include <QList>

#include <functional>
#include <optional>

namespace EffectEdits {

enum class Effect { hueSaturation, levels, mask, greenScreen, dropShadow };
constexpr std::array<Effect, 5> allEffects{Effect::hueSaturation, Effect::levels, Effect::mask,
                                           Effect::greenScreen, Effect::dropShadow};

QString title(Effect effect);
bool has(const Clip &clip, Effect effect);
// The effect's own switch; false when the clip lacks it.
bool isOn(const Clip &clip, Effect effect);
// The given clips that carry the effect, in the given order.
QList<Clip> sectionClips(const QList<Clip> &given, Effect effect);

// Reset values, with `on` kept from the first clip.
ClipMask defaultMask(bool on);
ChromaKey defaultKey(bool on);

// Copy (one clip), paste (a copy under the title and an unlocked clip), reset where the
// section has one, remove.
SectionMenu menu(EditorModel &model, Effect effect, const QList<Clip> &clips);
// One committed edit: each clip of `ids` that carries the effect flips its own switch.
void toggleEye(EditorModel &model, Effect effect, const IDSet &ids);

struct EffectRow {
    QString name; // object name of the row's widget
    QString label;
    QString icon;
    double lo = 0;
    double hi = 0;
    int labelWidth = 52;
    double shown = 0;
    std::function<QString(double)> text;
    // Rounds the value and writes it to every clip of `ids` (on the project as it is then).
    std::function<void(Project &, const IDSet &, double)> write;
};
// The section's rows for its first clip; Hue/Saturation's show and edit `range`.
QList<EffectRow> rows(Effect effect, const Clip &first, HueSaturation::Range range);

// Hue/Saturation: the colour-range menu's item texts, with a bullet after a shifted range
// other than master.
QString rangeItemTitle(HueSaturation::Range range, const HueSaturation &shown);

// Levels histogram: a dragged black and/or white; a dragged midtone level whose gamma is
// computed once on `first`'s levels and written to every clip.
void setLevelsEnds(Project &project, const IDSet &ids, std::optional<double> black,
                   std::optional<double> white);
void setLevelsMid(Project &project, const IDSet &ids, const LevelsAdjust &first, double level);

// Green Screen's Screen segments.
void setKeyBlue(Project &project, const IDSet &ids, bool blue);
// Drop Shadow's colour, all four components.
void setShadowColor(Project &project, const IDSet &ids, RGBA color);
// Whether the drop-shadow note shows for the first clip: no mask, and no transform or one at
// full size without a zoom move.
bool showsShadowNote(const Clip &first);
QString shadowNote();

} // namespace EffectEdits
