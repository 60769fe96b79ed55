// The agent runner's pure rules: models and efforts with Codex's cache, the child's
// environment, the signed-out words, event streams of both dialects, the line splitter's caps,
// standard error's bounds and the argument vectors.
#include "../editor/EditorFixtures.h"
#include "magic/AgentEnvironment.h"
#include "magic/AgentLaunch.h"
#include "magic/AgentModels.h"
#include "magic/AgentRun.h"
#include "magic/AgentStream.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

struct AgentRulesScope {
    QTemporaryDir dir;
    // Captured in the member initializer, which runs before the constructor body overwrites
    // CODEX_HOME, so the destructor can put the caller's value back.
    QByteArray oldCodexHome = qgetenv("CODEX_HOME");
    AgentRulesScope() {
        UserDefaults::setFileForTesting(dir.filePath(u"settings.json"_s));
        qputenv("CODEX_HOME", dir.filePath(u"codex"_s).toUtf8());
        // The folder named by CODEX_HOME exists before any row writes a cache file.
        QDir().mkpath(dir.filePath(u"codex"_s));
    }
    ~AgentRulesScope() {
        // Cleared with an empty path, so the next scope starts from its own fresh settings file.
        UserDefaults::setFileForTesting(QString());
        qputenv("CODEX_HOME", oldCodexHome);
    }
    // ASSERT_TRUE inside a void member returns only from writeCache on failure, so the calling
    // test goes on and checks its row with no cache written.
    void writeCache(const QByteArray &json) {
        QFile file(AgentModels::codexCachePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
};

QStringList agentRulesEfforts(const QList<AgentModels::ModelOption> &options, const QString &id) {
    for (const auto &option : options)
        if (option.id == id)
            return option.efforts;
    return {u"<none>"_s};
}

} // namespace

// Each row starts in a fresh scope, may write a cache, stores a model and effort through choose,
// and then checks the offered ids, the resolved model and effort, and the label. Without a
// readable cache the four built-in ids are offered. A cache limits the list to its own listed
// slugs. A cache naming none of them leaves no model, and the label reads "Default".
TEST(AgentRunModels, CodexCacheDecidesModelsAndEfforts) {
    struct Row {
        const char *name;
        QByteArray cache; // empty: no file
        QStringList ids;
        QString storedModel, storedEffort;
        QString model, effort, label;
    };
    // The list offered whenever there is no cache, including when the cache file is not JSON. The
    // first entry is the default model.
    const QStringList fourIDs{u"gpt-6.2-sol"_s, u"gpt-6.2-astra"_s, u"gpt-6.1-terra"_s,
                              u"gpt-6-luna"_s};
    const QList<Row> rows{
        {"no cache", {}, fourIDs, {}, {}, u"gpt-6.2-sol"_s, u"medium"_s, u"GPT-6.2-Sol · Medium"_s},
        {"stored max falls back to the default",
         {},
         fourIDs,
         u"gpt-6-luna"_s,
         u"max"_s,
         u"gpt-6-luna"_s,
         u"medium"_s,
         u"GPT-6-Luna · Medium"_s},
        {"one model with its own levels",
         R"({"models":[{"slug":"gpt-6.1-terra","supported_reasoning_levels":[{"effort":"low"},
            {"effort":"high"},{"effort":"ultra"}],"default_reasoning_level":"high"}]})",
         {u"gpt-6.1-terra"_s},
         u"gpt-6.2-sol"_s,
         {},
         u"gpt-6.1-terra"_s,
         u"high"_s,
         u"GPT-6.1-Terra · High"_s},
        {"none of the candidates",
         R"({"models":[{"slug":"gpt-9"}]})",
         {},
         {},
         {},
         {},
         {},
         u"Default"_s},
        {"not JSON counts as no cache",
         "{oops",
         fourIDs,
         {},
         u"xhigh"_s,
         u"gpt-6.2-sol"_s,
         u"xhigh"_s,
         u"GPT-6.2-Sol · Extra high"_s},
        {"entry without a default level",
         R"({"models":[{"slug":"gpt-6-luna","supported_reasoning_levels":[{"effort":"low"}]}]})",
         {u"gpt-6-luna"_s},
         {},
         u"high"_s,
         u"gpt-6-luna"_s,
         u"medium"_s,
         u"GPT-6-Luna · Medium"_s},
        // A cached level that is no plain word never reaches the command line.
        {"hostile default level",
         R"({"models":[{"slug":"gpt-6-luna","supported_reasoning_levels":[],
            "default_reasoning_level":"x\" --danger"}]})",
         {u"gpt-6-luna"_s},
         {},
         {},
         u"gpt-6-luna"_s,
         {},
         u"GPT-6-Luna"_s},
    };
    // A new scope per row, so no stored choice or cache file carries over into the next row.
    for (const Row &row : rows) {
        AgentRulesScope scope;
        if (!row.cache.isEmpty())
            scope.writeCache(row.cache);
        // Rows with empty stored values still go through choose. A stored model missing from a
        // cache resolves to the cache's first model with its default level; for example, sol
        // becomes terra at high. A stored effort the model does not offer resolves to medium.
        AgentModels::choose(row.storedModel, row.storedEffort, AgentKind::chatgpt);
        QStringList ids;
        for (const auto &option : AgentModels::models(AgentKind::chatgpt))
            ids.append(option.id);
        EXPECT_EQ(ids, row.ids) << row.name;
        EXPECT_EQ(AgentModels::modelID(AgentKind::chatgpt), row.model) << row.name;
        EXPECT_EQ(AgentModels::effort(AgentKind::chatgpt), row.effort) << row.name;
        EXPECT_EQ(AgentModels::choiceLabel(AgentKind::chatgpt), row.label) << row.name;
    }
    // Checked apart from the table: a level word the code does not know ("ultra") is dropped from
    // the model's efforts, so only low and high remain.
    AgentRulesScope scope;
    scope.writeCache(R"({"models":[{"slug":"gpt-6.1-terra","supported_reasoning_levels":[
        {"effort":"low"},{"effort":"high"},{"effort":"ultra"}]}]})");
    EXPECT_EQ(agentRulesEfforts(AgentModels::models(AgentKind::chatgpt), u"gpt-6.1-terra"_s),
              (QStringList{u"low"_s, u"high"_s}));
}

