// Our modules (shared objects opened by path the first time a feature needs them, so the
// program does not bind their libraries as it starts): where they are looked for and how one is
// opened.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace ModuleFile {

// Where the module `fileName` may be: beside the program, in lib/lumo-k5 of the install tree,
// then, for a program run from the build tree (tests, benchmarks), the build folder.
QStringList candidates(const char *fileName);

struct Opened {
    const void *api = nullptr; // what the module's entry point returned
    QString problem;           // why none of the paths gave one; empty when none was a file
};

// Opens the first regular file of `paths` whose `entry` function returns an interface that
// `accepts`; it stays open for the rest of the run. `what` names the module in the problem.
Opened open(const QStringList &paths, const char *entry,
            const std::function<bool(const void *)> &accepts, const QString &what);

} // namespace ModuleFile
