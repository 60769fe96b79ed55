// The tool server on 2,000 clips (linked pairs on 8 tracks): get_project's description in the
// server beside the same object built as a QJsonObject tree and written by QJsonDocument, and
// end to end over loopback; ping, tools/list, the peer's user lookup, and a ping while 200 idle
// sockets and a 30 MiB body are in flight (with the longest main-thread stall meanwhile).
// Figures are p50 milliseconds unless named otherwise. LUMO_BENCH_QUICK=1 runs fewer rounds
// and a 3 MiB body.
#include "editor/EditorModel.h"
#include "mcp/MCPDescriptions.h"
#include "mcp/MCPHandler.h"
#include "mcp/MCPServer.h"
#include "mcp/PeerCredentials.h"
#include "model/JsonText.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"

#include "McpBenchProject.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

bool quick() { return qEnvironmentVariableIsSet("LUMO_BENCH_QUICK"); }

QCoreApplication &application() {
    static int argc = 1;
    static char name[] = "lumo_mcp_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    return *app;
}

// The same object as a tree, as a QJsonObject-based builder would make it.
QByteArray treeDescription(const Project &p) {
    QJsonArray clips;
    for (const Clip &c : p.clips) {
        QJsonObject o{{"id", MCPTools::uuidText(c.id)},
                      {"name", p.displayName(c)},
                      {"kind", rawValue(c.kind)},
                      {"track", MCPTools::trackName(c.trackID, p)},
                      {"start", c.start},
                      {"end", c.end()},
                      {"duration", c.duration},
                      {"source_start", c.sourceStart},
                      {"asset_id", c.assetID ? MCPTools::uuidText(*c.assetID) : QString()}};
        if (c.linkID)
            for (const Clip &other : p.clips)
                if (other.linkID == c.linkID && other.id != c.id) {
                    o.insert("linked_to", MCPTools::uuidText(other.id));
                    break;
                }
        if (c.kind == ClipKind::audio || c.gainDB != 0)
            o.insert("gain_db", c.gainDB);
        if (c.grade)
            o.insert("grade", QJsonObject{{"exposure", c.grade->exposure}});
        clips.append(o);
    }
    QJsonObject project{{"name", "Cut"}, {"playhead", 0}, {"clips", clips}};
    return QJsonDocument(project).toJson(QJsonDocument::Indented);
}

double percentile(std::vector<double> samples, double q) {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[size_t(q * double(samples.size() - 1))];
}

int connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    return fd;
}

// Waits for `future` while the main thread keeps serving: the event loop sleeps until an event
// comes or a millisecond passes.
template <class T> T servingUntil(std::future<T> &future) {
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return future.get();
}

// One client thread for the whole run, as an agent keeps its own: each request is handed to it
// while the main thread sleeps in its event loop, serving, until the reply is back. The time is
// the client's, from connecting until the server closes; the reply lands in a buffer the thread
// keeps, as a client reading replies all day would.
class BenchClient {
  public:
    BenchClient() : m_thread([this] { run(); }) { m_reply.resize(8 << 20); }

    // Milliseconds from connect to the whole reply; `replyBytes` gets its size.
    double post(quint16 port, const QByteArray &body, qsizetype *replyBytes = nullptr) {
        QEventLoop loop;
        {
            std::lock_guard lock(m_mutex);
            m_port = port;
            m_body = body;
            m_loop = &loop;
            m_pending = true;
        }
        m_wake.notify_one();
        loop.exec();
        std::lock_guard lock(m_mutex);
        if (replyBytes)
            *replyBytes = m_got;
        return m_ms;
    }

