/*
 * Checks the self-test import helpers: fixture copying that refuses to overwrite files or create
 * folders, and an import wait that resumes only once. Import hooks on the model answer at once, on
 * a later turn, never, or after the limit, so each path of the wait is covered. A real file is
 * imported through the e_clip helper, and a missing file is shown to drop out of the result
 * without leaving an import pending.
 */
#include "SelfTestFixtures.h"

#include "diagnostics/selftest/ImportWait.h"
#include "diagnostics/selftest/PrivateRun.h"
#include "editor/EditorModel.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

QByteArray importWaitRead(const QString &path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, so a missing file and an empty file compare the
    // same.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(ImportWaitCopy, NeverReplacesNorMakesFolders) {
    QTemporaryDir source, destination;
    QFile original(source.filePath(u"e_clip.mp4"_s));
    ASSERT_TRUE(original.open(QIODevice::WriteOnly));
    original.write("media");
    original.close();
    // Only B-roll/Drone exists beforehand; the Nope folder is never made, so its row tests that
    // copyFixture does not create folders.
    ASSERT_TRUE(QDir(destination.path()).mkpath(u"B-roll/Drone"_s));
    QFile planted(destination.filePath(u"taken.mp4"_s));
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.write("mine");
    planted.close();

    const struct {
        const char *name;
        QString file, relative;
        bool copied;
    } rows[] = {
        {"into a subfolder", u"e_clip.mp4"_s, u"B-roll/Drone/air.mp4"_s, true},
        {"onto a file", u"e_clip.mp4"_s, u"taken.mp4"_s, false},
        {"into a missing folder", u"e_clip.mp4"_s, u"Nope/air.mp4"_s, false},
        {"a missing source", u"f_clip.mp4"_s, u"f.mp4"_s, false},
    };
    for (const auto &row : rows) {
        const QString error =
            SelfTest::copyFixture(row.file, row.relative, source.path(), destination.path());
        // An empty error string means the copy happened; any refusal comes back as a non-empty
        // message.
        EXPECT_EQ(error.isEmpty(), row.copied) << row.name << ": " << error.toStdString();
    }
    EXPECT_EQ(importWaitRead(destination.filePath(u"B-roll/Drone/air.mp4"_s)), "media");
    // The planted file still holds "mine", so the refused copy left it untouched.
    EXPECT_EQ(importWaitRead(destination.filePath(u"taken.mp4"_s)), "mine");
    EXPECT_FALSE(QFileInfo::exists(destination.filePath(u"f.mp4"_s)));
}

class ImportWaitTest : public testing::Test {
  protected:
    // One PrivateRun is created before the first test of the suite and deleted after the last.
    static void SetUpTestSuite() { s_private = new PrivateRun; }
    static void TearDownTestSuite() {
        delete s_private;
        s_private = nullptr;
    }
    static inline PrivateRun *s_private = nullptr;
};

// The completion arrives now, later, or never: a lost one ends the wait with nothing once the
// limit passes, and a completion after that is dropped.
TEST_F(ImportWaitTest, ResumesOnceWithWhatTheCompletionReports) {
    MediaAsset one;
    one.path = u"/tmp/one.mp4"_s;
    const struct {
        const char *name;
        int answer; // 0 at once, 1 on a later turn of the loop, 2 never, 3 after the limit
        qsizetype assets;
    } rows[] = {{"at once", 0, 1}, {"later", 1, 1}, {"lost", 2, 0}, {"too late", 3, 0}};
    for (const auto &row : rows) {
        EditorModel model(QString(), false);
        QStringList asked;
        bool askedInteractive = true;
        int hookCalls = 0;
        // The hook replaces the real import and records how it was called; what it does with the
        // completion depends on the row.
        model.setImportHook([&](EditorModel &, const QStringList &paths, bool interactive,
                                EditorModel::ImportCompletion completion) {
            ++hookCalls;
            asked = paths;
            askedInteractive = interactive;
            if (row.answer == 0)
                completion({one});
            else if (row.answer == 1)
                QTimer::singleShot(0, [completion, one] { completion({one}); });
            else if (row.answer == 3)
                QTimer::singleShot(200, [completion, one] { completion({one}); });
        });
        const QList<MediaAsset> got =
            QCoro::waitFor(SelfTest::importAndWait(u"/tmp/x.mp4"_s, model, false, 50ms));
        EXPECT_EQ(got.size(), row.assets) << row.name;
        // Exactly one hook call in every row shows that the wait never retries the import.
        EXPECT_EQ(hookCalls, 1) << row.name;
        EXPECT_EQ(asked, QStringList{u"/tmp/x.mp4"_s}) << row.name;
        EXPECT_FALSE(askedInteractive) << row.name;
        if (row.answer == 3) {
            QEventLoop settle;
            // Waiting 300 ms lets the 200 ms timer fire while this row's model and locals still
            // exist.
            QTimer::singleShot(300, &settle, &QEventLoop::quit);
            settle.exec(); // the late completion finds the wait over and changes nothing
        }
    }
}

TEST_F(ImportWaitTest, ImportsARealFileAndTheEClipOfAFolder) {
    QTemporaryDir dir;
    const QString clip = dir.filePath(u"e_clip.mp4"_s);
    if (!selftestfixtures::makeMedia({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=s=64x36:r=10:d=1"_s,
                                      u"-pix_fmt"_s, u"yuv420p"_s, clip}))
        GTEST_SKIP() << "ffmpeg could not make the media";
    EditorModel model(QString(), false);
    // The helper finds e_clip.mp4 in the folder and imports it, adding one asset to the project.
    const QList<MediaAsset> assets = QCoro::waitFor(SelfTest::importEClip(dir.path(), model));
    ASSERT_EQ(assets.size(), 1);
    EXPECT_EQ(QFileInfo(assets[0].path).fileName(), u"e_clip.mp4"_s);
    EXPECT_EQ(model.project().assets.size(), 1);

    // A file that cannot be imported is simply missing from the answer.
    const QList<MediaAsset> none = QCoro::waitFor(
        SelfTest::importAndWait(QStringList{dir.filePath(u"absent.mp4"_s)}, model, false));
    EXPECT_TRUE(none.isEmpty());
    // After the failed import, no import is left pending on the model.
    QCoro::waitFor(SelfTest::waitForImports(model));
    EXPECT_EQ(model.importCount(), 0);
}

} // namespace
