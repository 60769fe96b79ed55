#include "AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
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

QString AppPaths::dataFolderTakingCache(const QString &name) {
    static QMutex movingLock;
    static QSet<QString> moved;
    const QString data = folder(Kind::data, name);
    const QString cache = base(Kind::cache) + QStringLiteral("/lumo-k5/") + name;
    QMutexLocker lock(&movingLock);
    if (moved.contains(cache))
        return data;
    moved.insert(cache);
    QDir old(cache);
    if (!old.exists())
        return data;
    // Only regular files: a link in a cache folder is nothing of ours to carry over.
    for (const QFileInfo &file : old.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        const QString target = data + u'/' + file.fileName();
        if (QFileInfo::exists(target))
            QFile::remove(file.filePath());
        else
            QFile::rename(file.filePath(), target); // a failure leaves the file where it was
    }
    old.rmdir(cache);
    return data;
}

void AppPaths::setRootForTesting(const QString &root) {
    QMutexLocker lock(&rootLock);
    testRoot = root;
}
