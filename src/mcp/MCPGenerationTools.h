// The generation tools' place in the server: their rows in the tool table lead here, and the
// application installs what lists and runs them (the server itself knows nothing of them).
// Until something is installed the rows are left out of the list and a call is refused.
// Main thread only.
#pragma once

#include "mcp/MCPToolKit.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class EditorModel;

namespace MCPTools {

struct GenerationTools {
    // The definitions, in the order "tools/list" gives them after the server's own.
    std::function<QJsonArray()> catalogue;
    // Runs one call with the tab the server serves now; `done` gets the answer object or the
    // sentence of a failure, once.
    std::function<void(const QString &name, const QJsonObject &arguments,
                       QPointer<EditorModel> editor,
                       std::function<void(std::optional<QJsonObject> answer, QString error)> done)>
        call;
    // When given, runs a call instead of `call` where the request has a connection: the call
    // stops (its children too) and answers with the cancellation if `caller` is destroyed
    // first, as a connection is when its client closes it.
    std::function<void(const QString &name, const QJsonObject &arguments,
                       QPointer<EditorModel> editor,
                       std::function<void(std::optional<QJsonObject> answer, QString error)> done,
                       QPointer<QObject> caller)>
        callUntilClosed;
};

void installGenerationTools(GenerationTools tools);
const GenerationTools &generationTools();
// Moves on at every install, so a list written once is written again.
int generationToolsVersion();

// The body of every generation row.
void generationTool(const ToolCall &c, const Done &done);

} // namespace MCPTools
