/*
 * Builds the shell command that runs the core folder's setup script with /bin/bash, with the
 * script's absolute path single-quoted.
 */
#include "K5REASetup.h"

#include <QFileInfo>

namespace K5REASetup {

QString shellQuoted(const QString &text) {
    QString quoted = text;
    // Each quote closes the quoting, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

std::optional<QString> command(const QString &coreFolder) {
    if (coreFolder.isEmpty())
        return std::nullopt;
    const QFileInfo script(coreFolder + QStringLiteral("/setup-rea-local.sh"));
    if (!script.isFile())
        return std::nullopt;
    return QStringLiteral("/bin/bash ") + shellQuoted(script.absoluteFilePath());
}

} // namespace K5REASetup
