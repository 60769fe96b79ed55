/*
 * Converts asset and folder paths between absolute paths and paths relative to the document
 * folder. relativizePaths records each relative path and then passes the project to
 * K5Handoff::resolveArchivePaths. resolveRelativePaths restores paths that no longer exist.
 * Folders are restored first through relocateMedia, which rebases the assets inside them, and
 * remaining assets are then restored one by one.
 */
#include "Project.h"

#include "K5PortableArchivePaths.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace {

// "." dropped and ".." folded into the component before it; symbolic links are kept.
QStringList components(const QString &path) {
    // Example: "/a/./b/../c" cleans to "/a/c" and splits into "/", "a" and "c".
    const QString clean = QDir::cleanPath(path);
    QStringList parts;
    QString rest = clean;
    if (clean.startsWith(u'/')) {
        parts.append(u"/"_s);
        rest = clean.mid(1);
    }
    for (const QString &piece : rest.split(u'/', Qt::SkipEmptyParts))
        parts.append(piece);
    return parts;
}

QString relativePath(const QStringList &base, const QString &path) {
    const QStringList target = components(path);
    qsizetype shared = 0;
    // Example: base "/doc/p" and path "/doc/media/x.mov" share two components, giving
    // "../media/x.mov". Identical paths give an empty string.
    while (shared < base.size() && shared < target.size() && base[shared] == target[shared])
        ++shared;
    QStringList pieces;
    for (qsizetype i = shared; i < base.size(); ++i)
        pieces.append(u".."_s);
    for (qsizetype i = shared; i < target.size(); ++i)
        pieces.append(target[i]);
    return pieces.join(u'/');
}

// Document paths are local absolute paths only: a relative one must not be resolved against
// whatever the working folder happens to be.
bool existsAt(const QString &path) { return isLocalAbsolutePath(path) && QFileInfo::exists(path); }

QString candidate(const QString &folder, const QString &relative) {
    return QDir::cleanPath(folder + u'/' + relative);
}

} // namespace

bool isLocalAbsolutePath(const QString &path) {
    // Rejects relative paths and any path containing a NUL character.
    return path.startsWith(u'/') && !path.contains(QChar(u'\0'));
}

std::optional<QString> Project::exportFileName() const {
    // The name must work as a single file name: non-empty, with no slash, not "." or "..", and no
    // NUL.
    if (!exportName || exportName->isEmpty() || exportName->contains(u'/') ||
        *exportName == "."_L1 || *exportName == ".."_L1 || exportName->contains(QChar(u'\0')))
        return std::nullopt;
    return exportName;
}

void Project::relativizePaths(const QString &documentFolder) {
    const QStringList base = components(documentFolder);
    for (qsizetype i = 0; i < assets.size(); ++i) {
        const QString rel = relativePath(base, assets[i].path);
        if (assets[i].relativePath != rel)
            assets.edit(i).relativePath = rel;
    }
    if (folders) {
        for (qsizetype i = 0; i < folders->size(); ++i) {
            const QString rel = relativePath(base, (*folders)[i].path);
            if ((*folders)[i].relativePath != rel)
                folders->edit(i).relativePath = rel;
        }
    }
    // A handed-off project keeps its package movable: references inside the document's folder
    // are written relative. When one breaks the package rule, the paths stay as they were.
    K5Handoff::resolveArchivePaths(*this, documentFolder, false);
}

// Returns how many assets were relinked; relocated folders are not counted. Assets already moved
// with their folder exist again and are skipped.
int Project::resolveRelativePaths(const QString &documentFolder) {
    if (folders) {
        for (qsizetype i = 0; i < folders->size(); ++i) {
            const MediaFolder f = (*folders)[i];
            if (existsAt(f.path) || !f.relativePath)
                continue;
            const QString there = candidate(documentFolder, *f.relativePath);
            // The candidate must exist as a directory before the folder and its contents are
            // rebased.
            if (directoryExists(there))
                relocateMedia(f.path, there);
        }
    }
    int count = 0;
    for (qsizetype i = 0; i < assets.size(); ++i) {
        const MediaAsset &a = assets[i];
        if (existsAt(a.path) || !a.relativePath)
            continue;
        const QString there = candidate(documentFolder, *a.relativePath);
        if (existsAt(there)) {
            assets.edit(i).path = there;
            ++count;
        }
    }
    return count;
}

void Project::relocateMedia(const QString &from, const QString &to) { moveFolder(from, to); }
