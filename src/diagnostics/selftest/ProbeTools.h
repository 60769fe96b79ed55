// The self-test's way into the MCP tools: the dispatcher called in process on the main thread,
// with no client, no session and no HTTP, and its first text item read as JSON the way an
// outside agent reads it. The readers pull a created item's id out of a reply. Main thread.
#pragma once

#include "model/Project.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <memory>
#include <optional>

class EditorModel;
class MCPDraft;

namespace MCPTools {
struct ToolAnswer;
}

namespace SelfTest {

struct ToolReply {
    std::optional<QJsonValue> reply; // an object or an array; none when the text is not one
    std::optional<QString> error;    // the refusal's sentence; none when the tool answered
};

// The answer as a check reads it: an error as its sentence; else the first content item's
// text parsed as JSON (an empty list or a non-text item reads as "").
ToolReply readToolAnswer(const MCPTools::ToolAnswer &answer);
// The first content item's text of a successful answer; none for a refusal or a missing text.
std::optional<QString> firstToolText(const MCPTools::ToolAnswer &answer);

// Runs one tool on `model` (through `draft` when given) and waits for its answer without
// blocking the main loop.
QCoro::Task<MCPTools::ToolAnswer> callToolAnswer(QString name, QJsonObject arguments,
                                                 EditorModel *model,
                                                 std::shared_ptr<MCPDraft> draft = {});
QCoro::Task<ToolReply> callTool(QString name, QJsonObject arguments, EditorModel *model,
                                std::shared_ptr<MCPDraft> draft = {});
// "set_transform" without a draft: none when the tool took it, else the refusal.
QCoro::Task<std::optional<QString>> setTransform(QJsonObject arguments, EditorModel *model);

// The id of what a tool added, leniently: the first of an "added" list, an "added" object,
// the reply object itself, or a list's first object; its String "id".
std::optional<QString> addedID(const std::optional<QJsonValue> &reply);
// Strictly: the String "id" of the first object of a non-empty list under `key` ("added").
std::optional<QString> firstAddedID(const std::optional<QJsonValue> &reply,
                                    const QString &key = QStringLiteral("added"));

// Text "Hello", size 80, red 1, green 0, x 0.3, not bold; exact comparisons.
bool isHelloTitle(const Clip &clip);

// The canonical upper-case text of a UUID, as the tools take ids.
QString toolID(const QUuid &id);
// A tool id read back; a new random UUID for a text that is not one, so a lookup finds nothing.
QUuid uuidOrRandom(const QString &text);

} // namespace SelfTest
