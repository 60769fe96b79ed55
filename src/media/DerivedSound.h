// What the reversed-sound and voice-stem jobs share: the archive entry a handed-off copy
// keeps for an asset, opening a derived sound file, and waiting for a list of jobs in turn.
#pragma once

#include "media/MediaStore.h"

#include <QJsonObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace DerivedSound {

// The archive's sound entry for the asset: its reversed, voice and rest files.
std::optional<K5PortableArchive::Sound> archived(const std::optional<K5PortableArchive> &archive,
                                                 const QUuid &id);

// Blocking: the file's chosen sound stream and its range.
std::optional<MediaRuntime::Sound> open(const QString &path);

// Starts (or finds) the job of each id in turn, waiting for each before the next; `done` runs
// at the end, also when the store went away meanwhile.
void awaitEach(QPointer<MediaStore> store, QList<QUuid> ids,
               MediaTaskPtr (MediaStore::*start)(const QUuid &), std::function<void()> done);

} // namespace DerivedSound
