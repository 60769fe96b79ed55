/*
 * Makes reversed copies of an asset's audio in the background, for audio clips played backwards.
 * Each asset has at most one MediaTask in reverseJobs. The work runs on a background thread, and
 * the result is applied on the main loop only when the task was not cancelled and the asset still
 * has a runtime. The target is the file the archive names, or the default reversed path for the
 * media file. reversedAudio asks lazily, while reversedAudioPending and awaitReversedAudio test
 * for, or wait on, every distinct reversed audio asset in a project.
 */
#include "media/DerivedSound.h"
#include "media/LoopLink.h"
#include "media/MediaStore.h"
#include "media/ReverseAudio.h"
#include "model/JsonCoding.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QSet>

// Returns null for an unknown asset, one without audio, or one already reversed; a repeat call
// while a job runs returns the running task.
MediaTaskPtr MediaStore::reverseAudioJob(const QUuid &id) {
    const MediaRuntimePtr runtime = runtimes.value(id);
    if (!runtime || runtime->reversedAudio || !runtime->audioTrack)
        return nullptr;
    if (const auto running = reverseJobs.constFind(id); running != reverseJobs.constEnd())
        return *running;

    const std::optional<QString> archived = [&]() -> std::optional<QString> {
        const auto sound = DerivedSound::archived(k5Archive, id);
        return sound ? sound->reversed : std::nullopt;
    }();
    const QString mediaPath = runtime->asset.path();
    // An archived path always wins over the default path derived from the media file.
    const QString target = archived ? *archived : Reverser::audioURL(mediaPath);
    const MediaTaskPtr task = MediaTask::make();
    reverseJobs.insert(id, task);

    QPointer<MediaStore> store(this);
    std::shared_ptr<LoopLink> loop = m_link;
    const bool isArchived = archived.has_value();
    runInBackground([store, loop, task, id, mediaPath, target, isArchived] {
        // An existing file is used unread; an archived sound is never written.
        const bool ready = QFileInfo::exists(target) ||
                           (!isArchived && !ReverseAudio::write(mediaPath, target, task.get()));
        // A false result from write counts as success. A failed open leaves sound empty, and the
        // job still ends and finishes its task.
        const std::optional<MediaRuntime::Sound> sound =
            ready ? DerivedSound::open(target) : std::nullopt;
        loop->post([store, task, id, sound] {
            // A cancelled job leaves the store as the refresh that cancelled it left it.
            if (!task->isCancelled() && store) {
                // Removes only its own entry, never a newer task's entry under the same id.
                if (store->reverseJobs.value(id) == task)
                    store->reverseJobs.remove(id);
                // Without a sound, reversedAudio stays unset, so a later reversedAudio call starts
                // a new job.
                if (sound) {
                    if (const MediaRuntimePtr current = store->runtimes.value(id)) {
                        current->reversedAudio = *sound;
                        if (store->onReverseReady)
                            store->onReverseReady();
                    }
                }
            }
            // Called however the job ended, so every waiter is released.
            task->finish();
        });
    });
    return task;
}

std::optional<MediaRuntime::Sound> MediaStore::reversedAudio(const QUuid &id) {
    if (const MediaRuntimePtr runtime = runtimes.value(id); runtime && runtime->reversedAudio)
        return runtime->reversedAudio;
    reverseAudioJob(id);
    return std::nullopt;
}

// An asset still opening counts as pending even without a runtime; one whose runtime lacks an
// audio track never does.
bool MediaStore::reversedAudioPending(const Project &project) const {
    for (const Clip &clip : project.clips) {
        if (clip.kind != ClipKind::audio || !clip.isReversed() || !clip.assetID)
            continue;
        const MediaRuntimePtr runtime = runtimes.value(*clip.assetID);
        if ((runtime && runtime->audioTrack && !runtime->reversedAudio) ||
            opening.contains(*clip.assetID))
            return true;
    }
    return false;
}

// Each asset is listed once however many reversed clips use it; awaitEach starts or joins
// reverseAudioJob for each id.
void MediaStore::awaitReversedAudio(const Project &project, std::function<void()> done) {
    QList<QUuid> ids;
    QSet<QUuid> seen;
    for (const Clip &clip : project.clips) {
        if (clip.kind == ClipKind::audio && clip.isReversed() && clip.assetID &&
            !seen.contains(*clip.assetID)) {
            seen.insert(*clip.assetID);
            ids.append(*clip.assetID);
        }
    }
    DerivedSound::awaitEach(QPointer<MediaStore>(this), ids, &MediaStore::reverseAudioJob,
                            std::move(done));
}
