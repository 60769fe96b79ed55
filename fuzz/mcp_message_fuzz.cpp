// A JSON-RPC message an outside app posts to the tool server: whatever the body holds, the
// answer is a JSON-RPC object, and the app name shown for it is short and printable.
#include "FuzzTarget.h"

#include "magic/MagicEdit.h"
#include "mcp/MCPHandler.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

LUMO_FUZZ_TARGET(mcp_message) {
    QJsonParseError error;
    const QJsonDocument body = QJsonDocument::fromJson(Fuzz::bytes(data, size), &error);
    if (error.error != QJsonParseError::NoError || !body.isObject())
        return 0;
    const QJsonObject message = body.object();
    if (const auto reply = MCPHandler::reply(message)) {
        FUZZ_CHECK(reply->value("jsonrpc"_L1).toString() == "2.0"_L1);
        FUZZ_CHECK(reply->contains("result"_L1) != reply->contains("error"_L1));
    }
    const QJsonObject info =
        message.value("params"_L1).toObject().value("clientInfo"_L1).toObject();
    const QString name = MCPHandler::clientName(info.value("name"_L1).toString());
    // Characters as a person counts them: an emoji is one, though it takes two UTF-16 units.
    FUZZ_CHECK(characterCount(name) <= 64);
    for (const QChar c : name)
        FUZZ_CHECK(c.category() != QChar::Other_Control);
    const QString tool = message.value("params"_L1).toObject().value("name"_L1).toString();
    const QJsonObject arguments =
        message.value("params"_L1).toObject().value("arguments"_L1).toObject();
    if (const auto words = MCPHandler::activity(tool, arguments, Project{}))
        FUZZ_CHECK(!words->isEmpty());
    return 0;
}
