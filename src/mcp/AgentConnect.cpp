/*
 * Detects, connects and disconnects three AI clients with the app's local tool server, and keeps a
 * state per app that the interface reads after each statesChanged. refresh first rewrites any
 * stale launcher scripts, then works out each app's state from disk: extension manifests and JSON
 * configs for the desktop app and Claude Code, TOML tables for Codex, and executables found in
 * fixed places and on PATH. connect and disconnect mark the app working and defer the real work to
 * the event loop. Codex is handled by rewriting its TOML config around a shell launcher, Claude
 * Code by running its `mcp` command in a child process with a time limit, and the desktop app by
 * building and opening an extension package and then polling until it appears. Every path ends in
 * finish, which records either a failure sentence or a freshly detected state.
 */
#include "mcp/AgentConnect.h"

#include "mcp/ClaudePackage.h"
#include "mcp/MCPServer.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>

#include <csignal>
#include <sstream>
#include <unistd.h>

// Header-only, so the check needs nothing but the package's headers.
#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

namespace {

// The flag the desktop app's disconnect sets in the user's settings. While it is true, detectState
// never reports that app connected, even with the extension still installed.
const QString disconnectedKey = QStringLiteral("claudeAppDisconnected");
// The Codex table this file writes. normalizedHeader output is compared with it, so it must stay
// in that normalized form, with no blanks or quotes.
const QString ourHeader = QStringLiteral("[mcp_servers.lumo-k5]");
const QString codexFailure = QStringLiteral("Couldn't make the change to Codex's settings.");
const QString claudeFailure = QStringLiteral("Claude Code couldn't make the change.");
// The desktop-app watch polls each second and gives up after 300 s (see startWatch).
constexpr int watchPeriodMs = 1000;
constexpr qint64 watchLimitMs = 300'000;

// Reads only regular files. A missing file, a folder or a failed open all give empty bytes and set
// ok to false, so callers can tell an empty file from an absent one.
QByteArray readAll(const QString &path, bool *ok = nullptr) {
    QFile file(path);
    const bool opened = QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly);
    if (ok)
        *ok = opened;
    return opened ? file.readAll() : QByteArray();
}

bool isExecutableFile(const QString &path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// A table header as TOML reads it: CR, a trailing comment, blanks and quotes around the key
// parts do not change which table it names.
QString normalizedHeader(QString line) {
    // A line that does not start with a bracket gives an empty string, which removingServerTables
    // reads as "still in the same table".
    line = line.trimmed();
    if (!line.startsWith(u'['))
        return {};
    // A # inside double quotes is part of a key, not a comment, so only an unquoted # cuts the
    // line.
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == u'"')
            quoted = !quoted;
        else if (line[i] == u'#' && !quoted) {
            line.truncate(i);
            break;
        }
    }
    // Blanks, tabs, quotes and CR are removed everywhere, so `[ mcp_servers."lumo-k5" ] # note`
    // becomes `[mcp_servers.lumo-k5]`.
    QString out;
    for (QChar c : line.trimmed())
        if (c != u' ' && c != u'\t' && c != u'"' && c != u'\r')
            out += c;
    return out;
}

// Matches the table itself and any sub-table under it, such as [mcp_servers.lumo-k5.env], so they
// are all removed together.
bool isOurHeader(const QString &normalized) {
    return normalized == ourHeader ||
           normalized.startsWith(QStringLiteral("[mcp_servers.lumo-k5."));
}

// Compares runs of digits as numbers, so 2.10.0 comes after 2.9.1.
int numericCompare(const QString &a, const QString &b) {
    // Each run of digits loses its leading zeros and is compared first by length, then by text, so
    // 007 equals 7 and 10 beats 9. Other characters compare one by one. For 2.10.0 against 2.9.1
    // the first runs tie, the dots tie, and 10 against 9 returns 1.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            const QString na = a.mid(i, ei - i).remove(QRegularExpression(QStringLiteral("^0+")));
            const QString nb = b.mid(j, ej - j).remove(QRegularExpression(QStringLiteral("^0+")));
            if (na.size() != nb.size())
                return na.size() < nb.size() ? -1 : 1;
            if (const int c = na.compare(nb))
                return c;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // When one string runs out, the one with more left sorts later, so 2.9 comes before 2.9.1.
    return int(a.size() - i) - int(b.size() - j);
}

