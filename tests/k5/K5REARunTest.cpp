/*
 * Drives K5REABook::runLocalRules against fake Python cores and against the real bundled core, all
 * on the four-shot fixture. Each fake core is the shared head followed by a per-test body. The
 * head reads the request JSON named by argv[1], creates a "started" file beside it, and offers
 * echo() to write one row per shot to argv[2]. FakeRun owns the core, temporary and home folders
 * the setup points at. Its helpers look for the lumo-k5-rea-* work folder to tell whether the core
 * started and whether the run cleaned up. Process checks read /proc, so the tests rely on Linux
 * and /usr/bin/python3.
 */
#include "K5ReferenceFixtures.h"

#include "k5/rea/K5REARun.h"
#include "k5/reference/K5ReferenceIdentity.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

// An absolute path, because runLocalRules refuses a bare name such as "python3".
const QString systemPython = u"/usr/bin/python3"_s;

// The common head of every fake core: the request read, the work folder marked as started.
const char *fakeHead = R"(import json, os, sys, time, signal, subprocess
REVISION = "PINNED"
request = json.load(open(sys.argv[1], encoding="utf-8"))
def echo(extra=None):
    rows = []
    for s in request["shots"]:
        row = {"id": s["id"], "start": s["start"], "end": s["end"]}
        row.update(extra or {})
        rows.append(row)
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump({"revision": REVISION, "rows": rows}, f)
open(os.path.join(os.path.dirname(sys.argv[1]), "started"), "w").close()
)";

// A core folder holding `body` after the common head.
QString fakeCore(QTemporaryDir &dir, const QString &body) {
    // PINNED becomes the expected revision, so echo() passes the revision check unless a body
    // reassigns REVISION.
    const QString script =
        QString::fromUtf8(fakeHead).replace(u"PINNED"_s, K5REABook::pinnedRevision()) + body;
    // runLocalRules looks for this script name in the core folder. An empty folder gives noCore.
    QFile file(dir.filePath(u"analyze_reviewed.py"_s));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(script.toUtf8());
    return dir.path();
}

// The QTemporaryDirs delete themselves with the FakeRun, and setup only holds their paths, so
// setup must not be used after the FakeRun is gone.
struct FakeRun {
    QTemporaryDir core;
    QTemporaryDir temporary;
    QTemporaryDir home;
    K5REABook::RunSetup setup;

    explicit FakeRun(const QString &body) {
        setup.core = fakeCore(core, body);
        setup.temporary = temporary.path();
        setup.home = home.path();
    }
    // The run's work folder once its core has started; empty when there is none.
    QString workFolder() const {
        // Hidden is included so that a dot-named work folder would still be found. The first match
        // is taken.
        const QStringList found =
            QDir(temporary.path()).entryList({u"lumo-k5-rea-*"_s}, QDir::Dirs | QDir::Hidden);
        return found.isEmpty() ? QString() : QDir(temporary.path()).filePath(found.front());
    }
    // True only after the core's Python has run through the head, so the request was read inside
    // the work folder.
    bool started() const {
        const QString folder = workFolder();
        return !folder.isEmpty() && QFileInfo::exists(folder + u"/started"_s);
    }
    // True when the temporary folder holds nothing at all, hidden entries included.
    bool leftNothing() const {
        return QDir(temporary.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
            .isEmpty();
    }
};

// On failure the error is reported and an empty scan is returned, so later steps fail instead of
// crashing.
K5ReferenceScan scanOfFourShots(const QString &path) {
    const auto scanned = K5ReferenceScan::scan(QUrl::fromLocalFile(path));
    EXPECT_TRUE(scanned.ok()) << scanned.message().toStdString();
    return scanned.ok() ? scanned.value() : K5ReferenceScan();
}

// One shot per scan start. Each ends at the next start, and the last ends at the scan's duration.
// Starts s0..s3 with duration d give [s0,s1], [s1,s2], [s2,s3], [s3,d]. Each call makes new ids.
QList<K5REAShot> plan(const K5ReferenceScan &scan) {
    QList<K5REAShot> shots;
    for (qsizetype i = 0; i < scan.starts.size(); ++i) {
        const double end = i + 1 < scan.starts.size() ? scan.starts[i + 1] : scan.duration;
        shots.append({QUuid::createUuid(),
                      scan.starts[i],
                      end,
                      u"镜头"_s,
                      {},
                      {},
                      u"稿"_s,
                      u"本地模板"_s,
                      std::nullopt});
    }
    return shots;
}

const K5ReferenceScan &fourShotScan() {
    // Scanned once per test binary and shared by every test.
    static const K5ReferenceScan scan = scanOfFourShots(k5FourShots());
    return scan;
}

// Every process whose command line mentions `needle`.
QStringList processesMentioning(const QString &needle) {
    QStringList found;
    const QByteArray want = needle.toUtf8();
    // Only numeric entries are processes. The test's own pid is skipped, and a process that exits
    // before its cmdline is read simply fails to open and is left out.
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (!numeric || entry == QString::number(QCoreApplication::applicationPid()))
            continue;
        QFile cmdline(u"/proc/"_s + entry + u"/cmdline"_s);
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(want))
            found.append(entry);
    }
    return found;
}

