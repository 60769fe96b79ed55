/*
 * Tests the pieces that connect the program to agent apps. AgentConnect writes launcher shell
 * scripts, edits or checks each app's configuration, runs an external command-line tool and
 * reports a state per AgentApp, while ClaudePackage builds a zipped extension holding a manifest,
 * a launcher and an icon. Tests that need a home use AgentHome, which points AgentConnect at a
 * scratch folder, an empty environment and a fixed executable path, so none of the machine's own
 * setup is read or changed. connect and disconnect finish asynchronously: state() reads working
 * until the event loop has run, and settle waits for that. Some tests copy what they produced into
 * the build's artifacts/agents folder.
 */
#include "BridgeFixtures.h"

#include "mcp/AgentConnect.h"
#include "mcp/ClaudePackage.h"
#include "mcp/MCPTools.h"
#include "platform/UserDefaults.h"

#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QStandardPaths>

#include <gmock/gmock.h>

#include <sys/stat.h>

namespace {

// Empty string when the file can't be opened, which tests read as no content.
QString agentRead(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Creates parent folders and replaces the content, then sets the exact mode with chmod, since a
// freshly created file's mode would otherwise follow the umask.
void agentWrite(const QString &path, const QByteArray &bytes, int mode = 0644) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

// Permission and special bits only. A path that can't be stat'd leaves the zeroed struct and gives
// 0.
int agentMode(const QString &path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return int(info.st_mode & 07777);
}

// An AgentConnect over a scratch home that finds nothing of the machine's own.
struct AgentHome {
    QTemporaryDir dir;
    // Built with the scratch path as its home, so the folders it derives lie inside dir.
    AgentConnect connect{dir.path()};
    AgentHome() {
        connect.openInClaude = false;
        // The search folders hold just the scratch bin folder.
        connect.searchFolders = {dir.filePath("bin")};
        connect.environment = QProcessEnvironment();
        // The executable path has a space and an apostrophe, so launcher quoting is tested on
        // every use.
        connect.executable = "/opt/lumo k5/it's/lumo-k5";
        connect.iconPath = QStringLiteral(LUMO_BUILD_DIR "/resources/lumo-k5.svg");
        connect.version = "2.1";
        // Clears the stored disconnected flag so that a value left by another test can't change
        // the AgentApp::claude state.
        UserDefaults::remove("claudeAppDisconnected");
    }
    AgentState settle(AgentApp app) {
        // Waits, up to the default 20 s, for the background work of connect or disconnect to leave
        // the working state.
        bridgeSpinUntil([&] { return connect.state(app).kind != AgentState::Kind::working; });
        return connect.state(app);
    }
};

QString agentsArtifacts() { return QStringLiteral(LUMO_BUILD_DIR "/artifacts/agents"); }

} // namespace

TEST(McpAgentConnect, LauncherKeepsTheExecutableOneShellWord) {
    AgentHome home;
    QString error;
    // The launcher is written with mode 0755 and ends by exec'ing the app with --mcp and the
    // source name. The path is single-quoted, with the apostrophe written as '\'' so the shell
    // reads one word.
    const auto path = home.connect.writeLauncher(home.dir.filePath("agents"), "codex", &error);
    ASSERT_TRUE(path) << error.toStdString();
    EXPECT_EQ(agentMode(*path), 0755);
    const QString text = agentRead(*path);
    EXPECT_TRUE(text.endsWith("exec \"$app\" --mcp --from codex\n"));
    EXPECT_THAT(text.toStdString(), testing::HasSubstr("app='/opt/lumo k5/it'\\''s/lumo-k5'\n"));
    // With an empty source, the --from argument is left out.
    EXPECT_TRUE(AgentConnect::launcherScript("", "/x").endsWith("exec \"$app\" --mcp\n"));
    // The shell reads the path back as it was written, and falls back to the install default.
    QProcess sh;
    // Evaluates the script's third line, where the app assignment sits, and prints $app so the
    // round trip can be compared with the original path.
    sh.start("/bin/sh", {"-c", "eval \"$(sed -n 3p \"$0\")\"; printf %s \"$app\"", *path});
    sh.waitForFinished();
    EXPECT_EQ(sh.readAllStandardOutput(), "/opt/lumo k5/it's/lumo-k5");
}

TEST(McpAgentConnect, InstalledLaunchersAreBroughtUpToDateOnceUnlessSelftest) {
    AgentHome home;
    // codex is the launcher in the agents folder. installed is the copy inside an extension folder
    // whose manifest name is ours, while the "theirs" folder carries another name and must be left
    // alone.
    const QString codex = home.connect.agentsFolder() + "/lumo-k5-mcp";
    const QString installed =
        home.connect.claudeAppFolder() + "/Claude Extensions/ours/server/lumo-k5-mcp";
    agentWrite(home.connect.claudeAppFolder() + "/Claude Extensions/ours/manifest.json",
               R"({"name": "lumo-k5"})");
    agentWrite(home.connect.claudeAppFolder() + "/Claude Extensions/theirs/manifest.json",
               R"({"name": "other"})");
    agentWrite(home.connect.claudeAppFolder() + "/Claude Extensions/theirs/server/lumo-k5-mcp",
               "old", 0700);
    agentWrite(codex, "old", 0600);
    agentWrite(installed, "old", 0600);

    // In selftest mode, refresh rewrites nothing, even when called twice.
    home.connect.selftest = true;
    home.connect.refresh();
    home.connect.refresh();
    EXPECT_EQ(agentRead(codex), "old");

    home.connect.selftest = false;
    // Out of selftest mode, refresh rewrites both of our launchers with the current script and
    // restores mode 0755, but leaves the copy under the other extension.
    home.connect.refresh();
    EXPECT_EQ(agentRead(codex), AgentConnect::launcherScript("codex", home.connect.executable));
    EXPECT_EQ(agentRead(installed),
              AgentConnect::launcherScript("claude-app", home.connect.executable));
    EXPECT_EQ(agentMode(codex), 0755);
    EXPECT_EQ(
        agentRead(home.connect.claudeAppFolder() + "/Claude Extensions/theirs/server/lumo-k5-mcp"),
        "old");
    // Once per object: a later change stays.
    agentWrite(codex, "again");
    // The rewrite happens once per AgentConnect object, so a file changed afterwards survives
    // later refreshes.
    home.connect.refresh();
    EXPECT_EQ(agentRead(codex), "again");
    EXPECT_EQ(home.connect.states().size(), 3);
}

TEST(McpAgentConnect, CodexTablesAreReplacedInPlace) {
    // table is the program's own server table. Each row gives a config text and what
    // removingServerTables must leave.
    const QString table = "[mcp_servers.lumo-k5]\ncommand = \"/bin/sh\"\nargs = [\"L\"]\n";
    struct Row {
        const char *name;
        QString text;
        QString expected;
    };
    // Traced on the first row: the program's table and its .env subtable go, each up to the next
    // header, while the other tables keep their order. The trailing line feed of the result is
    // dropped.
    const QList<Row> rows{
        {"others keep their order and content",
         "model = \"o3\"\n\n[mcp_servers.a]\ncommand = \"a\"\n\n" + table +
             "\n[mcp_servers.lumo-k5.env]\nX = \"1\"\n\n[mcp_servers.b]\ncommand = \"b\"\n\n"
             "[features]\nweb = true\n",
         "model = \"o3\"\n\n[mcp_servers.a]\ncommand = \"a\"\n\n[mcp_servers.b]\ncommand = "
         "\"b\"\n\n[features]\nweb = true"},
        {"a longer name is another server", "[mcp_servers.lumo-k5-beta]\ncommand = \"x\"\n",
         "[mcp_servers.lumo-k5-beta]\ncommand = \"x\""},
        {"indented header", "  [mcp_servers.lumo-k5]\ncommand = \"x\"\n", ""},
        {"CRLF header", "[mcp_servers.lumo-k5]\r\ncommand = \"x\"\r\n[f]\r\n", "[f]\r"},
        {"header with a comment", "[mcp_servers.lumo-k5] # ours\ncommand = \"x\"\n", ""},
        {"quoted key", "[mcp_servers.\"lumo-k5\"]\ncommand = \"x\"\n[f]\n", "[f]"},
    };
    // A longer name that only starts the same is another server. Indented, CRLF, commented and
    // quoted headers still count as ours. Lines are split on LF, so the CRLF row keeps the \r
    // after [f].
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(AgentConnect::removingServerTables(row.text), row.expected);
    }
    // tomlQuoted wraps the text in double quotes and escapes both quote and backslash.
    EXPECT_EQ(AgentConnect::tomlQuoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
}

TEST(McpAgentConnect, ConnectingCodexWritesOneTableAndBacksUpOnce) {
    AgentHome home;
    const QString config = home.connect.codexConfigPath();
    const QString backup = config + ".before-lumo-k5";
    // The seed uses CRLF endings and an old copy of the program's table with a comment on its
    // header line.
    const QByteArray seeded =
        "model = \"o3\"\r\n\r\n[mcp_servers.docs]\r\ncommand = \"docs\"\r\n\r\n"
        "[mcp_servers.lumo-k5] # old\r\ncommand = \"old\"\r\n\r\n"
        "[features]\r\nweb_search = true\r\n";
    agentWrite(config, seeded, 0600);
    // detectState reads the file at once and finds the old table, so it reports connected before
    // any connect.
    EXPECT_EQ(home.connect.detectState(AgentApp::chatgpt).kind, AgentState::Kind::connected);

    home.connect.connect(AgentApp::chatgpt);
    // connect returns before the work is done, so the state reads working until the event loop
    // runs.
    EXPECT_EQ(home.connect.state(AgentApp::chatgpt).kind, AgentState::Kind::working);
    EXPECT_EQ(home.settle(AgentApp::chatgpt).kind, AgentState::Kind::connected);
    const QString launcher = home.connect.agentsFolder() + "/lumo-k5-mcp";
    const QString written = agentRead(config);
    // The old table is removed and the rest keeps its CRLF endings. A fresh LF table is appended
    // after one line feed; it runs /bin/sh with the launcher path as its argument, plus startup
    // and tool timeouts.
    EXPECT_EQ(written, "model = \"o3\"\r\n\r\n[mcp_servers.docs]\r\ncommand = \"docs\"\r\n\r\n"
                       "[features]\r\nweb_search = true\r\n\n"
                       "[mcp_servers.lumo-k5]\ncommand = \"/bin/sh\"\nargs = [" +
                           AgentConnect::tomlQuoted(launcher) +
                           "]\nstartup_timeout_sec = 30\ntool_timeout_sec = 300\n");
    EXPECT_TRUE(AgentConnect::isValidToml(written));
    // The backup holds the exact bytes the file had before the first connect.
    EXPECT_EQ(agentRead(backup).toUtf8(), seeded);
    // The backup may hold keys: it keeps the original's mode, as does the config.
    EXPECT_EQ(agentMode(backup), 0600);
    EXPECT_EQ(agentMode(config), 0600);

    // A second connect leaves the first backup.
    home.connect.connect(AgentApp::chatgpt);
    EXPECT_EQ(home.settle(AgentApp::chatgpt).kind, AgentState::Kind::connected);
    // A repeat connect writes the same text again and leaves the backup as it was.
    EXPECT_EQ(agentRead(backup).toUtf8(), seeded);
    EXPECT_EQ(agentRead(config), written);

    QDir().mkpath(agentsArtifacts() + "/codex");
    QFile::remove(agentsArtifacts() + "/codex/config.toml");
    QFile::copy(config, agentsArtifacts() + "/codex/config.toml");

    // Disconnect removes the table but keeps the launcher, and the state falls back to ready.
    home.connect.disconnect(AgentApp::chatgpt);
    EXPECT_EQ(home.settle(AgentApp::chatgpt).kind, AgentState::Kind::ready);
    EXPECT_FALSE(agentRead(config).contains("lumo-k5"));
    EXPECT_TRUE(QFileInfo::exists(launcher));
}

TEST(McpAgentConnect, CodexEdgeFiles) {
    struct Row {
        const char *name;
        std::optional<QByteArray> before; // none: no file
        bool connect;
        // Every row sets the state, so *row.state below always has a value.
        std::optional<AgentState> state;
        std::optional<QString> after; // none: no file
        bool backup;
    };
    const QString failure = "Couldn't make the change to Codex's settings.";
    // Dotted keys or an inline table naming the program can't be removed as a table, so connect
    // fails with the fixed sentence and leaves the file as it was. No row expects a backup.
    const QList<Row> rows{
        {"no file: only the table", std::nullopt, true, AgentState{AgentState::Kind::connected},
         "[mcp_servers.lumo-k5]\n", false},
        {"our table alone: disconnect leaves one line feed", "[mcp_servers.lumo-k5]\nx = 1\n",
         false, AgentState{AgentState::Kind::ready}, QString("\n"), false},
        {"no file: disconnect writes nothing", std::nullopt, false,
         AgentState{AgentState::Kind::ready}, std::nullopt, false},
        {"dotted keys would make a second table: nothing written",
         "mcp_servers.lumo-k5.command = \"x\"\n", true, AgentState::failed(failure),
         QString("mcp_servers.lumo-k5.command = \"x\"\n"), false},
        {"an inline table likewise", "[mcp_servers]\nlumo-k5 = { command = \"x\" }\n", true,
         AgentState::failed(failure), QString("[mcp_servers]\nlumo-k5 = { command = \"x\" }\n"),
         false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh home with the codex folder created, so the rows differ only in the
        // config file and the call.
        AgentHome home;
        QDir().mkpath(home.connect.codexFolder());
        const QString config = home.connect.codexConfigPath();
        if (row.before)
            agentWrite(config, *row.before);
        if (row.connect)
            home.connect.connect(AgentApp::chatgpt);
        else
            home.connect.disconnect(AgentApp::chatgpt);
        EXPECT_EQ(home.settle(AgentApp::chatgpt), *row.state)
            << home.connect.state(AgentApp::chatgpt).message.toStdString();
        EXPECT_EQ(QFileInfo::exists(config), row.after.has_value());
        // On a successful connect, the expected text is only a prefix, since the appended table
        // goes on past its header line. Otherwise the file must match exactly.
        if (row.after && row.connect && row.state->kind == AgentState::Kind::connected) {
            EXPECT_TRUE(agentRead(config).startsWith(*row.after));
        } else if (row.after) {
            EXPECT_EQ(agentRead(config), *row.after);
        }
        EXPECT_EQ(QFileInfo::exists(config + ".before-lumo-k5"), row.backup);
    }
}

TEST(McpAgentConnect, CodexHomeAndClaudeConfigDirAreHonoured) {
    AgentHome home;
    // CODEX_HOME and CLAUDE_CONFIG_DIR set in AgentConnect's environment move where each app's
    // config is looked for.
    home.connect.environment.insert("CODEX_HOME", home.dir.filePath("elsewhere/codex"));
    home.connect.environment.insert("CLAUDE_CONFIG_DIR", home.dir.filePath("elsewhere/claude"));
    EXPECT_EQ(home.connect.codexConfigPath(), home.dir.filePath("elsewhere/codex/config.toml"));
    agentWrite(home.dir.filePath("elsewhere/claude/.claude.json"),
               R"({"mcpServers": {"lumo-k5": {}}})");
    // A .claude.json listing the program under mcpServers counts as connected for
    // AgentApp::claudeCode.
    EXPECT_EQ(home.connect.detectState(AgentApp::claudeCode).kind, AgentState::Kind::connected);
    // AgentApp::chatgpt reads missing while its folder is absent, and ready once the folder
    // exists, with no config file needed.
    EXPECT_EQ(home.connect.detectState(AgentApp::chatgpt).kind, AgentState::Kind::missing);
    QDir().mkpath(home.dir.filePath("elsewhere/codex"));
    EXPECT_EQ(home.connect.detectState(AgentApp::chatgpt).kind, AgentState::Kind::ready);
}

TEST(McpAgentConnect, ClaudeCodeIsFoundWhereItIsInstalled) {
    struct Row {
        const char *name;
        QStringList executables; // relative to home
        QString expected;        // empty: none
    };
    // Paths are relative to the scratch home. expected is the one claudeExecutable should pick.
    const QList<Row> rows{
        {"nothing", {}, ""},
        {"the app's newest version folder",
         {".config/Claude/claude-code/2.9.1/bin/claude",
          ".config/Claude/claude-code/2.10.0/bin/claude"},
         ".config/Claude/claude-code/2.10.0/bin/claude"},
        {"a fixed place first",
         {".local/bin/claude", ".config/Claude/claude-code/2.10.0/bin/claude"},
         ".local/bin/claude"},
        {"a system folder such as /usr/bin", {"bin/claude"}, "bin/claude"},
        {"npm's user folder", {".npm-global/bin/claude"}, ".npm-global/bin/claude"},
    };
    // Version folders compare by number, so 2.10.0 wins over 2.9.1, where a text comparison would
    // pick the other. A fixed place wins over any version folder. "bin/claude" is found through
    // searchFolders, which AgentHome set to the scratch bin folder.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AgentHome home;
        for (const QString &path : row.executables)
            agentWrite(home.dir.filePath(path), "#!/bin/sh\n", 0755);
        const auto found = home.connect.claudeExecutable();
        EXPECT_EQ(found.value_or(QString()),
                  row.expected.isEmpty() ? QString() : home.dir.filePath(row.expected));
        // Finding an executable is enough for ready, and finding none gives missing.
        EXPECT_EQ(home.connect.detectState(AgentApp::claudeCode).kind,
                  row.expected.isEmpty() ? AgentState::Kind::missing : AgentState::Kind::ready);
    }
}

TEST(McpAgentConnect, ClaudeCodeRunsAreReported) {
    struct Row {
        const char *name;
        QByteArray script;
        AgentState state;
    };
    // Each row is the body of a fake command-line tool.
    const QList<Row> rows{
        {"success",
         "echo \"$@\" > \"$HOME/args\"\necho '{\"mcpServers\":{\"lumo-k5\":{}}}' > "
         "\"$HOME/.claude.json\"\n",
         AgentState{AgentState::Kind::connected}},
        {"an error line", "echo\necho 'Error: no login'\necho more\nexit 1\n",
         AgentState::failed("Error: no login")},
        {"silent failure", "exit 1\n", AgentState::failed("Claude Code couldn't make the change.")},
        {"stuck at a prompt", "sleep 60 &\necho $! > \"$HOME/sleeper\"\nwait\n",
         AgentState::failed("Claude Code couldn't make the change.")},
    };
    // The error row's message is the line starting "Error:", not the blank line before it or the
    // line after. A failure with no output gives the generic sentence.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AgentHome home;
        // HOME is set so the script writes its files into the scratch folder.
        home.connect.environment.insert("HOME", home.dir.path());
        // A 700 ms limit ends the stuck row quickly.
        home.connect.claudeTimeoutMs = 700;
        // Placed under .local/bin, a fixed place where claudeExecutable looks first.
        agentWrite(home.dir.filePath(".local/bin/claude"), "#!/bin/sh\n" + row.script, 0755);
        home.connect.connect(AgentApp::claudeCode);
        EXPECT_EQ(home.settle(AgentApp::claudeCode), row.state)
            << home.connect.state(AgentApp::claudeCode).message.toStdString();
        if (row.state.kind == AgentState::Kind::connected) {
            // The connected row checks the exact arguments, an add at user scope over HTTP.
            EXPECT_EQ(agentRead(home.dir.filePath("args")),
                      "mcp add --scope user --transport http lumo-k5 "
                      "http://127.0.0.1:47931/mcp\n");
        }
        // The stuck row backgrounds a sleep and records its pid. After the limit, the test expects
        // that child to be gone too, not only the script, and probes it with signal 0.
        if (QFileInfo::exists(home.dir.filePath("sleeper"))) {
            const pid_t sleeper = pid_t(agentRead(home.dir.filePath("sleeper")).trimmed().toLong());
            EXPECT_TRUE(bridgeSpinUntil([&] { return ::kill(sleeper, 0) != 0; }, 5000))
                << "the stuck tool's child lives on";
        }
    }
    // With no executable anywhere, connect fails with the not-installed sentence.
    AgentHome none;
    none.connect.connect(AgentApp::claudeCode);
    EXPECT_EQ(none.settle(AgentApp::claudeCode),
              AgentState::failed("Claude Code isn't installed."));
}

