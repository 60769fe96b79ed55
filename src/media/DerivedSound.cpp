/*
 * Helpers shared by derived-sound jobs: an asset's entry in an optional archive, a file's audio
 * stream opened as a sound with its time range, and a store's jobs run one after another once the
 * ids' media has opened.
 */
#include "DerivedSound.h"

#include "model/JsonCoding.h"

namespace DerivedSound {

std::optional<K5PortableArchive::Sound> archived(const std::optional<K5PortableArchive> &archive,
                                                 const QUuid &id) {
    if (!archive)
        return std::nullopt;
    // No archive and no entry both give none; the entry found is returned as a copy.
    if (const K5PortableArchive::Sound *sound = archive->sound(id))
        return *sound;
    return std::nullopt;
}

std::optional<MediaRuntime::Sound> open(const QString &path) {
    AvAsset::Opened opened = AvAsset::open(path);
    if (!opened.asset)
        return std::nullopt;
    const AvAsset::Stream *stream = opened.asset->audioStream();
    if (!stream)
        return std::nullopt;
    const AvAsset::Stream track = *stream;
    // The range runs from the stream's own start time for its duration.
    return MediaRuntime::Sound{*opened.asset, track, {track.startTime, track.duration}};
}

namespace {

void awaitFrom(QPointer<MediaStore> store, QList<QUuid> ids, qsizetype next,
               MediaTaskPtr (MediaStore::*start)(const QUuid &), std::function<void()> done) {
    // Finished or missing tasks are passed over here. The first running task ends the call, and
    // its continuation resumes at the next index, so jobs never overlap. A store that went away
    // ends the walk, and done still runs.
    while (store && next < ids.size()) {
        const MediaTaskPtr task = ((*store).*start)(ids[next++]);
        if (task && !task->isFinished()) {
            task->whenFinished([=] { awaitFrom(store, ids, next, start, done); });
            return;
        }
    }
    if (done)
        done();
}

} // namespace

void awaitEach(QPointer<MediaStore> store, QList<QUuid> ids,
               MediaTaskPtr (MediaStore::*start)(const QUuid &), std::function<void()> done) {
    if (!store) {
        if (done)
            done();
        return;
    }
    // A sound can only be made from opened media: an export started just after a load waits
    // for the files to open first.
    store->whenOpened(ids, [store, ids, start, done = std::move(done)] {
        awaitFrom(store, ids, 0, start, done);
    });
}

} // namespace DerivedSound