// Polls every 20 ms. On timeout it returns false, which the callers here ignore, so they go ahead
// after the limit anyway.
template <class Pred> bool waitUntil(Pred pred, int milliseconds = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > milliseconds)
            return false;
        QThread::msleep(20);
    }
    return true;
}

K5ReferenceOutcome<QList<K5REAFinding>> runWith(FakeRun &run,
                                                const K5ReferenceCancelPtr &cancel = {},
                                                const QString &python = systemPython) {
    return K5REABook::runLocalRules(fourShotScan(), plan(fourShotScan()), python, cancel,
                                    run.setup);
}

} // namespace

// Exit code 2 maps to missingDependencies. Exit 1 or a kill maps to measurementFailed. Exit 0
// without a result, or NaN in a row, fails in the result reader, whose message starts with
// "result.json". A wrong revision or a dropped row gives resultMismatch. Every case must remove
// the work folder.
TEST(K5REARun, FakeCoresGiveTheirSentences) {
    struct Case {
        const char *name;
        const char *body;
        QString message; // empty: succeeds
        bool fromReader = false;
    };
    const Case cases[] = {
        {"echo", "echo()\n", {}},
        {"exit 2", "sys.exit(2)\n", K5REABook::missingDependencies},
        {"exit 1", "sys.exit(1)\n", K5REABook::measurementFailed},
        {"killed by a signal", "os.kill(os.getpid(), signal.SIGKILL)\n",
         K5REABook::measurementFailed},
        {"exit 0 without a result", "sys.exit(0)\n", {}, true},
        {"another revision", "REVISION = '0' * 40\necho()\n", K5REABook::resultMismatch},
        {"a row dropped", "request['shots'].pop()\necho()\n", K5REABook::resultMismatch},
        {"NaN in score", "echo({'score': float('nan')})\n", {}, true},
    };
    for (const Case &c : cases) {
        FakeRun run(QString::fromUtf8(c.body));
        const auto outcome = runWith(run);
        // An empty message without fromReader means success with one finding for each of the four
        // shots.
        if (c.message.isEmpty() && !c.fromReader) {
            ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.message().toStdString();
            EXPECT_EQ(outcome.value().size(), 4) << c.name;
        } else if (c.fromReader) {
            EXPECT_FALSE(outcome.ok()) << c.name;
            EXPECT_TRUE(outcome.message().startsWith(u"result.json"_s))
                << c.name << ": " << outcome.message().toStdString();
        } else {
            EXPECT_EQ(outcome.message(), c.message) << c.name;
        }
        EXPECT_TRUE(run.leftNothing()) << c.name << ": the work folder is removed";
    }
}

// The fake core records what it sees: its environment names, HOME, TMPDIR, PATH, LANG, whether a
// live local listener is reachable, its working folder, stdin and its session id. All of these
// come back through the first finding's evidence.
TEST(K5REARun, TheCoreSeesSixVariablesAndNoNetwork) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    // The proxy is set in the parent to show it does not reach the core. It is unset right after
    // the run.
    qputenv("http_proxy", "http://127.0.0.1:9");
    const QString body = uR"(import socket
# As handed over, before Python's own locale coercion.
env = ",".join(sorted(e.split("=")[0] for e in open("/proc/self/environ").read().split("\0") if e))
try:
    socket.create_connection(("127.0.0.1", PORT), timeout=2).close()
    network = "open"
except OSError:
    network = "blocked"
