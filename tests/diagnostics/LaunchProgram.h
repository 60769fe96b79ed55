// The launch tests' run of the program: the shared one, with its settings under <home>/config
// where those tests look for them, offscreen or under Xvfb.
#pragma once

#include "ProgramRun.h"

#include <QDir>

inline bool launchProgramMakeMedia(const QStringList &arguments) {
    return makeTestMedia(arguments);
}

class LaunchProgramRun : public ProgramRun {
  public:
    LaunchProgramRun(const QString &home, const QStringList &arguments, bool realWindow = false,
                     const QProcessEnvironment &extra = {})
        : ProgramRun(home, arguments, realWindow ? ProgramWindow::xvfb : ProgramWindow::offscreen,
                     withConfig(home, extra)) {}

  private:
    static QProcessEnvironment withConfig(const QString &home, const QProcessEnvironment &extra) {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        for (const QString &key : extra.keys())
            environment.insert(key, extra.value(key));
        return environment;
    }
};
