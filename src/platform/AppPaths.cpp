#include "AppPaths.h"

#include <QDir>
#include <QMutex>
#include <QStandardPaths>

#include <unistd.h>

namespace {

QMutex rootLock;
QString testRoot;

// Without a usable $HOME, Qt's home is "/" (or the working directory): a folder of this user's
// own in the temporary directory instead, readable by nobody else.
QString home() {
    const QString value = qEnvironmentVariable("HOME");
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    const QString own = QDir::tempPath() + QStringLiteral("/lumo-k5-") + QString::number(getuid());
    QDir().mkdir(own, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return own;
}

QString xdg(const char *variable, const QString &fallbackUnderHome) {
    const QString value = qEnvironmentVariable(variable);
    // The XDG rules ignore relative paths.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return home() + u'/' + fallbackUnderHome;
}

QString base(AppPaths::Kind kind) {
    {
        QMutexLocker lock(&rootLock);
        if (!testRoot.isEmpty()) {
            switch (kind) {
            case AppPaths::Kind::cache:
                return testRoot + QStringLiteral("/cache");
            case AppPaths::Kind::state:
                return testRoot + QStringLiteral("/state");
            case AppPaths::Kind::data:
                return testRoot + QStringLiteral("/data");
            }
        }
    }
    switch (kind) {
    case AppPaths::Kind::cache:
        return xdg("XDG_CACHE_HOME", QStringLiteral(".cache"));
    case AppPaths::Kind::state:
        // Qt 6.4 has no name for the state folder.
        return xdg("XDG_STATE_HOME", QStringLiteral(".local/state"));
    case AppPaths::Kind::data:
        return xdg("XDG_DATA_HOME", QStringLiteral(".local/share"));
    }
    return {};
}

} // namespace

QString AppPaths::folder(Kind kind, const QString &name) {
    const QString path = base(kind) + QStringLiteral("/lumo-k5/") + name;
    QDir().mkpath(path);
    return path;
}

void AppPaths::setRootForTesting(const QString &root) {
    QMutexLocker lock(&rootLock);
    testRoot = root;
}