// For the claude kind, a known id with xhigh gives its own name and "Extra high". An unknown model
// and an unknown effort both fall back, to Opus 5.5 and Medium.
TEST(AgentRunModels, ClaudeChoiceLabelsAndEffortWords) {
    AgentRulesScope scope;
    AgentModels::choose(u"claude-sonnet-5-5"_s, u"xhigh"_s, AgentKind::claude);
    EXPECT_EQ(AgentModels::choiceLabel(AgentKind::claude), u"Sonnet 5.5 · Extra high"_s);
    AgentModels::choose(u"gone-model"_s, u"turbo"_s, AgentKind::claude);
    EXPECT_EQ(AgentModels::choiceLabel(AgentKind::claude), u"Opus 5.5 · Medium"_s);
    // Each entry holds the raw effort word, its display name and its hint; an empty hint means
    // none. Unknown words such as "turbo" still get a capitalised name, while only low and max
    // carry a hint.
    const QList<std::array<QString, 3>> words{{u"low"_s, u"Low"_s, u"Quickest"_s},
                                              {u"medium"_s, u"Medium"_s, {}},
                                              {u"xhigh"_s, u"Extra high"_s, {}},
                                              {u"max"_s, u"Max"_s, u"Slowest"_s},
                                              {u"turbo"_s, u"Turbo"_s, {}}};
    for (const auto &w : words) {
        EXPECT_EQ(AgentModels::effortName(w[0]), w[1]);
        EXPECT_EQ(AgentModels::effortHint(w[0]), w[2]);
    }
}

