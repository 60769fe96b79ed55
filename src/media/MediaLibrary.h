// The library's folder model: the path containment rule, which files count as media, the scan of
// a library folder, bookmarks that find a renamed folder again, and the folder tree of a project.
// Plain values and functions: the tree and path rules run on the main thread with the editor
// model; the scan, the media-type rule and bookmarks may run on any thread.
#pragma once

#include "model/Project.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// True when `path` is `folder` or lies below it, compared as plain case-sensitive text:
// "/Media/Shoot" holds "/Media/Shoot/a.mov" but not "/Media/Shooting/a.mov".
bool pathContains(const QString &folder, const QString &path);

// The MIME type names that count as media: every video, audio and image type the MIME
// database knows, then the types of the extra container and sound extensions. Built once.
const QStringList &mediaTypes();
// Judged by the file name's extension alone; the file is never opened.
bool isMediaFile(const QString &path);

// The media files at any depth below `folder` (a library folder's stored path), in the order
// the directory iterator yields them. Regular files only; hidden files and folders and symbolic
// links are skipped. Every result begins with `folder` as given, even when it is reached
// through a symbolic link. Touches no model.
QStringList scanMediaFiles(const QString &folder);

// A record of where a file or folder was and which file-system object it was (device, inode
// and birth time; size and modification time for file systems without birth times), so a
// renamed folder is found again among its siblings. Only records made by `make` resolve;
// anything else gives none.
namespace Bookmark {
std::optional<QByteArray> make(const QString &path);
std::optional<QString> resolve(const std::optional<QByteArray> &data);
// Behaves as on a file system that keeps no birth times (NFS, some tmpfs). Not thread-safe.
void ignoreBirthTimesForTesting(bool ignore);
} // namespace Bookmark

// The folder tree of one project, made fresh for each use: the library folders as roots and,
// for every asset inside one, the directory that holds its file.
class MediaTree {
  public:
    explicit MediaTree(const Project &project);

    // The library folders, sorted by name as file names sort ("Clip 2" before "Clip 10").
    QList<MediaFolder> roots;
    // The directory of every asset that lies inside a library folder.
    QHash<QUuid, QString> place;

    std::optional<QString> folderPath(const QUuid &assetID) const;
    // The innermost root holding `path`.
    std::optional<MediaFolder> root(const QString &containing) const;
    bool hasFolder(const QString &path) const;
    // Full paths of the folder's child folders, sorted by name; the roots' paths for none.
    QStringList childNames(const std::optional<QString> &folder) const;
    // The assets placed directly in `folder`, in the given order; the loose ones for none.
    QList<MediaAsset> assetsIn(const std::optional<QString> &folder,
                               const SharedList<MediaAsset> &from) const;
    QList<MediaAsset> assetsIn(const std::optional<QString> &folder,
                               const QList<MediaAsset> &from) const;
    // The assets placed in `folder` or any folder below it, in the given order.
    QList<MediaAsset> assetsUnder(const QString &folder, const SharedList<MediaAsset> &from) const;
    QList<MediaAsset> assetsUnder(const QString &folder, const QList<MediaAsset> &from) const;
    // Assets placed in `folder` or below it.
    int itemCount(const QString &folder) const;
    // "Shoot / B-roll / Drone": from the innermost root's name down; the last component alone
    // outside every root.
    QString displayPath(const QString &path) const;
    // The folder paths from the innermost root down to `path`; `path` alone outside every root.
    QStringList folderChain(const QString &to) const;
    static QString name(const QString &path);

  private:
    template <class List>
    QList<MediaAsset> placedIn(const std::optional<QString> &folder, const List &from) const;
    template <class List>
    QList<MediaAsset> placedUnder(const QString &folder, const List &from) const;
};
