// The caller's cancel reaches the children of a tool: k5_reference's rules run in its sandbox
// (a core that ignores SIGTERM and starts a child of its own) ends, its work folder goes, and
// the call answers with the cancellation.
#include "K5CommandsFixtures.h"

#include "k5/rea/K5REARun.h"
#include "platform/UserDefaults.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

// Live processes whose command line holds `mark`.
QList<qint64> k5cMarked(const QByteArray &mark) {
    QList<qint64> found;
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        if (entry.toLongLong() <= 0 || entry.toLongLong() == QCoreApplication::applicationPid())
            continue;
        QFile command(u"/proc/"_s + entry + u"/cmdline"_s);
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (!command.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        if (command.readAll().contains(mark) && line.mid(line.lastIndexOf(')') + 2, 1) != "Z")
            found.append(entry.toLongLong());
    }
    return found;
}

} // namespace

// How the caller goes away: the command line's cancel token, or the tool server's request whose
// connection its client closed.
enum class Caller { token, connection };

class K5ToolCancel : public testing::TestWithParam<Caller> {};

TEST_P(K5ToolCancel, TheReferenceToolsRulesRunStopsWithItsCaller) {
    if (K5REABook::coreFolder().isEmpty())
        GTEST_SKIP() << "no rules core in this build";
    QTemporaryDir dir;
    const QString video = dir.filePath(u"reference.mp4"_s);
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s, {u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-y"_s, u"-f"_s,
                               u"lavfi"_s, u"-i"_s, u"testsrc2=size=320x240:rate=25:duration=3"_s,
                               u"-pix_fmt"_s, u"yuv420p"_s, video});
    ASSERT_TRUE(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0) << "ffmpeg failed";

    // The "interpreter" the settings name: it ignores SIGTERM, starts a child that does too,
    // and never ends. Both carry a mark in their command lines.
    const QByteArray mark = "k5-tool-cancel-" + QUuid::createUuid().toByteArray(QUuid::Id128);
    // The interpreter lives in a folder named with the mark, so its command line shows it.
    QDir().mkpath(dir.filePath(QString::fromLatin1(mark)));
    const QString python = dir.filePath(QString::fromLatin1(mark) + u"/python3"_s);
    QFile script(python);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/usr/bin/python3\nimport signal, subprocess, sys, time\n"
                 "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                 "subprocess.Popen([sys.executable, '-c', 'import signal, time; "
                 "signal.signal(signal.SIGTERM, signal.SIG_IGN); time.sleep(1000) # child-" +
                 mark + "'])\ntime.sleep(1000) # " + mark + "\n");
    script.close();
    QFile::setPermissions(python, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    UserDefaults::setFileForTesting(dir.filePath(u"defaults.json"_s));
    UserDefaults::setValue(K5REABook::pythonKey, python);
    const QByteArray savedTmp = qgetenv("TMPDIR");
    QDir().mkpath(dir.filePath(u"tmp"_s));
    qputenv("TMPDIR", QFile::encodeName(dir.filePath(u"tmp"_s)));

    const auto cancel = std::make_shared<K5ReferenceCancel>();
    auto connection = std::make_unique<QObject>();
    const QString output = dir.filePath(u"book"_s);
    const QJsonObject arguments{
        {u"video_path"_s, video}, {u"output_directory"_s, output}, {u"analysis"_s, u"rea"_s}};
    // Cancelled once the core and its child run (or the run ended on its own: then it failed).
    std::optional<K5Result<QJsonObject>> answer;
    QEventLoop loop;
    std::optional<QCoro::Task<>> waiting;
    if (GetParam() == Caller::token) {
        waiting.emplace(k5WaitInto(
            K5Commands::dispatch(u"k5_reference"_s, arguments, nullptr, cancel), &answer, &loop));
    } else {
        K5Commands::serveCallUntilClosed(
            u"k5_reference"_s, arguments, nullptr,
            [&](std::optional<QJsonObject> reply, QString error) {
                if (reply)
                    answer = K5Result<QJsonObject>(*reply);
                else
                    answer = K5Result<QJsonObject>(K5Problem{error});
                loop.quit();
            },
            connection.get());
    }
    QDeadlineTimer started(120000);
    while (!answer && k5cMarked("child-" + mark).isEmpty() && !started.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    ASSERT_FALSE(answer) << "the rules run ended by itself: " << k5cMessage(*answer).toStdString();
    ASSERT_FALSE(k5cMarked("child-" + mark).isEmpty()) << "the core's child never ran";
    if (GetParam() == Caller::token)
        cancel->cancel();
    else
        connection.reset();
    // Bounded: a cancel that never reaches the run fails here instead of hanging the program.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    if (!answer)
        loop.exec();
    ASSERT_TRUE(answer) << "the call did not end after its caller went";
    EXPECT_EQ(k5cMessage(*answer), u"操作已取消。"_s);
    EXPECT_TRUE(k5cMarked(mark).isEmpty()) << "the sandboxed core or its child outlived the call";
    EXPECT_TRUE(QDir(dir.filePath(u"tmp"_s)).entryList({u"lumo-k5-rea-*"_s}, QDir::Dirs).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(output));

    UserDefaults::setFileForTesting({});
    if (savedTmp.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTmp);
}

INSTANTIATE_TEST_SUITE_P(Callers, K5ToolCancel, testing::Values(Caller::token, Caller::connection));
