/*
 * Tests the settings pane that connects AI apps to the editor's MCP server, through MagicPane's
 * pure helpers and a live MagicSettingsPage. PaneHome gives each test a temporary home folder, an
 * AgentConnect rooted there and an MCPServer, after clearing stored switches an earlier test may
 * have left. The helper tests check row texts and the recent-clients filter. The page tests click
 * buttons, wait with bridgeSpinUntil for AgentConnect states and open sessions over raw sockets.
 * They also save a side-by-side screenshot of the page to the build folder.
 */
#include "BridgeFixtures.h"

#include "app/settings/MagicSettingsPage.h"
#include "app/settings/SettingsPieces.h"
#include "platform/UserDefaults.h"
#include "ui/kit/Theme.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>

namespace {

// Finds a row's button by its visible text and returns nullptr if there is none, so tests can tell
// which action a row offers.
QAbstractButton *paneButton(MagicAppRow *row, const QString &text) {
    for (QAbstractButton *button : row->buttons())
        if (button->text() == text)
            return button;
    return nullptr;
}

// Member order matters: cleared runs first, as a comma expression, so agentsEnabled is removed
// before server is built. dir is built before connect, which takes dir.path().
struct PaneHome {
    // A switch stored off by an earlier test would keep the server's door shut.
    bool cleared = (UserDefaults::remove("agentsEnabled"), true);
    QTemporaryDir dir;
    AgentConnect connect{dir.path()};
    MCPServer server;
    // Keeps AgentConnect from opening apps, searching real folders or reading the user's
    // environment, and clears the stored disconnect and magic switches.
    PaneHome() {
        connect.openInClaude = false;
        connect.searchFolders = {};
        connect.environment = QProcessEnvironment();
        UserDefaults::remove("claudeAppDisconnected");
        UserDefaults::remove("magicEnabled");
    }
};

} // namespace

// Maps states to actions: missing offers get, ready offers connect with a different detail when
// gone is true, connected offers disconnect, waiting offers cancelAndReopen, working shows a
// spinner, and failed shows its own text with tryAgain. failure must be set for the failed kind
// only.
TEST(McpBridgeMagicPane, RowTexts) {
    using Kind = AgentState::Kind;
    using MagicPane::Action;
    struct Row {
        AgentApp app;
        AgentState state;
        bool gone;
        QString detail;
        Action action;
    };
    const QList<Row> rows{
        {AgentApp::claude, {Kind::missing}, false, "Not on this computer.", Action::get},
        {AgentApp::claude,
         {Kind::ready},
         false,
         "Adds lumo-k5 to the Claude app as an extension.",
         Action::connect},
        {AgentApp::claude,
         {Kind::ready},
         true,
         "Disconnected. To remove lumo-k5 from Claude too, use Claude's Settings > Extensions.",
         Action::connect},
        {AgentApp::chatgpt, {Kind::ready}, false, "Adds lumo-k5 to Codex.", Action::connect},
        {AgentApp::claudeCode,
         {Kind::connected},
         false,
         "Connected. New Claude Code sessions can edit here.",
         Action::disconnect},
        {AgentApp::claude,
         {Kind::waiting},
         false,
         "Click Install in the Claude app to finish.",
         Action::cancelAndReopen},
        {AgentApp::chatgpt, {Kind::working}, false, "One moment…", Action::spinner},
        {AgentApp::chatgpt, AgentState::failed("Nope."), false, "Nope.", Action::tryAgain},
    };
    for (const Row &row : rows) {
        const MagicPane::RowText text = MagicPane::rowText(row.app, row.state, row.gone);
        EXPECT_EQ(text.detail, row.detail);
        EXPECT_EQ(text.action, row.action) << row.detail.toStdString();
        EXPECT_EQ(text.failure, row.state.kind == Kind::failed);
    }
}