TEST(McpAgentConnect, ManifestVersionAndToolRules) {
    // Pairs of input and expected manifest version: a fourth part is dropped, missing parts become
    // 0, a doubled dot collapses, no version gives 1.0.0, and a number too large for a part gives
    // 0.0.0.
    const QList<std::pair<std::optional<QString>, QString>> versions{
        {"2.1", "2.1.0"},        {"2.1.3.4", "2.1.3"}, {"2.1 beta", "2.0.0"},
        {std::nullopt, "1.0.0"}, {"3..4", "3.4.0"},    {"99999999999999999999", "0.0.0"}};
    for (const auto &[given, expected] : versions)
        EXPECT_EQ(ClaudePackage::manifestVersion(given), expected)
            << given.value_or("none").toStdString();

    // Each description is cut to its first sentence and ends with a period. A missing description
    // becomes "." and an entry with no name is dropped.
    const QJsonArray tools = ClaudePackage::manifestTools(QJsonArray{
        QJsonObject{{"name", "a"}, {"description", "Does one thing. Then another."}},
        QJsonObject{{"name", "b"}, {"description", "Word"}},
        QJsonObject{{"name", "c"}},
        QJsonObject{{"description", "no name"}},
        QJsonObject{{"name", "d"}, {"description", "Ends here."}},
    });
    const QJsonArray expected{QJsonObject{{"name", "a"}, {"description", "Does one thing."}},
                              QJsonObject{{"name", "b"}, {"description", "Word."}},
                              QJsonObject{{"name", "c"}, {"description", "."}},
                              QJsonObject{{"name", "d"}, {"description", "Ends here."}}};
    EXPECT_EQ(tools, expected);
}