// childEnvironment builds the child's PATH, removes this program's own key variables and keeps the
// agent's variables.
TEST(AgentRunEnvironment, PathSecretsAndSignedOutWords) {
    QTemporaryDir dir;
    const QString tools = dir.filePath(u"tools"_s);
    const QString links = dir.filePath(u"links"_s);
    QDir().mkpath(tools);
    QDir().mkpath(links);
    // An empty file named claude is created in tools, and links gets a symbolic link to it, so the
    // launch path and its resolved target lie in different folders.
    QFile(tools + u"/claude"_s).open(QIODevice::WriteOnly);
    QFile::link(tools + u"/claude"_s, links + u"/claude"_s);
    QProcessEnvironment inherited;
    // The inherited PATH has an empty entry, a relative entry and a trailing empty entry. The
    // expected result drops all three, keeps /usr/bin once in its fixed position, and appends
    // /opt/a after the home and system folders.
    inherited.insert(u"PATH"_s, u"/opt/a::relative/bin:/usr/bin:"_s);
    inherited.insert(u"TRIVO_API_KEY"_s, u"sk-secret"_s);
    inherited.insert(u"TRIVO_API_KEY_FILE"_s, u"/tmp/key"_s);
    inherited.insert(u"ANTHROPIC_API_KEY"_s, u"theirs"_s);
    // The home folder is passed in explicitly; it supplies the .local/bin and .npm-global/bin
    // entries. The expected PATH begins with the link's folder and then the folder of its target.
    const QProcessEnvironment env =
        AgentEnvironment::childEnvironment(links + u"/claude"_s, inherited, u"/home/u"_s);
    EXPECT_EQ(env.value(u"PATH"_s),
              QStringList({links, tools, u"/home/u/.local/bin"_s, u"/home/u/.npm-global/bin"_s,
                           u"/usr/local/bin"_s, u"/usr/bin"_s, u"/bin"_s, u"/opt/a"_s})
                  .join(u':'));
    EXPECT_FALSE(env.contains(u"TRIVO_API_KEY"_s));
    EXPECT_FALSE(env.contains(u"TRIVO_API_KEY_FILE"_s));
    // The agent's own key is its business.
    EXPECT_EQ(env.value(u"ANTHROPIC_API_KEY"_s), u"theirs"_s);

    // 401 counts as signed out after HTTP or in parentheses, but not inside longer digit runs such
    // as 14012 or 4010. Login, expired, revoked and authentication-failure wording counts; rate
    // limiting does not.
    const QList<std::pair<QString, bool>> words{
        {u"HTTP 401 Unauthorized"_s, true},         {u"Please run /login"_s, true},
        {u"OAuth token has expired"_s, true},       {u"(401)"_s, true},
        {u"processed 14012 frames"_s, false},       {u"port 4010"_s, false},
        {u"Authentication failed"_s, true},         {u"Rate limited"_s, false},
        {u"Your refresh token was revoked"_s, true}};
    for (const auto &[text, expected] : words)
        EXPECT_EQ(AgentEnvironment::soundsSignedOut(text), expected) << text.toStdString();

    // A 32-hex-digit draft value inside a URL becomes [hidden], and the text around it is kept.
    EXPECT_EQ(AgentEnvironment::redacted(
                  u"url=http://127.0.0.1:1/mcp?draft=0123456789abcdef0123456789abcdef end"_s),
              u"url=http://127.0.0.1:1/mcp?draft=[hidden] end"_s);
    QStringList lines;
    // With tracing off, the quiet line never reaches lines. With tracing on, the line is captured
    // after redaction. The override is reset before the check, so lines ends up holding only the
    // redacted line.
    AgentEnvironment::setTraceForTesting(false, &lines);
    AgentEnvironment::trace(u"MAGIC AI quiet"_s);
    AgentEnvironment::setTraceForTesting(true, &lines);
    AgentEnvironment::trace(u"MAGIC AI x draft=ffffffffffffffffffffffffffffffff"_s);
    AgentEnvironment::setTraceForTesting(std::nullopt);
    EXPECT_EQ(lines, QStringList{u"MAGIC AI x draft=[hidden]"_s});
}

