// "lumo-k5 --mcp": the stdio bridge for AI apps that can only start a command. It reads one
// JSON-RPC message a line from standard input, relays it to the editor's loopback server and
// writes one answer line per message with an id. While the editor is closed it answers the
// plain methods itself, opens the editor (detached, under a start lock) for an editing call,
// and runs the generation tools that need no editor in a "k5" child of the program.
//
// One message at a time on the main thread, which blocks on each exchange. Only a connection
// that was refused is tried again: a request once sent is never sent twice. While a k5 child
// runs, standard input and the signals are watched: the client's cancel of that call, the end
// of input and SIGTERM, SIGINT or SIGHUP go on to the child's group, which answers with the
// cancellation once its agents have gone (a cancelled call gets no answer), and the signal
// then ends the bridge. The editor's address follows one rule with the k5 editing tools
// (EditorAddress::editorURL).
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace MCPBridge {

struct Options {
    quint16 port = 47931;
    // The program run as "<k5Program> k5 <tool>" for the generation tools without the editor.
    QString k5Program;
    // Started detached to open the editor.
    QString editorProgram;
    QStringList editorArguments;
    // Held while one bridge starts the editor, so two bridges start one.
    QString startLockPath;
    // The editor's instance lock: held by a live process means an editor runs already.
    QString instanceLockPath;
    // Neither DISPLAY nor WAYLAND_DISPLAY: the editor can't be opened.
    bool canOpenEditor = true;
    int attempts = 80;
    int attemptIntervalMs = 250;
    int postTimeoutMs = 600'000;
    int k5TimeoutMs = 600'000;
    // How long a k5 child asked to stop (SIGTERM) may take to stop its agents and clean up
    // before its group is killed.
    int k5GraceMs = 15'000;
    int openWaitMs = 10'000;
};

// The options for this program: our own executable for both children, the display check, the
// editor's port (EditorAddress::editorURL: LUMO_K5_MCP_PORT, set by an editor that starts a
// launcher itself, then the address the editor published, then 47931), and the overrides tests
// set (LUMO_K5_BRIDGE_PORT, below LUMO_K5_MCP_PORT; _EDITOR, _K5, _RETRY_MS, _TIMEOUT_MS,
// _K5_TIMEOUT_MS, _K5_GRACE_MS, _OPEN_WAIT_MS).
Options defaultOptions(const QString &instanceLockPath);

// A port given as plain decimal digits, 1 to 65535; none for anything else.
std::optional<quint16> portNumber(const QString &text);

// The value after the first "--from", none when absent or last.
std::optional<QString> fromValue(const QStringList &arguments);

// One POST to the endpoint. `sent` is false when nothing left this process (the connection
// was refused, or the listener belongs to another user): only then may it be tried again.
struct Post {
    int status = 0; // 0: no HTTP answer
    QByteArray body;
    bool sent = false;
    std::optional<QString> session;
};
Post post(const Options &options, const QByteArray &body, const std::optional<QString> &session,
          const std::optional<QString> &from);

// Serves `inFd` until its end, writing to `outFd`; returns the exit status (0).
int run(const QStringList &arguments, const Options &options, int inFd = 0, int outFd = 1);

} // namespace MCPBridge
