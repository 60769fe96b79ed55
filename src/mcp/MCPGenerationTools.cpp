/*
 * Keeps the single installed set of generation callbacks in a function-local static, plus a count
 * of installs that callers compare to know when the tool list changed. generationTool routes each
 * call through these callbacks. It turns the answer object into compact JSON text, or an empty
 * answer into a refusal carrying its error sentence.
 */
#include "mcp/MCPGenerationTools.h"

#include "model/JsonText.h"

namespace MCPTools {

namespace {

GenerationTools &installed() {
    static GenerationTools tools;
    return tools;
}

int &installs() {
    static int count = 0;
    return count;
}

} // namespace

void installGenerationTools(GenerationTools tools) {
    installed() = std::move(tools);
    ++installs();
}

const GenerationTools &generationTools() { return installed(); }

int generationToolsVersion() { return installs(); }

void generationTool(const ToolCall &c, const Done &done) {
    // With no call installed, the call is refused even if callUntilClosed is set.
    if (!installed().call) {
        refuse(done, QStringLiteral("该工具尚不可用。"));
        return;
    }
    auto answered = [done](std::optional<QJsonObject> answer, QString error) {
        if (!answer) {
            refuse(done, error);
            return;
        }
        ToolAnswer reply;
        reply.writtenText = JsonText::write(*answer, JsonText::Layout::compact);
        done(reply);
    };
    // The closable path is used only when both the callback and the request's connection exist;
    // otherwise the plain call runs.
    if (installed().callUntilClosed && c.connection)
        installed().callUntilClosed(c.name, c.arguments, c.model, std::move(answered),
                                    c.connection);
    else
        installed().call(c.name, c.arguments, c.model, std::move(answered));
}

} // namespace MCPTools