// Each row feeds its lines to a fresh AgentEvents for one dialect, then compares the tool names,
// the last message and the failure text.
TEST(AgentRunStream, EventsOfBothDialects) {
    struct Row {
        const char *name;
        AgentKind kind;
        QList<QByteArray> lines;
        QStringList tools;
        QString message;
        std::optional<QString> failure;
    };
    // The rows show that an empty agent message leaves the earlier one in place, and that non-JSON
    // and non-object lines are skipped. Claude tool names lose their mcp__server__ prefix. The
    // last text block in a message wins. An error subtype yields "Claude stopped (subtype).", and
    // a result with no subtype sets both the message and the failure to its text.
    const QList<Row> rows{
        {"codex tool and message",
         AgentKind::chatgpt,
         {R"({"type":"item.started","item":{"type":"mcp_tool_call","tool":"add_clip"}})",
          R"({"type":"item.completed","item":{"type":"agent_message","text":"Done."}})",
          R"({"type":"item.completed","item":{"type":"agent_message","text":""}})"},
         {u"add_clip"_s},
         u"Done."_s,
         {}},
        {"codex turn.failed without error",
         AgentKind::chatgpt,
         {R"({"type":"turn.failed"})"},
         {},
         {},
         u"ChatGPT stopped."_s},
        {"codex error event, junk lines skipped",
         AgentKind::chatgpt,
         {"not json", "[1,2]", R"({"type":"error","message":"quota"})"},
         {},
         {},
         u"quota"_s},
        {"claude tool_use and the later text",
         AgentKind::claude,
         {R"({"type":"assistant","message":{"content":[{"type":"text","text":"a"},
             {"type":"tool_use","name":"mcp__lumo-k5__look_at_media"},
             {"type":"text","text":"b"}]}})"},
         {u"look_at_media"_s},
         u"b"_s,
         {}},
        {"claude result error subtype",
         AgentKind::claude,
         {R"({"type":"result","subtype":"error_max_turns","result":""})"},
         {},
         {},
         u"Claude stopped (error_max_turns)."_s},
        {"claude success result",
         AgentKind::claude,
         {R"({"type":"result","subtype":"success","result":"All set."})"},
         {},
         u"All set."_s,
         {}},
        {"claude result without subtype fails with its text",
         AgentKind::claude,
         {R"({"type":"result","result":"Hmm"})"},
         {},
         u"Hmm"_s,
         u"Hmm"_s},
    };
    for (const Row &row : rows) {
        AgentEvents events;
        for (const QByteArray &line : row.lines)
            events.handle(row.kind, QByteArray(line).replace('\n', ' '));
        EXPECT_EQ(events.tools, row.tools) << row.name;
        EXPECT_EQ(events.lastMessage, row.message) << row.name;
        EXPECT_EQ(events.failure, row.failure) << row.name;
    }
    // Known tools map to their activity words; any other name, including the empty one, reads
    // "thinking".
    const QList<std::pair<QString, QString>> words{{u"add_clip"_s, u"cutting"_s},
                                                   {u"look_at_media"_s, u"watching"_s},
                                                   {u"WebSearch"_s, u"thinking"_s},
                                                   {u"set_in_out"_s, u"marking"_s},
                                                   {u""_s, u"thinking"_s}};
    for (const auto &[tool, word] : words)
        EXPECT_EQ(AgentStream::activityWord(tool), word);
}

TEST(AgentRunStream, SplitterCapsLinesAndKeepsTheLastOne) {
    QList<QByteArray> got;
    const auto collect = [&got](const QByteArray &line) { got.append(line); };
    AgentLineSplitter split(16);
    split.take("one\ntw", collect);
    EXPECT_EQ(split.pendingSize(), 2);
    split.take("o\n" + QByteArray(10, 'x'), collect);
    split.take(QByteArray(10, 'y') + "\nthree\nfour", collect);
    split.finish(collect);
    EXPECT_EQ(got, (QList<QByteArray>{"one", "two", "three", "four"}));
    EXPECT_EQ(split.droppedLines(), 1);

    // The 10 KiB of h, 100 KiB of m and "the end" are reduced to the start of the h's plus the
    // final bytes. At most 64 bytes are kept beyond the two caps, while totalSize still counts
    // every appended byte: 10240 + 102400 + 7 = 112647.
    AgentErrorText err;
    err.append(QByteArray(10 * 1024, 'h'));
    err.append(QByteArray(100 * 1024, 'm'));
    err.append("the end");
    const QByteArray kept = err.bytes();
    EXPECT_TRUE(kept.startsWith(QByteArray(AgentErrorText::headBytes, 'h').left(10 * 1024)));
    EXPECT_TRUE(kept.endsWith("the end"));
    EXPECT_LT(kept.size(), AgentErrorText::headBytes + AgentErrorText::tailBytes + 64);
    EXPECT_EQ(err.totalSize(), 110 * 1024 + 7);
}

