// set_effects: mask, green screen, hue/saturation and levels on a picture, voice isolation on
// sound. The edits carry the call's arguments and apply them to each clip as it stands when
// they land, so only the effects the call named are written.
#include "mcp/MCPToolBodies.h"

#include "editor/EditorModel.h"
#include "mcp/MCPReaders.h"
#include "mcp/MCPToolError.h"

#include <QJsonObject>

namespace MCPTools {

namespace {

// The four picture-effect keys. setEffects copies only these from the call into the landing edit,
// so an effect the call did not name is never rewritten.
const QStringList pictureEffects{QStringLiteral("mask"), QStringLiteral("green_screen"),
                                 QStringLiteral("hue_saturation"), QStringLiteral("levels")};

// An argument removes its effect when it is false or an object with "remove": true. So false and
// {"remove": true} remove, while true and {"remove": false} do not.
bool removes(const QJsonValue &v) {
    return (v.isBool() && !v.toBool()) ||
           (v.isObject() && v.toObject().value(QStringLiteral("remove")) == QJsonValue(true));
}

// An absent "on" counts as true, so naming an effect object switches it on unless it says "on":
// false.
bool switchedOn(const QJsonObject &o) { return boolean(QStringLiteral("on"), o).value_or(true); }

// The field is written only when clamped yields a value for the key. An absent key keeps the
// current value, so an object naming one setting leaves the rest alone.
void take(double &field, const QJsonObject &o, const char *key, double low, double high) {
    if (const auto v = clamped(number(QString::fromLatin1(key), o), low, high))
        field = *v;
}

// What one effect argument makes of the clip's current value; throws the tool's refusals.
template <class T, class Change>
void changeEffect(std::optional<T> &field, const QJsonValue &v, Change change) {
    // Removal wins even over an object that also carries settings.
    if (removes(v)) {
        field.reset();
    } else if (v.isObject()) {
        T value = field.value_or(T());
        change(value, v.toObject());
        field = value;
    }
}

// Applies the picture-effect arguments that are present to `clip`.
void applyPictureEffects(Clip &clip, const QJsonObject &args) {
    // Solids are neither video nor image. They can take a mask but not hue/saturation or levels,
    // and green screen is refused only for them.
    const bool picture = clip.kind == ClipKind::video || clip.kind == ClipKind::image;
    changeEffect(clip.mask, args.value(QStringLiteral("mask")),
                 [](ClipMask &m, const QJsonObject &o) {
                     m.on = switchedOn(o);
                     take(m.x, o, "x", -1, 2);
                     take(m.y, o, "y", -1, 2);
                     take(m.width, o, "width", 0.02, 2);
                     take(m.height, o, "height", 0.02, 2);
                     take(m.feather, o, "feather", 0, 200);
                     take(m.corners, o, "corners", 0, 100);
                     if (const auto s = clamped(number(QStringLiteral("shadow"), o), 0, 100))
                         m.shadow = *s;
                 });
    // Each refusal runs before changeEffect and only for objects that do not remove, so removing
    // an effect the clip's kind cannot have is allowed.
    const QJsonValue screen = args.value(QStringLiteral("green_screen"));
    if (screen.isObject() && !removes(screen) && clip.kind == ClipKind::solid)
        throw MCPToolError{QStringLiteral("A solid has no screen to take out.")};
    changeEffect(clip.greenScreen, screen, [](ChromaKey &k, const QJsonObject &o) {
        k.on = switchedOn(o);
        // Any screen text other than "blue" selects green. An absent "screen" keeps the current
        // choice.
        if (const auto s = string(QStringLiteral("screen"), o))
            k.blue = *s == QStringLiteral("blue");
        take(k.threshold, o, "threshold", 0, 100);
        take(k.feather, o, "feather", 0, 100);
    });
    const QJsonValue hue = args.value(QStringLiteral("hue_saturation"));
    if (hue.isObject() && !removes(hue) && !picture)
        throw MCPToolError{QStringLiteral("Hue/Saturation is for video and photos.")};
    changeEffect(clip.hueSaturation, hue, [](HueSaturation &h, const QJsonObject &o) {
        h.on = switchedOn(o);
        // The range name is lowercased before lookup. An absent or unknown name falls back to
        // master.
        const auto name = string(QStringLiteral("range"), o);
        const auto range = HueSaturation::rangeFromRaw(name.value_or(QString()).toLower())
                               .value_or(HueSaturation::Range::master);
        // Starting from this range's current shift keeps the components the object does not name.
        HueSaturation::Shift shift = h.shift(range);
        take(shift.hue, o, "hue", -180, 180);
        take(shift.saturation, o, "saturation", -100, 100);
        take(shift.lightness, o, "lightness", -100, 100);
        // A shift that comes to zero is dropped from the map, so setting hue, saturation and
        // lightness to 0 clears that range instead of storing an empty entry.
        if (shift.isZero())
            h.shifts.remove(range);
        else
            h.shifts.insert(range, shift);
    });
    const QJsonValue levels = args.value(QStringLiteral("levels"));
    if (levels.isObject() && !removes(levels) && !picture)
        throw MCPToolError{QStringLiteral("Levels is for video and photos.")};
    changeEffect(clip.levels, levels, [](LevelsAdjust &l, const QJsonObject &o) {
        l.on = switchedOn(o);
        take(l.black, o, "black", 0, 254);
        take(l.white, o, "white", 1, 255);
        // Keeps black below white. Black 200 with white 150 gives white 201; black 254 gives 255.
        // Since black stops at 254, white always ends above it.
        if (l.black >= l.white)
            l.white = std::min(l.black + 1, 255.0);
        // midtones is not clamped here; gammaForMidtoneLevel turns the level into the stored
        // gamma.
        if (const auto level = number(QStringLiteral("midtones"), o))
            l.midtones = l.gammaForMidtoneLevel(*level);
    });
}

// None when removing; the clip's own value for anything that is not an object; otherwise a fresh
// value built from the object.
std::optional<VoiceIsolation> isolated(const Clip &target, const QJsonValue &v) {
    if (removes(v))
        return std::nullopt;
    if (!v.isObject())
        return target.voiceIsolation;
    const QJsonObject o = v.toObject();
    VoiceIsolation vi;
    vi.on = switchedOn(o);
    // A clip at amount 40 given {"on": false} keeps 40. A clip with no isolation given {} gets
    // 100.
    vi.amount = target.voiceIsolation ? target.voiceIsolation->amount : 100;
    take(vi.amount, o, "amount", 0, 100);
    return vi;
}

} // namespace

// The check-and-build lambda may run more than once. The shared id lets the answer describe the
// clip found by the run whose edits landed.
void setEffects(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    auto id = std::make_shared<QUuid>();
    throughGate(
        c,
        [args, id](const Project &p) {
            const Clip clip = requireClip(args, p);
            *id = clip.id;
            QList<MagicEdit> voice;
            const QJsonValue wanted = args.value(QStringLiteral("voice_isolation"));
            // Presence of the key, even with a null value, makes the call look for sound. A
            // non-object value then keeps each target's current isolation.
            if (args.contains(QStringLiteral("voice_isolation"))) {
                QList<QUuid> targets;
                // An audio clip is its own target. A picture clip reaches the audio clips sharing
                // its linkID. An unlinked picture clip has none and is refused below.
                if (clip.kind == ClipKind::audio) {
                    targets.append(clip.id);
                } else if (clip.linkID) {
                    // A linked sound on a locked track is left as it is.
                    const IDSet unlocked = p.unlockedClipIDs(p.withLinkedClips({clip.id}));
                    for (const Clip &c : p.clips)
                        if (c.kind == ClipKind::audio && c.linkID == clip.linkID &&
                            unlocked.contains(c.id))
                            targets.append(c.id);
                }
                if (targets.isEmpty())
                    throw MCPToolError{p.displayName(clip) +
                                       QStringLiteral(" has no sound to enhance.")};
                // Each target gets its own edit, and isolated reads the clip as it stands when
                // that edit lands, not as it was checked.
                for (const QUuid &target : targets)
                    voice.append(MagicEdit::change(
                        target, QStringLiteral("voice_isolation"), [target, wanted](Project &q) {
                            if (Clip *edited = q.editClip(target))
                                edited->voiceIsolation = isolated(*edited, wanted);
                        }));
            }
            // For a sound clip only voice edits are returned. Picture keys in the call are ignored
            // rather than refused.
            if (clip.kind == ClipKind::audio) {
                if (voice.isEmpty())
                    throw MCPToolError{QStringLiteral(
                        "Sound takes voice_isolation; the other effects are for pictures.")};
                return voice;
            }
            // Titles are refused even when the call names only voice_isolation, because the voice
            // targets are gathered first and this check follows.
            if (clip.kind == ClipKind::text)
                throw MCPToolError{
                    QStringLiteral("Titles have their own outline and shadow: set_title_style.")};
            // Running the picture effects on a copy raises their refusals now, inside the check,
            // without touching the project.
            Clip trial = clip;
            applyPictureEffects(trial, args);
            QJsonObject named;
            for (const QString &key : pictureEffects)
                if (args.contains(key))
                    named.insert(key, args.value(key));
            const QUuid clipID = clip.id;
            QList<MagicEdit> edits{
                MagicEdit::change(clipID, QStringLiteral("Effects"), [clipID, named](Project &q) {
                    Clip *edited = q.editClip(clipID);
                    if (!edited)
                        return;
                    // Changes go onto a copy that replaces the clip only on success, so a refusal
                    // at landing leaves the clip whole rather than half edited.
                    Clip changed = *edited;
                    try {
                        applyPictureEffects(changed, named);
                    } catch (const MCPToolError &) {
                        return; // checked when the call was made; the clip changed kind since
                    }
                    *edited = changed;
                })};
            // The voice edits follow the picture edit in the returned list.
            edits.append(voice);
            return edits;
        },
        [c, id] { return describedClips(c, {*id}); }, done);
}

} // namespace MCPTools
