/*
 * Checks matchDiagnosticSwitches against a table of command lines, one row per case. Each row
 * gives the arguments, the launch kind expected, paths relative to the working directory, and an
 * amount that is 100 unless the row sets it. The loop makes the paths absolute, builds the
 * expected DiagnosticLaunch and compares whole values, so kind, paths and amount must all agree. A
 * mismatch prints the arguments and what came back.
 */
#include "diagnostics/DiagnosticSwitches.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The matcher is expected to give absolute paths, so "m" from the table becomes the current
// directory joined with "m" before the comparison.
QString switchesAbsolute(const QString &text) { return QDir::current().absoluteFilePath(text); }

TEST(DiagnosticSwitchesTest, MatchesInTableOrderFirstOccurrenceWins) {
    using Kind = DiagnosticLaunch::Kind;
    const struct {
        QStringList arguments;
        Kind kind;
        QStringList paths;
        // The enhance-check rows show how the amount is read as a number: "40" and "4e1" both give
        // 40, "nan" leaves the default 100, and "-5" comes out as 0.
        double amount = 100.0;
    } cases[] = {
        {{}, Kind::none, {}},
        {{u"lumo-k5"_s}, Kind::none, {}},
        {{u"lumo-k5"_s, u"movie.mp4"_s}, Kind::none, {}},
        // A switch as the last argument is passed over for the next one.
        {{u"lumo-k5"_s, u"--bench"_s}, Kind::none, {}},
        {{u"lumo-k5"_s, u"--selftest"_s, u"m"_s, u"--bench"_s},
         Kind::selftest,
         {u"m"_s, u"--bench"_s}},
        {{u"lumo-k5"_s, u"--enhance-check"_s, u"--bench-files"_s}, Kind::benchFiles, {}},
        // Order of the table, not of the command line.
        {{u"lumo-k5"_s, u"--selftest"_s, u"a"_s, u"b"_s, u"--bench"_s, u"f"_s},
         Kind::bench,
         {u"f"_s}},
        // The next argument is taken whatever it looks like.
        {{u"lumo-k5"_s, u"--bench"_s, u"--selftest"_s, u"a"_s, u"b"_s},
         Kind::bench,
         {u"--selftest"_s}},
        {{u"lumo-k5"_s, u"--bench"_s, u"one"_s, u"--bench"_s, u"two"_s}, Kind::bench, {u"one"_s}},
        {{u"lumo-k5"_s, u"--selftest"_s, u"a"_s}, Kind::none, {}},
        {{u"lumo-k5"_s, u"--selftest"_s, u"a"_s, u"b"_s, u"--selftest"_s, u"c"_s, u"d"_s},
         Kind::selftest,
         {u"a"_s, u"b"_s}},
        {{u"lumo-k5"_s, u"--bench-files"_s}, Kind::benchFiles, {}},
        {{u"lumo-k5"_s, u"--reverse-bench"_s, u"x.mov"_s, u"/abs/y.mov"_s},
         Kind::reverseBench,
         {u"x.mov"_s, u"/abs/y.mov"_s}},
        {{u"lumo-k5"_s, u"--enhance-check"_s, u"v.wav"_s}, Kind::enhanceCheck, {u"v.wav"_s}},
        {{u"lumo-k5"_s, u"--enhance-check"_s, u"v.wav"_s, u"40"_s},
         Kind::enhanceCheck,
         {u"v.wav"_s},
         40.0},
        {{u"lumo-k5"_s, u"--enhance-check"_s, u"v.wav"_s, u"4e1"_s},
         Kind::enhanceCheck,
         {u"v.wav"_s},
         40.0},
        {{u"lumo-k5"_s, u"--enhance-check"_s, u"v.wav"_s, u"nan"_s},
         Kind::enhanceCheck,
         {u"v.wav"_s},
         100.0},
        {{u"lumo-k5"_s, u"--enhance-check"_s, u"v.wav"_s, u"-5"_s},
         Kind::enhanceCheck,
         {u"v.wav"_s},
         0.0},
        // The program path takes part in the search like any other element.
        {{u"--bench-files"_s, u"a"_s}, Kind::benchFiles, {u"a"_s}},
    };
    for (const auto &c : cases) {
        QStringList paths;
        for (const QString &p : c.paths)
            paths.append(switchesAbsolute(p));
        const DiagnosticLaunch expected{c.kind, paths, c.amount};
        const DiagnosticLaunch got = matchDiagnosticSwitches(c.arguments);
        // switchName turns the matched kind into text, so a failing row shows which switch won,
        // with its paths and amount.
        EXPECT_EQ(got, expected) << c.arguments.join(u' ').toStdString() << " gave "
                                 << switchName(got.kind).toStdString() << ' '
                                 << got.paths.join(u' ').toStdString() << ' ' << got.amount;
    }
}

} // namespace
