// The server's edges over real loopback sockets: a full server and another user's socket are
// answered at once without losing the answer to a reset, auto_edit's waits end at their limit
// or with their client, and an export of an untitled project finds a folder on a fresh home.
#include "McpFixtures.h"
#include "mcp/MCPLibraryTools.h"

#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <poll.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// This is the JSON-RPC ping body that several of the tests below post.
const QByteArray edgePing = mcpMessage("ping");

// One raw exchange: the request sent whole at once, then read to the end. The answer's bytes
// and the errno that ended the read (0 for an orderly close).
struct EdgeExchange {
    QByteArray raw;
    int error = 0;
};

// When the connect fails, the errno from that failure is returned with no bytes.
EdgeExchange edgeExchange(quint16 port, const QByteArray &request) {
    EdgeExchange out;
    const int fd = mcpConnect(port);
    if (fd < 0) {
        out.error = errno;
        return out;
    }
    // The 20 s receive timeout makes a server that goes silent end the read with an error instead
    // of hanging the test.
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    mcpSendAll(fd, request);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A negative recv records its errno, such as ECONNRESET or a timeout; zero is an orderly
        // close, and both end the loop.
        if (n < 0)
            out.error = errno;
        if (n <= 0)
            break;
        out.raw.append(buffer, n);
    }
    ::close(fd);
    return out;
}

// Turns Qt's loop and the fixture's manual loop (where the tools' timers run) until `ready`.
template <class Ready> bool edgeSpin(EditorFixture &f, Ready ready, int limitMs = 20000) {
    // Each pass advances the fixture loop by 0.02, so its clock moves with the number of passes,
    // not with wall time. The function returns false once limitMs of real time has passed.
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        f.loop.advance(0.02);
        ::usleep(500);
    }
    return true;
}

// Polling with a zero wait never blocks, so it can be used inside a spin condition.
template <class T> bool edgeReady(const std::future<T> &future) {
    return future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
}

// The name and arguments are spliced into the JSON as raw text, so they must already be valid JSON
// fragments.
QByteArray edgeToolCall(const QByteArray &name, const QByteArray &arguments = "{}") {
    return mcpRequest(
        "POST", "/mcp",
        mcpMessage("tools/call", "{\"name\":\"" + name + "\",\"arguments\":" + arguments + "}"));
}

} // namespace

TEST(McpServerEdges, AFullServerAnswersEveryFurtherClient503WithoutAReset) {
    McpServerFixture f;
    MCPServer::Limits limits;
    // Four places, all filled by the idle sockets below, leave none for the burst.
    limits.maxConnections = 4;
    f.server.setLimits(limits);
    QList<int> held;
    for (int i = 0; i < 4; ++i)
        held.append(mcpConnect(f.port));
    // The burst must start only after the server has counted all four held sockets, or some
    // clients could take a place.
    ASSERT_TRUE(mcpSpinUntil([&] { return f.server.connectionCount() == 4; }));

    // Many at once, each sending its whole request before reading, as HTTP clients do.
    const QByteArray request = mcpRequest("POST", "/mcp", edgePing);
    constexpr int clients = 120;
    // The clients run on other threads so this thread stays free to spin mcpSpinUntil while the
    // server answers them.
    auto all = std::async(std::launch::async, [&] {
        std::vector<std::future<EdgeExchange>> each;
        for (int i = 0; i < clients; ++i)
            each.push_back(
                std::async(std::launch::async, [&] { return edgeExchange(f.port, request); }));
        QList<EdgeExchange> got;
        for (auto &one : each)
            got.append(one.get());
        return got;
    });
    // The spin waits up to 60 s for all 120 exchanges to finish.
    ASSERT_TRUE(mcpSpinUntil([&] { return edgeReady(all); }, 60000));
    int resets = 0, answered = 0;
    for (const EdgeExchange &e : all.get()) {
        // A reset would mean the server closed the socket before the client's request was read,
        // losing the 503 it had sent.
        resets += e.error == ECONNRESET;
        answered += mcpParseReply(e.raw).status == 503;
    }
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(answered, clients);
    EXPECT_EQ(f.server.connectionCount(), 4) << "the turned-away sockets took no place";
    for (int fd : held)
        ::close(fd);
    ASSERT_TRUE(mcpSpinUntil([&] { return f.server.connectionCount() == 0; }));
    // Closing the held sockets frees their places, so an ordinary ping succeeds again.
    EXPECT_EQ(f.post(edgePing).status, 200);
}

TEST(McpServerEdges, AnotherUsersSocketIsRefusedAtAcceptAndTakesNoPlace) {
    McpServerFixture f;
    MCPServer::Limits limits;
    // With only two places, six foreign sockets would fill them if they counted, which the two
    // posts at the end would reveal.
    limits.maxConnections = 2;
    f.server.setLimits(limits);
    // Every local client now has a different uid than the allowed one.
    f.server.setAllowedUid(::getuid() + 1);
    // Sockets that never send a byte: each is answered at once, none holds a place.
    QList<int> foreign;
    for (int i = 0; i < 6; ++i)
        foreign.append(mcpConnect(f.port));
    for (int fd : foreign) {
        auto reply = std::async(std::launch::async, [fd] {
            pollfd p{fd, POLLIN, 0};
            QByteArray got;
            // The poll waits up to 5 s for the refusal; if nothing comes, got stays empty and the
            // 403 check fails.
            if (::poll(&p, 1, 5000) == 1) {
                char buffer[512];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n > 0)
                    got.append(buffer, n);
            }
            return got;
        });
        ASSERT_TRUE(mcpSpinUntil([&] { return edgeReady(reply); }));
        EXPECT_EQ(mcpParseReply(reply.get()).status, 403) << "answered before any request";
    }
    // No foreign socket is counted, even though all six are still open.
    EXPECT_EQ(f.server.connectionCount(), 0);
    // With every foreign socket still open, this user's clients find their places.
    f.server.setAllowedUid(::getuid());
    EXPECT_EQ(f.post(edgePing).status, 200);
    EXPECT_EQ(f.post(edgePing).status, 200);
    for (int fd : foreign)
        ::close(fd);
}