// True only when the file parses as a JSON object whose mcpServers object holds a lumo-k5 key. An
// unreadable or malformed file counts as not configured.
bool hasLumoServer(const QString &path) {
    const QJsonDocument document = QJsonDocument::fromJson(readAll(path));
    const QJsonValue servers = document.object().value(QStringLiteral("mcpServers"));
    return document.isObject() && servers.isObject() &&
           servers.toObject().contains(QStringLiteral("lumo-k5"));
}

// Written atomically with the mode the file had (0644 for a new one through the umask).
bool writeKeepingMode(const QString &path, const QByteArray &bytes,
                      std::optional<QFileDevice::Permissions> mode = std::nullopt) {
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file in place. The mode is set after the commit, and a failure to set
    // it is reported as a failed write.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    if (!file.commit())
        return false;
    if (mode)
        return QFile::setPermissions(path, *mode);
    return true;
}

} // namespace

const QList<AgentApp> &AgentConnect::apps() {
    static const QList<AgentApp> list{AgentApp::claude, AgentApp::chatgpt, AgentApp::claudeCode};
    return list;
}

QString AgentConnect::rawValue(AgentApp app) {
    switch (app) {
    case AgentApp::claude:
        return QStringLiteral("claude");
    case AgentApp::chatgpt:
        return QStringLiteral("chatgpt");
    case AgentApp::claudeCode:
        return QStringLiteral("claudeCode");
    }
    return {};
}

QString AgentConnect::title(AgentApp app) {
    switch (app) {
    case AgentApp::claude:
        return QStringLiteral("Claude");
    case AgentApp::chatgpt:
        return QStringLiteral("ChatGPT");
    case AgentApp::claudeCode:
        return QStringLiteral("Claude Code");
    }
    return {};
}

QUrl AgentConnect::downloadPage(AgentApp app) {
    // The desktop apps have no Linux builds: their rows offer the command-line tools.
    switch (app) {
    case AgentApp::claude:
    case AgentApp::claudeCode:
        return QUrl(QStringLiteral("https://docs.anthropic.com/en/docs/claude-code/setup"));
    case AgentApp::chatgpt:
        return QUrl(QStringLiteral("https://github.com/openai/codex"));
    }
    return {};
}

AgentConnect &AgentConnect::shared() {
    // Made on first use, parented to the application object and looking at the user's home. A
    // --selftest argument sets selftest, which stops updateInstalledLaunchers from touching files.
    static AgentConnect *connect = [] {
        auto *made = new AgentConnect(QDir::homePath(), QCoreApplication::instance());
        made->selftest = QCoreApplication::arguments().contains(QStringLiteral("--selftest"));
        return made;
    }();
    return *connect;
}

