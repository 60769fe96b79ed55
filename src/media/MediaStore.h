// Everything derived from a tab's library media: opening, stamps, posters, thumbnails,
// waveforms and reversed sound. Main thread only.
#pragma once

#include "media/ScrubCache.h"
#include "media/Waveform.h"
#include "model/Project.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

class MediaStore : public QObject {
    Q_OBJECT
  public:
    // What identifies the content of a file on disk.
    struct FileStamp {
        qint64 size = 0;
        QDateTime modified;
        quint64 fileNumber = 0;
        friend bool operator==(const FileStamp &, const FileStamp &) = default;
    };

    explicit MediaStore(QObject *parent = nullptr) : QObject(parent) {}

    std::function<void()> onStillLoaded;
    std::function<void()> onReverseReady;
    std::function<void()> onEnhanceReady;

    ScrubCache &scrubCache() { return m_scrubCache; }
    const QHash<QUuid, QImage> &posters() const { return m_posters; }
    IDSet opening;

    // Assets whose file's size, modification time or file number differ from the stamp
    // recorded when they were opened.
    QHash<QUuid, FileStamp> changedStamps(const QList<MediaAsset> &assets) const;
    void recordStamp(const QUuid &assetID, const FileStamp &stamp) {
        m_stamps.insert(assetID, stamp);
    }
    static std::optional<FileStamp> stampOf(const QString &path);

    std::optional<QImage> thumbnail(const MediaAsset &asset, double time);
    // The file of the asset's opened media when it has sound.
    std::optional<QUrl> audioFileURL(const QUuid &assetID) const;
    void reverseAudioJob(const QUuid &assetID) { m_reverseJobs.insert(assetID); }
    const IDSet &reverseJobs() const { return m_reverseJobs; }
    void beginOpening(const QList<MediaAsset> &assets);
    // The handoff archive of the loaded project (its received transcripts).
    std::optional<K5PortableArchive> k5Archive;
    // Opens the assets and returns the playable copy made for each one that needs one, by
    // asset id; no copies are made yet, so none are returned.
    QHash<QUuid, QString> open(const QList<MediaAsset> &assets) {
        for (const MediaAsset &a : assets) {
            markOpened(a);
            opening.remove(a.id);
        }
        return {};
    }

    // Marks an asset as opened (its runtime is loaded) with or without sound.
    void markOpened(const MediaAsset &asset) { m_opened.insert(asset.id, asset); }

    // Levels of an asset's sound, as the timeline draws them and the level commands read them.
    using Waveform = ::Waveform;
    // The cached waveform of the clip's asset (its reversed copy for a reversed clip).
    std::optional<Waveform> waveform(const Clip &clip) const {
        if (!clip.assetID)
            return std::nullopt;
        const auto &cache = clip.isReversed() ? m_reversedWaveforms : m_waveforms;
        const auto it = cache.constFind(*clip.assetID);
        return it == cache.constEnd() ? std::nullopt : std::optional<Waveform>(*it);
    }
    void setWaveform(const QUuid &assetID, Waveform waveform, bool reversed = false) {
        (reversed ? m_reversedWaveforms : m_waveforms).insert(assetID, std::move(waveform));
    }

  signals:
    void postersChanged();

  private:
    QHash<QUuid, Waveform> m_waveforms;
    QHash<QUuid, Waveform> m_reversedWaveforms;
    ScrubCache m_scrubCache;
    QHash<QUuid, QImage> m_posters;
    QHash<QUuid, FileStamp> m_stamps;
    QHash<QUuid, MediaAsset> m_opened;
    IDSet m_reverseJobs;
};
