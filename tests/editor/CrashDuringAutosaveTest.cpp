#include "EditorFixtures.h"

#include "model/SavedDocument.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

using namespace Qt::Literals::StringLiterals;

namespace {

// Set for the child process: the folder holding a.wick, b.wick and doc.wick.
constexpr char childFolderVariable[] = "LUMO_AUTOSAVE_CRASH_FOLDER";

Project bigProject(int clipCount) {
    Project p;
    for (int i = 0; i < clipCount; ++i)
        p.clips.append(Clip(p.videoTracks[i % 2].id, ClipKind::solid, (i / 2) * 1.5, 1.5));
    return p;
}

// The same clips, every one of them changed.
Project otherVersion(Project p) {
    for (qsizetype i = 0; i < p.clips.size(); ++i)
        p.clips.edit(i).gainDB = -6;
    p.exportName = u"Version B"_s;
    return p;
}

} // namespace

// The child's side: writes the document in place over and over, alternating the two
// versions, until it is killed. Runs only when the parent test starts it.
TEST(CrashDuringAutosave, DISABLED_ChildWriteLoop) {
    const QString folder = qEnvironmentVariable(childFolderVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "runs only as the child of DocumentIsAlwaysOneWholeVersion";
    const auto a = SavedDocument::read(folder + u"/a.wick"_s);
    const auto b = SavedDocument::read(folder + u"/b.wick"_s);
    ASSERT_TRUE(a && b);
    const QString document = folder + u"/doc.wick"_s;

    EditorFixture f;
    auto m = f.makeModel();
    m->setNeedsRestore(false);
    f.loop.runPending();
    m->setProject(a->project);
    m->setFileURL(document);
    m->noteDocumentStamp(document);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);

    QElapsedTimer running;
    running.start();
    // A cap in case the parent is gone.
    for (int i = 1; running.elapsed() < 60'000; ++i) {
        m->setProject(i % 2 ? b->project : a->project);
        m->setIsDirty(true);
        m->setLastEdit(f.loop.mediaTime() - 10);
        m->autosaveTick();
        m->autosaveQueue().sync([] {});
        f.loop.runPending();
        ASSERT_FALSE(m->isDirty()) << "write " << i << " failed";
    }
}

// A process killed at any moment of an autosave leaves the old document or the new one on
// disk, never a mix or a torn file.
TEST(CrashDuringAutosave, DocumentIsAlwaysOneWholeVersion) {
    QTemporaryDir dir;
    const QString folder = dir.path();
    {
        SavedDocument doc;
        doc.project = bigProject(2000);
        ASSERT_TRUE(doc.write(folder + u"/a.wick"_s, SavedDocument::Layout::pretty));
        doc.project = otherVersion(doc.project);
        ASSERT_TRUE(doc.write(folder + u"/b.wick"_s, SavedDocument::Layout::pretty));
    }
    const Project a = SavedDocument::read(folder + u"/a.wick"_s)->project;
    const Project b = SavedDocument::read(folder + u"/b.wick"_s)->project;
    const QString document = folder + u"/doc.wick"_s;

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> killAfterMs(0, 400);
    for (int round = 0; round < 8; ++round) {
        QFile::remove(document);
        ASSERT_TRUE(QFile::copy(folder + u"/a.wick"_s, document));

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childFolderVariable), folder);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {u"--gtest_filter=CrashDuringAutosave.DISABLED_ChildWriteLoop"_s,
                     u"--gtest_also_run_disabled_tests"_s});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray output;
        while (!output.contains("ready\n") && child.waitForReadyRead(20'000))
            output += child.readAllStandardOutput();
        ASSERT_TRUE(output.contains("ready\n")) << output.constData();

        const int wait = killAfterMs(random);
        QThread::msleep(wait);
        child.kill(); // SIGKILL
        ASSERT_TRUE(child.waitForFinished(20'000));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit)
            << "the child ended on its own: " << child.readAllStandardOutput().constData();

        QString why;
        const auto onDisk = SavedDocument::read(document, nullptr, &why);
        ASSERT_TRUE(onDisk) << "round " << round << " after " << wait << " ms: " << qPrintable(why);
        EXPECT_TRUE(onDisk->project == a || onDisk->project == b)
            << "round " << round << " after " << wait << " ms: a mix of versions";
    }
}