stdin = sys.stdin.read(1) if sys.stdin else ""
echo({"evidence": [env, os.environ["HOME"], os.environ["TMPDIR"], os.environ["PATH"],
                   os.environ["LANG"], network, os.getcwd(), repr(stdin),
                   str(os.getsid(0))]})
)"_s.replace(u"PORT"_s, QString::number(listener.serverPort()));
    FakeRun run(body);
    const auto outcome = runWith(run);
    qunsetenv("http_proxy");
    ASSERT_TRUE(outcome.ok()) << outcome.message().toStdString();
    const QStringList seen = *outcome.value().front().evidence;
    // The six, and the working folder bubblewrap itself names (HOME and TMPDIR name it too).
    EXPECT_EQ(seen[0], u"HOME,LANG,OMP_NUM_THREADS,OPENBLAS_NUM_THREADS,PATH,PWD,TMPDIR"_s);
    EXPECT_TRUE(seen[1].startsWith(run.temporary.path() + u"/lumo-k5-rea-"_s))
        << seen[1].toStdString();
    EXPECT_EQ(seen[2], seen[1]);
    // PATH is the found tool folder followed by /usr/bin:/bin.
    EXPECT_EQ(seen[3],
              K5REABook::toolFolder(run.setup.home, run.setup.pathVariable) + u":/usr/bin:/bin"_s);
    EXPECT_EQ(seen[4], u"en_US.UTF-8"_s);
    EXPECT_EQ(seen[5], u"blocked"_s);
    EXPECT_EQ(seen[6], seen[1]);
    EXPECT_EQ(seen[7], u"''"_s) << "stdin is /dev/null";
    EXPECT_EQ(seen[8], u"1"_s) << "the sandbox's own session, not the terminal's";
}

// toolFolder wants a folder holding both ffmpeg and ffprobe. Folder b has only ffmpeg, so a is
// chosen. Once home/.local/bin holds both, it wins over every PATH entry.
TEST(K5REARun, ToolFolderOrder) {
    QTemporaryDir home, a, b;
    // Writes tiny executable shell scripts. With both false, only ffmpeg is written.
    const auto tools = [](const QString &folder, bool both) {
        QDir().mkpath(folder);
        for (const char *name : {"ffmpeg", "ffprobe"}) {
            if (!both && QLatin1StringView(name) == "ffprobe"_L1)
                continue;
            QFile f(folder + u'/' + QLatin1StringView(name));
            f.open(QIODevice::WriteOnly);
            f.write("#!/bin/sh\n");
            f.setPermissions(f.permissions() | QFile::ExeOwner);
        }
    };
    tools(a.path(), true);
    tools(b.path(), false);
    // The PATH is "b", then an empty entry, then the relative "bin", then "a", so empty and
    // relative entries are covered.
    const QByteArray path = b.path().toUtf8() + "::bin:" + a.path().toUtf8();
    EXPECT_EQ(K5REABook::toolFolder(home.path(), path), a.path()) << "ffprobe missing in b";
    tools(home.filePath(u".local/bin"_s), true);
    EXPECT_EQ(K5REABook::toolFolder(home.path(), path), home.filePath(u".local/bin"_s));

    // A relative entry is skipped even when it holds both.
    QTemporaryDir cwd;
    tools(cwd.filePath(u"bin"_s), true);
    const QString before = QDir::currentPath();
    QDir::setCurrent(cwd.path());
    QTemporaryDir other;
    const QString found = K5REABook::toolFolder(other.path(), "bin");
    QDir::setCurrent(before);
    // The host's /usr/local/bin may hold both tools and be returned, but the relative "bin" under
    // the current folder never is.
    EXPECT_TRUE(found.isEmpty() || found == u"/usr/local/bin"_s) << found.toStdString();
}

// Each refusal happens before any work folder exists. A missing or relative interpreter gives
// noPython, a core folder without the script gives noCore, and an empty shot list gives
// planChanged.
TEST(K5REARun, RefusalsBeforeTheChild) {
    FakeRun run(u"echo()\n"_s);
    EXPECT_EQ(runWith(run, {}, u"/nonexistent/python3"_s).message(), K5REABook::noPython);
    EXPECT_EQ(runWith(run, {}, u"python3"_s).message(), K5REABook::noPython) << "a relative name";
    EXPECT_TRUE(run.leftNothing()) << "no work folder without an interpreter";

    K5REABook::RunSetup noCore = run.setup;
    QTemporaryDir empty;
    noCore.core = empty.path();
    EXPECT_EQ(
        K5REABook::runLocalRules(fourShotScan(), plan(fourShotScan()), systemPython, {}, noCore)
            .message(),
        K5REABook::noCore);

    K5REABook::RunSetup noTools = run.setup;
    noTools.pathVariable = "/nonexistent";
    // Checked only when the host has no tools outside the given PATH, since toolFolder can still
    // find /usr/local/bin.
    if (K5REABook::toolFolder(noTools.home, noTools.pathVariable).isEmpty()) {
        EXPECT_EQ(K5REABook::runLocalRules(fourShotScan(), plan(fourShotScan()), systemPython, {},
                                           noTools)
                      .message(),
                  K5REABook::noTools);
    }
    EXPECT_TRUE(run.leftNothing());
    EXPECT_EQ(K5REABook::runLocalRules(fourShotScan(), {}, systemPython, {}, run.setup).message(),
              K5REABook::planChanged);
}

