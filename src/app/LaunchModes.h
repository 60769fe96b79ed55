// The command-line launch modes, tried in a fixed order before any window is made: the
// generation tool ("k5" as the first argument), the stdio bridge ("--mcp"), the diagnostic
// runs and the format check. The subsystem that owns a mode registers its runner; the first
// mode whose switch is given runs instead of (or before) the editor. Main thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

class LaunchModes {
  public:
    enum class Mode { k5, mcp, diagnostics, formatCheck };
    static constexpr std::array<Mode, 4> order{Mode::k5, Mode::mcp, Mode::diagnostics,
                                               Mode::formatCheck};

    // Runs a mode with the program's arguments (the first is the program path). Returns the
    // exit status when the mode took the process over, none when it only scheduled its run
    // and start-up goes on to the window.
    using Runner = std::function<std::optional<int>(const QStringList &arguments)>;

    static LaunchModes &shared();

    void install(Mode mode, Runner runner);
    bool isInstalled(Mode mode) const;

    // Whether the mode's switch is among the arguments.
    static bool applies(Mode mode, const QStringList &arguments);
    // The first mode that applies, in the fixed order.
    static std::optional<Mode> requested(const QStringList &arguments);
    // The tool run and the bridge work without a display.
    static bool needsDisplay(Mode mode) { return mode != Mode::k5 && mode != Mode::mcp; }
    static QString name(Mode mode);

    // Tries the modes in order. A mode whose runner is missing ends the start with status 1
    // and a line on standard error.
    std::optional<int> dispatch(const QStringList &arguments) const;

  private:
    std::array<Runner, 4> m_runners;
};
