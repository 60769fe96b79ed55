/*
 * Checks two parts of the self-test sandbox. A PrivateRun object, while it lives, points the XDG
 * config, cache, data and state variables and TMPDIR into a fresh 0700 folder, then deletes that
 * folder and restores the previous environment when it is destroyed. ScratchFolder::prepare and
 * ScratchFolder::remove reuse or delete a folder only when they made it themselves, and refuse
 * anything else standing at that name.
 */
#include "diagnostics/selftest/PrivateRun.h"
#include "diagnostics/selftest/ScratchFolder.h"
#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Writes a short non-empty file at the given path. A failed open ends only this helper under
// gtest's rules, not the calling test, so callers check the result again later where it matters.
void privateRunTouch(const QString &path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("keep");
}

// The run's settings, caches and temporary files live in its own 0700 folder, which goes away
// with it; the places the user had come back.
TEST(PrivateRunTest, TakesTheFoldersAndGivesThemBack) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // One variable is set to a path inside the temporary home and another is unset, so the test
    // checks that both a set value and an unset one come back after the run.
    const QByteArray userCache = QFile::encodeName(home.filePath(u"cache"_s));
    qputenv("XDG_CACHE_HOME", userCache);
    qunsetenv("XDG_STATE_HOME");
    QString root;
    {
        PrivateRun run;
        ASSERT_TRUE(run.isValid()) << run.error().toStdString();
        root = run.root();
        EXPECT_TRUE(QFileInfo(root).fileName().startsWith(u"lumo-k5-selftest-"_s));
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(root).constData(), &status), 0);
        // Masking with 0777 drops the file-type bits from st_mode, leaving only the permission
        // bits to compare with 0700.
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        for (const char *variable :
             {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "TMPDIR"})
            EXPECT_TRUE(qEnvironmentVariable(variable).startsWith(root)) << variable;
        // Paths built by AppPaths have to follow the redirected variables. Otherwise waveform
        // caches would be written to the user's real cache folder during a run.
        EXPECT_TRUE(AppPaths::folder(AppPaths::Kind::cache, u"Waveforms"_s).startsWith(root));
    }
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_EQ(qgetenv("XDG_CACHE_HOME"), userCache);
    EXPECT_FALSE(qEnvironmentVariableIsSet("XDG_STATE_HOME"));
    // Nothing may be created under the user's cache path, not even an empty folder.
    EXPECT_TRUE(QDir(home.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty())
        << "nothing of the run lands in the user's folders";
    // Clears the variable this test set, so later tests in the same process don't inherit a path
    // into a temporary folder that has already been deleted.
    qunsetenv("XDG_CACHE_HOME");
}

// Only a folder the run made (it carries the marker) is ever cleared; a user's folder of the
// same name, a file or a link there are in the way and stay untouched.
TEST(PrivateRunTest, ScratchFoldersAreClearedOnlyWhenMarked) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    QDir dir(out.path());

    // The first prepare creates the folder with the run's marker. The second prepare must return
    // the same path and empty the folder, which removes old.mp4.
    const auto made = ScratchFolder::prepare(out.path(), u"reload"_s);
    ASSERT_FALSE(made.path.isEmpty()) << made.message.toStdString();
    privateRunTouch(dir.filePath(u"reload/old.mp4"_s));
    const auto again = ScratchFolder::prepare(out.path(), u"reload"_s);
    ASSERT_EQ(again.path, made.path);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"reload/old.mp4"_s))) << "a marked one is fresh";
    EXPECT_TRUE(ScratchFolder::remove(made.path));
    EXPECT_FALSE(QFileInfo::exists(made.path));

    // Three things now sit where a scratch folder would go: a plain user folder, a regular file
    // and a symbolic link to the user folder. None of them carries the marker.
    dir.mkpath(u"users/reload"_s);
    privateRunTouch(dir.filePath(u"users/reload/holiday.mp4"_s));
    privateRunTouch(dir.filePath(u"file"_s));
    ASSERT_TRUE(QFile::link(dir.filePath(u"users/reload"_s), dir.filePath(u"link"_s)));
    const struct {
        QString parent;
        QString name;
    } inTheWay[] = {
        {dir.filePath(u"users"_s), u"reload"_s},
        {out.path(), u"file"_s},
        {out.path(), u"link"_s},
    };
    for (const auto &c : inTheWay) {
        const auto outcome = ScratchFolder::prepare(c.parent, c.name);
        EXPECT_TRUE(outcome.path.isEmpty()) << c.name.toStdString();
        // A refusal leaves the path empty and gives the message as the name followed by " scratch
        // folder is in the way".
        EXPECT_EQ(outcome.message, c.name + u" scratch folder is in the way"_s);
        EXPECT_FALSE(ScratchFolder::remove(QDir(c.parent).filePath(c.name)));
    }
    // The user's file under the refused folder and the regular file must both survive the prepare
    // and remove attempts.
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(u"users/reload/holiday.mp4"_s)));
    EXPECT_TRUE(QFileInfo(dir.filePath(u"file"_s)).isFile());
}

} // namespace
