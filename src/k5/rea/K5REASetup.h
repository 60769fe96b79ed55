// The one shell command that makes lumo-k5's own Python for the local REA rules: the core's
// setup script run by /bin/bash, its path quoted for a POSIX shell. Pure; any thread.
#pragma once

#include <QString>

#include <optional>

namespace K5REASetup {

// 'text' with every ' written '\''.
QString shellQuoted(const QString &text);
// "/bin/bash " and the quoted path of setup-rea-local.sh in `coreFolder`; none when the folder
// or the script is missing.
std::optional<QString> command(const QString &coreFolder);

} // namespace K5REASetup
