/*
 * Builds the inspector rows and section menus for five clip effects: hue/saturation, levels, mask,
 * green screen and drop shadow. Each effect is an optional member of Clip. Switches over Effect
 * map an effect to its title, presence, on flag, copy and reset, and drop shadow is taken after
 * each switch. Each row carries a shown value from the first clip and a write closure that rounds,
 * then clamps per clip through InspectorEdits::updateClips. Writers made by writer() skip clips
 * lacking the effect, while hue/saturation rows create it. Menus capture the model pointer and IDs
 * by value and run each action as one committed edit.
 */
#include "editor/inspector/EffectEdits.h"

#include "editor/inspector/InspectorEdits.h"

#include <cmath>

namespace EffectEdits {

namespace {

QString whole(double v) { return QString::number(std::llround(v)); }
// A plus sign appears only for positive rounded values, so zero is unsigned, unlike the Color
// exposure text: 0.4 gives "0", 2.6 gives "+3" and -3 gives "-3".
QString effectSignedWhole(double v) {
    const long long r = std::llround(v);
    return (r >= 1 ? QStringLiteral("+") : QString()) + QString::number(r);
}
QString percent(double v) { return whole(v) + u'%'; }

void updateWith(Project &project, const IDSet &ids, const std::function<void(Clip &)> &change) {
    InspectorEdits::updateClips(project, ids, change);
}

template <class T> T *field(Clip &c, std::optional<T> Clip::*member) {
    auto &slot = c.*member;
    // Returns a pointer into the clip's own optional, or null when the effect is absent.
    return slot ? &*slot : nullptr;
}

// A row writing one number of an effect that must already be present.
template <class T>
std::function<void(Project &, const IDSet &, double)> writer(std::optional<T> Clip::*member,
                                                             std::function<void(T &, double)> set) {
    // Because field returns null for clips without the effect, these rows never add an effect.
    return [member, set](Project &p, const IDSet &ids, double r) {
        updateWith(p, ids, [&](Clip &c) {
            if (T *value = field(c, member))
                set(*value, r);
        });
    };
}

using Shift = HueSaturation::Shift;

EffectRow shiftRow(const QString &label, const QString &icon, double limit, double Shift::*part,
                   const Clip &first, HueSaturation::Range range, bool degrees) {
    // The shown value comes from the first clip alone, using a default HueSaturation when that
    // clip has none.
    const HueSaturation hs = first.hueSaturation.value_or(HueSaturation());
    EffectRow row;
    row.name = label.toLower();
    row.label = label;
    row.icon = icon;
    row.lo = -limit;
    row.hi = limit;
    row.labelWidth = 66;
    row.shown = hs.shift(range).*part;
    // Degree rows append the degree sign: -45 prints "-45°".
    row.text = degrees ? std::function<QString(double)>(
                             [](double v) { return effectSignedWhole(v) + QChar(0x00B0); })
                       : std::function<QString(double)>(effectSignedWhole);
    // Unlike the writer() rows, this one gives a clip without hue/saturation a default one before
    // writing. A shift whose parts are all back to zero is removed from the map instead of stored,
    // so a range is stored only while its shift is nonzero. Example: Hue 200 is clamped to 180.
    row.write = [part, range, limit](Project &p, const IDSet &ids, double v) {
        const double value = std::clamp(std::round(v), -limit, limit);
        updateWith(p, ids, [&](Clip &c) {
            HueSaturation h = c.hueSaturation.value_or(HueSaturation());
            Shift s = h.shift(range);
            s.*part = value;
            if (s.isZero())
                h.shifts.remove(range);
            else
                h.shifts.insert(range, s);
            c.hueSaturation = h;
        });
    };
    return row;
}

EffectRow plainRow(const QString &label, const QString &icon, double lo, double hi, double shown,
                   std::function<QString(double)> text,
                   std::function<void(Project &, const IDSet &, double)> write) {
    EffectRow row;
    row.name = label.toLower();
    row.label = label;
    row.icon = icon;
    row.lo = lo;
    row.hi = hi;
    row.shown = shown;
    row.text = std::move(text);
    // Rounding happens here before the writer is called, so every plain-row writer receives whole
    // numbers and does only its own clamping.
    row.write = [write = std::move(write)](Project &p, const IDSet &ids, double v) {
        write(p, ids, std::round(v));
    };
    return row;
}

} // namespace

QString title(Effect effect) {
    // The title also serves as the section-copy key in menu, so a copy pastes only into the same
    // effect.
    switch (effect) {
    case Effect::hueSaturation:
        return QStringLiteral("Hue/Saturation");
    case Effect::levels:
        return QStringLiteral("Levels");
    case Effect::mask:
        return QStringLiteral("Mask");
    case Effect::greenScreen:
        return QStringLiteral("Green Screen");
    case Effect::dropShadow:
        // Drop shadow, and any unmatched value, falls through to the return after the switch; has,
        // onFlag and rows follow the same pattern.
        break;
    }
    return QStringLiteral("Drop Shadow");
}

bool has(const Clip &clip, Effect effect) {
    switch (effect) {
    case Effect::hueSaturation:
        return clip.hueSaturation.has_value();
    case Effect::levels:
        return clip.levels.has_value();
    case Effect::mask:
        return clip.mask.has_value();
    case Effect::greenScreen:
        return clip.greenScreen.has_value();
    case Effect::dropShadow:
        break;
    }
    return clip.dropShadow.has_value();
}

namespace {

bool *onFlag(Clip &c, Effect effect) {
    switch (effect) {
    case Effect::hueSaturation:
        // Null when the clip lacks the effect; callers such as toggleEye then skip the clip.
        return c.hueSaturation ? &c.hueSaturation->on : nullptr;
    case Effect::levels:
        return c.levels ? &c.levels->on : nullptr;
    case Effect::mask:
        return c.mask ? &c.mask->on : nullptr;
    case Effect::greenScreen:
        return c.greenScreen ? &c.greenScreen->on : nullptr;
    case Effect::dropShadow:
        break;
    }
    return c.dropShadow ? &c.dropShadow->on : nullptr;
}

void copyField(Clip &target, const Clip &stored, Effect effect) {
    switch (effect) {
    case Effect::hueSaturation:
        // The whole optional is copied, absence included, so pasting from a clip without the
        // effect removes it, and the source's on flag comes along.
        target.hueSaturation = stored.hueSaturation;
        return;
    case Effect::levels:
        target.levels = stored.levels;
        return;
    case Effect::mask:
        target.mask = stored.mask;
        return;
    case Effect::greenScreen:
        target.greenScreen = stored.greenScreen;
        return;
    case Effect::dropShadow:
        target.dropShadow = stored.dropShadow;
        return;
    }
}

void removeField(Clip &c, Effect effect) {
    // Removal takes the default-constructed Clip's value for this effect.
    Clip empty;
    copyField(c, empty, effect);
}

// The reset of a section, none where it has no reset or nothing to reset.
std::function<void(Clip &)> resetOf(Effect effect, const Clip &first) {
    // Dereferences first's optional, so first must have the effect. Hue/saturation reset clears
    // the shifts, and levels reset sets 0/255 with no midtones; both keep each clip's on flag.
    // Mask and green screen compare against a default carrying first's on flag, and their reset
    // writes that default with first's flag to every clip. Drop shadow has no reset, which matches
    // resettable being false in menu.
    switch (effect) {
    case Effect::hueSaturation:
        if (first.hueSaturation->isNeutral())
            return {};
        return [](Clip &c) {
            if (c.hueSaturation)
                c.hueSaturation->shifts.clear();
        };
    case Effect::levels:
        if (first.levels->isNeutral())
            return {};
        return [](Clip &c) {
            if (c.levels) {
                c.levels->black = 0;
                c.levels->white = 255;
                c.levels->midtones.reset();
            }
        };
    case Effect::mask: {
        const ClipMask d = defaultMask(first.mask->on);
        if (*first.mask == d)
            return {};
        return [d](Clip &c) { c.mask = d; };
    }
    case Effect::greenScreen: {
        const ChromaKey d = defaultKey(first.greenScreen->on);
        if (*first.greenScreen == d)
            return {};
        return [d](Clip &c) { c.greenScreen = d; };
    }
    case Effect::dropShadow:
        break;
    }
    return {};
}

} // namespace

bool isOn(const Clip &clip, Effect effect) {
    // onFlag needs a mutable clip, so a copy is taken.
    Clip copy = clip;
    const bool *on = onFlag(copy, effect);
    return on && *on;
}

QList<Clip> sectionClips(const QList<Clip> &given, Effect effect) {
    QList<Clip> out;
    for (const Clip &c : given)
        if (has(c, effect))
            out.append(c);
    return out;
}

ClipMask defaultMask(bool on) {
    ClipMask m;
    m.on = on;
    return m;
}

ChromaKey defaultKey(bool on) {
    ChromaKey k;
    k.on = on;
    return k;
}

SectionMenu menu(EditorModel &model, Effect effect, const QList<Clip> &clips) {
    SectionMenu m;
    // An empty selection gets an empty menu, with nothing copyable.
    if (clips.isEmpty())
        return m;
    EditorModel *em = &model;
    const QString key = title(effect);
    const IDSet ids = InspectorEdits::idSet(clips);
    m.copyable = true;
    m.resettable = effect != Effect::dropShadow;
    if (clips.size() == 1) {
        const Clip only = clips.first();
        m.copy = [em, key, only] { em->setSectionCopy(key, only); };
    }
    const IDSet unlocked = model.project().unlockedClipIDs(ids);
    // Unlike Color, Paste is offered whenever a copy exists and any clip is unlocked, even if it
    // would change nothing. Paste touches only unlocked clips, while Reset and Remove pass every
    // ID to updateClips.
    if (const auto stored = model.sectionCopy(key); stored && !unlocked.isEmpty()) {
        const Clip source = *stored;
        m.paste = [em, unlocked, source, effect] {
            em->commitEdit([&](Project &p) {
                updateWith(p, unlocked, [&](Clip &c) { copyField(c, source, effect); });
            });
        };
    }
    if (auto reset = resetOf(effect, clips.first()))
        m.reset = [em, ids, reset] {
            em->commitEdit([&](Project &p) { updateWith(p, ids, reset); });
        };
    m.remove = [em, ids, effect] {
        em->commitEdit(
            [&](Project &p) { updateWith(p, ids, [&](Clip &c) { removeField(c, effect); }); });
    };
    return m;
}

void toggleEye(EditorModel &model, Effect effect, const IDSet &ids) {
    // Each clip's flag is flipped on its own, so in a mixed selection every clip is inverted
    // rather than all set alike.
    model.commitEdit([&](Project &p) {
        updateWith(p, ids, [&](Clip &c) {
            if (bool *on = onFlag(c, effect))
                *on = !*on;
        });
    });
}

QList<EffectRow> rows(Effect effect, const Clip &first, HueSaturation::Range range) {
    switch (effect) {
    case Effect::hueSaturation:
        return {shiftRow(QStringLiteral("Hue"), QStringLiteral("swatchpalette"), 180, &Shift::hue,
                         first, range, true),
                shiftRow(QStringLiteral("Saturation"), QStringLiteral("drop.halffull"), 100,
                         &Shift::saturation, first, range, false),
                shiftRow(QStringLiteral("Lightness"), QStringLiteral("sun.max"), 100,
                         &Shift::lightness, first, range, false)};
    case Effect::levels: {
        const LevelsAdjust l = first.levels.value_or(LevelsAdjust());
        // Levels whose white lies below black (written elsewhere) have no midtone range: the
        // row then spans the single value black.
        const auto mid = l.midtoneHandleRange().value_or(std::pair{l.black, l.black});
        const QUuid firstID = first.id;
        QList<EffectRow> out{
            plainRow(QStringLiteral("Black"), QStringLiteral("circle.lefthalf.filled"), 0, 254,
                     l.black, whole,
                     writer<LevelsAdjust>(&Clip::levels,
                                          [](LevelsAdjust &x, double r) {
                                              // The value is clamped to 0–254 and then kept below
                                              // white: with white 100, writing 150 stores 99.
                                              x.black =
                                                  std::min(std::clamp(r, 0.0, 254.0), x.white - 1);
                                          })),
            plainRow(QStringLiteral("Midtones"), QStringLiteral("circle.bottomhalf.filled"),
                     mid.first, mid.second, l.midtoneLevel(), whole,
                     [firstID](Project &p, const IDSet &ids, double r) {
                         // The gamma is worked out from the first clip's current levels in the
                         // project at write time, then the same gamma goes to every clip. Nothing
                         // is written when that clip is gone or has no levels.
                         const Clip *f = p.findClip(firstID);
                         if (!f || !f->levels)
                             return;
                         setLevelsMid(p, ids, *f->levels, r);
                     }),
            plainRow(QStringLiteral("White"), QStringLiteral("sun.max"), 1, 255, l.white, whole,
                     writer<LevelsAdjust>(&Clip::levels, [](LevelsAdjust &x, double r) {
                         // With black 200, writing 150 stores 201.
                         x.white = std::max(std::clamp(r, 1.0, 255.0), x.black + 1);
                     }))};
        for (EffectRow &row : out)
            row.labelWidth = 66;
        return out;
    }
    case Effect::mask: {
        const ClipMask m = first.mask.value_or(ClipMask());
        return {plainRow(QStringLiteral("Corners"), QStringLiteral("square.dashed"), 0, 100,
                         m.corners, percent,
                         writer<ClipMask>(
                             &Clip::mask,
                             [](ClipMask &x, double r) { x.corners = std::clamp(r, 0.0, 100.0); })),
                plainRow(QStringLiteral("Feather"), QStringLiteral("aqi.medium"), 0, 200, m.feather,
                         whole,
                         writer<ClipMask>(
                             &Clip::mask,
                             [](ClipMask &x, double r) { x.feather = std::clamp(r, 0.0, 200.0); })),
                plainRow(QStringLiteral("Shadow"), QStringLiteral("shadow"), 0, 100,
                         m.shadow.value_or(0), whole,
                         writer<ClipMask>(&Clip::mask, [](ClipMask &x, double r) {
                             x.shadow = std::clamp(r, 0.0, 100.0);
                         }))};
    }
    case Effect::greenScreen: {
        const ChromaKey k = first.greenScreen.value_or(ChromaKey());
        return {plainRow(QStringLiteral("Amount"), QStringLiteral("slider.horizontal.3"), 0, 100,
                         k.threshold, whole,
                         writer<ChromaKey>(&Clip::greenScreen,
                                           [](ChromaKey &x, double r) {
                                               x.threshold = std::clamp(r, 0.0, 100.0);
                                           })),
                plainRow(QStringLiteral("Feather"), QStringLiteral("aqi.medium"), 0, 100, k.feather,
                         whole, writer<ChromaKey>(&Clip::greenScreen, [](ChromaKey &x, double r) {
                             x.feather = std::clamp(r, 0.0, 100.0);
                         }))};
    }
    case Effect::dropShadow:
        break;
    }
    const TextShadow s = first.dropShadow.value_or(TextShadow());
    return {plainRow(QStringLiteral("Opacity"), QStringLiteral("circle.lefthalf.filled"), 0, 100,
                     s.opacity * 100, percent,
                     writer<TextShadow>(&Clip::dropShadow,
                                        [](TextShadow &x, double r) {
                                            // Opacity is stored as a fraction: 37 becomes 0.37,
                                            // and it is shown ×100 with a percent sign.
                                            x.opacity = std::clamp(r, 0.0, 100.0) / 100;
                                        })),
            plainRow(QStringLiteral("Blur"), QStringLiteral("aqi.medium"), 0, 120, s.blur, whole,
                     writer<TextShadow>(
                         &Clip::dropShadow,
                         [](TextShadow &x, double r) { x.blur = std::clamp(r, 0.0, 120.0); })),
            plainRow(QStringLiteral("Distance"), QStringLiteral("arrow.down"), 0, 120, s.distance,
                     whole, writer<TextShadow>(&Clip::dropShadow, [](TextShadow &x, double r) {
                         x.distance = std::clamp(r, 0.0, 120.0);
                     }))};
}

QString rangeItemTitle(HueSaturation::Range range, const HueSaturation &shown) {
    QString t = HueSaturation::title(range);
    // The bullet marks ranges other than master whose shift is nonzero, so edited ranges stand out
    // in the range menu.
    if (range != HueSaturation::Range::master && !shown.shift(range).isZero())
        t += QStringLiteral("  \u2022");
    return t;
}

void setLevelsEnds(Project &project, const IDSet &ids, std::optional<double> black,
                   std::optional<double> white) {
    updateWith(project, ids, [&](Clip &c) {
        if (!c.levels)
            return;
        // Each end is bounded by the clip's other end as it was before this call, and there is no
        // 0–255 clamp here. Black 250 with white 255 stays 250; white 10 with black 20 becomes 21.
        const double b0 = c.levels->black, w0 = c.levels->white;
        if (black)
            c.levels->black = std::min(*black, w0 - 1);
        if (white)
            c.levels->white = *white > b0 + 1 ? *white : b0 + 1;
    });
}

void setLevelsMid(Project &project, const IDSet &ids, const LevelsAdjust &first, double level) {
    // The gamma comes from the first clip's levels for the rounded level; when it is empty, every
    // clip's midtones are cleared.
    const std::optional<double> gamma = first.gammaForMidtoneLevel(std::round(level));
    updateWith(project, ids, [&](Clip &c) {
        if (c.levels)
            c.levels->midtones = gamma;
    });
}

// Only clips that already have a green screen change.
void setKeyBlue(Project &project, const IDSet &ids, bool blue) {
    updateWith(project, ids, [blue](Clip &c) {
        if (c.greenScreen)
            c.greenScreen->blue = blue;
    });
}

// Only clips that already have a drop shadow change.
void setShadowColor(Project &project, const IDSet &ids, RGBA color) {
    updateWith(project, ids, [&](Clip &c) {
        if (c.dropShadow)
            c.dropShadow->color = color;
    });
}

bool showsShadowNote(const Clip &first) {
    // A masked clip never shows the note. Otherwise it shows when there is no transform, or when
    // the scale is at least 0.999 with zoom off: scale 0.5 hides it, and 1.0 without zoom shows
    // it.
    if (first.mask)
        return false;
    if (!first.transform)
        return true;
    return first.transform->scale >= 0.999 && !first.transform->zoom;
}

QString shadowNote() {
    return QStringLiteral("Shows once the clip is smaller than the frame (Transform) or masked.");
}

} // namespace EffectEdits
