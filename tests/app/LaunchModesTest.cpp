/*
 * Tests how LaunchModes picks a start-up mode from the command line. A Recorder installs a runner
 * for every mode in LaunchModes::order that logs the mode's name. dispatch tries the modes in
 * order: a runner that returns a status ends start-up with it, and nullopt lets the next mode run
 * and start-up go on. Also covered: a requested mode with no runner and which modes need a
 * display.
 */
#include "app/LaunchModes.h"

#include <gtest/gtest.h>

using Mode = LaunchModes::Mode;

namespace {

// Registers test runners that record which ran; "scheduling" modes return none.
struct Recorder {
    LaunchModes modes;
    QStringList ran;
    // k5 and mcp always take over with status 0, and diagnostics does so only when asked. Every
    // other mode returns nullopt.
    explicit Recorder(bool diagnosticsTakeOver = false) {
        for (Mode mode : LaunchModes::order) {
            const bool takesOver = mode == Mode::k5 || mode == Mode::mcp ||
                                   (mode == Mode::diagnostics && diagnosticsTakeOver);
            // The runner captures `this`, so a Recorder must stay where it was built.
            modes.install(mode, [this, mode, takesOver](const QStringList &) -> std::optional<int> {
                ran.append(LaunchModes::name(mode));
                return takesOver ? std::optional<int>(0) : std::nullopt;
            });
        }
    }
};

// Puts the program name first, as argv[0].
QStringList args(std::initializer_list<const char *> list) {
    QStringList out{QStringLiteral("lumo-k5")};
    for (const char *a : list)
        out.append(QString::fromUtf8(a));
    return out;
}

} // namespace

TEST(LaunchModes, TriedInOrderFirstTakeoverWins) {
    struct Case {
        QStringList arguments;
        QStringList ran;
        std::optional<int> status;
    };
    // In the "--bench" row, diagnostics runs and returns nullopt, then "--format-check" runs and
    // returns nullopt, so dispatch returns nullopt.
    const Case cases[] = {
        {args({"k5", "--mcp"}), {"k5"}, 0},
        {args({"--mcp", "--selftest", "a", "b"}), {"--mcp"}, 0},
        // "k5" counts only as the first argument.
        {args({"--mcp", "k5"}), {"--mcp"}, 0},
        // Scheduled runs let start-up go on to the format check and the window.
        {args({"--bench", "x", "--format-check", "out", "a.mov"}),
         {"diagnostics", "--format-check"},
         std::nullopt},
        {args({"--format-check", "out"}), {}, std::nullopt},
        {args({"some.wick"}), {}, std::nullopt},
        {args({}), {}, std::nullopt},
    };
    for (const Case &c : cases) {
        Recorder r;
        EXPECT_EQ(r.modes.dispatch(c.arguments), c.status) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(r.ran, c.ran) << c.arguments.join(' ').toStdString();
    }
}

TEST(LaunchModes, SelftestTakesOverBeforeTheFormatCheck) {
    // With diagnostics taking over, the "--format-check" runner later in the order is never
    // reached.
    Recorder r(true);
    EXPECT_EQ(r.modes.dispatch(args({"--selftest", "m", "o", "--format-check", "o", "a"})), 0);
    EXPECT_EQ(r.ran, QStringList{"diagnostics"});
}

TEST(LaunchModes, MissingRunnerEndsWithStatusOne) {
    LaunchModes modes;
    // With no runners installed, a requested mode ends with 1. A plain document argument requests
    // no mode, so dispatch returns nullopt.
    EXPECT_EQ(modes.dispatch(args({"--mcp"})), 1);
    EXPECT_EQ(modes.dispatch(args({"a.wick"})), std::nullopt);
}

TEST(LaunchModes, ToolAndBridgeNeedNoDisplay) {
    EXPECT_FALSE(LaunchModes::needsDisplay(Mode::k5));
    EXPECT_FALSE(LaunchModes::needsDisplay(Mode::mcp));
    EXPECT_TRUE(LaunchModes::needsDisplay(Mode::diagnostics));
    // With both "k5" and "--mcp" given, k5 is the mode requested.
    EXPECT_EQ(LaunchModes::requested(args({"k5", "--mcp"})), Mode::k5);
    EXPECT_EQ(LaunchModes::requested(args({"--reverse-bench"})), Mode::diagnostics);
    EXPECT_EQ(LaunchModes::requested(args({"--open", "a.wick"})), std::nullopt);
}
