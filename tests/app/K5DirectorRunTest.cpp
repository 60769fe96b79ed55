// The director's command line as a person runs it: the built program drafts a storyboard for a
// saved document, the open tab adopts it, and the document read again holds the shots.
#include "../editor/EditorFixtures.h"

#include "k5/director/K5DirectorCommands.h"
#include "model/JsonCoding.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <csignal>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// status stays -1 when the child does not start within 60 s, does not finish within 120 s, or ends
// by a crash. Tests that expect 0 or 1 then fail instead of waiting on.
struct CommandRun {
    int status = -1;
    QByteArray output;
};

// Runs the built program as "k5" followed by `words`, with `input` as its whole standard input.
// Only a normal exit fills status and output; standard error is never read.
CommandRun runK5(const QStringList &words, const QByteArray &input) {
    QProcess child;
    child.start(QStringLiteral(LUMO_PROGRAM), QStringList{u"k5"_s} + words);
    CommandRun run;
    if (!child.waitForStarted(60000))
        return run;
    child.write(input);
    // The child sees end of input only once the write channel is closed, so a command that reads
    // its request to the end can finish.
    child.closeWriteChannel();
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit)
        return run;
    run.status = child.exitCode();
    run.output = child.readAllStandardOutput().trimmed();
    return run;
}

// Gives an empty array when the file cannot be opened, for example when the process ended between
// the listing of /proc and this read.
QByteArray procFile(const QString &pid, const char *name) {
    QFile file(u"/proc/"_s + pid + u'/' + QLatin1StringView(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The live (not zombie) processes of a process group.
QStringList groupMembers(qint64 group) {
    QStringList members;
    // groupOfProcessWith answers 0 when nothing matched, and no group is looked up for 0 or less.
    if (group <= 0)
        return members;
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        // Names in /proc that are not numbers convert to 0 and are skipped, so only process
        // folders are read.
        if (entry.toLongLong() <= 0)
            continue;
        const QByteArray stat = procFile(entry, "stat");
        // The command name in parentheses may itself hold spaces or ')', so fields start two bytes
        // past the last ')'. For "123 (sh) S 1 77 ...", fields[0] is the state "S" and fields[2]
        // is the group "77".
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[0] != "Z" && fields[2].toLongLong() == group)
            members.append(entry);
    }
    return members;
}

// The process group of the process whose command line holds `marker`; 0 when there is none.
qint64 groupOfProcessWith(const QByteArray &marker) {
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        // The command line's arguments are joined by NUL bytes, so `marker` matches any process
        // that has the log path among its arguments.
        if (entry.toLongLong() <= 0 || !procFile(entry, "cmdline").contains(marker))
            continue;
        const QByteArray stat = procFile(entry, "stat");
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // Zombies are passed over; the first live process that matches gives the group.
        if (fields.size() > 2 && fields[0] != "Z")
            return fields[2].toLongLong();
    }
    return 0;
}

} // namespace

// A saved one-clip document gets a storyboard from the "paragraphs" director through the real
// program, the plan is adopted in process on the open model, and the file on disk is read again.
TEST(K5DirectorRun, TheProgramDraftsAndTheAdoptedShotsAreInTheDocument) {
    EditorFixture f;
    auto model = f.makeModel();
    model->setNeedsRestore(false);
    f.loop.runPending();
    const QString wick = f.dir.filePath(u"Film.wick"_s);
    model->setProject(withClips(1));
    ASSERT_TRUE(model->save(wick));
    const QUuid project = model->project().k5ProjectID.value();
    // The brief holds two paragraphs separated by a blank line, and two shots are expected from
    // it. The first paragraph is checked as shot 0's prompt and the second as shot 1's title.
    const QJsonObject request{{"wick_path"_L1, wick},
                              {"project_id"_L1, json::uuidString(project)},
                              {"brief"_L1, u"清晨的街口\n\n夜里的灯"_s},
                              {"director"_L1, "paragraphs"_L1}};

    const CommandRun drafted = runK5({u"plan"_s}, QJsonDocument(request).toJson());
    ASSERT_EQ(drafted.status, 0) << drafted.output.toStdString();
    const QJsonObject answer = QJsonDocument::fromJson(drafted.output).object();
    // QJsonObject keeps its keys sorted, so output that equals its own compact re-encoding is
    // compact and key-sorted.
    EXPECT_EQ(drafted.output, QJsonDocument(answer).toJson(QJsonDocument::Compact))
        << "compact with sorted keys";
    // "new" is the revision given while the document holds no stored plan yet.
    EXPECT_EQ(answer.value("expected_plan_revision"_L1).toString(), u"new"_s);
    const QJsonObject proposed = answer.value("plan"_L1).toObject();
    EXPECT_EQ(proposed.value("shots"_L1).toArray().size(), 2);

    // The adopt call carries back the revision the program handed out, together with the proposed
    // plan itself.
    const K5Result<QJsonObject> adopted =
        K5DirectorCommands::applyPlan({{"wick_path"_L1, wick},
                                       {"project_id"_L1, json::uuidString(project)},
                                       {"plan"_L1, proposed},
                                       {"expected_plan_revision"_L1, u"new"_s},
                                       {"action"_L1, "adopt_shots"_L1}},
                                      model.get(), wick, project);
    ASSERT_TRUE(adopted.ok()) << adopted.message().toStdString();

    // The document is read from the file, so the shots must have reached disk and not only the
    // model.
    const auto reopened = readDocument(wick);
    ASSERT_TRUE(reopened);
    ASSERT_TRUE(reopened->k5Shots);
    ASSERT_EQ(reopened->k5Shots->size(), 2);
    EXPECT_EQ(reopened->k5Shots->at(0).prompt, u"清晨的街口"_s);
    EXPECT_EQ(reopened->k5Shots->at(1).title, u"夜里的灯"_s);
    ASSERT_TRUE(reopened->k5DirectorPlan);
    EXPECT_TRUE(reopened->k5DirectorPlan->applied);

    // Run again, the program hands out the stored plan's id as the revision to present.
    const CommandRun again = runK5({u"plan"_s}, QJsonDocument(request).toJson());
    ASSERT_EQ(again.status, 0) << again.output.toStdString();
    // The plan_revision returned by the adoption must be the revision the second run hands out.
    EXPECT_EQ(QJsonDocument::fromJson(again.output)
                  .object()
                  .value("expected_plan_revision"_L1)
                  .toString(),
              adopted.value().value("plan_revision"_L1).toString());
}

