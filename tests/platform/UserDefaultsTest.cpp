/*
 * Tests UserDefaults, a process-wide settings store kept in a JSON file, with a notifier that
 * announces changed keys. Each test points the store at a fresh file in a temporary folder and
 * resets it in TearDown. The tests check four things: changed fires only when a value really
 * changes, and after it is stored. Values reach the file on flush and read back with their types,
 * and removing a group drops its subkeys. Writes made through an object from open() show up in
 * UserDefaults::value.
 */
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class UserDefaultsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        UserDefaults::setFileForTesting(m_dir.filePath(QStringLiteral("defaults.json")));
    }
    void TearDown() override { UserDefaults::setFileForTesting({}); }

    QTemporaryDir m_dir;
};

TEST_F(UserDefaultsTest, ChangedIsAnnouncedOnlyForRealChanges) {
    QSignalSpy spy(&UserDefaults::notifier(), &UserDefaults::Notifier::changed);
    struct Step {
        const char *what;
        std::function<void()> run;
        bool announced;
    };
    const std::vector<Step> steps = {
        {"first value", [] { UserDefaults::setValue(QStringLiteral("appearance"), "grey"); }, true},
        {"same value", [] { UserDefaults::setValue(QStringLiteral("appearance"), "grey"); }, false},
        {"new value", [] { UserDefaults::setValue(QStringLiteral("appearance"), "amber"); }, true},
        {"removed", [] { UserDefaults::remove(QStringLiteral("appearance")); }, true},
        {"removed again", [] { UserDefaults::remove(QStringLiteral("appearance")); }, false},
        {"Boolean false where nothing was",
         [] { UserDefaults::setValue(QStringLiteral("autosave"), false); }, true},
    };
    for (const Step &step : steps) {
        // Cleared per step, so the count belongs to this step alone; writing the same value or
        // removing a missing key must stay silent.
        spy.clear();
        step.run();
        ASSERT_EQ(spy.count(), step.announced ? 1 : 0) << step.what;
        if (step.announced) {
            // The signal's first argument is the changed key, which must be non-empty.
            EXPECT_FALSE(spy.first().first().toString().isEmpty()) << step.what;
        }
    }
    // A stored false is kept as a Boolean, distinct from an absent key.
    EXPECT_EQ(UserDefaults::value(QStringLiteral("autosave")), QVariant(false));
}

TEST_F(UserDefaultsTest, ChangedNamesTheKeyAfterTheValueIsStored) {
    QVariant seen;
    QObject guard;
    QObject::connect(&UserDefaults::notifier(), &UserDefaults::Notifier::changed, &guard,
                     [&](const QString &key) { seen = UserDefaults::value(key); });
    UserDefaults::setValue(QStringLiteral("timeStyle"), QStringLiteral("simple"));
    EXPECT_EQ(seen.toString(), QStringLiteral("simple"));
}

TEST_F(UserDefaultsTest, ChangesReachTheFileByFlushAndReadBackWithTheirTypes) {
    const QString path = m_dir.filePath(QStringLiteral("defaults.json"));
    // Fifty writes of the same key; only the last value, "49", must survive.
    for (int i = 0; i < 50; ++i)
        UserDefaults::setValue(QStringLiteral("tabSlots"), QStringList{QString::number(i)});
    UserDefaults::setValue(QStringLiteral("autosave"), false);
    UserDefaults::setValue(QStringLiteral("zoom"), 2.5);
    UserDefaults::setValue(QStringLiteral("slot1/recoveryFor"), QStringLiteral("/a.wick"));
    UserDefaults::setValue(QStringLiteral("slot1/lastSession"), QStringLiteral("/b.wick"));
    UserDefaults::setValue(QStringLiteral("slot10/lastSession"), QStringLiteral("/c.wick"));
    // Removes slot1/recoveryFor and slot1/lastSession but not slot10/lastSession, because a group
    // is matched by its path and not by text prefix.
    UserDefaults::remove(QStringLiteral("slot1"));
    // Seen at once by readers in this process, whatever the file holds yet.
    EXPECT_EQ(UserDefaults::value(QStringLiteral("tabSlots")).toStringList(),
              QStringList{QStringLiteral("49")});
    UserDefaults::flush();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject written = QJsonDocument::fromJson(file.readAll()).object();
    // Four keys remain, listed in sorted order as QJsonObject keeps them.
    EXPECT_EQ(written.keys(),
              (QStringList{QStringLiteral("autosave"), QStringLiteral("slot10/lastSession"),
                           QStringLiteral("tabSlots"), QStringLiteral("zoom")}));
    EXPECT_EQ(written[QStringLiteral("tabSlots")].toArray().first().toString(),
              QStringLiteral("49"));
    // Neither group nor others may write the file.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::WriteOther | QFile::WriteGroup),
              QFile::Permissions()); // the umask's mode, 022 on CI
    // The folder holds only the settings file, so no temporary file from writing is left behind.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files),
              QStringList{QStringLiteral("defaults.json")});

    // A fresh start reads the same values back, Booleans and numbers with their types.
    UserDefaults::setFileForTesting(path);
    EXPECT_EQ(UserDefaults::value(QStringLiteral("autosave")), QVariant(false));
    EXPECT_EQ(UserDefaults::value(QStringLiteral("zoom")).toDouble(), 2.5);
    EXPECT_FALSE(UserDefaults::boolOr(QStringLiteral("missing"), false));
    // Four keys, as in the file: autosave, slot10/lastSession, tabSlots and zoom.
    EXPECT_EQ(UserDefaults::open()->allKeys().size(), 4);
}

TEST_F(UserDefaultsTest, WritesThroughASettingsObjectAreReadBack) {
    UserDefaults::setValue(QStringLiteral("appearance"), QStringLiteral("grey"));
    {
        // Changed through the settings object, and read back through UserDefaults::value after
        // that object is gone at the end of the block.
        const auto settings = UserDefaults::open();
        EXPECT_EQ(settings->value(QStringLiteral("appearance")).toString(), QStringLiteral("grey"));
        settings->setValue(QStringLiteral("appearance"), QStringLiteral("amber"));
    }
    EXPECT_EQ(UserDefaults::value(QStringLiteral("appearance")).toString(),
              QStringLiteral("amber"));
}

} // namespace
