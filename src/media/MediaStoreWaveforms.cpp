#include "media/CacheNames.h"
#include "media/MediaStore.h"
#include "platform/av/BlockingWork.h"

#include <QPointer>

QString MediaStore::waveformsFolder() {
    return CacheNames::cacheFolder(QStringLiteral("Waveforms"));
}

QString MediaStore::waveformCacheURL(const QString &mediaPath) {
    return CacheNames::cacheFile(QStringLiteral("Waveforms"), mediaPath, QStringLiteral(".wave"));
}

std::optional<Waveform> MediaStore::waveform(const Clip &clip) {
    if (!clip.assetID)
        return std::nullopt;
    const QUuid id = *clip.assetID;
    const auto published = waveforms.constFind(id);
    if (published == waveforms.constEnd())
        return std::nullopt;
    if (!clip.isReversed())
        return *published;
    auto reversed = reversedWaveforms.constFind(id);
    if (reversed == reversedWaveforms.constEnd())
        reversed = reversedWaveforms.insert(id, published->reversed());
    return *reversed;
}

void MediaStore::setWaveform(const QUuid &id, Waveform waveform) {
    waveforms.insert(id, std::move(waveform));
    reversedWaveforms.remove(id);
}

void MediaStore::startWaveformJob(const QUuid &id, const MediaRuntimePtr &runtime) {
    if (!runtime || !runtime->audioTrack || waveformJobs.contains(id))
        return;
    waveformJobs.insert(id);
    const QPointer<MediaStore> store(this);
    MainLoop *loop = &m_loop;
    const QString mediaPath = runtime->asset.path();
    runInBackground([store, loop, id, runtime, mediaPath] {
        const QString cacheFile = waveformCacheURL(mediaPath);
        std::optional<Waveform> result = Waveform::load(cacheFile);
        if (!result) {
            result = BlockingWork::run([&] { return WaveformReader::read(mediaPath); });
            if (result)
                result->write(cacheFile);
        }
        loop->post([store, id, runtime, result] {
            // A late answer for a reopened or forgotten asset changes nothing.
            if (!store || store->runtimes.value(id) != runtime)
                return;
            store->waveformJobs.remove(id);
            if (result)
                store->setWaveform(id, *result);
            store->scheduleVisualUpdate();
        });
    });
}
