/*
 * Checks that UserTrash moves a file into the per-user trash under the data home and reports where
 * it went. Before each test the fixture points HOME at a fresh temporary folder, unsets
 * XDG_DATA_HOME and makes a second temporary folder the working folder. It restores all three
 * afterwards. moveToTrash and folder therefore resolve against known places, and any relative path
 * they used would show up as entries in the working folder.
 */
#include "media/UserTrash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// HOME, XDG_DATA_HOME and the working folder of the test, put back afterwards.
class UserTrashTest : public testing::Test {
  protected:
    // A fatal assertion in SetUp stops the test before its body runs, so no test works with a
    // temporary folder that could not be made.
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid() && m_work.isValid());
        m_oldHome = qgetenv("HOME");
        // Whether the variable was set is kept apart from its value because qgetenv gives an empty
        // array both when it is unset and when it is set empty, and TearDown must restore the
        // exact state.
        m_hadData = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        m_oldData = qgetenv("XDG_DATA_HOME");
        m_oldCwd = QDir::currentPath();
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qunsetenv("XDG_DATA_HOME");
        ASSERT_TRUE(QDir::setCurrent(m_work.path()));
    }
    void TearDown() override {
        // Restoring the working folder first means the temporary folder is no longer current when
        // its destructor removes it after TearDown.
        QDir::setCurrent(m_oldCwd);
        qputenv("HOME", m_oldHome);
        if (m_hadData)
            qputenv("XDG_DATA_HOME", m_oldData);
        else
            qunsetenv("XDG_DATA_HOME");
    }
    // The file goes into m_files, a third temporary folder outside both home and the working
    // folder, and gets three bytes so it is a regular non-empty file.
    QString makeFile(const QString &name) {
        const QString path = m_files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("air");
        return path;
    }

    QTemporaryDir m_home, m_work, m_files;
    QByteArray m_oldHome, m_oldData;
    bool m_hadData = false;
    QString m_oldCwd;
};

// In a home without .local/share the file lands in the home's Trash, owner-only, and nothing
// appears in the working folder.
TEST_F(UserTrashTest, HomeWithoutDataFolderGetsItsTrash) {
    ASSERT_FALSE(QFileInfo::exists(m_home.filePath(u".local"_s)));
    const QString file = makeFile(u"air.mp4"_s);
    const std::optional<QString> trashed = UserTrash::moveToTrash(file);
    const QString trash = m_home.filePath(u".local/share/Trash"_s);
    ASSERT_TRUE(trashed);
    EXPECT_EQ(*trashed, trash + u"/files/air.mp4"_s);
    EXPECT_TRUE(QFileInfo(*trashed).isFile());
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(QFileInfo(trash + u"/info/air.mp4.trashinfo"_s).isFile());
    EXPECT_TRUE(QDir(m_work.path()).isEmpty());
    // Masking with 0x0777 keeps Qt's user, group and other permission bits, and only user read,
    // write and execute may remain, for the Trash folder and for both of its subfolders.
    for (const QString &folder : {trash, trash + u"/files"_s, trash + u"/info"_s})
        EXPECT_EQ(QFileInfo(folder).permissions() & 0x0777, QFileDevice::Permissions(0x0700))
            << folder.toStdString();
}

TEST_F(UserTrashTest, DataHomeWinsAndAMissingFileFails) {
    const QString data = m_home.filePath(u"data"_s);
    // Set inside the test, after SetUp, so only this test sees an absolute data home; TearDown
    // still restores the original.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    EXPECT_EQ(UserTrash::folder(), data + u"/Trash"_s);
    const std::optional<QString> trashed = UserTrash::moveToTrash(makeFile(u"a.mp4"_s));
    ASSERT_TRUE(trashed);
    EXPECT_EQ(*trashed, data + u"/Trash/files/a.mp4"_s);

    // A path that does not exist gives an empty optional rather than a trash path.
    EXPECT_FALSE(UserTrash::moveToTrash(m_files.filePath(u"none.mp4"_s)));
    // A relative data home is ignored, as the base directory rules say.
    qputenv("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(UserTrash::folder(), m_home.filePath(u".local/share/Trash"_s));
    // Neither folder() nor the earlier moves may have created the relative data folder under the
    // working folder.
    EXPECT_TRUE(QDir(m_work.path()).isEmpty());
}

} // namespace