TEST(McpServerEdges, AutoEditStopsWaitingAtItsLimitOrWhenItsClientGoes) {
    McpServerFixture f;
    // The shared Magic state starts from a reset and is then made busy, so auto_edit has to wait.
    MagicState::shared().reset();
    MagicState::shared().setBusy(true);
    // The first value is the wait limit in seconds, as the expected "after 1 s" message shows.
    MCPTools::setAutoEditLimitsForTesting(1, 2);
    auto late = std::async(std::launch::async,
                           [&] { return edgeExchange(f.port, edgeToolCall("auto_edit")); });
    ASSERT_TRUE(edgeSpin(f, [&] { return edgeReady(late); }));
    const McpReply reply = mcpParseReply(late.get().raw);
    const QJsonObject result = reply.json()[u"result"_s].toObject();
    EXPECT_TRUE(result[u"isError"_s].toBool());
    EXPECT_EQ(mcpText(result),
              u"Magic was still busy after 1 s, so no cut was made. Try auto_edit again later."_s);
    // The wait runs on the fixture loop's media clock, which must have reached at least the 1 s
    // limit.
    EXPECT_GE(f.loop.mediaTime(), 1.0);

    // A client that hangs up ends its wait long before the limit.
    MCPTools::setAutoEditLimitsForTesting(120, 600);
    const int fd = mcpConnect(f.port);
    ASSERT_TRUE(mcpSendAll(fd, edgeToolCall("auto_edit")));
    // The count of waits must reach one before hanging up, so the close lands during the wait and
    // not before the request is read.
    ASSERT_TRUE(edgeSpin(f, [] { return MCPTools::autoEditWaits() == 1; }));
    const double hungUp = f.loop.mediaTime();
    ::close(fd);
    ASSERT_TRUE(edgeSpin(f, [] { return MCPTools::autoEditWaits() == 0; }));
    // The wait ends within 5 s of loop time after the close, far short of the 120 s limit.
    EXPECT_LT(f.loop.mediaTime() - hungUp, 5.0);
    // The shared Magic state and the limits are put back so later tests in this process don't
    // start busy or with changed limits.
    MagicState::shared().reset();
    MCPTools::setAutoEditLimitsForTesting(120, 600);
}

TEST(McpServerEdges, AnUntitledExportFindsAFolderOnAFreshHome) {
    QTemporaryDir homes;
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // Each row fixes whether a plain file blocks the Videos path and whether a Desktop folder
    // exists, and gives the folder the export should land in.
    struct Row {
        const char *what;
        bool videosIsAFile;
        bool desktop;
        QString folder; // under the home
    };
    const Row rows[] = {
        {"no videos folder yet: it is made", false, false, u"Videos"_s},
        {"no videos folder possible: the desktop", true, true, u"Desktop"_s},
        {"neither: the home folder", true, false, QString()},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QString home = homes.filePath(u"home%1"_s.arg(++n));
        // Each row gets its own home, with its own .config used as XDG_CONFIG_HOME.
        QDir().mkpath(home + u"/.config"_s);
        if (row.videosIsAFile) {
            // A plain file named Videos keeps a Videos folder from being made in that home.
            QFile file(home + u"/Videos"_s);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        if (row.desktop)
            QDir().mkpath(home + u"/Desktop"_s);
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_CONFIG_HOME", (home + u"/.config"_s).toUtf8());

        // The fixture is built after the environment changes, so it sees the new home.
        McpServerFixture f;
        // The project is kept tiny, 160 by 90 with one short solid clip, so the export finishes
        // quickly.
        f.model->commitEdit([](Project &p) {
            p.width = 160;
            p.height = 90;
            p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, 0, 0.5));
        });
        auto exchange = std::async(std::launch::async, [&] {
            return edgeExchange(f.port, edgeToolCall("export", "{\"wait\":true}"));
        });
        // The spin allows up to 120 s for the export with wait true to finish.
        ASSERT_TRUE(edgeSpin(
            f, [&] { return edgeReady(exchange); }, 120000));
        const QJsonObject result = mcpParseReply(exchange.get().raw).json()[u"result"_s].toObject();
        ASSERT_FALSE(result[u"isError"_s].toBool()) << mcpText(result).toStdString();
        const QString file =
            QJsonDocument::fromJson(mcpText(result).toUtf8())[u"file"_s].toString();
        // An empty folder in the row means the home itself.
        const QString folder = row.folder.isEmpty() ? home : home + u"/"_s + row.folder;
        EXPECT_EQ(QFileInfo(file).absolutePath(), folder) << file.toStdString();
        EXPECT_TRUE(QFileInfo(file).isFile() && QFileInfo(file).size() > 0) << file.toStdString();
    }
    qputenv("HOME", oldHome);
    // A null value means XDG_CONFIG_HOME was unset before, so it is unset again rather than set to
    // an empty string.
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}
