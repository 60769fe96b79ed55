/*
 * Tests the agent connect and download self-checks and the helpers under them: port parsing, and
 * the bridge client that feeds a launcher one request line and returns what it prints, stopping it
 * and everything it started at a time limit. The fixture gives each test its own temporary folder
 * and holds a private run for the suite, while ConnectEnv points environment variables somewhere
 * else for one scope. The real program's path comes from the LUMO_PROGRAM build define.
 * CaughtLines collects the lines each check prints so they can be compared word for word, together
 * with the flag the check clears on failure.
 */
#include "SelfTestFixtures.h"

#include "diagnostics/selftest/AgentConnectCheck.h"
#include "diagnostics/selftest/BridgeClient.h"
#include "diagnostics/selftest/DownloadCheck.h"
#include "diagnostics/selftest/PrivateRun.h"
#include "diagnostics/selftest/ScratchFolder.h"
#include "mcp/MCPBridge.h"
#include "mcp/MCPServer.h"

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Fails on a short write as well as on a failed open; the owner's execute bit is added after
// closing, for scripts run as launchers.
bool connectWriteFile(const QString &path, const QByteArray &bytes, bool executable = false) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return true;
}

// Returns empty bytes when the file can't be opened, which connectProcessEnded reads as a process
// that is gone.
QByteArray connectReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gone, or a zombie nobody reaped yet: either way it runs no more. A killed process takes a
// moment to die, so this waits for it (a bound for a lost signal, not a measure of speed).
bool connectProcessEnded(pid_t pid) {
    // The state letter comes two bytes after the last ')' in /proc/<pid>/stat, because the process
    // name in brackets may itself hold ')'; this polls every 10 ms for up to 10 s.
    QDeadlineTimer bound(10s);
    do {
        const QByteArray stat = connectReadFile(u"/proc/%1/stat"_s.arg(pid));
        const qsizetype close = stat.lastIndexOf(')');
        if (stat.isEmpty() || (close >= 0 && stat.mid(close + 2, 1) == "Z"))
            return true;
        QThread::msleep(10);
    } while (!bound.hasExpired());
    return false;
}