  private:
    void run() {
        for (;;) {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_pending; });
            m_pending = false;
            const quint16 port = m_port;
            const QByteArray body = m_body;
            QEventLoop *loop = m_loop;
            lock.unlock();
            const auto start = std::chrono::steady_clock::now();
            const qsizetype got = exchange(port, body);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            lock.lock();
            m_got = got;
            m_ms = ms;
            QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
        }
    }

    qsizetype exchange(quint16 port, const QByteArray &body) {
        const int fd = connectTo(port);
        const QByteArray request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                   QByteArray::number(body.size()) + "\r\n\r\n" + body;
        for (qsizetype sent = 0; sent < request.size();) {
            const ssize_t n =
                ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        qsizetype got = 0;
        for (ssize_t n; got < m_reply.size() && (n = ::recv(fd, m_reply.data() + got,
                                                            size_t(m_reply.size() - got), 0)) > 0;)
            got += n;
        ::close(fd);
        return got;
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_pending = false;
    quint16 m_port = 0;
    QByteArray m_body;
    QEventLoop *m_loop = nullptr;
    qsizetype m_got = 0;
    double m_ms = 0;
    QByteArray m_reply;
    std::thread m_thread;
};

BenchClient &client() {
    static BenchClient *c = new BenchClient;
    return *c;
}

struct Served {
    QTemporaryDir dir;
    std::unique_ptr<EditorModel> model;
    MCPServer server;
    quint16 port = 0;

    Served() {
        application();
        UserDefaults::setFileForTesting(dir.filePath(QStringLiteral("settings.json")));
        AppPaths::setRootForTesting(dir.filePath(QStringLiteral("app")));
        model = std::make_unique<EditorModel>(QString());
        model->setProject(linkedPairsProject());
        server.start(model.get(), 0);
        port = server.listeningPort().value_or(0);
    }
};

Served &served() {
    static Served *s = new Served;
    return *s;
}

const QByteArray getProjectCall =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_project"}})";

void BM_DescribeProject_Writer(benchmark::State &state) {
    const Project p = linkedPairsProject();
    for (auto _ : state)
        benchmark::DoNotOptimize(MCPTools::describeProject(p, QStringLiteral("Cut"), 0));
}
BENCHMARK(BM_DescribeProject_Writer)->Unit(benchmark::kMillisecond);

void BM_DescribeProject_Tree(benchmark::State &state) {
    const Project p = linkedPairsProject();
    for (auto _ : state)
        benchmark::DoNotOptimize(treeDescription(p));
}
BENCHMARK(BM_DescribeProject_Tree)->Unit(benchmark::kMillisecond);

template <class Round> void sampled(benchmark::State &state, Round round) {
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        round();
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    state.counters["p50_ms"] = percentile(ms, 0.5);
    state.counters["p90_ms"] = percentile(ms, 0.9);
}

// Rounds over loopback, timed by the client.
template <class Round> void sampledByClient(benchmark::State &state, Round round) {
    std::vector<double> ms;
    for (auto _ : state)
        ms.push_back(round());
    state.counters["p50_ms"] = percentile(ms, 0.5);
    state.counters["p90_ms"] = percentile(ms, 0.9);
}

// In the server: the handler's answer to the call, written as the reply's bytes.
void BM_GetProject_InServer(benchmark::State &state) {
    Served &s = served();
    const QJsonObject message = QJsonDocument::fromJson(getProjectCall).object();
    sampled(state, [&] {
        MCPHandler::Request request;
        request.message = message;
        request.liveModel = s.model.get();
        QByteArray bytes;
        MCPHandler::handle(request, [&](const QByteArray &reply) { bytes = reply; });
        benchmark::DoNotOptimize(bytes);
    });
}
BENCHMARK(BM_GetProject_InServer)->Iterations(quick() ? 5 : 40)->Unit(benchmark::kMillisecond);

void BM_GetProject_EndToEnd(benchmark::State &state) {
    Served &s = served();
    qsizetype bytes = 0;
    sampledByClient(state, [&] { return client().post(s.port, getProjectCall, &bytes); });
    state.counters["reply_bytes"] = double(bytes);
}
BENCHMARK(BM_GetProject_EndToEnd)->Iterations(quick() ? 5 : 40)->Unit(benchmark::kMillisecond);

void BM_Ping(benchmark::State &state) {
    Served &s = served();
    sampledByClient(state, [&] {
        return client().post(s.port, R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    });
}
BENCHMARK(BM_Ping)->Iterations(quick() ? 20 : 400)->Unit(benchmark::kMicrosecond);

void BM_ToolsList(benchmark::State &state) {
    Served &s = served();
    sampledByClient(state, [&] {
        return client().post(s.port, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    });
}
BENCHMARK(BM_ToolsList)->Iterations(quick() ? 10 : 200)->Unit(benchmark::kMicrosecond);

void BM_PeerUid(benchmark::State &state) {
    application();
    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost, 0);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    client.waitForConnected(2000);
    listener.waitForNewConnection(2000);
    QTcpSocket *accepted = listener.nextPendingConnection();
    for (auto _ : state)
        benchmark::DoNotOptimize(peerUid(accepted->peerAddress(), accepted->peerPort(),
                                         accepted->localAddress(), accepted->localPort()));
}
BENCHMARK(BM_PeerUid)->Unit(benchmark::kMicrosecond);

void BM_PingUnderLoad(benchmark::State &state) {
    Served &s = served();
    MCPServer::Limits limits;
    limits.maxConnections = 256;
    s.server.setLimits(limits);
    // Connected from a helper thread while the server accepts them.
    auto opening = std::async(std::launch::async, [&] {
        std::vector<int> fds;
        for (int i = 0; i < 200; ++i)
            fds.push_back(connectTo(s.port));
        return fds;
    });
    const std::vector<int> idle = servingUntil(opening);
    // The big body goes out from its own thread while pings are timed.
    const qsizetype bodySize = quick() ? 3 << 20 : 30 << 20;
    const QByteArray big = "{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"ping\",\"pad\":\"" +
                           QByteArray(bodySize, 'x') + "\"}";
    auto sender = std::async(std::launch::async, [&] {
        const int fd = connectTo(s.port);
        const QByteArray head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                QByteArray::number(big.size()) + "\r\n\r\n";
        ::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
        for (qsizetype sent = 0; sent < big.size();) {
            const ssize_t n =
                ::send(fd, big.constData() + sent,
                       size_t(std::min<qsizetype>(big.size() - sent, 1 << 20)), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        char buffer[4096];
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(fd);
    });
    // The longest gap between ticks of a 1 ms timer on the main thread.
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed(), longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(1);
    sampledByClient(state, [&] {
        return client().post(s.port, R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    });
    servingUntil(sender);
    tick.stop();
    state.counters["longest_stall_ms"] = double(longest);
    for (int fd : idle)
        ::close(fd);
}
BENCHMARK(BM_PingUnderLoad)->Iterations(quick() ? 10 : 100)->Unit(benchmark::kMicrosecond);

} // namespace