// Both the core and its child ignore SIGTERM. Cancelling must still end them, the sandbox and the
// work folder, and report a cancelled outcome.
TEST(K5REARun, CancelLeavesNoProcessAndNoFolder) {
    const QString marker =
        u"lumo-k5-rea-test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The core ignores SIGTERM and so does its own child.
    const QString body = uR"(signal.signal(signal.SIGTERM, signal.SIG_IGN)
child = subprocess.Popen([sys.executable, "-c",
    "import signal, time; signal.signal(signal.SIGTERM, signal.SIG_IGN); time.sleep(1000) # MARK"])
time.sleep(1000)
)"_s.replace(u"MARK"_s, marker);
    FakeRun run(body);
    // Cancelled once the core's child exists.
    const auto cancel = std::make_shared<K5ReferenceCancel>();
    // The canceller runs on its own thread because runLocalRules blocks this one until the run
    // ends.
    std::thread canceller([&] {
        waitUntil([&] { return !processesMentioning(marker).isEmpty(); });
        cancel->cancel();
    });
    const auto outcome = runWith(run, cancel);
    canceller.join();
    EXPECT_TRUE(outcome.isCancelled()) << outcome.message().toStdString();
    EXPECT_TRUE(processesMentioning(marker).isEmpty());
    EXPECT_TRUE(processesMentioning(run.temporary.path()).isEmpty()) << "nor the sandbox";
    EXPECT_TRUE(run.leftNothing());
}

TEST(K5REARun, ACoreThatNeverEndsIsStoppedAtTheTimeLimit) {
    FakeRun run(u"time.sleep(1000)\n"_s);
    // The limit is half a second. A core that is still sleeping is reported as measurementFailed,
    // and none of its processes may remain.
    run.setup.timeLimit = 0.5;
    const auto outcome = runWith(run);
    EXPECT_EQ(outcome.message(), K5REABook::measurementFailed);
    EXPECT_TRUE(processesMentioning(run.temporary.path()).isEmpty());
    EXPECT_TRUE(run.leftNothing());
}

// The fake core waits until the source file's size changes, then echoes as if nothing happened.
// runLocalRules must still notice the change and report that the source changed.
TEST(K5REARun, AVideoReplacedDuringTheRunIsCaught) {
    const QString path = k5ReferenceCopy(k5FourShots(), u"rea-replaced.mp4"_s);
    const K5ReferenceScan scan = scanOfFourShots(path);
    // The core waits for the file to change, then answers as if nothing happened.
    FakeRun run(uR"(size = os.stat(request["source"]).st_size
for _ in range(1200):
    if os.stat(request["source"]).st_size != size:
        break
    time.sleep(0.05)
echo()
)"_s);
    // Waits for the "started" file so the append lands during the run, not before it.
    std::thread replacer([&] {
        waitUntil([&] { return run.started(); });
        QFile file(path);
        file.open(QIODevice::Append);
        file.write("x");
    });
    const auto outcome = K5REABook::runLocalRules(scan, plan(scan), systemPython, {}, run.setup);
    replacer.join();
    EXPECT_EQ(outcome.message(), u"参考原片的内容或身份已改变，请重新审片。"_s);
    EXPECT_TRUE(run.leftNothing());
}

// Uses the bundled core with only the temporary folder set. Findings come back in plan order with
// the plan's ids, more than ten measured frames, code, label and camera hint filled in, and
// "no_track" sound. The second shot is classed static_hold, and the temporary folder ends up
// empty.
TEST(K5REARun, TheRealCoreMeasuresTheFourShotsSandboxed) {
    QTemporaryDir temporary;
    K5REABook::RunSetup setup;
    setup.temporary = temporary.path();
    ASSERT_FALSE(K5REABook::coreFolder().isEmpty());
    const QList<K5REAShot> shots = plan(fourShotScan());
    const auto outcome = K5REABook::runLocalRules(fourShotScan(), shots, systemPython, {}, setup);
    ASSERT_TRUE(outcome.ok()) << outcome.message().toStdString();
    ASSERT_EQ(outcome.value().size(), 4);
    for (qsizetype i = 0; i < 4; ++i) {
        const K5REAFinding &f = outcome.value()[i];
        EXPECT_EQ(f.id, shots[i].id);
        EXPECT_GT(f.measuredFrames.value_or(0), 10);
        EXPECT_TRUE(f.code && f.label && f.cameraHint);
        EXPECT_EQ(f.soundCueStatus, u"no_track"_s) << "the fixture has no sound";
    }
    EXPECT_EQ(outcome.value()[1].code, u"static_hold"_s) << "the flat blue shot";
    EXPECT_TRUE(QDir(temporary.path()).isEmpty());
}
