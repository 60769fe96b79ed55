/*
 * Gives bubblewrap's fixed path and builds its argument list: the root read-only, a writable work
 * folder, new network and pid namespaces, a new session, a cleared environment with chosen
 * variables, and then the command.
 */
#include "Sandbox.h"

#include <QFileInfo>

// Only this one path is tried. There is no PATH search.
QString Sandbox::program() {
    const QString path = QStringLiteral("/usr/bin/bwrap");
    return QFileInfo(path).isExecutable() ? path : QString();
}

// Order matters. The later bind of `folder` lays a writable mount over the read-only root.
// --clearenv comes before the --setenv pairs, so only those survive.
QStringList Sandbox::arguments(const QString &folder,
                               const QList<std::pair<QString, QString>> &environment,
                               const QString &command, const QStringList &commandArguments) {
    // No tmpfs on /tmp: it would hide a work folder or a source that lies there.
    QStringList a{QStringLiteral("--ro-bind"),
                  QStringLiteral("/"),
                  QStringLiteral("/"),
                  QStringLiteral("--dev"),
                  QStringLiteral("/dev"),
                  QStringLiteral("--proc"),
                  QStringLiteral("/proc"),
                  QStringLiteral("--bind"),
                  folder,
                  folder,
                  QStringLiteral("--chdir"),
                  folder,
                  QStringLiteral("--unshare-net"),
                  QStringLiteral("--unshare-pid"),
                  QStringLiteral("--die-with-parent"),
                  QStringLiteral("--new-session"),
                  QStringLiteral("--clearenv")};
    // For example, ("HOME", folder) adds "--setenv HOME <folder>".
    for (const auto &[name, value] : environment)
        a << QStringLiteral("--setenv") << name << value;
    // "--" ends bubblewrap's options, so a command that begins with "-" is not read as one.
    a << QStringLiteral("--") << command << commandArguments;
    return a;
}
