// The tool side of the server: the instructions every client is given, the catalogue that
// "tools/list" answers with, and the dispatcher that "tools/call" runs, all read from the tool
// table (MCPToolTable.h). Tool bodies check their arguments against the project the call works
// on (the draft's during a Magic run) and change it only through the common edit path
// (MCPPerform.h). Main thread only.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class EditorModel;
class MCPDraft;
class QObject;

namespace MCPTools {

// The text handed to clients as "instructions".
QString instructions();
// All definitions: the first group's 28, the second group's 16, then the generation tools'.
QJsonArray definitions();
struct ToolCall {
    QString name;
    QJsonObject arguments;
    QPointer<EditorModel> model;
    // The calling app's display name, "Agent" when none.
    QString clientName = QStringLiteral("Agent");
    std::shared_ptr<MCPDraft> draft;
    QPointer<QObject> connection;
};

// The content items, or the sentence of a refusal.
struct ToolAnswer {
    QJsonArray content;
    std::optional<QString> error;
    // When set, the answer is one text item holding this UTF-8 text (a large JSON answer
    // written once, straight into the reply) and `content` is not used.
    QByteArray writtenText;
};

// Runs one tool's body from its row; `done` is called exactly once, possibly later (a live
// edit waits its turn). "No tool called <name>." for a name without a row.
void call(const ToolCall &call, std::function<void(ToolAnswer)> done);

} // namespace MCPTools
