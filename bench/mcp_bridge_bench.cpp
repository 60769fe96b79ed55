// What the stdio bridge adds to a call: a "ping" posted straight to a loopback server, against
// the same ping written to a running `lumo-k5 --mcp` and read back from its standard output.
// The server is a plain blocking one on its own thread, so both rows pay the same server side.
#include "mcp/MCPBridge.h"

#include <QCoreApplication>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The ping request body: BM_DirectPing posts it as it is, and BM_BridgePing writes it with a
// trailing newline as one line of the bridge's standard input.
const QByteArray pingLine = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// A blocking loopback HTTP server on its own thread that handles one connection at a time: it
// reads until the header and Content-Length bytes of body are in, writes one fixed 200 reply and
// closes.
class PingServer {
  public:
    PingServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // sin_port stays zero, so bind takes any free port; getsockname then reads back the one
        // chosen.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_fd, 64);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started last, after m_fd and m_port are set, because serve() uses the socket at once.
        m_thread = std::thread([this] { serve(); });
    }
    // m_stop is set before shutdown so that accept4, woken with an error, sees the flag when the
    // loop checks again and leaves, letting join return.
    ~PingServer() {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    quint16 port() const { return m_port; }

  private:
    void serve() {
        const QByteArray body = R"({"jsonrpc":"2.0","id":1,"result":{}})";
        const QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                 "Connection: close\r\nContent-Length: " +
                                 QByteArray::number(body.size()) + "\r\n\r\n" + body;
        while (!m_stop) {
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            QByteArray request;
            char buffer[4096];
            for (;;) {
                // A request is complete once its head ends and the body has arrived: with the
                // blank line at index 60 and "Content-Length: 41", reading stops at 105 bytes.
                const qsizetype head = request.indexOf("\r\n\r\n");
                if (head >= 0) {
                    const qsizetype at = request.toLower().indexOf("content-length:");
                    const qsizetype end = request.indexOf("\r\n", at);
                    // 15 is the length of "content-length:"; lowering only the copy that is
                    // searched keeps the indices valid for the original bytes.
                    const int length = request.mid(at + 15, end - at - 15).trimmed().toInt();
                    if (request.size() >= head + 4 + length)
                        break;
                }
                // End of stream or a read error stops reading, and the reply is still written.
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, n);
            }
            [[maybe_unused]] const ssize_t w = ::write(client, reply.constData(), reply.size());
            ::close(client);
        }
    }

    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Built on first use by either benchmark and shared by both, so both rows hit the same server
// thread.
PingServer &server() {
    static PingServer shared;
    return shared;
}

void BM_DirectPing(benchmark::State &state) {
    MCPBridge::Options options;
    options.port = server().port();
    for (auto _ : state) {
        // One call through MCPBridge::post per iteration; any status other than 200 marks the run
        // as failed.
        const MCPBridge::Post answer = MCPBridge::post(options, pingLine, std::nullopt, {});
        if (answer.status != 200)
            state.SkipWithError("no answer");
    }
}

// The bridge runs as a child process for the whole benchmark, and each iteration is one line
// written to it and one line read back.
void BM_BridgePing(benchmark::State &state) {
    QProcess bridge;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child finds the port through this variable, and the display variables are removed so its
    // environment names no display.
    env.insert(QStringLiteral("LUMO_K5_BRIDGE_PORT"), QString::number(server().port()));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    bridge.setProcessEnvironment(env);
    bridge.start(QStringLiteral(LUMO_PROGRAM), {QStringLiteral("--mcp")});
    if (!bridge.waitForStarted()) {
        state.SkipWithError("the program did not start");
        return;
    }
    for (auto _ : state) {
        bridge.write(pingLine + '\n');
        bridge.waitForBytesWritten();
        // Waits for a whole reply line; ten seconds without new output ends the run with an error.
        while (!bridge.canReadLine())
            if (!bridge.waitForReadyRead(10'000)) {
                state.SkipWithError("no answer from the bridge");
                return;
            }
        bridge.readLine();
    }
    // Closing its standard input lets the child finish, and waitForFinished reaps it before the
    // QProcess is destroyed.
    bridge.closeWriteChannel();
    bridge.waitForFinished();
}

// CI runs the quick variant: a few hundred calls each.
const int iterations = qEnvironmentVariableIsSet("LUMO_BENCH_QUICK") ? 200 : 3000;
// Both rows run the same fixed count of calls, so their averages compare directly.
BENCHMARK(BM_DirectPing)->Iterations(iterations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BridgePing)->Iterations(iterations)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    // The QCoreApplication is built before any benchmark runs and lives until all of them return,
    // which is why main is written out here rather than generated.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
