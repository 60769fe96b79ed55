/*
 * Resolves the Trash folder from XDG_DATA_HOME (used only when absolute) or the home folder, makes
 * it and its files and info folders owner-only, then lets Qt move the item. Only an absolute,
 * non-empty destination counts as success.
 */
#include "media/UserTrash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace UserTrash {

QString folder() {
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (!dataHome.isEmpty() && QDir::isAbsolutePath(dataHome))
        return QDir::cleanPath(dataHome + u"/Trash"_s);
    return QDir::cleanPath(QDir::homePath() + u"/.local/share/Trash"_s);
}

std::optional<QString> moveToTrash(const QString &path) {
    const QString trash = folder();
    constexpr QFileDevice::Permissions ownerOnly =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    for (const QString &part : {trash, trash + u"/files"_s, trash + u"/info"_s}) {
        // All three folders must exist and be 0700 before Qt is asked, and a failure at any one of
        // them returns before anything moves.
        if (!QDir().mkpath(part) || !QFile::setPermissions(part, ownerOnly))
            return std::nullopt;
    }
    QString inTrash;
    if (!QFile::moveToTrash(path, &inTrash) || inTrash.isEmpty() || QDir::isRelativePath(inTrash))
        return std::nullopt;
    return inTrash;
}

} // namespace UserTrash