AgentConnect::AgentConnect(const QString &home, QObject *parent)
    : QObject(parent), environment(QProcessEnvironment::systemEnvironment()), m_home(home) {
    executable = QCoreApplication::applicationFilePath();
    version = QCoreApplication::applicationVersion();
    iconPath = QCoreApplication::applicationDirPath() + QStringLiteral("/resources/lumo-k5.svg");
    // Executables are looked for in these two folders first, then in each absolute PATH entry not
    // already listed, in PATH order. Relative entries are skipped.
    searchFolders = {QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin")};
    for (const QString &entry :
         environment.value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(entry) && !searchFolders.contains(entry))
            searchFolders.append(entry);
}

AgentConnect::~AgentConnect() = default;

QString AgentConnect::agentsFolder() const {
    return m_home + QStringLiteral("/.local/share/lumo-k5/Agents");
}

QString AgentConnect::claudeAppFolder() const { return m_home + QStringLiteral("/.config/Claude"); }

// CODEX_HOME is honoured only when it is an absolute path; anything else falls back to .codex in
// the home folder.
QString AgentConnect::codexFolder() const {
    const QString given = environment.value(QStringLiteral("CODEX_HOME"));
    return QDir::isAbsolutePath(given) ? given : m_home + QStringLiteral("/.codex");
}

// Likewise CLAUDE_CONFIG_DIR, when absolute, replaces the home folder as the place of
// .claude.json.
QString AgentConnect::claudeCodeConfigPath() const {
    const QString given = environment.value(QStringLiteral("CLAUDE_CONFIG_DIR"));
    return (QDir::isAbsolutePath(given) ? given : m_home) + QStringLiteral("/.claude.json");
}

void AgentConnect::setState(AgentApp app, const AgentState &state) {
    m_states.insert(app, state);
    emit statesChanged();
}

bool AgentConnect::claudeAppDisconnected() const {
    return UserDefaults::boolValue(disconnectedKey);
}

// Looks for the desktop entry in the user's applications folder, then in the two system ones, and
// returns the first path found.
std::optional<QString> AgentConnect::appLocation(const QString &desktopId) const {
    for (const QString &base : {m_home + QStringLiteral("/.local/share/applications"),
                                QStringLiteral("/usr/share/applications"),
                                QStringLiteral("/usr/local/share/applications")}) {
        const QString path = base + u'/' + desktopId + QStringLiteral(".desktop");
        if (QFileInfo(path).isFile())
            return path;
    }
    return std::nullopt;
}

// An app whose connect or disconnect is still running keeps its working state; every other app is
// detected afresh. The launchers are checked only once per object (see updateInstalledLaunchers).
void AgentConnect::refresh() {
    updateInstalledLaunchers();
    for (AgentApp app : apps()) {
        if (state(app).kind == AgentState::Kind::working && m_states.contains(app))
            continue;
        m_states.insert(app, detectState(app));
    }
    emit statesChanged();
}

// Reads only files, settings and executables, never the running apps, so the answer can lag behind
// what those apps have done.
AgentState AgentConnect::detectState(AgentApp app) const {
    using Kind = AgentState::Kind;
    switch (app) {
    case AgentApp::claude:
        // The extension counts only while the user has not disconnected the app in settings.
        if (claudeExtensionInstalled() && !claudeAppDisconnected())
            return {Kind::connected};
        // Waiting, set by connectClaude, survives a refresh only while it is the recorded state.
        // stopWatching removes it so that the next detection falls through.
        if (m_states.value(app).kind == Kind::waiting && m_states.contains(app))
            return {Kind::waiting};
        return {appLocation(QStringLiteral("com.anthropic.claudefordesktop")) ? Kind::ready
                                                                              : Kind::missing};
    case AgentApp::chatgpt:
        if (codexConfigured())
            return {Kind::connected};
        // Codex counts as ready if either desktop entry, its settings folder or its executable is
        // present.
        if (appLocation(QStringLiteral("com.openai.codex")) ||
            appLocation(QStringLiteral("com.openai.chat")) || QFileInfo(codexFolder()).isDir() ||
            codexExecutable())
            return {Kind::ready};
        return {Kind::missing};
    case AgentApp::claudeCode:
        if (claudeCodeConfigured())
            return {Kind::connected};
        return {claudeExecutable() ? Kind::ready : Kind::missing};
    }
    return {Kind::missing};
}

// Every connect and disconnect path ends here. A failure sentence becomes a failed state, and
// success is detected again from disk rather than assumed.
void AgentConnect::finish(AgentApp app, const std::optional<QString> &failure) {
    setState(app, failure ? AgentState::failed(*failure) : detectState(app));
}

void AgentConnect::connect(AgentApp app) {
    // The app is marked working at once and the work is deferred to the event loop, so the working
    // state is emitted before any file writes or process start.
    setState(app, {AgentState::Kind::working});
    QTimer::singleShot(0, this, [this, app] {
        switch (app) {
        case AgentApp::claude:
            connectClaude();
            return;
        case AgentApp::chatgpt:
            finish(app, installCodex());
            return;
        case AgentApp::claudeCode:
            // Registered at user scope over HTTP at the tool server's URL. The result arrives
            // later, through runClaude's process signals.
            runClaude(app, {QStringLiteral("mcp"), QStringLiteral("add"), QStringLiteral("--scope"),
                            QStringLiteral("user"), QStringLiteral("--transport"),
                            QStringLiteral("http"), QStringLiteral("lumo-k5"), MCPServer::url()});
            return;
        }
    });
}

void AgentConnect::disconnect(AgentApp app) {
    setState(app, {AgentState::Kind::working});
    QTimer::singleShot(0, this, [this, app] {
        switch (app) {
        case AgentApp::claude:
            // The extension stays in the Claude app; the server refuses its bridge.
            UserDefaults::setValue(disconnectedKey, true);
            finish(app, std::nullopt);
            return;
        case AgentApp::chatgpt:
            finish(app, removeCodex());
            return;
        case AgentApp::claudeCode:
            runClaude(app,
                      {QStringLiteral("mcp"), QStringLiteral("remove"), QStringLiteral("--scope"),
                       QStringLiteral("user"), QStringLiteral("lumo-k5")});
            return;
        }
    });
}

void AgentConnect::connectClaude() {
    // Cleared first, so a connect after a disconnect lets detectState report connected again.
    UserDefaults::setValue(disconnectedKey, false);
    if (!claudeExtensionInstalled()) {
        QString error;
        // The package is made only when no extension is found; ClaudePackage::make supplies its
        // own error text.
        const auto package = ClaudePackage::make(*this, &error);
        if (!package)
            return finish(AgentApp::claude, error);
        // With openInClaude set, the package is opened with the desktop's handler for its file
        // type, and only when the app's desktop entry exists.
        if (openInClaude) {
            const auto app = appLocation(QStringLiteral("com.anthropic.claudefordesktop"));
            if (!app)
                return finish(AgentApp::claude,
                              QStringLiteral("The Claude app isn't on this computer."));
            QDesktopServices::openUrl(QUrl::fromLocalFile(*package));
        }
    }
    // The app installs the extension in its own time, so the state becomes waiting and a watch
    // polls for it. Without openInClaude, or once the extension is installed, the state is
    // detected straight away.
    if (openInClaude && !claudeExtensionInstalled()) {
        setState(AgentApp::claude, {AgentState::Kind::waiting});
        startWatch();
        return;
    }
    finish(AgentApp::claude, std::nullopt);
}

void AgentConnect::startWatch() {
    // Any earlier watch is deleted first, so only one timer polls at a time and the time limit
    // starts again.
    delete m_watch;
    m_watch = new QTimer(this);
    m_watchStart = QDateTime::currentMSecsSinceEpoch();
    QObject::connect(m_watch, &QTimer::timeout, this, [this] {
        // Keeps polling while the extension is absent and no more than watchLimitMs has passed.
        // Either the extension appearing or the limit running out stops the watch.
        if (!claudeExtensionInstalled() &&
            QDateTime::currentMSecsSinceEpoch() - m_watchStart <= watchLimitMs)
            return;
        stopWatching();
    });
    m_watch->start(watchPeriodMs);
}

void AgentConnect::stopWatching() {
    delete m_watch;
    m_watch = nullptr;
    // The recorded waiting must go first, or detectState would return waiting again.
    if (state(AgentApp::claude).kind == AgentState::Kind::waiting)
        m_states.remove(AgentApp::claude);
    setState(AgentApp::claude, detectState(AgentApp::claude));
}

// With the app present and a package already written, the package is simply opened again;
// otherwise a full connect rebuilds it.
void AgentConnect::reopenClaudeExtension() {
    const QString package = agentsFolder() + QStringLiteral("/lumo-k5.mcpb");
    if (appLocation(QStringLiteral("com.anthropic.claudefordesktop")) && QFile::exists(package)) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(package));
        return;
    }
    connect(AgentApp::claude);
}

