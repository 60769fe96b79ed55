// `lumo-k5 k5 ...` as a real child: help, refusals, the request cap, forwarding to an editor
// (a server in this test process, on a port of its own, published in the runtime folder), and
// standard error that stays empty.
#include "../k5commands/K5CommandsFixtures.h"

#include "../mcp/McpFixtures.h"

#include "k5/K5Jobs.h"
#include "k5/commands/K5CommandLine.h"
#include "mcp/EditorAddress.h"
#include "mcp/EditorClient.h"
#include "mcp/MCPGenerationTools.h"
#include "mcp/MCPServer.h"
#include "model/JsonText.h"

#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

struct ChildRun {
    int status = -1;
    QByteArray out, err;
};

// Runs the program with `words` after "k5" and `input` on standard input, turning this
// process's event loop meanwhile (the editor it may call lives here).
ChildRun runK5(const QStringList &words, const QByteArray &input, const QString &runtime) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(LUMO_PROGRAM), QStringList{u"k5"_s} + words);
    ChildRun run;
    if (!child.waitForStarted(30000))
        return run;
    child.write(input);
    child.closeWriteChannel();
    mcpSpinUntil([&] { return child.state() == QProcess::NotRunning; }, 120000);
    child.waitForFinished(1000);
    run.status = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.out = child.readAllStandardOutput();
    run.err = child.readAllStandardError();
    return run;
}

QString errorOf(const ChildRun &run) {
    return QJsonDocument::fromJson(run.out).object().value("error"_L1).toString();
}

// Points this process's runtime folder at a temporary one for a test.
struct RuntimeFolder {
    QTemporaryDir dir;
    QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    RuntimeFolder() { qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8()); }
    ~RuntimeFolder() { qputenv("XDG_RUNTIME_DIR", old); }
};

void installGenerationTools() {
    MCPTools::installGenerationTools({&K5Commands::catalogue, &K5Commands::serveCall});
}

} // namespace

TEST(K5CommandLineChild, HelpPrintsTheCatalogueAndRefusesOtherWords) {
    QTemporaryDir runtime;
    for (const QStringList &words :
         {QStringList{}, QStringList{u"--help"_s}, QStringList{u"help"_s}}) {
        const ChildRun run = runK5(words, {}, runtime.path());
        SCOPED_TRACE(words.join(u' ').toStdString());
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        EXPECT_TRUE(run.out.endsWith("]\n"));
        EXPECT_TRUE(run.out.contains("\n    ")) << "pretty";
        const QJsonArray listed = QJsonDocument::fromJson(run.out).array();
        EXPECT_EQ(listed, K5Commands::catalogue());
        EXPECT_EQ(listed.size(), 21);
    }
    for (const QStringList &words :
         {QStringList{u"--help"_s, u"extra"_s}, QStringList{u"k5_project"_s}}) {
        const ChildRun run = runK5(words, "{}", runtime.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(errorOf(run), K5CommandLine::Text::unknownCommand);
        EXPECT_TRUE(run.err.isEmpty());
    }
}

TEST(K5CommandLineChild, TheRequestIsOneObjectOfAtMost64MiB) {
    QTemporaryDir runtime;
    struct Case {
        QByteArray input;
        QString message;
    };
    const Case cases[] = {
        {"[]", K5CommandLine::Text::needsObject},
        {QByteArray(K5CommandLine::maxRequestBytes + 1, ' '), K5CommandLine::Text::needsObject},
        {"{}", u"缺少 wick_path"_s},
    };
    for (const Case &c : cases) {
        const ChildRun run = runK5({u"project"_s}, c.input, runtime.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, K5CommandLine::errorText(c.message) + '\n');
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    }
    // Not JSON: the reader's own words.
    const ChildRun run = runK5({u"project"_s}, "{", runtime.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(errorOf(run).isEmpty());
}

TEST(K5CommandLineChild, EditingToolsReachTheEditorWhereverItListens) {
    K5CommandsTab tab;
    RuntimeFolder runtime;
    installGenerationTools();
    MCPServer server;
    server.setPublishesAddress(true);
    // A port of its own, as when 47931 was taken.
    server.start(tab.model.get(), 0);
    ASSERT_TRUE(server.listeningPort());
    ASSERT_EQ(EditorAddress::published(), QUrl(*server.listeningURL()));
    QFileInfo file(EditorAddress::filePath());
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());

    const QJsonObject request = tab.saved({{u"shot_id"_s, json::uuidString(tab.shotA)}});
    const ChildRun run =
        runK5({u"shot_history"_s}, QJsonDocument(request).toJson(), runtime.dir.path());
    EXPECT_EQ(run.status, 0) << run.out.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    const QJsonObject answer = QJsonDocument::fromJson(run.out).object();
    EXPECT_EQ(answer[u"shot_id"_s].toString(), json::uuidString(tab.shotA));
    EXPECT_EQ(answer[u"project_id"_s].toString(), json::uuidString(tab.project));
    // Compact, keys sorted, one line.
    EXPECT_EQ(run.out, JsonText::write(answer, JsonText::Layout::compact) + '\n');

    server.stop();
    EXPECT_FALSE(QFileInfo::exists(EditorAddress::filePath())) << "withdrawn when it stops";
}

TEST(K5CommandLineChild, WithoutAnEditorTheForwardingSentenceComes) {
    // The published address names a port nobody listens on any more, so an editor another test
    // starts on 47931 meanwhile is not asked.
    RuntimeFolder runtime;
    quint16 closed = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closed = probe.serverPort();
    }
    ASSERT_TRUE(EditorAddress::publish(QUrl(u"http://127.0.0.1:%1/mcp"_s.arg(closed))));
    const ChildRun run = runK5({u"edit_shot"_s}, "{}", runtime.dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(errorOf(run), u"没有可用的本机编辑会话，请打开目标工程并启用 Agent。"_s);
    EXPECT_TRUE(run.err.isEmpty());
}