// Entries at -2 s and -59 s are kept, while -60 s and -600 s are dropped, so only entries under 60
// seconds old stay. They come newest first: c, then a.
TEST(McpBridgeMagicPane, WorkingNowKeepsTheLastMinuteNewestFirst) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'000'000, Qt::UTC);
    const QList<MCPServer::Client> clients{
        {"a", "Codex", now.addSecs(-59)},
        {"b", "Claude", now.addSecs(-60)},
        {"c", "Cursor", now.addSecs(-2)},
        {"d", "Old", now.addSecs(-600)},
    };
    QStringList names;
    for (const auto &client : MagicPane::workingNow(clients, now))
        names.append(client.name);
    EXPECT_EQ(names, QStringList({"Cursor", "Codex"}));
}

// Starts with the server off and only a .codex folder in the temporary home, so two apps are
// listed and the copy button's container is disabled. Clicking Connect must turn the server on,
// check the switch and enable copying, then reach connected.
TEST(McpBridgeMagicPane, ConnectTurnsTheServerOnAndCopiesResetEach) {
    PaneHome home;
    home.server.setEnabled(false);
    QDir().mkpath(home.dir.filePath(".codex"));
    MagicSettingsPage page(home.connect, home.server);
    page.resize(600, 900);
    page.show();
    // Claude Code is missing here: two rows.
    EXPECT_EQ(MagicPane::listedApps(home.connect),
              QList<AgentApp>({AgentApp::chatgpt, AgentApp::claude}));
    EXPECT_EQ(page.row(AgentApp::claudeCode), nullptr);
    MagicAppRow *codex = page.row(AgentApp::chatgpt);
    ASSERT_NE(codex, nullptr);
    EXPECT_FALSE(page.copyButton()->parentWidget()->isEnabled());
    QAbstractButton *connectButton = paneButton(codex, "Connect");
    ASSERT_NE(connectButton, nullptr);
    QTest::mouseClick(connectButton, Qt::LeftButton);
    EXPECT_TRUE(home.server.enabled());
    EXPECT_TRUE(page.serverSwitch()->isChecked());
    EXPECT_TRUE(page.copyButton()->parentWidget()->isEnabled());
    bridgeSpinUntil(
        [&] { return home.connect.state(AgentApp::chatgpt).kind == AgentState::Kind::connected; });
    EXPECT_NE(paneButton(codex, "Disconnect"), nullptr);

    // With a 150 ms reset, each of the two clicks gets its own reset back to Copy Prompt, and
    // copyResets reaching 2 proves that.
    page.setCopyResetMs(150);
    QTest::mouseClick(page.copyButton(), Qt::LeftButton);
    EXPECT_EQ(page.copyButton()->text(), "Copied");
    EXPECT_THAT(QGuiApplication::clipboard()->text().toStdString(),
                testing::HasSubstr("with the argument --mcp"));
    QTest::mouseClick(page.copyButton(), Qt::LeftButton);
    EXPECT_TRUE(bridgeSpinUntil([&] { return page.copyResets() == 2; }, 5000));
    EXPECT_EQ(page.copyButton()->text(), "Copy Prompt");
    // Stops the server and clears the switch the Connect click stored, so later tests start with
    // it unset.
    home.server.stop();
    UserDefaults::remove("agentsEnabled");
}

// Opens a session on the server as the named app, as an AI app's initialize does.
static void paneSession(quint16 port, const QString &name) {
    // Sends a raw HTTP POST holding a JSON-RPC initialize whose clientInfo.name is the app name
    // the server will list.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const QByteArray body =
        QJsonDocument(
            QJsonObject{{"jsonrpc", "2.0"},
                        {"id", 1},
                        {"method", "initialize"},
                        {"params", QJsonObject{{"clientInfo", QJsonObject{{"name", name}}}}}})
            .toJson(QJsonDocument::Compact);
    socket.write("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                 "Content-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // Waits up to 5000 ms for the server to close the socket before returning; the reply itself is
    // never read.
    bridgeSpinUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000);
}