// The extension is found by a manifest named lumo-k5 in any folder under the app's extensions.
// Failing that, a lumo-k5 entry in the app's JSON config counts.
bool AgentConnect::claudeExtensionInstalled() const {
    const QDir extensions(claudeAppFolder() + QStringLiteral("/Claude Extensions"));
    for (const QString &entry : extensions.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QJsonDocument manifest =
            QJsonDocument::fromJson(readAll(extensions.filePath(entry) + "/manifest.json"));
        if (manifest.object().value(QStringLiteral("name")) == QStringLiteral("lumo-k5"))
            return true;
    }
    return hasLumoServer(claudeAppFolder() + QStringLiteral("/claude_desktop_config.json"));
}

// Builds the launcher the clients run. It starts the given executable, or a fixed path when none
// is given, with --mcp. If that file is no longer executable it tries lumo-k5 on PATH, then the
// fixed path.
QString AgentConnect::launcherScript(const QString &client, const QString &executable) {
    QString path = executable.isEmpty() ? QStringLiteral("/usr/local/bin/lumo-k5") : executable;
    // The path goes inside single quotes, so each quote in it becomes '\'' (close, escaped quote,
    // reopen): /a/b'c becomes app='/a/b'\''c'.
    path.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
    QString text = QStringLiteral("#!/bin/sh\n"
                                  "# Starts lumo-k5's connection for AI apps (Claude, Codex).\n"
                                  "app='") +
                   path +
                   QStringLiteral("'\n"
                                  "if [ ! -x \"$app\" ]; then\n"
                                  "  found=$(command -v lumo-k5)\n"
                                  "  [ -n \"$found\" ] && app=\"$found\"\n"
                                  "fi\n"
                                  "[ -x \"$app\" ] || app=\"/usr/local/bin/lumo-k5\"\n"
                                  "exec \"$app\" --mcp");
    // Tags the connection with the client's name when one is given; an empty client adds nothing.
    if (!client.isEmpty())
        text += QStringLiteral(" --from ") + client;
    return text + u'\n';
}

