// The outside app's side of the stdio bridge, as the agent connection check plays it: runs an
// installed launcher with /bin/sh, sends one "initialize" line, closes the launcher's input and
// hands back what it printed. Main thread; the child runs asynchronously, so the main loop
// keeps serving the MCP server the bridge posts to while the exchange is awaited.
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace SelfTest {

// The request line: 122 bytes of compact JSON-RPC and a line feed, from "claude-ai".
QByteArray bridgeInitializeRequest();

// Runs `launcher` in its own process group with the editor's real `port` in LUMO_K5_MCP_PORT
// (none: the launcher's own default). Standard error goes where ours goes. A launcher still
// running after `limit` is killed with its whole group, and what it printed until then counts.
// The empty text when the shell can't start or the output isn't UTF-8.
QCoro::Task<QString> bridgeInitialize(QString launcher, std::optional<quint16> port,
                                      std::chrono::milliseconds limit);

} // namespace SelfTest
