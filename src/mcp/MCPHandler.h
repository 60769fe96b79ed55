// Answers one MCP message that the server found to carry an "id": the handshake, ping and the
// lists itself, "tools/call" through the dispatcher, a refused tool as a result with "isError"
// true (never a JSON-RPC error). Also the small pieces the server needs: result and error
// objects, the display name of a connected app. Keeps no state. Main thread only.
#pragma once

#include "model/Project.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class EditorModel;
class QObject;

namespace MCPHandler {

// "2025-06-18" (the default), "2025-03-26", "2024-11-05".
const QStringList &supportedVersions();

// The reply to the methods answered without the editor, or none.
std::optional<QJsonObject> reply(const QJsonObject &message);
bool isToolCall(const QString &method);
QJsonObject result(const QJsonValue &result, const QJsonValue &id);
QJsonObject error(const QJsonValue &id, int code, const QString &message);
// {"content": [one text item], "isError": true}
QJsonObject toolError(const QString &message);
// The name shown for an app: Claude, Codex, ChatGPT, else its own name made readable; at
// most 64 characters, control characters dropped.
QString clientName(const QString &given);
// The words shown while a call runs ("trimming Beach", "reading the timeline"), or none.
std::optional<QString> activity(const QString &tool, const QJsonObject &arguments,
                                const Project &project);
// The standard-error line of a call under "--magic-ai".
QString callLine(const QString &tool, bool draft, const std::optional<QString> &client);

struct Request {
    QJsonObject message;
    // The session's app, none without a session entry.
    std::optional<QString> clientName;
    std::optional<QString> draftToken;
    // The active tab, the one tools act on outside a draft.
    QPointer<EditorModel> liveModel;
    QPointer<QObject> connection;
    bool logCalls = false;
};

// Tools that change the project they act on, as the tool table says.
bool changesProject(const QString &tool);
// Runs `go` once no close or save question is up on `model` (at once when none is); `closed`
// instead when the question closes the tab's project, or the tab goes.
void afterQuestion(QPointer<EditorModel> model, std::function<void()> go,
                   std::function<void()> closed);

// Calls `done` exactly once with the reply (a result or an error object) as compact JSON.
void handle(const Request &request, std::function<void(QByteArray)> done);
// An object as the compact JSON a reply is sent in.
QByteArray replyBytes(const QJsonObject &reply);

} // namespace MCPHandler