std::optional<QString> AgentConnect::writeLauncher(const QString &folder, const QString &client,
                                                   QString *error) const {
    const QString path = folder + QStringLiteral("/lumo-k5-mcp");
    // Creates the folder first. On failure it fills *error, which must not be null, and returns
    // nothing.
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("Couldn't create the folder %1.").arg(folder);
        return std::nullopt;
    }
    // rwxr-xr-x, so the client can run the script.
    constexpr auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                          QFileDevice::ExeOther;
    if (!writeKeepingMode(path, launcherScript(client, executable).toUtf8(), mode)) {
        *error = QStringLiteral("Couldn't write %1.").arg(path);
        return std::nullopt;
    }
    return path;
}

// Rewrites launchers whose text no longer matches what this executable would write, such as after
// the program has moved. Runs once per object and never in a selftest.
void AgentConnect::updateInstalledLaunchers() {
    if (selftest || m_launchersUpdated)
        return;
    m_launchersUpdated = true;
    // The Codex launcher, plus one inside each extension folder whose manifest names lumo-k5.
    QList<std::pair<QString, QString>> launchers{
        {agentsFolder() + QStringLiteral("/lumo-k5-mcp"), QStringLiteral("codex")}};
    const QDir extensions(claudeAppFolder() + QStringLiteral("/Claude Extensions"));
    for (const QString &entry : extensions.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QJsonDocument manifest =
            QJsonDocument::fromJson(readAll(extensions.filePath(entry) + "/manifest.json"));
        if (manifest.object().value(QStringLiteral("name")) == QStringLiteral("lumo-k5"))
            launchers.append({extensions.filePath(entry) + QStringLiteral("/server/lumo-k5-mcp"),
                              QStringLiteral("claude-app")});
    }
    for (const auto &[path, client] : launchers) {
        bool ok = false;
        const QByteArray text = readAll(path, &ok);
        const QByteArray expected = launcherScript(client, executable).toUtf8();
        // A launcher that is absent is not created here; only existing ones that differ are
        // rewritten, and their write errors are ignored.
        if (!ok || text == expected)
            continue;
        QString error;
        writeLauncher(QFileInfo(path).absolutePath(), client, &error);
    }
}