// A port nobody listens on: taken from the system, then given back.
quint16 connectClosedPort() {
    // Port 0 lets the system choose a free port. The probe closes when it goes out of scope, so
    // the port it returns has no listener.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Sets a variable for one scope and then restores its old value, or unsets it if it was not set
// before; the name must outlive the object, as a string literal does.
class ConnectEnv {
  public:
    ConnectEnv(const char *name, const QByteArray &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ConnectEnv() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

  private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

class ConnectCheckTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { s_private = new PrivateRun; }
    static void TearDownTestSuite() {
        delete s_private;
        s_private = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // An executable standing in for the program, with the icon the package takes from beside
    // the program.
    QString fakeProgram(const QByteArray &script) {
        // The package takes its icon from resources/ beside the program, so the icon is copied
        // next to this script.
        const QString program = path(u"fake/lumo-k5"_s);
        QDir().mkpath(path(u"fake/resources"_s));
        QFile::copy(QFileInfo(QString::fromUtf8(LUMO_PROGRAM)).absolutePath() +
                        u"/resources/lumo-k5.svg"_s,
                    path(u"fake/resources/lumo-k5.svg"_s));
        EXPECT_TRUE(connectWriteFile(program, "#!/bin/sh\n" + script + "\n", true));
        return program;
    }

    static inline PrivateRun *s_private = nullptr;
    QTemporaryDir m_dir;
};

TEST_F(ConnectCheckTest, PortNumberTakesPlainDigitsOnly) {
    // Only plain decimal digits from 1 to 65535 are accepted. Zero, out-of-range values, signs,
    // spaces, host:port, URLs, overflow and letters all give no port.
    const struct {
        QString text;
        std::optional<quint16> port;
    } cases[] = {
        {u"47931"_s, 47931},    {u"1"_s, 1},          {u"65535"_s, 65535},
        {u"0"_s, {}},           {u"65536"_s, {}},     {u""_s, {}},
        {u"+80"_s, {}},         {u" 80"_s, {}},       {u"127.0.0.1:80"_s, {}},
        {u"http://x:80"_s, {}}, {u"999999999"_s, {}}, {u"8o"_s, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MCPBridge::portNumber(c.text), c.port) << c.text.toStdString();
}

// The request line is the outside app's, byte for byte; what comes back is the launcher's
// standard output, with the port it was handed in its environment.
TEST_F(ConnectCheckTest, BridgeClientHandsBackWhatTheLauncherPrinted) {
    // The request is compared by size and ending only, since it must be the outside app's bytes as
    // they are.
    const QByteArray request = SelfTest::bridgeInitializeRequest();
    EXPECT_EQ(request.size(), 123);
    EXPECT_TRUE(request.endsWith("}}}\n"));
    // The echo launcher sends its input back and then prints the port from its environment. The
    // binary launcher prints bytes that are not text, and that output gives an empty answer, just
    // as a missing launcher does.
    ASSERT_TRUE(connectWriteFile(path(u"echo"_s), "cat\nprintf 'port=%s' \"$LUMO_K5_MCP_PORT\"\n"));
    ASSERT_TRUE(connectWriteFile(path(u"binary"_s), "cat >/dev/null\nprintf '\\377\\376'\n"));
    const struct {
        QString launcher;
        std::optional<quint16> port;
        QString expected;
    } cases[] = {
        {path(u"echo"_s), 4242, QString::fromUtf8(request) + u"port=4242"_s},
        {path(u"echo"_s), std::nullopt, QString::fromUtf8(request) + u"port="_s},
        {path(u"absent"_s), 4242, QString()},
        {path(u"binary"_s), 4242, QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QCoro::waitFor(SelfTest::bridgeInitialize(c.launcher, c.port, 30s)), c.expected)
            << c.launcher.toStdString();
}

// A launcher that never closes its output is stopped at the limit with everything it started,
// and what it printed until then is the answer.
TEST_F(ConnectCheckTest, BridgeClientStopsAHangingLauncherWithItsGroup) {
    const QString pidFile = path(u"pid"_s);
    // The script starts a background sleep, records its pid, prints one line and waits. After 500
    // ms that printed line is the answer, and the sleep must also have ended, which shows that the
    // whole group was stopped.
    ASSERT_TRUE(connectWriteFile(path(u"hang"_s), "sleep 60 &\necho $! > '" + pidFile.toUtf8() +
                                                      "'\necho partial\nwait\n"));
    const QString answer =
        QCoro::waitFor(SelfTest::bridgeInitialize(path(u"hang"_s), std::nullopt, 500ms));
    EXPECT_EQ(answer, u"partial\n"_s);
    const pid_t child = pid_t(connectReadFile(pidFile).trimmed().toInt());
    ASSERT_GT(child, 0);
    EXPECT_TRUE(connectProcessEnded(child))
        << connectReadFile(u"/proc/%1/stat"_s.arg(child)).toStdString();
}

// The package's launcher starts the real bridge, which must reach this run's server on the
// port it really got, while someone else holds the default one; nothing outside the scratch
// home changes, whatever CODEX_HOME and the XDG folders say.
TEST_F(ConnectCheckTest, AgentConnectPassesWhileAnotherListenerHoldsTheDefaultPort) {
    QTcpServer other;
    // If some other process already holds the default port, listen fails and the check for a
    // different port below is skipped.
    const bool heldByUs = other.listen(QHostAddress::LocalHost, MCPServer::defaultPort);
    QDir().mkpath(path(u"data"_s));
    QDir().mkpath(path(u"codex"_s));
    QDir().mkpath(path(u"claude"_s));
    QDir().mkpath(path(u"out"_s));
    // Points every config and data location at empty folders, which must still be empty at the
    // end: the check may write only inside its scratch home.
    ConnectEnv data("XDG_DATA_HOME", path(u"data"_s).toUtf8());
    ConnectEnv codex("CODEX_HOME", path(u"codex"_s).toUtf8());
    ConnectEnv claude("CLAUDE_CONFIG_DIR", path(u"claude"_s).toUtf8());
    MCPServer server;

    selftestfixtures::CaughtLines caught;
    bool ok = true;
    SelfTest::AgentConnectOptions options;
    options.server = &server;
    options.program = QString::fromUtf8(LUMO_PROGRAM);
    QCoro::waitFor(SelfTest::checkAgentConnect(path(u"out"_s), ok, options));

    EXPECT_EQ(caught.lines(), QStringList{u"AGENT CONNECT OK codex=true off=true backup=true "
                                          "claude=true launcher=true"_s});
    EXPECT_TRUE(ok);
    ASSERT_TRUE(server.listeningPort());
    if (heldByUs) {
        EXPECT_NE(*server.listeningPort(), MCPServer::defaultPort);
    }
    // The scratch home's hidden config folder ends up holding the new config and a backup whose
    // contents match the config the check planted.
    const QString home = path(u"out/connect-home"_s);
    EXPECT_EQ(QDir(home + u"/.codex"_s).entryList(QDir::Files | QDir::Hidden),
              (QStringList{u"config.toml"_s, u"config.toml.before-lumo-k5"_s}));
    EXPECT_EQ(QString::fromUtf8(connectReadFile(home + u"/.codex/config.toml.before-lumo-k5"_s)),
              SelfTest::plantedCodexConfig());
    EXPECT_TRUE(QFileInfo(home + u"/.local/share/lumo-k5/Agents/lumo-k5.mcpb"_s).isFile());
    // The marker file records that the run made this folder; the user-folder test below shows that
    // folders without it are left alone.
    EXPECT_TRUE(
        QFileInfo(home + QString::fromLatin1(ScratchFolder::markerName).prepend(u'/')).isFile());
    for (const QString &untouched : {u"data"_s, u"codex"_s, u"claude"_s})
        EXPECT_TRUE(QDir(path(untouched)).isEmpty()) << untouched.toStdString();
}

// A bridge that can't reach this run fails the launcher field: one that answers "initialize"
// offline (its name is in that answer too), and one that never answers, stopped at the limit.
TEST_F(ConnectCheckTest, AgentConnectFailsWhenTheBridgeCannotReachThisRun) {
    // The offline case runs the real program with its port variable pointing at a closed port, and
    // the silent one never answers. A 2 s limit keeps both cases short.
    const QByteArray program = QByteArray(LUMO_PROGRAM);
    const struct {
        const char *name;
        QByteArray script;
    } cases[] = {
        {"offline", "LUMO_K5_MCP_PORT=" + QByteArray::number(connectClosedPort()) + " exec '" +
                        program + "' \"$@\""},
        {"silent", "exec sleep 60"},
    };
    MCPServer server;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SelfTest::AgentConnectOptions options;
        options.server = &server;
        options.program = fakeProgram(c.script);
        options.bridgeLimit = 2s;
        selftestfixtures::CaughtLines caught;
        bool ok = true;
        QCoro::waitFor(SelfTest::checkAgentConnect(path(u"out"_s), ok, options));
        EXPECT_EQ(caught.lines(), QStringList{u"AGENT CONNECT FAIL codex=true off=true "
                                              "backup=true claude=true launcher=false"_s});
        EXPECT_FALSE(ok);
    }
}

// A folder of that name the run didn't make is the user's: it stays, and the check says why.
TEST_F(ConnectCheckTest, ScratchFoldersOfTheUserAreLeftAlone) {
    // Folders with these names but no marker are the user's, so both checks refuse them, clear the
    // flag and leave the user's files as they are.
    for (const QString &name : {u"connect-home"_s, u"download-test"_s}) {
        QDir().mkpath(path(name));
        ASSERT_TRUE(connectWriteFile(path(name + u"/mine.txt"_s), "mine"));
    }
    selftestfixtures::CaughtLines caught;
    bool ok = true;
    MCPServer server;
    SelfTest::AgentConnectOptions options;
    options.server = &server;
    QCoro::waitFor(SelfTest::checkAgentConnect(m_dir.path(), ok, options));
    Project project;
    QCoro::waitFor(SelfTest::checkDownload(m_dir.path(), project, ok));
    EXPECT_EQ(caught.lines(),
              (QStringList{u"AGENT CONNECT FAIL connect-home scratch folder is in the way"_s,
                           u"DOWNLOAD FAIL download-test scratch folder is in the way"_s}));
    EXPECT_FALSE(ok);
    for (const QString &name : {u"connect-home"_s, u"download-test"_s})
        EXPECT_EQ(connectReadFile(path(name + u"/mine.txt"_s)), "mine");
}

TEST_F(ConnectCheckTest, DownloadSourcePrefersSoundThenVideoWithSound) {
    // Traced from the rows: an audio asset wins over a video with sound, a video with sound comes
    // next, and silent videos, stills or no assets give an empty path.
    const auto asset = [](MediaKind kind, bool sound, const QString &file) {
        MediaAsset a;
        a.kind = kind;
        a.hasAudio = sound;
        a.path = file;
        return a;
    };
    const MediaAsset silent = asset(MediaKind::video, false, u"/m/silent.mp4"_s);
    const MediaAsset talking = asset(MediaKind::video, true, u"/m/talking.mp4"_s);
    const MediaAsset tone = asset(MediaKind::audio, true, u"/m/tone.wav"_s);
    const MediaAsset still = asset(MediaKind::image, false, u"/m/still.png"_s);
    const struct {
        QList<MediaAsset> assets;
        QString expected;
    } cases[] = {
        {{silent, talking, tone}, u"/m/tone.wav"_s},
        {{silent, talking}, u"/m/talking.mp4"_s},
        {{silent, still}, QString()},
        {{}, QString()},
    };
    for (const auto &c : cases) {
        Project project;
        for (const MediaAsset &asset : c.assets)
            project.assets.append(asset);
        EXPECT_EQ(SelfTest::downloadSource(project), c.expected) << c.expected.toStdString();
    }
}

// Each run starts from an empty download folder, so the title's plain name comes back every
// time; the plain-HTTP link is refused before anything connects to its server.
TEST_F(ConnectCheckTest, DownloadSavesThePlainNameOnEveryRunAndRefusesHttpOffline) {
    const QString tone = path(u"tone.wav"_s);
    // A 1.5 s mono tone made by ffmpeg is the only asset, so it is the download source.
    ASSERT_TRUE(selftestfixtures::makeMedia(
        {u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=f=440:d=1.5"_s, u"-ac"_s, u"1"_s, tone}));
    Project project;
    MediaAsset sound;
    sound.kind = MediaKind::audio;
    sound.hasAudio = true;
    sound.path = tone;
    project.assets.append(sound);
    QTcpServer web;
    // The local server is only there to be refused: the plain-HTTP link must fail before anything
    // connects, which the 200 ms wait at the end confirms.
    ASSERT_TRUE(web.listen(QHostAddress::LocalHost, 0));
    const QString http = u"http://127.0.0.1:%1/track.mp3"_s.arg(web.serverPort());

    // Two runs show that the download folder is emptied each time: the same two files come back,
    // and the licence line appears in Sources.txt exactly once.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        selftestfixtures::CaughtLines caught;
        bool ok = true;
        QCoro::waitFor(SelfTest::checkDownload(m_dir.path(), project, ok, http));
        EXPECT_EQ(caught.lines(), QStringList{u"DOWNLOAD OK kept=true notes=true "
                                              "refusedPage=true refusedHTTP=true leftovers=0"_s});
        EXPECT_TRUE(ok);
        const QDir folder(path(u"download-test"_s));
        EXPECT_EQ(folder.entryList(QDir::Files),
                  (QStringList{u"Sources.txt"_s, u"Test  Track One.wav"_s}));
        EXPECT_EQ(QString::fromUtf8(connectReadFile(folder.filePath(u"Sources.txt"_s)))
                      .count(u"Licence: CC0, no attribution"_s),
                  1);
    }
    // The check writes a page that isn't audio into the folder it is given, and the no-sound test
    // shows this happens even when the check stops early.
    EXPECT_EQ(connectReadFile(path(u"page.html"_s)), "<html>not audio</html>");
    EXPECT_FALSE(web.waitForNewConnection(200));
}

TEST_F(ConnectCheckTest, DownloadWithoutSoundSaysSoAndClearsTheFlag) {
    Project project;
    MediaAsset still;
    still.kind = MediaKind::image;
    still.path = path(u"still.png"_s);
    project.assets.append(still);
    selftestfixtures::CaughtLines caught;
    bool ok = true;
    // With only a still image there is no audio to test with, so the check prints a single fail
    // line and clears the flag.
    QCoro::waitFor(SelfTest::checkDownload(m_dir.path(), project, ok));
    EXPECT_EQ(caught.lines(), QStringList{u"DOWNLOAD FAIL no audio to test with"_s});
    EXPECT_FALSE(ok);
    EXPECT_TRUE(QFileInfo(path(u"page.html"_s)).isFile());
}

} // namespace
