#include "MediaStore.h"

#include <QFile>

#include <sys/stat.h>

std::optional<MediaStore::FileStamp> MediaStore::stampOf(const QString &path) {
    struct stat info {};
    if (!isLocalAbsolutePath(path) || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileStamp{qint64(info.st_size),
                     QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000 +
                                                        info.st_mtim.tv_nsec / 1000000,
                                                    Qt::UTC),
                     quint64(info.st_ino)};
}

QHash<QUuid, MediaStore::FileStamp>
MediaStore::changedStamps(const QList<MediaAsset> &assets) const {
    QHash<QUuid, FileStamp> changed;
    for (const MediaAsset &a : assets) {
        const auto recorded = m_stamps.constFind(a.id);
        if (recorded == m_stamps.constEnd())
            continue;
        const auto now = stampOf(a.path);
        if (now && !(*now == *recorded))
            changed.insert(a.id, *now);
    }
    return changed;
}

std::optional<QImage> MediaStore::thumbnail(const MediaAsset &asset, double time) {
    (void)asset;
    (void)time;
    return std::nullopt;
}

std::optional<QUrl> MediaStore::audioFileURL(const QUuid &assetID) const {
    const auto it = m_opened.constFind(assetID);
    if (it == m_opened.constEnd() || !it->hasAudio)
        return std::nullopt;
    return it->playbackURL();
}

void MediaStore::beginOpening(const QList<MediaAsset> &assets) {
    for (const MediaAsset &a : assets)
        if (!m_opened.contains(a.id))
            opening.insert(a.id);
}
