/*
 * Splits an asset's audio into voice and rest stems in the background, for audio clips whose voice
 * isolation is on. enhanceJob keeps at most one task per asset in enhanceJobs. It uses stems the
 * archive names or stems already on disk, and otherwise runs the enhancer on a background thread,
 * posting throttled progress through the loop link. The finished pair is applied on the main loop
 * only if the task was not cancelled and the asset still has a runtime. enhancedAudio asks lazily,
 * while enhancementPending and awaitEnhancements test for, or wait on, every distinct isolated
 * asset in a project.
 */
#include "media/AudioEnhancer.h"
#include "media/DerivedSound.h"
#include "media/LoopLink.h"
#include "media/MediaStore.h"
#include "model/JsonCoding.h"

#include <QJsonObject>
#include <QPointer>
#include <QSet>

#include <memory>

namespace {

// True only for audio clips whose voice-isolation setting is present and switched on.
bool isVoiceIsolated(const Clip &clip) {
    return clip.kind == ClipKind::audio && clip.voiceIsolation && clip.voiceIsolation->on;
}

// Passes on steps of at least 0.01 and the final 1, so the interface sees about a hundred
// updates at most.
class ProgressThrottle {
  public:
    // Example: after 0.30 passes, 0.305 is dropped and 0.32 passes. Because m_last starts at 0, a
    // first report of 0 is dropped, while 1 or more always passes so the end is never lost.
    bool pass(double fraction) {
        if (fraction >= 1 || fraction >= m_last + 0.01) {
            m_last = fraction;
            return true;
        }
        return false;
    }

  private:
    double m_last = 0;
};

} // namespace

// Returns null when the asset is unknown, has no audio track or already has its stems loaded. A
// repeat call while a job runs returns the same task instead of starting another.
MediaTaskPtr MediaStore::enhanceJob(const QUuid &id) {
    const MediaRuntimePtr runtime = runtimes.value(id);
    if (!runtime || runtime->enhancedAudio || !runtime->audioTrack)
        return nullptr;
    if (const auto running = enhanceJobs.constFind(id); running != enhanceJobs.constEnd())
        return *running;

    const QString mediaPath = runtime->asset.path();
    // Archived stem paths are used only when both voice and rest are named; otherwise the default
    // stem paths for the media file are used.
    const std::optional<K5PortableArchive::Sound> sound = DerivedSound::archived(k5Archive, id);
    const std::optional<QString> archivedVoice = sound ? sound->voice : std::nullopt;
    const std::optional<QString> archivedRest = sound ? sound->rest : std::nullopt;
    const AudioEnhancer::Stems stems = archivedVoice && archivedRest
                                           ? AudioEnhancer::Stems{*archivedVoice, *archivedRest}
                                           : AudioEnhancer::stems(mediaPath);
    // Stems an archive names but that are missing are never made again.
    const bool mayEnhance = !archivedVoice && !archivedRest;
    // Shows progress 0 at once when the stems are not on disk yet, so the interface sees the job
    // before its first report.
    if (!stems.exists())
        setEnhanceProgress(id, 0);

    const MediaTaskPtr task = MediaTask::make();
    // Registered before the background work starts, so a repeat call made meanwhile finds this
    // task.
    enhanceJobs.insert(id, task);

    // The QPointer lets posted callbacks see that the store has been destroyed; the loop pointer
    // keeps the link alive for the background thread.
    QPointer<MediaStore> store(this);
    std::shared_ptr<LoopLink> loop = m_link;
    runInBackground([store, loop, task, id, mediaPath, stems, mayEnhance] {
        bool made = stems.exists();
        if (!made && mayEnhance) {
            // Shared so that every copy of the report lambda updates the same last-passed
            // fraction.
            auto throttle = std::make_shared<ProgressThrottle>();
            const auto report = [store, loop, id, throttle](double fraction) {
                if (!throttle->pass(fraction))
                    return;
                loop->post([store, id, fraction] {
                    // A report after the job has ended does not bring the entry back.
                    if (store && store->m_enhanceProgress.contains(id))
                        store->setEnhanceProgress(id, fraction);
                });
            };
            // The task is handed over so the enhancer can stop on cancellation; a false result
            // from run counts as made stems.
            made = !AudioEnhancer::run(mediaPath, stems, report, task.get());
        }
        QList<MediaRuntime::Sound> sounds;
        if (made) {
            // Either stem failing to open leaves fewer than two sounds.
            for (const QString &path : {stems.voice, stems.rest}) {
                if (auto opened = DerivedSound::open(path))
                    sounds.append(*opened);
            }
        }
        loop->post([store, task, id, sounds] {
            // A cancelled job leaves the store as the refresh that cancelled it left it.
            if (!task->isCancelled() && store) {
                // Removes only its own entry, never one a newer task holds under the same id.
                if (store->enhanceJobs.value(id) == task)
                    store->enhanceJobs.remove(id);
                store->removeEnhanceProgress(id);
                // Only a full pair is published; otherwise enhancedAudio stays unset, so a later
                // enhancedAudio call starts a new job.
                if (sounds.size() == 2) {
                    if (const MediaRuntimePtr current = store->runtimes.value(id)) {
                        current->enhancedAudio = sounds;
                        if (store->onEnhanceReady)
                            store->onEnhanceReady();
                    }
                }
            }
            // Runs whether the job was cancelled, the store is gone or it succeeded, so waiters
            // are always released.
            task->finish();
        });
    });
    return task;
}

// Returns stems already loaded. Otherwise it starts or joins the job and returns nothing, so the
// caller must ask again later.
std::optional<QList<MediaRuntime::Sound>> MediaStore::enhancedAudio(const QUuid &id) {
    if (const MediaRuntimePtr runtime = runtimes.value(id); runtime && runtime->enhancedAudio)
        return runtime->enhancedAudio;
    enhanceJob(id);
    return std::nullopt;
}

// An asset still opening counts as pending even without a runtime; one whose runtime has no audio
// track never does.
bool MediaStore::enhancementPending(const Project &project) const {
    for (const Clip &clip : project.clips) {
        if (!isVoiceIsolated(clip) || !clip.assetID)
            continue;
        const MediaRuntimePtr runtime = runtimes.value(*clip.assetID);
        if ((runtime && runtime->audioTrack && !runtime->enhancedAudio) ||
            opening.contains(*clip.assetID))
            return true;
    }
    return false;
}

// Each asset is listed once however many clips use it; awaitEach is given enhanceJob to start or
// join the job for each id.
void MediaStore::awaitEnhancements(const Project &project, std::function<void()> done) {
    QList<QUuid> ids;
    QSet<QUuid> seen;
    for (const Clip &clip : project.clips) {
        if (isVoiceIsolated(clip) && clip.assetID && !seen.contains(*clip.assetID)) {
            seen.insert(*clip.assetID);
            ids.append(*clip.assetID);
        }
    }
    DerivedSound::awaitEach(QPointer<MediaStore>(this), ids, &MediaStore::enhanceJob,
                            std::move(done));
}

void MediaStore::setEnhanceProgress(const QUuid &id, double fraction) {
    m_enhanceProgress.insert(id, fraction);
    emit enhanceProgressChanged();
}

void MediaStore::removeEnhanceProgress(const QUuid &id) {
    // Signals only when an entry was really removed.
    if (m_enhanceProgress.remove(id) > 0)
        emit enhanceProgressChanged();
}
