#include "mcp/MCPToolKit.h"

#include "mcp/MCPToolError.h"

namespace MCPTools {

const QString notReady = QStringLiteral("lumo-k5 isn't ready yet.");

void answer(const Done &done, QJsonArray content) { done(ToolAnswer{std::move(content), {}, {}}); }
void refuse(const Done &done, const QString &message) { done(ToolAnswer{{}, message, {}}); }

void refuseInMagicEdit(const ToolCall &c) {
    if (c.draft)
        throw MCPToolError{c.name + QStringLiteral(" isn't available while making a Magic edit.")};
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
        try {
            answer(done, after());
        } catch (const MCPToolError &e) {
            refuse(done, e.message);
        }
    });
}

} // namespace MCPTools
