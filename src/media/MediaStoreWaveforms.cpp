/*
 * Builds, caches and hands out audio waveforms per asset. startWaveformJob first tries the cache
 * file for the media path on a background thread. Only on a miss does it queue a full read through
 * WaveformReads, which caps how many reads run at once. A new result is written to the cache
 * through the task's commit and published on the main loop only while the asset's runtime is
 * unchanged. waveform() serves the published waveform and derives a reversed copy on demand;
 * setWaveform drops that copy when a new waveform arrives.
 */
#include "media/CacheNames.h"
#include "media/LoopLink.h"
#include "media/MediaStore.h"
#include "platform/av/BlockingWork.h"

#include <QPointer>

#include <deque>
#include <functional>
#include <mutex>

QString MediaStore::waveformsFolder() {
    return CacheNames::cacheFolder(QStringLiteral("Waveforms"));
}

// The cache file name is derived from the media path, placed in the Waveforms cache folder with a
// .wave suffix.
QString MediaStore::waveformCacheURL(const QString &mediaPath) {
    return CacheNames::cacheFile(QStringLiteral("Waveforms"), mediaPath, QStringLiteral(".wave"));
}

// Returns nothing until a waveform has been published. For reversed clips the reversed form is
// computed once and kept until setWaveform replaces the source.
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
    // Drops the reversed copy so it is rebuilt from the new waveform on the next request.
    reversedWaveforms.remove(id);
}

namespace {

// Waveform reads beyond the blocking-read limit wait here, not in pool threads parked on a
// slot: a project of hundreds of sound files would otherwise hold the whole pool.
class WaveformReads {
  public:
    static WaveformReads &shared() {
        // Never destroyed: pool workers may still reach it while the program exits.
        static WaveformReads &reads = *new WaveformReads;
        return reads;
    }

    // Starts the read at once while fewer than maxConcurrent are running, otherwise queues it in
    // arrival order.
    void enqueue(std::function<void()> read) {
        {
            std::lock_guard guard(m_lock);
            if (m_running >= BlockingWork::maxConcurrent) {
                m_waiting.push_back(std::move(read));
                return;
            }
            ++m_running;
        }
        // Started outside the lock so the background hand-off never runs while holding m_lock.
        start(std::move(read));
    }

  private:
    // A finished read hands its slot straight to the oldest waiting read instead of freeing it, so
    // m_running counts chains of reads rather than single reads.
    void start(std::function<void()> read) {
        MediaStore::runInBackground([this, read = std::move(read)] {
            BlockingWork::run(read);
            std::function<void()> next;
            {
                std::lock_guard guard(m_lock);
                if (m_waiting.empty()) {
                    // The slot is freed only when nothing is waiting.
                    --m_running;
                    return;
                }
                next = std::move(m_waiting.front());
                m_waiting.pop_front();
            }
            start(std::move(next));
        });
    }

    std::mutex m_lock;
    std::deque<std::function<void()>> m_waiting;
    int m_running = 0;
};

} // namespace

void MediaStore::startWaveformJob(const QUuid &id, const MediaRuntimePtr &runtime) {
    // Does nothing for an asset without audio, or one already listed in waveformJobs.
    if (!runtime || !runtime->audioTrack || waveformJobs.contains(id))
        return;
    waveformJobs.insert(id);
    const MediaTaskPtr task = MediaTask::make();
    m_waveformTasks.insert(id, task);
    const QPointer<MediaStore> store(this);
    const std::shared_ptr<LoopLink> loop = m_link;
    const QString mediaPath = runtime->asset.path();
    // Captures the runtime so a later answer can be matched against the runtime stored at that
    // time.
    const auto publish = [store, loop, id, runtime, task](std::optional<Waveform> result) {
        loop->post([store, id, runtime, task, result = std::move(result)] {
            // A late answer for a reopened or forgotten asset changes nothing.
            if (!store || store->runtimes.value(id) != runtime)
                return;
            // Removes only its own task, never a newer one under the same id.
            if (store->m_waveformTasks.value(id) == task)
                store->m_waveformTasks.remove(id);
            store->waveformJobs.remove(id);
            // Even a failed or cancelled job clears waveformJobs, so a later call can start again.
            if (result && !task->isCancelled())
                store->setWaveform(id, *result);
            store->scheduleVisualUpdate();
        });
    };
    runInBackground([task, mediaPath, publish] {
        const QString cacheFile = waveformCacheURL(mediaPath);
        // A cached waveform or an early cancellation ends the job here without queueing a read;
        // publish ignores results of cancelled tasks.
        if (std::optional<Waveform> cached = Waveform::load(cacheFile);
            cached || task->isCancelled())
            return publish(std::move(cached));
        WaveformReads::shared().enqueue([task, mediaPath, cacheFile, publish] {
            const auto cancelled = [&task] { return task->isCancelled(); };
            // A write that fails while the task is live keeps the result, which is published but
            // not cached; only a commit refused by cancellation throws the waveform away.
            std::optional<Waveform> result =
                cancelled()
                    ? std::nullopt
                    : WaveformReader::read(mediaPath, Waveform::defaultPeaksPerSecond, cancelled);
            // A refresh deletes what was derived from the old contents after it cancels:
            // nothing read from them may be written under the name again.
            if (result && !task->commit([&] { return result->write(cacheFile); }) &&
                task->isCancelled())
                result.reset();
            publish(std::move(result));
        });
    });
}
