// What the UI tests share: a desktop appearance the test sets, settings in a throw-away file,
// and the theme put back afterwards.
#pragma once

#include "platform/UserDefaults.h"
#include "ui/kit/AppearanceSource.h"
#include "ui/kit/Theme.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

class FakeAppearance final : public AppearanceSource {
  public:
    bool isDark() const override { return m_dark; }
    bool reducedMotion() const override { return m_reduced; }

    void setDark(bool dark) {
        m_dark = dark;
        emit changed();
    }
    void setReducedMotion(bool reduced) {
        m_reduced = reduced;
        emit changed();
    }

  private:
    bool m_dark = false;
    bool m_reduced = false;
};

// Each test gets empty settings, a light desktop with motion on, and the dark theme in effect.
class KitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        UserDefaults::setFileForTesting(m_dir.filePath(QStringLiteral("defaults.json")));
        AppearanceSource::setCurrent(&appearance);
        Theme::setCurrent(AppTheme::dark);
    }
    void TearDown() override {
        AppearanceSource::setCurrent(nullptr);
        UserDefaults::setFileForTesting({});
        Theme::setCurrent(AppTheme::dark);
    }

    FakeAppearance appearance;
    QTemporaryDir m_dir;
};

#include "ui/kit/KeyCombo.h"

#include <ostream>

// Readable failure messages.
inline void PrintTo(const QString &text, std::ostream *os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const KeyCombo &combo, std::ostream *os) {
    *os << "{" << combo.key.toStdString() << (combo.command ? " command" : "")
        << (combo.shift ? " shift" : "") << (combo.option ? " option" : "")
        << (combo.control ? " control" : "") << "}";
}
