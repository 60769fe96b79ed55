// Where the running editor's MCP server really listens. The editor writes its URL to an
// owner-only file under the user's runtime folder ($XDG_RUNTIME_DIR/lumo-k5/editor-mcp-url)
// whenever it starts listening, and removes it when it stops (only while the file is still its
// own). The `k5` command line tries that address first, then 127.0.0.1:47931; a file that is
// not a regular file of this user, readable by others, or not a loopback MCP address is
// ignored. Before anything is sent, the listener on the chosen port must belong to this user:
// another user's program there receives no path and no prompt.
#pragma once

#include "mcp/EditorClient.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace EditorAddress {

// The file's path; empty when the runtime folder is not set.
QString filePath();
// Writes `url` (owner-only, replaced whole); false when it could not.
bool publish(const QUrl &url);
// Removes the file when it still names `url`.
void withdraw(const QUrl &url);
// The published URL when the file is sound, else none.
std::optional<QUrl> published();
// Where the editor is asked, by the k5 editing tools and the "--mcp" bridge alike: the port in
// LUMO_K5_MCP_PORT (set by an editor for a launcher it starts itself), else the published URL,
// else http://127.0.0.1:47931/mcp.
QUrl editorURL();

// The user owning the listener on 127.0.0.1:`port` (EditorClient::listenerOwner normally).
using OwnerLookup = std::function<std::optional<uid_t>(quint16 port)>;

// Carries one editing tool to the running editor: its receipt, or the failure's sentence
// ("没有可用的本机编辑会话，请打开目标工程并启用 Agent。" when no editor of this user listens).
EditorClient::Outcome forward(const QString &tool, const QJsonObject &arguments,
                              const OwnerLookup &owner = {});

} // namespace EditorAddress
