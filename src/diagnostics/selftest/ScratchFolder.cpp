/*
 * Keeps scratch folders under a chosen parent removable only while they carry the marker file.
 * prepare clears a marked folder of the same name, makes the folder again and writes a new marker;
 * remove deletes only a marked real directory. Both rely on isMarked, which accepts a regular
 * marker file and rejects a symlink.
 */
#include "diagnostics/selftest/ScratchFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace {

bool isMarked(const QString &path) {
    const QFileInfo marker(QDir(path).filePath(QString::fromLatin1(ScratchFolder::markerName)));
    return marker.isFile() && !marker.isSymLink();
}

} // namespace

namespace ScratchFolder {

Outcome prepare(const QString &parent, const QString &name) {
    const QString path = QDir(parent).filePath(name);
    const QFileInfo info(path);
    // isSymLink is asked as well because exists() follows a link, so a dangling link would
    // otherwise look absent and be built over.
    if (info.exists() || info.isSymLink()) {
        if (!info.isDir() || info.isSymLink() || !isMarked(path) || !QDir(path).removeRecursively())
            return {{}, u"%1 scratch folder is in the way"_s.arg(name)};
    }
    if (!QDir().mkpath(path))
        return {{}, u"%1 scratch folder can't be made"_s.arg(name)};
    QFile marker(QDir(path).filePath(QString::fromLatin1(markerName)));
    if (!marker.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        QDir(path).removeRecursively();
        return {{}, u"%1 scratch folder can't be made"_s.arg(name)};
    }
    return {path, {}};
}

bool remove(const QString &path) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    if (!info.isDir() || info.isSymLink() || !isMarked(path))
        return false;
    return QDir(path).removeRecursively();
}

} // namespace ScratchFolder
