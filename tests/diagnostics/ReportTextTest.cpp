/*
 * Checks ReportText's number, list and format output and readVoiceAmount's parsing against fixed
 * tables, once in the process's current locale and again under a German locale built on the spot.
 * Both tests call the same two table functions, so text that followed the C library's locale would
 * pass the first and fail the second. The German test builds the locale with localedef into a
 * temporary folder, points LOCPATH at it, switches LC_ALL, and restores both the locale and
 * LOCPATH at the end.
 */
#include "diagnostics/ReportText.h"
#include "diagnostics/DiagnosticSwitches.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

void reportTextExpectTable() {
    const struct {
        double value;
        const char *text;
    } doubles[] = {
        {2.0, "2.0"},
        {1e-05, "1e-05"},
        {100000.0, "100000.0"},
        {0.0001, "0.0001"},
        {1e+16, "1e+16"},
        {9999999999999998.0, "9999999999999998.0"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {0.1, "0.1"},
        {-4.5, "-4.5"},
        {1.5e-7, "1.5e-07"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    // Fixed notation runs from 0.0001 up to 9999999999999998.0, with .0 on whole values and the
    // sign kept on -0.0; outside that range the exponent is signed and has at least two digits.
    for (const auto &c : doubles)
        EXPECT_EQ(ReportText::number(c.value), QString::fromLatin1(c.text)) << c.text;

    // A float prints by its own digits, not by the double it widens to (0.30000001192...).
    EXPECT_EQ(ReportText::number(0.3f), u"0.3"_s);
    EXPECT_EQ(ReportText::number(3.0f), u"3.0"_s);
    EXPECT_EQ(ReportText::list(QList<double>{0.5, 2.0}), u"[0.5, 2.0]"_s);
    EXPECT_EQ(ReportText::list(QList<double>{}), u"[]"_s);
    EXPECT_EQ(ReportText::format("%.2f %.3f %s", 0.126, 12.5, "é"), u"0.13 12.500 é"_s);
}

void reportTextExpectAmounts() {
    const struct {
        const char *text;
        double amount;
    } cases[] = {
        {"40", 40.0},   {"4e1", 40.0},  {"40.5", 40.5},  {"0x1p5", 32.0}, {"40x", 100.0},
        {" 40", 100.0}, {"", 100.0},    {"nan", 100.0},  {"inf", 100.0},  {"-inf", 0.0},
        {"-5", 0.0},    {"150", 100.0}, {"40,5", 100.0}, {"\t40", 100.0}, {"40 ", 100.0},
    };
    // Plain decimal, exponent and hex-float text is read and clamped to 0..100 (150 gives 100, -5
    // gives 0); text with spaces, tabs, a comma, trailing characters, nan or inf gives 100, and
    // -inf gives 0.
    for (const auto &c : cases)
        EXPECT_EQ(readVoiceAmount(QString::fromLatin1(c.text)), c.amount) << '"' << c.text << '"';
}

TEST(ReportTextTest, NumbersListsAndFormatsInTheCLocale) {
    reportTextExpectTable();
    reportTextExpectAmounts();
}

// Under a comma-decimal locale the C library would print "12,500" and read "40,5".
TEST(ReportTextTest, SameTextsUnderAGermanLocale) {
    QTemporaryDir locales;
    ASSERT_TRUE(locales.isValid());
    const QString german = locales.filePath(u"de_DE.UTF-8"_s);
    QProcess localedef;
    localedef.start(u"localedef"_s, {u"-i"_s, u"de_DE"_s, u"-f"_s, u"UTF-8"_s, german});
    // A system that cannot build the locale skips the test rather than failing it.
    if (!localedef.waitForFinished(60000) || localedef.exitCode() != 0)
        GTEST_SKIP() << "localedef could not make de_DE.UTF-8: "
                     << localedef.readAllStandardError().toStdString();
    // The old LOCPATH is kept, null when it was unset, so it can be removed again instead of being
    // left as an empty value.
    const QByteArray before = qgetenv("LOCPATH");
    qputenv("LOCPATH", locales.path().toUtf8());
    // Copied into a std::string because the next setlocale call may overwrite the text the
    // returned pointer refers to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char probe[16];
    // Proves the C library now prints a comma, so a pass below cannot come from a locale that
    // failed to load.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5") << "the locale took effect";
    reportTextExpectTable();
    reportTextExpectAmounts();
    std::setlocale(LC_ALL, previous.c_str());
    if (before.isNull())
        qunsetenv("LOCPATH");
    else
        qputenv("LOCPATH", before);
}

} // namespace
