// Who analyses a reference video or directs a storyboard: the member service's models, or one
// of two local agent programs that speak ACP over standard input and output. The raw value is
// also the label a person sees.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

enum class K5AnalysisProvider { trivo, antigravity, codex };

namespace K5AnalysisProviders {

QList<K5AnalysisProvider> allCases();
QString rawValue(K5AnalysisProvider provider);
// Exactly one of the three raw values, else none.
std::optional<K5AnalysisProvider> fromRawValue(const QString &raw);
// The agent program's file name; empty for the member service.
QString executableName(K5AnalysisProvider provider);
QStringList arguments(K5AnalysisProvider provider);

// The agent program, looked up anew at every call: our data folder's "Tools" first, then
// $PATH in order, then the usual per-user and local folders; only absolute folders, only
// executable regular files. None for the member service or when nothing is found.
std::optional<QString> executable(K5AnalysisProvider provider);
// The folders `executable` searches, in order (duplicates kept).
QStringList searchFolders();

// One shell-safe terminal line that logs the Antigravity agent in.
QString loginCommand(const QString &executablePath);
// The terminal line that logs `provider`'s agent in, its program at `executablePath`: the
// Antigravity agent's own ("acp --login"); for codex-acp, which signs in through the Codex
// program's login, "codex login" with the "codex" found beside codex-acp or by `executable`'s
// search. None when there is no such program.
std::optional<QString> terminalLogin(K5AnalysisProvider provider, const QString &executablePath);

} // namespace K5AnalysisProviders
