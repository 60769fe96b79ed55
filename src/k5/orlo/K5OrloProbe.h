// Probes one local file chosen for a recipe input: a regular file of an accepted type for its
// role that really is what its extension says, measured (pixels after the display turn,
// seconds) and fingerprinted (SHA-256), as a `K5OrloAttachment`. Pictures are measured from
// their header without decoding pixels; sound and video from the container's metadata.
#pragma once

#include "k5/K5Error.h"
#include "k5/orlo/K5OrloRequest.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

namespace K5OrloProbe {

// The whole probe; the measuring and the digest run on the work pool while the caller waits.
QCoro::Task<K5Result<K5OrloAttachment>> probe(QUrl file, K5OrloRole role);

// The same, synchronously, on the calling thread.
K5Result<K5OrloAttachment> probeNow(const QUrl &file, K5OrloRole role);

// The image format a lower-case extension must have by content ("png", "jpeg", "webp");
// empty for any other extension.
QByteArray imageFormatOf(const QString &extension);

} // namespace K5OrloProbe