std::optional<QString> AgentConnect::firstExecutable(const QStringList &paths) const {
    for (const QString &path : paths)
        if (isExecutableFile(path))
            return path;
    return std::nullopt;
}

std::optional<QString> AgentConnect::claudeExecutable() const {
    // Search order: the two per-user install places, then copies bundled with the desktop app,
    // then the search folders, then .npm-global/bin in the home folder.
    if (auto found = firstExecutable({m_home + QStringLiteral("/.local/bin/claude"),
                                      m_home + QStringLiteral("/.claude/local/claude")}))
        return found;
    // The Claude app's own copies of Claude Code, newest version first (2.10.0 before 2.9.1).
    QDir versions(claudeAppFolder() + QStringLiteral("/claude-code"));
    // Sorted with numericCompare, highest first, so the newest version folder is searched first.
    // Within each folder, the first executable file named claude found at any depth wins.
    QStringList names = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return numericCompare(a, b) > 0; });
    for (const QString &name : names) {
        QDirIterator walk(versions.filePath(name), QDir::Files, QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            const QString path = walk.next();
            if (walk.fileName() == QStringLiteral("claude") && isExecutableFile(path))
                return path;
        }
    }
    QStringList later;
    for (const QString &folder : searchFolders)
        later.append(folder + QStringLiteral("/claude"));
    later.append(m_home + QStringLiteral("/.npm-global/bin/claude"));
    return firstExecutable(later);
}

std::optional<QString> AgentConnect::codexExecutable() const {
    QStringList paths{m_home + QStringLiteral("/.local/bin/codex")};
    for (const QString &folder : searchFolders)
        paths.append(folder + QStringLiteral("/codex"));
    paths.append(m_home + QStringLiteral("/.npm-global/bin/codex"));
    return firstExecutable(paths);
}

bool AgentConnect::claudeCodeConfigured() const { return hasLumoServer(claudeCodeConfigPath()); }

// Connected when any line, once normalized, is exactly the lumo-k5 header. Its sub-tables alone do
// not count, and an unreadable file means not configured.
bool AgentConnect::codexConfigured() const {
    bool ok = false;
    const QString text = QString::fromUtf8(readAll(codexConfigPath(), &ok));
    if (!ok)
        return false;
    for (const QString &line : text.split(u'\n'))
        if (normalizedHeader(line) == ourHeader)
            return true;
    return false;
}

// Drops each of this server's tables, from its header up to the next header of another table.
// Lines before the first header are always kept. Trailing blank lines are removed so that repeated
// installs do not pile up blanks.
QString AgentConnect::removingServerTables(const QString &text) {
    QStringList kept;
    bool dropping = false;
    for (const QString &line : text.split(u'\n')) {
        const QString header = normalizedHeader(line);
        if (!header.isEmpty())
            dropping = isOurHeader(header);
        if (!dropping)
            kept.append(line);
    }
    while (!kept.isEmpty() && kept.last().trimmed().isEmpty())
        kept.removeLast();
    return kept.join(u'\n');
}

QString AgentConnect::tomlQuoted(const QString &text) {
    QString escaped = text;
    // Backslashes are doubled before quotes are escaped, so the backslashes added for quotes are
    // not doubled again: a"b\c becomes "a\"b\\c".
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'"', QStringLiteral("\\\""));
    return u'"' + escaped + u'"';
}

bool AgentConnect::isValidToml(const QString &text) {
    try {
        const std::string bytes = text.toStdString();
        // Parsed for its verdict alone: a document that is no TOML throws.
        [[maybe_unused]] const toml::parse_result parsed = toml::parse(bytes);
        return true;
    } catch (const toml::parse_error &) {
        return false;
    }
}

