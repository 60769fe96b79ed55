// codex-acp trusts every new working folder it is started in by adding a
// [projects."<folder>"] table to config.toml under $CODEX_HOME (default ~/.codex), and never
// removes it. After our agent stops we remove the table of our own scratch folder, and only
// that: the file is written back only when the result still parses and equals the original
// without that one entry; comments and layout of everything else stay as they were.
#pragma once

#include <QString>
#include <QStringList>

namespace K5CodexTrust {

// $CODEX_HOME/config.toml, or ~/.codex/config.toml.
QString configPath();
// Removes the tables of the given folders (a folder may be named in several spellings, such
// as with and without resolved links). True when the file was rewritten.
bool forget(const QString &configFile, const QStringList &folders);
// The folders the file names under [projects], in its order; none when it does not parse.
QStringList folders(const QString &configFile);

} // namespace K5CodexTrust
