// Awaiting the media store from the measuring runs and the voice checks: reading a file into
// an asset, and a background job (voice stems, reversed sound) finishing. Both resume their
// caller on a fresh turn of the main loop, never inside the store's callback. Main thread only.
#pragma once

#include "media/MediaTask.h"
#include "model/Project.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class MediaStore;

namespace SelfTest {

// MediaStore::makeAsset of `path` as a new asset; none when it isn't usable media.
QCoro::Task<std::optional<MediaAsset>> readMediaAsset(MediaStore &store, QString path);

// Until `task` has finished; at once for none.
QCoro::Task<> waitForMediaTask(MediaTaskPtr task);

} // namespace SelfTest