TEST(McpAgentConnect, ClaudePackageHoldsManifestLauncherAndIcon) {
    AgentHome home;
    // Built twice: one folder and one package, both from the second build.
    agentWrite(home.connect.agentsFolder() + "/claude-extension/stale.txt", "x");
    QString error;
    ASSERT_TRUE(ClaudePackage::make(home.connect, &error)) << error.toStdString();
    home.connect.version = "3.4.5";
    // The second build uses version 3.4.5, which the manifest must carry.
    const auto package = ClaudePackage::make(home.connect, &error);
    ASSERT_TRUE(package) << error.toStdString();

    QTemporaryDir unpacked;
    QProcess unzip;
    // python3's zipfile lists the entries sorted and unpacks them for checking.
    unzip.start("python3", {"-c",
                            "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\n"
                            "print('\\n'.join(sorted(z.namelist())))\nz.extractall(sys.argv[2])",
                            *package, unpacked.path()});
    ASSERT_TRUE(unzip.waitForFinished());
    const QStringList names =
        QString::fromUtf8(unzip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // The archive holds exactly the icon, the manifest, the server folder entry and its launcher.
    EXPECT_EQ(names, QStringList({"icon.png", "manifest.json", "server/", "server/lumo-k5-mcp"}));
    const QJsonObject manifest =
        QJsonDocument::fromJson(agentRead(unpacked.filePath("manifest.json")).toUtf8()).object();
    EXPECT_EQ(manifest.value("name"), "lumo-k5");
    EXPECT_EQ(manifest.value("version"), "3.4.5");
    EXPECT_EQ(manifest.value("icon"), "icon.png");
    EXPECT_EQ(manifest.value("manifest_version"), "0.3");
    EXPECT_EQ(manifest.value("compatibility").toObject().value("platforms"), QJsonArray{"linux"});
    // The args path keeps the ${__dirname} placeholder. HasSubstr checks that it appears in the
    // raw text with its slashes unescaped.
    EXPECT_EQ(manifest.value("server").toObject().value("mcp_config").toObject().value("args"),
              QJsonArray{"${__dirname}/server/lumo-k5-mcp"});
    // One manifest tool per tool definition.
    EXPECT_EQ(manifest.value("tools").toArray().size(), MCPTools::definitions().size());
    EXPECT_THAT(agentRead(unpacked.filePath("manifest.json")).toStdString(),
                testing::HasSubstr("\"${__dirname}/server/lumo-k5-mcp\""));
    // The packaged launcher is the same script as an installed one, with source claude-app.
    EXPECT_EQ(agentRead(unpacked.filePath("server/lumo-k5-mcp")),
              AgentConnect::launcherScript("claude-app", home.connect.executable));
    // The PNG icon is 256 by 256.
    EXPECT_EQ(QImage(unpacked.filePath("icon.png")).size(), QSize(256, 256));
    EXPECT_FALSE(QFileInfo::exists(home.connect.agentsFolder() + "/claude-extension/stale.txt"));

    QDir().mkpath(agentsArtifacts());
    QFile::remove(agentsArtifacts() + "/lumo-k5.mcpb");
    QFile::copy(*package, agentsArtifacts() + "/lumo-k5.mcpb");

    // Without an icon: no "icon" key and no icon.png.
    home.connect.iconPath.clear();
    // With iconPath empty, the manifest and package are still made.
    ASSERT_TRUE(ClaudePackage::make(home.connect, &error));
    const QJsonObject plain =
        QJsonDocument::fromJson(
            agentRead(home.connect.agentsFolder() + "/claude-extension/manifest.json").toUtf8())
            .object();
    EXPECT_FALSE(plain.contains("icon"));
    EXPECT_FALSE(QFileInfo::exists(home.connect.agentsFolder() + "/claude-extension/icon.png"));
}

TEST(McpAgentConnect, ClaudeAppConnection) {
    AgentHome home;
    // No Claude app on Linux: the package is made and the row stays missing.
    home.connect.connect(AgentApp::claude);
    EXPECT_EQ(home.settle(AgentApp::claude).kind, AgentState::Kind::missing);
    // The package is still written to the agents folder.
    EXPECT_TRUE(QFileInfo::exists(home.connect.agentsFolder() + "/lumo-k5.mcpb"));
    // Handing it to an app that isn't there fails with a sentence.
    home.connect.openInClaude = true;
    home.connect.connect(AgentApp::claude);
    EXPECT_EQ(home.settle(AgentApp::claude),
              AgentState::failed("The Claude app isn't on this computer."));
    // A refresh clears the failure and returns the row to missing.
    home.connect.refresh();
    EXPECT_EQ(home.connect.state(AgentApp::claude).kind, AgentState::Kind::missing);

    // Installed by hand (a config naming us counts): connected; disconnect keeps the files.
    agentWrite(home.connect.claudeAppFolder() + "/Claude Extensions/other/manifest.json",
               R"({"name": "not-us"})");
    // An extension folder whose manifest names another server doesn't count as installed.
    EXPECT_FALSE(home.connect.claudeExtensionInstalled());
    agentWrite(home.connect.claudeAppFolder() + "/claude_desktop_config.json",
               R"({"mcpServers": {"lumo-k5": 1}})");
    // The desktop config naming the program under mcpServers is enough.
    EXPECT_TRUE(home.connect.claudeExtensionInstalled());
    home.connect.refresh();
    EXPECT_EQ(home.connect.state(AgentApp::claude).kind, AgentState::Kind::connected);
    // Disconnect keeps the files, so the state reads missing and a disconnected flag is stored
    // instead.
    home.connect.disconnect(AgentApp::claude);
    EXPECT_EQ(home.settle(AgentApp::claude).kind, AgentState::Kind::missing);
    EXPECT_TRUE(home.connect.claudeAppDisconnected());
    // Connecting again clears that flag, and with the config still in place the state is
    // connected.
    home.connect.connect(AgentApp::claude);
    EXPECT_EQ(home.settle(AgentApp::claude).kind, AgentState::Kind::connected);
    EXPECT_FALSE(home.connect.claudeAppDisconnected());
}
