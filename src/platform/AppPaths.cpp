#include "AppPaths.h"

#include <QDir>
#include <QMutex>
#include <QStandardPaths>

namespace {

QMutex rootLock;
QString testRoot;

QString xdg(const char *variable, const QString &fallbackUnderHome) {
    const QString value = qEnvironmentVariable(variable);
    // The XDG rules ignore relative paths.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return QDir::homePath() + u'/' + fallbackUnderHome;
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
