// What an agent child process is given and how its words are read: the environment (a PATH that
// finds the agent's helpers, without the secrets this program reads), whether its output speaks
// of a missing sign-in, and the "MAGIC AI" trace lines written under "--magic-ai", with draft
// tokens blanked. Pure but for trace(); main thread only.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace AgentEnvironment {

// Variables this program reads as secrets; they never reach a child.
const QStringList &secretVariables();

// `inherited` with the secrets dropped and PATH made of non-empty folders only: the tool's
// folder (and its link target's), ~/.local/bin, ~/.npm-global/bin, /usr/local/bin, /usr/bin,
// /bin, then the inherited folders; no folder twice, never a relative one.
QProcessEnvironment childEnvironment(const QString &toolPath, const QProcessEnvironment &inherited,
                                     const QString &home);
QProcessEnvironment childEnvironment(const QString &toolPath);

// Whether the text speaks of a missing or expired sign-in. "401" counts only as a whole number.
bool soundsSignedOut(const QString &text);

// `text` with every "draft=" and 32 hexadecimal digits blanked.
QString redacted(QString text);

// Whether trace lines are written: the program's arguments hold "--magic-ai".
bool tracing();
// Tests turn tracing on or off and catch the lines; none restores standard error.
void setTraceForTesting(std::optional<bool> on, QStringList *sink = nullptr);
// One line to standard error in one write, redacted, when tracing.
void trace(const QString &line);

} // namespace AgentEnvironment
