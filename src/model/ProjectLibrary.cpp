/*
 * Maps media paths to library folders and keeps folders, assets and the hidden list in step when
 * items are removed, hidden or moved. A path-prefix test, folderHolds, decides containment
 * everywhere, so a folder holds itself and everything beneath it. Removal first updates folders
 * and hidden entries, then drops assets and their clips, and finally prunes. Pruning drops folders
 * left without assets, then hidden entries outside any folder, and resets empty optionals to
 * nullopt.
 */
#include "Project.h"

#include <algorithm>

namespace {

// `path` is the folder itself or lies inside it; "/a" does not hold "/ab".
bool folderHolds(const QString &folder, const QString &path) {
    if (path == folder)
        return true;
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    return path.startsWith(prefix);
}

} // namespace

// The longest matching path wins, so the innermost folder is chosen. With folders "/m" and "/m/a",
// the path "/m/a/x.mov" maps to "/m/a".
std::optional<MediaFolder> Project::libraryFolder(const QString &containing) const {
    if (!folders)
        return std::nullopt;
    const MediaFolder *best = nullptr;
    for (const MediaFolder &f : *folders) {
        if (folderHolds(f.path, containing) && (!best || f.path.size() > best->path.size()))
            best = &f;
    }
    if (!best)
        return std::nullopt;
    return *best;
}

void Project::removeLibraryItems(const QSet<QString> &chosenFolders, const IDSet &hiding,
                                 const IDSet &removing, const IDSet &keepingFolders) {
    QStringList hidden = hiddenMedia.value_or(QStringList());

    // A set has no order; sorting keeps the hidden list the same for the same deletion.
    QStringList paths(chosenFolders.cbegin(), chosenFolders.cend());
    std::sort(paths.begin(), paths.end());
    for (const QString &path : paths) {
        const qsizetype removed =
            folders ? folders->removeIf([&](const MediaFolder &f) { return f.path == path; }) : 0;
        // A chosen path that matches no library folder is hidden instead.
        if (removed == 0)
            hidden.append(path);
    }

    for (const MediaAsset &a : assets) {
        // Only assets lying inside some library folder are added to the hidden list.
        if (hiding.contains(a.id) && libraryFolder(a.path))
            hidden.append(a.path);
    }
    hiddenMedia = hidden.isEmpty() ? std::nullopt : std::optional<QStringList>(hidden);

    if (!removing.isEmpty()) {
        // Clips that use a removed asset go with it.
        clips.removeIf([&](const Clip &c) { return c.assetID && removing.contains(*c.assetID); });
        assets.removeIf([&](const MediaAsset &a) { return removing.contains(a.id); });
    }
    pruneLibraryFolders(keepingFolders);
}

void Project::pruneLibraryFolders(const IDSet &keeping) {
    if (!folders)
        return;
    // A folder survives if it is in `keeping` or still holds an asset.
    folders->removeIf([&](const MediaFolder &f) {
        if (keeping.contains(f.id))
            return false;
        return std::none_of(assets.begin(), assets.end(),
                            [&](const MediaAsset &a) { return folderHolds(f.path, a.path); });
    });
    if (hiddenMedia) {
        // Runs after folder pruning so that entries under removed folders are dropped too.
        hiddenMedia->removeIf([&](const QString &path) {
            return std::none_of(folders->begin(), folders->end(),
                                [&](const MediaFolder &f) { return folderHolds(f.path, path); });
        });
        if (hiddenMedia->isEmpty())
            hiddenMedia.reset();
    }
    if (folders->isEmpty())
        folders.reset();
}

void Project::moveFolder(const QString &from, const QString &to) {
    if (from == to)
        return;
    for (qsizetype i = 0; i < assets.size(); ++i) {
        const MediaAsset &a = assets[i];
        const bool pathMoves = folderHolds(from, a.path);
        const bool playableMoves = a.playablePath && folderHolds(from, *a.playablePath);
        if (!pathMoves && !playableMoves)
            continue;
        MediaAsset &e = assets.edit(i);
        if (pathMoves)
            e.path = rebasedPath(e.path, from, to);
        if (playableMoves)
            e.playablePath = rebasedPath(*e.playablePath, from, to);
    }
    if (folders) {
        for (qsizetype i = 0; i < folders->size(); ++i)
            if (folderHolds(from, (*folders)[i].path))
                folders->edit(i).path = rebasedPath((*folders)[i].path, from, to);
    }
    if (hiddenMedia) {
        for (qsizetype i = 0; i < hiddenMedia->size(); ++i)
            if (folderHolds(from, hiddenMedia->at(i)))
                (*hiddenMedia)[i] = rebasedPath(hiddenMedia->at(i), from, to);
    }
}

bool Project::isHidden(const QString &path) const {
    if (!hiddenMedia)
        return false;
    return std::any_of(hiddenMedia->cbegin(), hiddenMedia->cend(),
                       [&](const QString &entry) { return folderHolds(entry, path); });
}

// Expects `path` to begin with `from`, as callers check with folderHolds. Example: "/a/b/c" with
// from "/a/b/" and to "/x/" gives rest "c", then "/c", then "/x/c". A path equal to `from` returns
// `to` unchanged.
QString rebasedPath(const QString &path, const QString &from, const QString &to) {
    QString rest = path.mid(from.size());
    if (rest.isEmpty())
        return to;
    if (!rest.startsWith(u'/'))
        rest.prepend(u'/');
    QString base = to;
    while (base.endsWith(u'/'))
        base.chop(1);
    return base + rest;
}