TEST(K5DirectorRun, AFifoNamedLikeADocumentFailsAtOnce) {
    EditorFixture f;
    const QString fifo = f.dir.filePath(u"x.wick"_s);
    // A named pipe with the document's file name; it is opened by nobody else.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QJsonObject request{{"wick_path"_L1, fifo},
                              {"project_id"_L1, json::uuidString(QUuid::createUuid())},
                              {"brief"_L1, u"一段"_s},
                              {"director"_L1, "paragraphs"_L1}};
    const CommandRun run = runK5({u"plan"_s}, QJsonDocument(request).toJson());
    // If the program blocked opening the pipe, runK5 would give up after 120 s and return -1, so
    // this check fails rather than hangs.
    EXPECT_EQ(run.status, 1) << "no writer ever opens the pipe; the read must not wait for one";
    EXPECT_FALSE(
        QJsonDocument::fromJson(run.output).object().value("error"_L1).toString().isEmpty());
}

// The fake agent starts a child and never answers. Terminating the run must end the agent's whole
// process group and remove the run's temporary folder.
TEST(K5DirectorRun, AnInterruptedAgentRunLeavesNothingOfTheAgentBehind) {
    EditorFixture f;
    const QString wick = f.dir.filePath(u"Film.wick"_s);
    SavedDocument document;
    document.project.k5ProjectID = QUuid::createUuid();
    ASSERT_TRUE(document.write(wick, SavedDocument::Layout::pretty));

    // The fake agent as the Codex program found on PATH; its command line carries the log.
    const QString log = f.dir.filePath(u"agent.log"_s);
    const QString bin = f.dir.filePath(u"bin"_s), temporary = f.dir.filePath(u"tmp"_s);
    QDir().mkpath(bin);
    QDir().mkpath(temporary);
    // The wrapper execs the Python fake with "--log <path>", so the log path shows up in the
    // agent's command line, where groupOfProcessWith looks for it.
    writeBytes(bin + u"/codex-acp"_s,
               (u"#!/bin/sh\nexec /usr/bin/python3 '"_s +
                QStringLiteral(LUMO_APP_TESTS_DIR "/../k5/fake_acp_agent.py") + u"' --log '"_s +
                log + u"' \"$@\"\n"_s)
                   .toUtf8());
    // The script needs the owner execute bit to be run from PATH.
    QFile::setPermissions(bin + u"/codex-acp"_s,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The fake in `bin` is found first. HOME, XDG_DATA_HOME and TMPDIR point into the fixture
    // folder, so the run's temporary folder can be checked at the end.
    environment.insert(u"PATH"_s, bin + u":/usr/bin:/bin"_s);
    environment.insert(u"HOME"_s, f.dir.filePath(u"home"_s));
    environment.insert(u"XDG_DATA_HOME"_s, f.dir.filePath(u"data"_s));
    environment.insert(u"TMPDIR"_s, temporary);
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(LUMO_PROGRAM), {u"k5"_s, u"plan"_s});
    ASSERT_TRUE(child.waitForStarted(60000));
    // The agent starts a child of its own, then never answers.
    child.write(QJsonDocument(
                    QJsonObject{{"wick_path"_L1, wick},
                                {"project_id"_L1, json::uuidString(*document.project.k5ProjectID)},
                                {"brief"_L1, u"#spawn #hang"_s},
                                {"director"_L1, "codex"_L1},
                                {"share_with_agent"_L1, true}})
                    .toJson());
    ASSERT_TRUE(child.waitForBytesWritten(60000));
    child.closeWriteChannel();

    qint64 group = 0;
    const QDeadlineTimer deadline(60000);
    // Polls every 20 ms for up to 60 s until the agent's group is found and has at least two live
    // members.
    while (!deadline.hasExpired() && (!group || groupMembers(group).size() < 2)) {
        group = groupOfProcessWith(log.toUtf8());
        QThread::msleep(20);
    }
    ASSERT_GE(groupMembers(group).size(), 2) << "the agent and the child it started are up";
    ASSERT_EQ(child.state(), QProcess::Running) << "the run waits for the agent's answer";

    // terminate sends SIGTERM. On Linux SIGTERM is 15, so the expected exit code is 143.
    child.terminate();
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 128 + SIGTERM);
    // An empty list means the grandchild ended too, not only the agent the program started.
    EXPECT_TRUE(groupMembers(group).isEmpty()) << "every process of the agent's group ended";
    EXPECT_TRUE(QDir(temporary).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty())
        << "the agent's folder is gone";
}
