#include "platform/UserDefaults.h"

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
        spy.clear();
        step.run();
        ASSERT_EQ(spy.count(), step.announced ? 1 : 0) << step.what;
        if (step.announced) {
            EXPECT_FALSE(spy.first().first().toString().isEmpty()) << step.what;
        }
    }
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

} // namespace
