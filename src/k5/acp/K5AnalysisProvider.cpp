/*
 * Maps each analysis provider to its label, agent program name and arguments, and finds that
 * program on disk. `executable` tries `searchFolders` in order and returns the first executable
 * regular file it finds. The login helpers build a single-quoted terminal line from a program
 * path. For codex, `terminalLogin` looks for a separate "codex" program, first beside codex-acp
 * and then along the same search folders.
 */
#include "k5/acp/K5AnalysisProvider.h"

#include "platform/AppPaths.h"

#include <QDir>
#include <QFileInfo>

// The order here is the order `fromRawValue` tries the labels.
QList<K5AnalysisProvider> K5AnalysisProviders::allCases() {
    return {K5AnalysisProvider::trivo, K5AnalysisProvider::antigravity, K5AnalysisProvider::codex};
}

QString K5AnalysisProviders::rawValue(K5AnalysisProvider provider) {
    switch (provider) {
    case K5AnalysisProvider::trivo:
        return QStringLiteral("TRIVO");
    case K5AnalysisProvider::antigravity:
        return QStringLiteral("Antigravity ACP");
    case K5AnalysisProvider::codex:
        return QStringLiteral("Codex ACP");
    }
    // Every enumerator returns inside the switch, so only a value outside the three enumerators
    // reaches this line.
    return {};
}

// The match is exact and case-sensitive: "Codex ACP" gives codex, while "codex acp" gives none.
std::optional<K5AnalysisProvider> K5AnalysisProviders::fromRawValue(const QString &raw) {
    for (K5AnalysisProvider provider : allCases())
        if (rawValue(provider) == raw)
            return provider;
    return std::nullopt;
}

QString K5AnalysisProviders::executableName(K5AnalysisProvider provider) {
    switch (provider) {
    case K5AnalysisProvider::trivo:
        // An empty name makes `executable` return none before it searches anything.
        return {};
    case K5AnalysisProvider::antigravity:
        return QStringLiteral("agy");
    case K5AnalysisProvider::codex:
        return QStringLiteral("codex-acp");
    }
    return {};
}

QStringList K5AnalysisProviders::arguments(K5AnalysisProvider provider) {
    // Only the Antigravity agent takes an argument; codex-acp is started with none.
    if (provider == K5AnalysisProvider::antigravity)
        return {QStringLiteral("acp")};
    return {};
}

QStringList K5AnalysisProviders::searchFolders() {
    const QString home = QDir::homePath();
    // The Tools folder comes first, so a copy placed there wins over one found on PATH.
    QStringList folders{AppPaths::folder(AppPaths::Kind::data, QStringLiteral("Tools"))};
    const QString path = qEnvironmentVariable("PATH");
    // An empty PATH adds nothing. Empty pieces from "::" or a trailing colon are dropped by the
    // absolute-path filter below.
    if (!path.isEmpty())
        folders += path.split(u':');
    folders += {home + QStringLiteral("/.local/bin"), home + QStringLiteral("/.antigravity/bin"),
                home + QStringLiteral("/.gemini/antigravity/bin"),
                QStringLiteral("/home/linuxbrew/.linuxbrew/bin"), QStringLiteral("/usr/local/bin")};
    QStringList absolute;
    // Keeping only entries that start with '/' drops relative ones such as "bin" or "", so the
    // result never depends on the current directory.
    for (const QString &folder : folders)
        if (folder.startsWith(u'/'))
            absolute.append(folder);
    return absolute;
}

std::optional<QString> K5AnalysisProviders::executable(K5AnalysisProvider provider) {
    const QString name = executableName(provider);
    if (name.isEmpty())
        return std::nullopt;
    // The first match wins; a folder listed twice only repeats the same check.
    for (const QString &folder : searchFolders()) {
        const QString candidate = folder + u'/' + name;
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return candidate;
    }
    return std::nullopt;
}

namespace {

// Wraps the path in single quotes and turns each embedded quote into '\''. For example, /a/it's
// becomes '/a/it'\''s', which a POSIX shell reads back as one word.
QString shellQuoted(QString path) {
    path.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + path + u'\'';
}

bool isProgram(const QString &path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

QString K5AnalysisProviders::loginCommand(const QString &executablePath) {
    return shellQuoted(executablePath) + QStringLiteral(" acp --login");
}

std::optional<QString> K5AnalysisProviders::terminalLogin(K5AnalysisProvider provider,
                                                          const QString &executablePath) {
    switch (provider) {
    case K5AnalysisProvider::trivo:
        return std::nullopt;
    case K5AnalysisProvider::antigravity:
        return loginCommand(executablePath);
    case K5AnalysisProvider::codex:
        // Codex falls through to the search for a separate "codex" program below.
        break;
    }
    // Installed together, codex and codex-acp usually share a folder.
    QStringList candidates{QFileInfo(executablePath).dir().filePath(QStringLiteral("codex"))};
    for (const QString &folder : searchFolders())
        candidates.append(folder + QStringLiteral("/codex"));
    for (const QString &candidate : std::as_const(candidates))
        if (isProgram(candidate))
            return shellQuoted(candidate) + QStringLiteral(" login");
    return std::nullopt;
}
