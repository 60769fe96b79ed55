/*
 * Checks that the time style comes from user defaults on every call, and that timecode formatting
 * and parsing follow it. Each test points user defaults at a file in a fresh temporary directory
 * and clears that override afterwards, so it starts with no stored value.
 */
#include "ui/kit/TimeStyleSetting.h"
#include "platform/UserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class TimeStyleSetting : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        UserDefaults::setFileForTesting(m_dir.filePath(QStringLiteral("defaults.json")));
    }
    void TearDown() override { UserDefaults::setFileForTesting(QString()); }

  private:
    QTemporaryDir m_dir;
};

TEST_F(TimeStyleSetting, CurrentStyleIsReadAfreshOnEveryCall) {
    EXPECT_EQ(TimeStyles::current(), TimeStyle::timecode);
    // 90.5 s at 30 fps is 1 min 30 s plus 0.5 × 30 = 15 frames.
    EXPECT_EQ(Timecode::string(90.5, 30), QStringLiteral("00:01:30:15"));
    // In timecode style, a bare "90" is read as 90 frames: 90 / 30 = 3.0 s.
    EXPECT_DOUBLE_EQ(*Timecode::parse(QStringLiteral("90"), 30), 3.0);

    UserDefaults::setValue(QString::fromLatin1(TimeStyles::defaultsKey), QStringLiteral("simple"));
    EXPECT_EQ(TimeStyles::current(), TimeStyle::simple);
    EXPECT_EQ(Timecode::string(90.5, 30), QStringLiteral("1:30.50"));
    EXPECT_DOUBLE_EQ(*Timecode::parse(QStringLiteral("90"), 30), 90.0);

    // The value "frames" yields timecode, the same as having no stored value.
    UserDefaults::setValue(QString::fromLatin1(TimeStyles::defaultsKey), QStringLiteral("frames"));
    EXPECT_EQ(TimeStyles::current(), TimeStyle::timecode);
}

} // namespace
