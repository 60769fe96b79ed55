// set_title_style: a title's words, font, size, colour, place, outline and shadow. The style
// edit writes only the values the call gave, into the title as it stands when the edit lands.
#include "mcp/MCPToolBodies.h"

#include "editor/EditorModel.h"
#include "mcp/MCPReaders.h"
#include "mcp/MCPToolError.h"
#include "platform/TextTrim.h"

#include <QFontDatabase>
#include <QJsonObject>

namespace MCPTools {

namespace {

// The installed family as the font database spells it; the empty name is the system font.
std::optional<QString> fontFamily(const QJsonObject &args) {
    const auto text = string(QStringLiteral("font"), args);
    if (!text)
        return std::nullopt;
    // Spaces and tabs around the name are ignored, and "System" matches in any case, so " system "
    // also gives the empty name. A "font" key that is absent or not a string leaves the style's
    // font as it is.
    const QString name = trimmedSpacesAndTabs(*text);
    if (name.isEmpty() || name.toLower() == QStringLiteral("system"))
        return QString();
    // The first family equal to the name when case is ignored wins, so "futura" comes back spelled
    // the way the database spells it.
    for (const QString &family : QFontDatabase::families())
        if (family.compare(name, Qt::CaseInsensitive) == 0)
            return family;
    throw MCPToolError{name + QStringLiteral(" isn't installed on this computer. Try System, "
                                             "Helvetica Neue, Futura, Avenir Next, Georgia or "
                                             "Didot.")};
}

// Each member left unset means "keep what the title has"; apply() writes only the members that are
// set, onto the title as it stands in the project the edit lands on.
struct StyleChange {
    std::optional<QString> font;
    std::optional<RGBA> color;
    std::optional<double> size, x, y;
    std::optional<bool> bold;
    std::optional<bool> outline;
    std::optional<RGBA> outlineColor;
    std::optional<double> outlineWidth;
    std::optional<bool> shadow;
    std::optional<RGBA> shadowColor;
    std::optional<double> shadowOpacity, shadowBlur, shadowDistance;

    // Setting any one of the three outline values is enough for apply() to write the whole
    // outline.
    bool touchesOutline() const { return outline || outlineColor || outlineWidth; }
    bool touchesShadow() const {
        return shadow || shadowColor || shadowOpacity || shadowBlur || shadowDistance;
    }

    void apply(TextStyle &s) const {
        if (font)
            s.fontName = *font;
        if (color)
            s.color = *color;
        if (size)
            s.size = *size;
        if (bold)
            s.bold = *bold;
        if (x)
            s.x = *x;
        if (y)
            s.y = *y;
        if (touchesOutline()) {
            // The outline starts from the title's own outline, or a default one, and is switched
            // on unless "outline" itself was given. For example, outline_color "#000000" alone
            // turns the outline on in black, while outline false with a width stores the width but
            // leaves the outline off.
            TextOutline o = s.outline.value_or(TextOutline());
            o.on = outline.value_or(true);
            if (outlineColor)
                o.color = *outlineColor;
            if (outlineWidth)
                o.width = *outlineWidth;
            s.outline = o;
        }
        if (touchesShadow()) {
            // The shadow follows the outline's rule: any shadow value starts from the existing or
            // default shadow and switches it on, unless "shadow" was given explicitly.
            TextShadow h = s.shadow.value_or(TextShadow());
            h.on = shadow.value_or(true);
            if (shadowColor)
                h.color = *shadowColor;
            if (shadowOpacity)
                h.opacity = *shadowOpacity;
            if (shadowBlur)
                h.blur = *shadowBlur;
            if (shadowDistance)
                h.distance = *shadowDistance;
            s.shadow = h;
        }
    }
};

} // namespace

void setTitleStyle(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    // Shared so that the reply function, which runs after the build function, reads the clip id
    // that the build resolved on the project the call actually worked on.
    auto id = std::make_shared<QUuid>();
    throughGate(
        c,
        [args, id](const Project &p) {
            const Clip clip = requireClip(args, p);
            if (clip.kind != ClipKind::text)
                throw MCPToolError{QStringLiteral("That clip isn't a title.")};
            StyleChange change;
            change.font = fontFamily(args);
            const auto key = [&args](const char *name) {
                return args.value(QString::fromLatin1(name));
            };
            change.color = readHexColor(key("color"));
            const auto text = string(QStringLiteral("text"), args);
            // The text only has its length checked here; it is not part of StyleChange and becomes
            // its own edit.
            if (text)
                requireShowable(*text, titleTextLimit, QStringLiteral("The title's text"));
            change.size = clamped(number(key("size")), 12, 600);
            change.bold = boolean(QStringLiteral("bold"), args);
            change.x = clamped(number(key("x")), 0, 1);
            change.y = clamped(number(key("y")), 0, 1);
            change.outline = boolean(QStringLiteral("outline"), args);
            change.outlineColor = readHexColor(key("outline_color"));
            change.outlineWidth = clamped(number(key("outline_width")), 1, 40);
            change.shadow = boolean(QStringLiteral("shadow"), args);
            change.shadowColor = readHexColor(key("shadow_color"));
            change.shadowOpacity = clamped(number(key("shadow_opacity")), 0, 1);
            change.shadowBlur = clamped(number(key("shadow_blur")), 0, 60);
            change.shadowDistance = clamped(number(key("shadow_distance")), 0, 60);
            // The new text counts as a change even though StyleChange lacks it, so a call giving
            // only "text" is accepted. An empty call is refused before any edit is built.
            if (!change.font && !change.color && !text && !change.size && !change.bold &&
                !change.x && !change.y && !change.touchesOutline() && !change.touchesShadow())
                throw MCPToolError{QStringLiteral("Give at least one of text, font, size, bold, "
                                                  "color, x, y, outline…, shadow….")};
            *id = clip.id;
            const QUuid clipID = clip.id;
            QList<MagicEdit> edits;
            // The text edit goes in first, so the style change lands after the words are set.
            if (text)
                edits.append(MagicEdit::type(clipID, *text));
            edits.append(MagicEdit::change(clipID, QStringLiteral("Title style"),
                                           [clipID, change](Project &q) {
                                               if (Clip *edited = q.editClip(clipID))
                                                   change.apply(edited->text);
                                           }));
            return edits;
        },
        [c, id] { return describedClips(c, {*id}); }, done);
}

} // namespace MCPTools