// Makes sure the settings folder exists, writes the launcher, then puts this server's table at the
// end of the config, pointing it at /bin/sh with the launcher path. Returns nullopt on success,
// otherwise a sentence for the failed state.
std::optional<QString> AgentConnect::installCodex() const {
    if (!QDir().mkpath(codexFolder()))
        return QStringLiteral("Couldn't create the folder %1.").arg(codexFolder());
    QString error;
    const auto launcher = writeLauncher(agentsFolder(), QStringLiteral("codex"), &error);
    if (!launcher)
        return error;
    const QString path = codexConfigPath();
    const QString text = QString::fromUtf8(readAll(path));
    QString result = removingServerTables(text);
    // Two newlines leave one blank line between the kept settings and the new table. A config that
    // was empty, or held only this server's tables, gets the table alone.
    if (!result.isEmpty())
        result += QStringLiteral("\n\n");
    result += ourHeader + QStringLiteral("\ncommand = \"/bin/sh\"\nargs = [") +
              tomlQuoted(*launcher) +
              QStringLiteral("]\nstartup_timeout_sec = 30\ntool_timeout_sec = 300\n");
    // A table Codex would refuse (this server's keys left elsewhere) is never written.
    if (!isValidToml(result))
        return codexFailure;
    // The first config seen is saved once, with its mode, beside the original. A later install
    // never overwrites that backup, and an empty or missing config gets none.
    const QString backup = path + QStringLiteral(".before-lumo-k5");
    if (!text.isEmpty() && !QFileInfo::exists(backup) &&
        !writeKeepingMode(backup, text.toUtf8(), QFile::permissions(path)))
        return QStringLiteral("Couldn't write %1.").arg(backup);
    if (!writeKeepingMode(path, result.toUtf8()))
        return QStringLiteral("Couldn't write %1.").arg(path);
    return std::nullopt;
}

// A missing or unreadable config is already disconnected, so it counts as success.
std::optional<QString> AgentConnect::removeCodex() const {
    bool ok = false;
    const QString text = QString::fromUtf8(readAll(codexConfigPath(), &ok));
    if (!ok)
        return std::nullopt;
    // The result always ends with one newline, even when everything was removed.
    const QString result = removingServerTables(text) + u'\n';
    if (!isValidToml(result))
        return codexFailure;
    if (!writeKeepingMode(codexConfigPath(), result.toUtf8()))
        return QStringLiteral("Couldn't write %1.").arg(codexConfigPath());
    return std::nullopt;
}

// Runs `claude` with the given arguments without blocking. finish is called once, when the process
// fails to start, exits, or is killed at the time limit.
void AgentConnect::runClaude(AgentApp app, const QStringList &arguments) {
    const auto program = claudeExecutable();
    if (!program)
        return finish(app, QStringLiteral("Claude Code isn't installed."));
    auto *process = new QProcess(this);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setProcessEnvironment(environment);
    // Its own group: a `claude` stuck at a first-run prompt is stopped with its children.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    // The timer is a child of the process, so it is deleted along with it.
    auto *timer = new QTimer(process);
    timer->setSingleShot(true);
    // Shared by the timer and done. The kill makes the process end abnormally, and done must then
    // report the time-out rather than whatever output there was.
    auto timedOut = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, process, [process, timedOut] {
        *timedOut = true;
        ::kill(-pid_t(process->processId()), SIGKILL);
    });
    // Deleted later rather than at once, because done runs inside the process's own signals.
    const auto done = [this, app, process, timedOut](const std::optional<QString> &failure) {
        process->deleteLater();
        finish(app, *timedOut ? std::optional(claudeFailure) : failure);
    };
    // Only a failure to start ends the run here, reporting the first line of the error string;
    // other errors are left to the finished handler.
    QObject::connect(process, &QProcess::errorOccurred, this,
                     [process, done](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart)
                             done(process->errorString().split(u'\n').first());
                     });
    QObject::connect(process, &QProcess::finished, this,
                     [process, done](int code, QProcess::ExitStatus status) {
                         // A normal exit with code 0 is success. Otherwise the failure is the
                         // first nonempty line of the merged output, or a fixed sentence when
                         // there was none.
                         if (status == QProcess::NormalExit && code == 0)
                             return done(std::nullopt);
                         const QStringList lines =
                             QString::fromUtf8(process->readAll()).split(u'\n', Qt::SkipEmptyParts);
                         done(lines.isEmpty() ? claudeFailure : lines.first());
                     });
    process->start(*program, arguments);
    timer->start(claudeTimeoutMs);
}
