// The widget palette of every theme: all roles in all three colour groups, and a disabled menu
// item drawn visibly dimmer than an enabled one.
#include "KitFixtures.h"
#include "ScreensFolder.h"

#include "ui/kit/ThemeStore.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QPalette>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// WCAG relative luminance and contrast ratio.
double menuLuminance(QColor c) {
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    c = c.toRgb();
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double menuContrast(const QColor &a, const QColor &b) {
    const double x = menuLuminance(a);
    const double y = menuLuminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The strongest contrast any pixel of the item's text has against the item's background (the
// colour at its left edge, where no text is drawn).
double textContrast(const QImage &image, const QRect &item) {
    const QColor background = image.pixelColor(item.left() + 1, item.center().y());
    double best = 1;
    for (int y = item.top(); y <= item.bottom(); ++y)
        for (int x = item.left(); x <= item.right(); ++x)
            best = std::max(best, menuContrast(image.pixelColor(x, y), background));
    return best;
}

class ThemeMenuTest : public KitTest {
  protected:
    void SetUp() override {
        KitTest::SetUp();
        m_saved = QApplication::palette();
    }
    void TearDown() override {
        QApplication::setPalette(m_saved);
        KitTest::TearDown();
    }

  private:
    QPalette m_saved;
};

const AppTheme menuThemes[] = {AppTheme::dark, AppTheme::grey, AppTheme::amber, AppTheme::light};

} // namespace

TEST_F(ThemeMenuTest, EveryRoleIsSetInEveryGroup) {
    ThemeStore store;
    for (AppTheme theme : menuThemes) {
        store.setTheme(theme);
        // Picking the theme already chosen applies nothing: apply it whatever came before.
        store.apply();
        const QPalette palette = ThemeStore::widgetPalette();
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            for (int role = 0; role < QPalette::NColorRoles; ++role) {
                if (role == QPalette::NoRole)
                    continue;
                EXPECT_TRUE(palette.isBrushSet(group, QPalette::ColorRole(role)))
                    << AppThemes::rawValue(theme).toStdString() << " group " << group << " role "
                    << role;
            }
        // What the style etches disabled text with is the background it is drawn on.
        EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Light),
                  palette.color(QPalette::Disabled, QPalette::Window))
            << AppThemes::rawValue(theme).toStdString();
        EXPECT_EQ(QApplication::palette().color(QPalette::Disabled, QPalette::Light),
                  palette.color(QPalette::Disabled, QPalette::Light))
            << "the application palette is the theme's";
    }
}

TEST_F(ThemeMenuTest, DisabledMenuItemsAreDrawnDimmer) {
    ThemeStore store;
    for (AppTheme theme : menuThemes) {
        const std::string name = AppThemes::rawValue(theme).toStdString();
        store.setTheme(theme);
        // Picking the theme already chosen applies nothing: apply it whatever came before.
        store.apply();
        QMenu menu;
        QAction *enabled = menu.addAction(u"Export Everything"_s);
        QAction *disabled = menu.addAction(u"Export Everything"_s);
        disabled->setEnabled(false);
        menu.popup(QPoint(40, 40));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu)) << name;
        const QImage image = menu.grab().toImage();
        ASSERT_TRUE(image.save(
            QDir(screensFolder())
                .filePath(u"menu-disabled-"_s + AppThemes::rawValue(theme) + u".png"_s)));

        const double on = textContrast(image, menu.actionGeometry(enabled));
        const double off = textContrast(image, menu.actionGeometry(disabled));
        // Enabled text reads clearly; disabled text is still there but far fainter.
        EXPECT_GT(on, 7) << name;
        EXPECT_GT(off, 1.8) << name;
        EXPECT_LT(off, on * 0.5) << name << ": enabled " << on << ", disabled " << off;
        menu.hide();
    }
}
