// Runs a program without network under bubblewrap: the whole file system read-only except one
// work folder, its own process and network namespaces (no interface but a loopback that is
// down), a new session, only the variables given, and gone when its parent goes. The program
// itself is never run outside the sandbox.
#pragma once

#include <QString>
#include <QStringList>

#include <utility>

namespace Sandbox {

// bubblewrap by absolute path: /usr/bin/bwrap; empty when it is not there.
QString program();

// The arguments for bubblewrap: `folder` is the only writable place and the working folder,
// `environment` the ("NAME", "value") pairs the program sees, then the program's own command.
QStringList arguments(const QString &folder, const QList<std::pair<QString, QString>> &environment,
                      const QString &command, const QStringList &commandArguments);

} // namespace Sandbox
