// The strict loopback client through which the "k5" command line runs the generation tools
// that change the open project: it opens a session with the editor's server, checks that the
// answer comes from lumo-k5 (serverInfo, session id, a listener of this user) and that the
// tool's reply belongs to that session, and returns the tool's JSON receipt. No proxy, no
// redirects, no cookies, 10 s a request; nothing is retried and the editor is never opened.
// Main thread; waits in a local event loop.
#pragma once

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>
#include <sys/types.h>

namespace EditorClient {

// The seven tools that only run in the open editor.
const QSet<QString> &tools();

struct Outcome {
    std::optional<QJsonObject> receipt;
    // The sentence of a failure (one of the fixed ones, the tool's own text, or the JSON
    // parser's error).
    QString message;
};

// `editor` is http://127.0.0.1:<port>/mcp and nothing else.
Outcome call(const QString &tool, const QJsonObject &arguments, const QUrl &editor,
             int requestTimeoutMs = 10'000);

// The user owning the socket that listens on 127.0.0.1:`port`; none when nothing listens.
std::optional<uid_t> listenerOwner(quint16 port);

} // namespace EditorClient