TEST(AgentRunLaunch, ArgumentVectorsAndPrivateConfig) {
    // With an empty model and effort the codex vector has 19 entries and ends with "-". Entry 11
    // carries the server URL in double quotes as a config override.
    const QStringList codex = AgentLaunch::codexArguments(u"/w"_s, u"http://s?draft=t"_s, {}, {});
    EXPECT_EQ(codex.size(), 19);
    EXPECT_EQ(codex.last(), u"-"_s);
    EXPECT_EQ(codex[11], u"mcp_servers.lumo-k5.url=\"http://s?draft=t\""_s);
    const QStringList codexChosen =
        AgentLaunch::codexArguments(u"/w"_s, u"s"_s, u"gpt-6-luna"_s, u"high"_s);
    // A chosen model and effort add -m and a -c reasoning override after the first 18 entries, and
    // "-" stays last.
    EXPECT_EQ(codexChosen.mid(18), (QStringList{u"-m"_s, u"gpt-6-luna"_s, u"-c"_s,
                                                u"model_reasoning_effort=\"high\""_s, u"-"_s}));
    // The claude vector has 21 entries and passes the config file path at index 6, so the draft
    // token never appears on its command line. Model and effort are appended after the 21 as
    // --model and --effort.
    const QStringList claude = AgentLaunch::claudeArguments(u"/run/mcp.json"_s, {}, {});
    EXPECT_EQ(claude.size(), 21);
    EXPECT_EQ(claude[6], u"/run/mcp.json"_s);
    EXPECT_FALSE(claude.join(u' ').contains(u"draft="_s));
    EXPECT_EQ(AgentLaunch::claudeArguments(u"c"_s, u"m"_s, u"low"_s).mid(21),
              (QStringList{u"--model"_s, u"m"_s, u"--effort"_s, u"low"_s}));

    EditorFixture f;
    QString error;
    const auto folder = AgentLaunch::makeRunFolder(&error);
    ASSERT_TRUE(folder) << error.toStdString();
    // The mask 0x0077 covers the group and other bits of QFileDevice::Permissions, so the run
    // folder must be open to its owner only.
    EXPECT_EQ(QFileInfo(*folder).permissions() & 0x0077, 0);
    const QString config = *folder + u"/mcp.json"_s;
    ASSERT_TRUE(AgentLaunch::writePrivateFile(config, AgentLaunch::claudeConfig(u"u"_s), &error));
    EXPECT_EQ(QFileInfo(config).permissions() & 0x0077, 0);
    // A second write to a path that already exists fails instead of replacing the file.
    EXPECT_FALSE(AgentLaunch::writePrivateFile(config, "again", &error)) << "never overwritten";
}

// For the claude kind, the whole output must parse as JSON with loggedIn set to the boolean true;
// leading text or the string "true" reads as signed out. For the chatgpt kind, logged-in wording
// or a configured API key counts only with status 0. "Not Logged In" with status 1 and empty
// output both read as signed out.
TEST(AgentRunSignIn, StatusAnswers) {
    struct Row {
        AgentKind kind;
        QString output;
        int status;
        bool signedIn;
    };
    const QList<Row> rows{
        {AgentKind::claude, uR"({"loggedIn": true})"_s, 0, true},
        {AgentKind::claude, uR"({"loggedIn": false})"_s, 0, false},
        {AgentKind::claude, uR"(note {"loggedIn": true})"_s, 0, false},
        {AgentKind::claude, uR"({"loggedIn": "true"})"_s, 0, false},
        {AgentKind::chatgpt, u"LOGGED IN using ChatGPT"_s, 0, true},
        {AgentKind::chatgpt, u"Not Logged In"_s, 1, false},
        {AgentKind::chatgpt, u"API key configured"_s, 0, true},
        {AgentKind::chatgpt, u"API key configured"_s, 1, false},
        {AgentKind::chatgpt, u""_s, 0, false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(MagicAgent::readsSignedIn(row.kind, row.output, row.status), row.signedIn)
            << row.output.toStdString();
}
