/*
 * Checks the four fixed palettes field by field, the parsing of theme names, and how "auto"
 * resolves against the desktop appearance that the fixture simulates with setDark. ThemeStore
 * reads and writes the "appearance" and "timeStyle" values in UserDefaults. Choosing a theme
 * changes the global Theme accessors and the application palette, and these are checked right
 * after each call. The last tests check the solid hairline colour that Hairline::solidColor gives
 * for each theme, and the conversion between RGBA and QColor.
 */
#include "KitFixtures.h"

#include "model/Rgba.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/ThemeStore.h"

#include <QApplication>
#include <QSignalSpy>

#include <cstdint>

using namespace Qt::StringLiterals;

namespace {

using Field = std::uint32_t Palette::*;

struct ColourRow {
    const char *name;
    // A pointer to a member, so one row checks the same field in all four palettes through .*.
    Field field;
    std::uint32_t dark, grey, amber, light;
};

// clang-format off
const ColourRow colourRows[] = {
    {"bg", &Palette::bg, 0x0A0A0A, 0x1C1C1C, 0x100B06, 0xE3E3E0},
    {"panel", &Palette::panel, 0x111111, 0x232323, 0x18120A, 0xF4F4F2},
    {"lane", &Palette::lane, 0x0D0D0D, 0x1F1F1F, 0x130E08, 0xEAEAE7},
    {"laneAlt", &Palette::laneAlt, 0x0A0A0A, 0x1C1C1C, 0x100B06, 0xE3E3E0},
    {"raised", &Palette::raised, 0x1A1A1A, 0x2D2D2D, 0x261C10, 0xFFFFFF},
    {"field", &Palette::field, 0x181818, 0x2A2A2A, 0x22190E, 0xFFFFFF},
    {"ink", &Palette::ink, 0xFFFFFF, 0xFFFFFF, 0xFFE8CC, 0x000000},
    {"text", &Palette::text, 0xF2F2F0, 0xF2F2F0, 0xF7E7CF, 0x1C1C1B},
    {"textDim", &Palette::textDim, 0x9A9A96, 0xA6A6A2, 0xB39B7C, 0x5F5F5B},
    {"textFaint", &Palette::textFaint, 0x898984, 0x989893, 0x9E8568, 0x64645F},
    {"onText", &Palette::onText, 0x0A0A0A, 0x1C1C1C, 0x140E07, 0xFFFFFF},
    {"accent", &Palette::accent, 0xFF4A1C, 0xFF4A1C, 0xFFA43A, 0xF0451A},
    {"video", &Palette::video, 0x1E1E1E, 0x333333, 0x2E2316, 0x6A6A67},
    {"audio", &Palette::audio, 0x151515, 0x2A2A2A, 0x21180D, 0x73736F},
    {"textClip", &Palette::textClip, 0x1B1B1B, 0x303030, 0x2A1F13, 0x6A6A67},
    {"clipStroke", &Palette::clipStroke, 0x2C2C2C, 0x444444, 0x45341F, 0x5A5A57},
    {"offline", &Palette::offline, 0x5A1F1F, 0x6A2A2A, 0x5E2414, 0x9A3A30},
    {"hint", &Palette::hint, 0x3E3E3C, 0x585856, 0x5A4830, 0x9E9E99},
    {"well", &Palette::well, 0x262626, 0x383838, 0x352816, 0xD5D5D1},
    {"control", &Palette::control, 0x3A3A3A, 0x4C4C4C, 0x523F27, 0xC6C6C1},
    {"button", &Palette::button, 0x242424, 0x363636, 0x33261A, 0xE4E4E1},
    {"buttonHover", &Palette::buttonHover, 0x2E2E2E, 0x404040, 0x403021, 0xDADAD6},
    {"transport", &Palette::transport, 0x161616, 0x2A2A2A, 0x21190F, 0xE6E6E3},
    {"outline", &Palette::outline, 0x2C2C2C, 0x444444, 0x3E3022, 0xC4C4BF},
    {"meterLow", &Palette::meterLow, 0xD9D9D6, 0xD9D9D6, 0xE6D6BD, 0x8C8C87},
    {"chip", &Palette::chip, 0xC9C9C5, 0xCFCFCB, 0xD8C6AA, 0x3A3A38},
    {"sheet", &Palette::sheet, 0x141414, 0x262626, 0x1A140C, 0xF4F4F2},
    {"sheetField", &Palette::sheetField, 0x1E1E1E, 0x303030, 0x261D13, 0xFFFFFF},
    {"sheetFieldHover", &Palette::sheetFieldHover, 0x262626, 0x383838, 0x30251A, 0xF8F8F6},
    {"sheetFieldStroke", &Palette::sheetFieldStroke, 0x2E2E2E, 0x424242, 0x3A2D1F, 0xD3D3CE},
    {"sheetLabel", &Palette::sheetLabel, 0xA8A8A4, 0xAEAEAA, 0xB8A182, 0x5F5F5B},
};
// clang-format on

TEST(PaletteTest, EveryFieldOfTheFourPalettes) {
    // Counts only the table's own rows. A field added to Palette but not to the table would still
    // pass.
    ASSERT_EQ(std::size(colourRows), 31u);
    for (const ColourRow &row : colourRows) {
        EXPECT_EQ(Palette::dark.*row.field, row.dark) << row.name;
        EXPECT_EQ(Palette::grey.*row.field, row.grey) << row.name;
        EXPECT_EQ(Palette::amber.*row.field, row.amber) << row.name;
        EXPECT_EQ(Palette::light.*row.field, row.light) << row.name;
    }
    const std::pair<const Palette *, std::pair<double, double>> opacities[] = {
        {&Palette::dark, {0.085, 0.07}},
        {&Palette::grey, {0.09, 0.07}},
        {&Palette::amber, {0.09, 0.075}},
        {&Palette::light, {0.11, 0.055}},
    };
    for (const auto &[palette, alphas] : opacities) {
        // EXPECT_DOUBLE_EQ allows a few units in the last place, so these constants need not be
        // bit-exact.
        EXPECT_DOUBLE_EQ(palette->strokeAlpha, alphas.first);
        EXPECT_DOUBLE_EQ(palette->hoverAlpha, alphas.second);
    }
}

TEST(PaletteTest, LaneAltIsTheBackgroundEverywhere) {
    for (const Palette *p : {&Palette::dark, &Palette::grey, &Palette::amber, &Palette::light})
        EXPECT_EQ(p->laneAlt, p->bg);
    // Two further equalities that hold only for the light palette.
    EXPECT_EQ(Palette::light.sheet, Palette::light.panel);
    EXPECT_EQ(Palette::light.sheetLabel, Palette::light.textDim);
}

TEST(AppThemeTest, RawValuesParseExactly) {
    // Matching is exact: a different case, a leading or trailing space, or the "gray" spelling is
    // rejected, and so is empty text.
    const std::pair<const char *, std::optional<AppTheme>> rows[] = {
        {"auto", AppTheme::auto_},  {"dark", AppTheme::dark},   {"grey", AppTheme::grey},
        {"amber", AppTheme::amber}, {"light", AppTheme::light}, {"Dark", std::nullopt},
        {"gray", std::nullopt},     {" dark", std::nullopt},    {"", std::nullopt},
        {"dark ", std::nullopt},
    };
    for (const auto &[raw, theme] : rows)
        EXPECT_EQ(AppThemes::fromRaw(QString::fromLatin1(raw)), theme) << raw;
    QStringList titles;
    // Every theme's raw value parses back to the same theme, and the titles come out in the order
    // of AppThemes::all, with Auto first.
    for (AppTheme theme : AppThemes::all) {
        titles << AppThemes::title(theme);
        EXPECT_EQ(AppThemes::fromRaw(AppThemes::rawValue(theme)), theme);
    }
    EXPECT_EQ(titles.join(u','), QStringLiteral("Auto,Dark,Grey,Amber,Light"));
}

class AppThemeResolveTest : public KitTest {};

TEST_F(AppThemeResolveTest, AutoFollowsTheDesktopAtEveryCall) {
    struct Row {
        AppTheme theme;
        bool desktopDark;
        AppTheme resolved;
        bool isLight;
        const Palette *palette;
    };
    // Only auto follows the desktop, giving dark on a dark desktop and light on a light one.
    // isLight is true only when the result is light.
    const Row rows[] = {
        {AppTheme::auto_, true, AppTheme::dark, false, &Palette::dark},
        {AppTheme::auto_, false, AppTheme::light, true, &Palette::light},
        {AppTheme::dark, false, AppTheme::dark, false, &Palette::dark},
        {AppTheme::grey, false, AppTheme::grey, false, &Palette::grey},
        {AppTheme::grey, true, AppTheme::grey, false, &Palette::grey},
        {AppTheme::amber, false, AppTheme::amber, false, &Palette::amber},
        {AppTheme::amber, true, AppTheme::amber, false, &Palette::amber},
        {AppTheme::light, true, AppTheme::light, true, &Palette::light},
    };
    for (const Row &row : rows) {
        appearance.setDark(row.desktopDark);
        const QString what =
            AppThemes::rawValue(row.theme) + (row.desktopDark ? u" on dark"_s : u" on light"_s);
        EXPECT_EQ(AppThemes::resolved(row.theme), row.resolved) << what.toStdString();
        EXPECT_EQ(AppThemes::isLight(row.theme), row.isLight) << what.toStdString();
        // Compares addresses, so palette() must return the static palette object itself and not a
        // copy.
        EXPECT_EQ(&AppThemes::palette(row.theme), row.palette) << what.toStdString();
    }
}

class ThemeStoreTest : public KitTest {};

TEST_F(ThemeStoreTest, StoredAppearanceIsReadAndBadValuesGiveDark) {
    struct Row {
        std::optional<const char *> stored;
        bool desktopDark;
        AppTheme theme;
        AppTheme resolved;
    };
    const Row rows[] = {
        {std::nullopt, false, AppTheme::dark, AppTheme::dark},
        {"Dark", false, AppTheme::dark, AppTheme::dark},
        {"purple", false, AppTheme::dark, AppTheme::dark},
        {"auto", true, AppTheme::auto_, AppTheme::dark},
        {"auto", false, AppTheme::auto_, AppTheme::light},
        {"amber", false, AppTheme::amber, AppTheme::amber},
    };
    for (const Row &row : rows) {
        // Removed first, so a value stored for the previous row cannot carry over.
        UserDefaults::remove(u"appearance"_s);
        if (row.stored)
            UserDefaults::setValue(u"appearance"_s, QString::fromLatin1(*row.stored));
        appearance.setDark(row.desktopDark);
        ThemeStore store;
        const char *what = row.stored.value_or("(none)");
        EXPECT_EQ(store.theme(), row.theme) << what;
        EXPECT_EQ(store.resolved(), row.resolved) << what;
        // Nothing is written back, whatever was read.
        EXPECT_EQ(UserDefaults::value(u"appearance"_s).toString(),
                  row.stored ? QString::fromLatin1(*row.stored) : QString())
            << what;
    }
}

TEST_F(ThemeStoreTest, ChoosingAThemeStoresItAndPutsItInEffect) {
    ThemeStore store;
    EXPECT_EQ(store.theme(), AppTheme::dark);
    EXPECT_EQ(Theme::bg(), Theme::hex(0x0A0A0A));

    QSignalSpy written(&UserDefaults::notifier(), &UserDefaults::Notifier::changed);
    QSignalSpy resolved(&store, &ThemeStore::resolvedChanged);
    QSignalSpy applied(&store, &ThemeStore::appearanceApplied);
    store.setTheme(AppTheme::dark);
    // Choosing the theme already in effect writes nothing and emits nothing.
    EXPECT_EQ(written.count(), 0) << "the same theme writes nothing";
    EXPECT_EQ(applied.count(), 0);

    store.setTheme(AppTheme::grey);
    EXPECT_EQ(UserDefaults::value(u"appearance"_s).toString(), u"grey"_s);
    EXPECT_EQ(Theme::current(), AppTheme::grey);
    EXPECT_EQ(Theme::accent(), Theme::hex(0xFF4A1C));
    EXPECT_EQ(Theme::hover(), Theme::hex(0xFFFFFF, 0.07));
    EXPECT_FALSE(Theme::isLight());
    EXPECT_EQ(resolved.count(), 1);
    // The application palette's Window colour is grey's panel value from the table.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Theme::hex(0x232323));

    store.setTheme(AppTheme::amber);
    // Amber's selection is white, while its stroke uses the amber ink at amber's strokeAlpha of
    // 0.09.
    EXPECT_EQ(Theme::selection(), Theme::hex(0xFFFFFF)) << "not the amber ink";
    EXPECT_EQ(Theme::stroke(), Theme::hex(0xFFE8CC, 0.09));
}

TEST_F(ThemeStoreTest, AutoSwitchesWithTheDesktop) {
    UserDefaults::setValue(u"appearance"_s, u"auto"_s);
    appearance.setDark(true);
    ThemeStore store;
    store.apply();
    EXPECT_EQ(Theme::current(), AppTheme::dark);

    QSignalSpy resolved(&store, &ThemeStore::resolvedChanged);
    // A change of the desktop alone switches an auto theme and emits resolvedChanged once. The
    // light selection is light's text colour.
    appearance.setDark(false);
    EXPECT_EQ(store.resolved(), AppTheme::light);
    EXPECT_EQ(Theme::current(), AppTheme::light);
    EXPECT_EQ(Theme::panel(), Theme::hex(0xF4F4F2));
    EXPECT_EQ(Theme::selection(), Theme::hex(0x1C1C1B));
    EXPECT_EQ(resolved.count(), 1);

    // From auto on a dark desktop to dark: stored, but the theme in effect stays the same.
    appearance.setDark(true);
    resolved.clear();
    QSignalSpy applied(&store, &ThemeStore::appearanceApplied);
    // Auto on a dark desktop already resolves to dark, so resolvedChanged stays quiet, but
    // appearanceApplied is still emitted.
    store.setTheme(AppTheme::dark);
    EXPECT_EQ(UserDefaults::value(u"appearance"_s).toString(), u"dark"_s);
    EXPECT_EQ(resolved.count(), 0);
    EXPECT_EQ(applied.count(), 1) << "windows are repainted all the same";
}

TEST_F(ThemeStoreTest, TimeStyleIsStoredOnlyWhenItChanges) {
    ThemeStore store;
    EXPECT_EQ(store.timeStyle(), TimeStyle::timecode);
    QSignalSpy changed(&store, &ThemeStore::timeStyleChanged);
    // Setting the time style already in effect emits nothing.
    store.setTimeStyle(TimeStyle::timecode);
    EXPECT_EQ(changed.count(), 0);
    store.setTimeStyle(TimeStyle::simple);
    EXPECT_EQ(UserDefaults::value(u"timeStyle"_s).toString(), u"simple"_s);
    EXPECT_EQ(changed.count(), 1);
    // A fresh store reads the stored style back.
    EXPECT_EQ(ThemeStore().timeStyle(), TimeStyle::simple);
}

TEST_F(ThemeStoreTest, SolidHairlineIsTheStrokeOverThePanel) {
    Theme::setCurrent(AppTheme::dark);
    EXPECT_EQ(Hairline::solidColor().rgb(), 0xFF1F1F1Fu);
    Theme::setCurrent(AppTheme::light);
    // 7.92 % of the way from 0xF4 to black.
    const int expected = int(std::lround(0xF4 * (1 - 0.0792)));
    EXPECT_NEAR(Hairline::solidColor().red(), expected, 1);
    EXPECT_LT(Hairline::solidColor().red(), 0xF4);
    Theme::setCurrent(AppTheme::grey);
    // For grey, 0x23 is 35 and 0xFF − 0x23 is 220, so 35 + 220 × 0.0648 = 49.3, which rounds to
    // 49.
    EXPECT_NEAR(Hairline::solidColor().red(), std::lround(0x23 + (0xFF - 0x23) * 0.0648), 1);
}

TEST(RgbaColourTest, ComponentsPassAndInvalidColoursGiveWhite) {
    const RGBA half{0.5, 0.25, 1, 0.75};
    const QColor c = toColor(half);
    // The 1e-4 tolerance allows for QColor rounding its components to integer storage.
    EXPECT_NEAR(c.redF(), 0.5, 1e-4);
    EXPECT_NEAR(c.alphaF(), 0.75, 1e-4);
    const RGBA back = rgbaFromColor(c);
    EXPECT_NEAR(back.g, 0.25, 1e-4);
    EXPECT_NEAR(back.b, 1, 1e-4);
    // An invalid QColor converts to RGBA::white().
    EXPECT_EQ(rgbaFromColor(QColor()), RGBA::white());
    // Out-of-range components are not clamped.
    EXPECT_GT(toColor(RGBA{1.5, 0, 0, 1}).redF(), 1.4);
}

} // namespace
