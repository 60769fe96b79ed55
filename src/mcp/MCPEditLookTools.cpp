// The grade, level and transition tools.
#include "mcp/MCPEditTools.h"
#include "mcp/MCPToolBodies.h"

#include "mcp/MCPEditOps.h"
#include "mcp/MCPReaders.h"
#include "mcp/MCPToolError.h"
#include "model/BuiltInLook.h"
#include "render/CubeLUT.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace MCPTools {

namespace {

// The clip id texts of set_grade: `clip_ids` when it is a list of texts, else `clip_id` alone.
QStringList gradeClipTexts(const QJsonObject &args) {
    // `clip_ids` is used only when every item is a string; one item of another type drops the
    // whole list and falls back to `clip_id`. Example: ["a", 3] with no `clip_id` gives an empty
    // list.
    const QJsonValue list = args.value(QStringLiteral("clip_ids"));
    if (list.isArray()) {
        QStringList texts;
        bool allTexts = true;
        for (const QJsonValue &item : list.toArray()) {
            // Every item is collected, even one that is not a string, but the list is only
            // returned when allTexts stayed true to the end.
            allTexts = allTexts && item.isString();
            texts.append(item.toString());
        }
        if (allTexts)
            return texts;
    }
    // With neither key usable the result is empty, so gradeEdits builds no edit and answers that
    // there is nothing to change.
    if (const auto one = string(QStringLiteral("clip_id"), args))
        return {*one};
    return {};
}

// Only "~" alone or a leading "~/" is expanded; "~name/..." or a tilde elsewhere is kept as given.
// Example: "~/luts/a.cube" becomes the home path followed by "/luts/a.cube".
QString expandedHome(const QString &path) {
    if (path == QStringLiteral("~"))
        return QDir::homePath();
    if (path.startsWith(QStringLiteral("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

// The look's name as stored: a known look as given, or a readable .cube file's expanded path.
QString checkedLook(const QString &look) {
    // A name GradeRecipe knows is kept as given and no file is touched; only any other text is
    // treated as a path.
    if (GradeRecipe::fromLook(look))
        return look;
    const QString path = expandedHome(look);
    // The extension test ignores case, so "Film.CUBE" passes. Text without the extension is
    // reported as an unknown look name rather than a bad file.
    if (!path.toLower().endsWith(QStringLiteral(".cube")))
        throw MCPToolError{QStringLiteral("No look called ") + look +
                           QStringLiteral(". list_looks has the built-in ones.")};
    if (!QFileInfo::exists(path))
        throw MCPToolError{QStringLiteral("No file at ") + path + u'.'};
    // The LUT is parsed here, so an unreadable file fails the call before any edit is built. What
    // is stored is the expanded path, not the "~" form.
    if (!CubeLUT::fromFile(path))
        throw MCPToolError{QFileInfo(path).fileName() +
                           QStringLiteral(" isn't a 3D .cube LUT lumo-k5 can read (it needs a "
                                          "LUT_3D_SIZE line and that many³ rows of three "
                                          "numbers).")};
    return path;
}

// Maps each grade key to the argument name the tool reads for it; the empty fallback is reached
// only for a value outside the three cases.
QString keyName(MagicGradeKey key) {
    switch (key) {
    case MagicGradeKey::exposure:
        return QStringLiteral("exposure");
    case MagicGradeKey::contrast:
        return QStringLiteral("contrast");
    case MagicGradeKey::saturation:
        return QStringLiteral("saturation");
    }
    return {};
}

// Builds the edits for every named clip against `p`, in the order the ids were given. It throws at
// the first unknown or ungradable clip, so no partial list is returned.
QList<MagicEdit> gradeEdits(const QJsonObject &args, const Project &p, QList<QUuid> &named) {
    // Cleared first so that `named` holds only this run's clips.
    named.clear();
    const auto look = string(QStringLiteral("look"), args);
    // A file is read once per call, however many clips it goes on.
    std::optional<QString> lookName;
    // The settings are read once for all clips. A key missing from args leaves its optional empty,
    // and only given values reach applyColorSettings. The brace order must match ColorSettings'
    // field order.
    ColorSettings settings{number(QStringLiteral("look_intensity"), args),
                           number(QStringLiteral("temperature"), args),
                           number(QStringLiteral("tint"), args),
                           number(QStringLiteral("shadows_level"), args),
                           number(QStringLiteral("midtones_level"), args),
                           number(QStringLiteral("highlights_level"), args),
                           boolean(QStringLiteral("enabled"), args)};
    QList<MagicEdit> edits;
    for (const QString &text : gradeClipTexts(args)) {
        const auto id = uuid(text);
        // A text that is not a uuid and a uuid that names no clip end in the same "No clip" error.
        const Clip *clip = id ? p.findClip(*id) : nullptr;
        if (!clip)
            throw MCPToolError{QStringLiteral("No clip with id ") + text + u'.'};
        const QString label = p.displayName(*clip);
        // Sound, title and solid clips are refused, and the message names the tool that sets their
        // colour; every other kind goes on.
        if (clip->kind == ClipKind::audio)
            throw MCPToolError{label + QStringLiteral(" is sound; it has no color.")};
        if (clip->kind == ClipKind::text)
            throw MCPToolError{label + QStringLiteral(" is a title: its color, outline and shadow "
                                                      "are set with set_title_style, not graded.")};
        if (clip->kind == ClipKind::solid)
            throw MCPToolError{
                label +
                QStringLiteral(" is a solid: its color is set with set_solid_color, not graded.")};
        // A clip counts as named, and is described in the reply, even when no setting produces an
        // edit for it.
        named.append(clip->id);
        if (look) {
            // "none" in any letter case removes the look rather than being looked up as a name or
            // file.
            if (look->toLower() == QStringLiteral("none")) {
                const QUuid target = clip->id;
                edits.append(
                    MagicEdit::change(target, QStringLiteral("No look"),
                                      [target](Project &project) { removeLook(project, target); }));
            } else {
                // Later clips reuse the checked name, so a bad look fails the call at the first
                // clip that gets it.
                if (!lookName)
                    lookName = checkedLook(*look);
                edits.append(MagicEdit::look(clip->id, *lookName));
            }
        }
        // Each of exposure, contrast and saturation that is given is clamped into its key's range
        // rather than refused.
        for (MagicGradeKey key : allMagicGradeKeys)
            if (const auto value = number(keyName(key), args)) {
                const auto [low, high] = range(key);
                edits.append(MagicEdit::grade(clip->id, key, std::clamp(*value, low, high)));
            }
        // All colour settings become one "Color" change per clip. The lambda copies target and
        // settings so it can run later on whichever project it lands on.
        if (!settings.isEmpty()) {
            const QUuid target = clip->id;
            edits.append(MagicEdit::change(target, QStringLiteral("Color"),
                                           [target, settings](Project &project) {
                                               applyColorSettings(project, target, settings);
                                           }));
        }
    }
    // Empty when no clip was named, or when clips were named but no setting was given.
    if (edits.isEmpty())
        throw MCPToolError{
            QStringLiteral("Nothing to change: give clip_ids and at least one setting.")};
    return edits;
}

} // namespace

// The shared list is filled by gradeEdits when the edit step runs and read by the answer step, so
// the reply describes the clips that step named.
void setGrade(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    auto named = std::make_shared<QList<QUuid>>();
    throughGate(
        c, [args, named](const Project &p) { return gradeEdits(args, p, *named); },
        [c, named] { return describedClips(c, *named); }, done);
}

void setAudio(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    auto id = std::make_shared<QUuid>();
    throughGate(
        c,
        [args, id](const Project &p) {
            const Clip clip = requireClip(args, p);
            *id = clip.id;
            QList<MagicEdit> edits;
            // The gain is clamped to -60...12 dB; MagicEdit::gain also receives the clip's current
            // gain.
            if (const auto gain = number(QStringLiteral("gain_db"), args))
                edits.append(MagicEdit::gain(clip.id, clip.gainDB, std::clamp(*gain, -60.0, 12.0)));
            const auto fade = [&](const QString &key) -> std::optional<double> {
                const auto value = number(key, args);
                if (!value)
                    return std::nullopt;
                // Clamps a fade into 0...clip duration. Example: fade_in 10 on a 4 s clip becomes
                // 4, and fade_out -1 becomes 0.
                return std::max(std::min(*value, clip.duration), 0.0);
            };
            if (const auto in = fade(QStringLiteral("fade_in")))
                edits.append(MagicEdit::fadeIn(clip.id, *in));
            if (const auto out = fade(QStringLiteral("fade_out")))
                edits.append(MagicEdit::fadeOut(clip.id, *out));
            // Refused only when none of the three keys holds a number.
            if (edits.isEmpty())
                throw MCPToolError{QStringLiteral("Give gain_db, fade_in or fade_out.")};
            return edits;
        },
        [c, id] { return describedClips(c, {*id}); }, done);
}

void setTransition(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    auto id = std::make_shared<QUuid>();
    throughGate(
        c,
        [args, id](const Project &p) {
            const Clip clip = requireClip(args, p);
            const QUuid target = clip.id;
            *id = target;
            // A missing kind means dissolve. "none" builds a change that looks the clip up again
            // and clears its incoming transition if the clip still exists.
            const QString kind =
                string(QStringLiteral("kind"), args).value_or(QStringLiteral("dissolve"));
            if (kind == QStringLiteral("none"))
                return QList<MagicEdit>{MagicEdit::change(
                    target, QStringLiteral("No transition"), [target](Project &project) {
                        if (Clip *c = project.editClip(target))
                            c->transitionIn.reset();
                    })};
            // The kind is parsed before the neighbour check, so a misspelt kind reports the kind
            // error even on a clip with nothing before it.
            const auto parsed = transitionKindFromRaw(kind);
            if (!parsed)
                throw MCPToolError{QStringLiteral("kind is dissolve, dipToBlack, wipe or none.")};
            // A transition needs another clip on the same track ending within a millisecond of
            // this clip's start.
            if (!hasClipEndingAtStart(clip, p))
                throw MCPToolError{QStringLiteral("Nothing ends where this clip starts on its "
                                                  "track, so there's nothing to transition from.")};
            // A missing duration means 0.5 s, and anything shorter is raised to 0.04 s. Example:
            // 0.01 becomes 0.04.
            const double length =
                std::max(optionalSeconds(QStringLiteral("duration"), args).value_or(0.5), 0.04);
            return QList<MagicEdit>{MagicEdit::transition(target, Transition{*parsed, length})};
        },
        [c, id] { return describedClips(c, {*id}); }, done);
}

} // namespace MCPTools