// Sets up one row of each kind: chatgpt ready through a .codex folder, claude failed because no
// app is found, and claudeCode working through a script that only sleeps. Two fresh sessions feed
// the working-now line.
TEST(McpBridgeMagicPane, PictureShowsEveryKindOfRow) {
    PaneHome home;
    // Claude Code found and stuck, so its row shows working.
    QDir().mkpath(home.dir.filePath(".local/bin"));
    QFile tool(home.dir.filePath(".local/bin/claude"));
    tool.open(QIODevice::WriteOnly);
    tool.write("#!/bin/sh\nexec sleep 30\n");
    tool.close();
    tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // 20 s outlasts the test, so the sleeping script never times out into a failure while the
    // picture is taken.
    home.connect.claudeTimeoutMs = 20'000;
    QDir().mkpath(home.dir.filePath(".codex"));
    home.server.listen(0);
    ASSERT_TRUE(home.server.listeningPort());
    paneSession(*home.server.listeningPort(), "codex-mcp-client");
    paneSession(*home.server.listeningPort(), "claude-ai");

    MagicSettingsPage page(home.connect, home.server);
    // Standalone, the page takes the window's themed background.
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, Theme::bg());
    page.setPalette(palette);
    page.setAutoFillBackground(true);
    page.resize(600, 760);
    page.show();
    // The application turning active refreshes the rows, which would clear a failure.
    bridgeSpinUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; },
                    2000);
    QCoreApplication::processEvents();
    // openInClaude is switched on only now, so connecting claude looks for the app, finds none
    // under the temporary home and fails.
    home.connect.openInClaude = true;
    home.connect.connect(AgentApp::claude);
    bridgeSpinUntil(
        [&] { return home.connect.state(AgentApp::claude).kind == AgentState::Kind::failed; });
    home.connect.connect(AgentApp::claudeCode);
    QCoreApplication::processEvents();
    EXPECT_EQ(page.row(AgentApp::chatgpt)->detail(), "Adds lumo-k5 to Codex.");
    EXPECT_EQ(page.row(AgentApp::claude)->detail(), "The Claude app isn't on this computer.");
    EXPECT_EQ(page.row(AgentApp::claudeCode)->detail(), "One moment…");
    // The failure line is drawn in the failure colour.
    QLabel *failure = nullptr;
    for (QLabel *label : page.row(AgentApp::claude)->findChildren<QLabel *>())
        if (label->text() == "The Claude app isn't on this computer.")
            failure = label;
    ASSERT_NE(failure, nullptr);
    // The label, found by its text, must carry the failure colour in its palette's WindowText
    // role.
    EXPECT_EQ(failure->palette().color(QPalette::WindowText), QColor(0xE5, 0x73, 0x5C));

    // Both sessions are seconds old, so the line shows; a clock 60 s ahead makes them a minute old
    // and hides it.
    page.syncWorking();
    EXPECT_TRUE(page.workingNowLabel()->parentWidget()->isVisible());
    // Seen a minute ago: gone from the line.
    page.syncWorking(QDateTime::currentDateTimeUtc().addSecs(60));
    EXPECT_FALSE(page.workingNowLabel()->parentWidget()->isVisible());
    page.syncWorking();
    // before holds the ready, failed and working rows; after holds the chatgpt row once connected,
    // whose detail then mentions Magic.
    const QImage before = page.grab().toImage();

    home.connect.connect(AgentApp::chatgpt);
    bridgeSpinUntil(
        [&] { return home.connect.state(AgentApp::chatgpt).kind == AgentState::Kind::connected; });
    EXPECT_EQ(page.row(AgentApp::chatgpt)->detail(),
              "Connected. Codex can edit here, and Magic can use it.");
    const QImage after = page.grab().toImage();

    // Both moments side by side: ready, failed and working, then connected.
    QImage shot(before.width() + after.width(), std::max(before.height(), after.height()),
                QImage::Format_ARGB32);
    // Filling first keeps transparent any area below the shorter grab.
    shot.fill(Qt::transparent);
    QPainter painter(&shot);
    painter.drawImage(0, 0, before);
    painter.drawImage(before.width(), 0, after);
    painter.end();
    // The combined image is saved under the build folder's screens directory, creating it first if
    // needed.
    QDir().mkpath(QStringLiteral(LUMO_BUILD_DIR "/screens"));
    EXPECT_TRUE(shot.save(QStringLiteral(LUMO_BUILD_DIR "/screens/settings-magic.png")));
}
