/*
 * Checks the Format helpers. Printf-style output must round as the C library does and return text
 * of any length. Typed numbers are parsed with signs, units, spaces and either decimal mark, and
 * refused when empty, infinite or not a number. Numbers must print with a point again after a
 * comma-decimal locale has been set.
 */
#include "ui/kit/Format.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

TEST(FormatTest, PrintfRoundsAsTheCLibraryDoes) {
    // 0.125 is exact in binary, so "0.12" shows that the halfway case rounds to even, as the C
    // library does, and not away from zero; -3.25 likewise gives -3.2 on the next line.
    EXPECT_EQ(Format::printf("%.2f", 0.125), u"0.12"_s);
    EXPECT_EQ(Format::printf("%+.1f dB", -3.25), u"-3.2 dB"_s);
    EXPECT_EQ(Format::printf("%+.2f", 0.5), u"+0.50"_s);
    EXPECT_EQ(Format::printf("%.2fs", 1.0), u"1.00s"_s);
    EXPECT_EQ(Format::printf("%d%%", 25), u"25%"_s);
    // A zero-padded width of 200 has to come back whole: 197 zeros, then the 7.
    const QString longer = Format::printf("%0200d", 7);
    EXPECT_EQ(longer.size(), 200);
    EXPECT_TRUE(longer.endsWith(u"007"_s));
}

TEST(FormatTest, ParsesWhatPeopleType) {
    const std::pair<const char *, std::optional<double>> rows[] = {
        {"12", 12},
        {"1,5", 1.5},
        {" 2.25 ", 2.25},
        {"\u22123", -3},
        {"-0.5", -0.5},
        {"+4", 4},
        {"12 dB", 12},
        {"50%", 50},
        {"1.5s", 1.5},
        {".5", 0.5},
        {"", std::nullopt},
        {"dB", std::nullopt},
        {"-", std::nullopt},
        {"inf", std::nullopt},
        {"-inf", std::nullopt},
        {"nan", std::nullopt},
        {"infinity", std::nullopt},
        {"0x10", 0},
        {"1e999", 1},
        {"9999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "9999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "9999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "99999999999999999999999999999999999999999999999999999999999999999",
         std::nullopt},
    };
    for (const auto &[text, expected] : rows)
        EXPECT_EQ(Format::parseNumber(QString::fromUtf8(text)), expected) << text;
}

// Under a comma-decimal locale the C library prints "12,500" until LC_NUMERIC is "C" again.
TEST(FormatTest, NumbersStayCUnderAGermanLocale) {
    QTemporaryDir locales;
    ASSERT_TRUE(locales.isValid());
    const QString german = locales.filePath(u"de_DE.UTF-8"_s);
    QProcess localedef;
    // localedef builds de_DE.UTF-8 inside the temporary directory, and LOCPATH then points
    // setlocale there, so no installed system locale is needed; if it cannot be built within 60 s
    // the test is skipped rather than failed.
    localedef.start(u"localedef"_s, {u"-i"_s, u"de_DE"_s, u"-f"_s, u"UTF-8"_s, german});
    if (!localedef.waitForFinished(60000) || localedef.exitCode() != 0)
        GTEST_SKIP() << "localedef could not make de_DE.UTF-8: "
                     << localedef.readAllStandardError().toStdString();
    // LOCPATH is put back at the end, or unset if it had no value, so later tests do not look in a
    // directory that is gone.
    const QByteArray before = qgetenv("LOCPATH");
    qputenv("LOCPATH", locales.path().toUtf8());
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    EXPECT_EQ(Format::printf("%.3f", 12.5), u"12,500"_s) << "the locale took effect";
    Format::useCNumbers();
    EXPECT_EQ(Format::printf("%.3f", 12.5), u"12.500"_s);
    if (before.isNull())
        qunsetenv("LOCPATH");
    else
        qputenv("LOCPATH", before);
}

} // namespace
