/*
 * Helpers shared by the tool bodies: they wrap content and refusals into a ToolAnswer, route an
 * edit through perform(), and read colours, times and text lengths from the arguments. throughGate
 * gives perform() the build function and answers exactly once, with the gate's error, with the
 * refusal thrown by after(), or with after()'s content.
 */
#include "mcp/MCPToolKit.h"

#include "mcp/MCPAnswers.h"
#include "mcp/MCPDescriptions.h"
#include "mcp/MCPReaders.h"
#include "mcp/MCPToolError.h"
#include "platform/TextTrim.h"

#include <QLocale>
#include <QRegularExpression>

namespace MCPTools {

void answer(const Done &done, QJsonArray content) { done(ToolAnswer{std::move(content), {}, {}}); }
void refuse(const Done &done, const QString &message) { done(ToolAnswer{{}, message, {}}); }

void requireShowable(const QString &text, qsizetype limit, const QString &what) {
    // Counted without copying: a text far over the bound costs no more than its length.
    qsizetype characters = 0;
    // This counts UTF-16 units but skips low surrogates, so a surrogate pair counts once: "a😀" is
    // three units and two characters.
    for (const QChar unit : text)
        characters += unit.isLowSurrogate() ? 0 : 1;
    if (characters > limit)
        throw MCPToolError{QStringLiteral("%1 is too long: at most %2 characters.")
                               .arg(what, QLocale(QLocale::English).toString(limit))};
}

PerformCall performCall(const ToolCall &c) {
    return PerformCall{c.model, c.clientName, c.draft, c.connection};
}

void throughGate(const ToolCall &c, BuildEdits build, std::function<QJsonArray()> after,
                 const Done &done) {
    perform(performCall(c), build, [after = std::move(after), done](std::optional<QString> error) {
        if (error) {
            refuse(done, *error);
            return;
        }
        // after() runs only when perform() reports no error. Its MCPToolError becomes the refusal,
        // so `done` still gets a single answer.
        try {
            answer(done, after());
        } catch (const MCPToolError &e) {
            refuse(done, e.message);
        }
    });
}

QJsonArray describedClips(const ToolCall &c, const QList<QUuid> &ids) {
    return jsonText(describeClips(ids, currentProject(c.model, c.draft.get())));
}

std::optional<RGBA> readHexColor(const QJsonValue &value) {
    if (!value.isString())
        return std::nullopt;
    QString text = trimmedSpacesAndTabs(value.toString());
    if (text.startsWith(u'#'))
        text.remove(0, 1);
    // Digits only: an integer parser would also take "+FFFFF" or "-00000".
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9A-Fa-f]{6}$"));
    if (!sixDigits.match(text).hasMatch())
        throw MCPToolError{QStringLiteral("Colors are hex, like #FF4A1C.")};
    // After the regex check, toUInt cannot fail. "FF4A1C" gives red 255/255 = 1, green 74/255 ≈
    // 0.29 and blue 28/255 ≈ 0.11.
    const uint v = text.toUInt(nullptr, 16);
    return RGBA{((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0, 1};
}

std::optional<double> frameTime(const QString &key, const QJsonObject &arguments,
                                const Project &project) {
    if (!number(key, arguments))
        return std::nullopt;
    // A negative time becomes 0 before it is snapped to the frame grid.
    return project.snapToFrame(std::max(seconds(key, arguments), 0.0));
}

} // namespace MCPTools
