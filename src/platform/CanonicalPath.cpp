#include "platform/CanonicalPath.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace CanonicalPath {

namespace {

// realpath(3) of an existing path, or an empty string when it does not resolve.
QString resolvedOrEmpty(const QString &path) {
    const QByteArray local = QFile::encodeName(path);
    char buffer[PATH_MAX];
    if (::realpath(local.constData(), buffer) == nullptr)
        return {};
    return QFile::decodeName(buffer);
}

} // namespace

QString of(const QString &path) {
    if (path.isEmpty())
        return {};
    const QString clean = QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(path));
    if (const QString whole = resolvedOrEmpty(clean); !whole.isEmpty())
        return whole;

    // Walk up until a folder resolves, then put the missing tail back on unchanged.
    QString head = clean;
    QString tail;
    while (true) {
        const qsizetype slash = head.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) {
            // Only the root is left, and it always resolves.
            const QString rest = head.mid(1) + tail;
            return QStringLiteral("/") + rest;
        }
        tail = head.mid(slash) + tail;
        head = head.left(slash);
        if (const QString resolved = resolvedOrEmpty(head); !resolved.isEmpty())
            return resolved == QLatin1String("/") ? tail : resolved + tail;
    }
}

} // namespace CanonicalPath
