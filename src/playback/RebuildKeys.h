// Content keys of a load: each summarises exactly what one product reads (the picture build,
// the sound build, one sound lane), so a load rebuilds only what a changed key points to.
// Keys use the process-seeded build hasher: compare them within one run, never store them.
// Main thread only.
#pragma once

#include "model/Project.h"

#include <QList>

class MediaStore;

namespace RebuildKeys {

// `duration` is the project's length in seconds.
qint64 makeVideoKey(const Project &project, MediaStore &media, double duration);
// Clips of the project by address: a large project's clips are not copied to be hashed.
using ClipRefs = QList<const Clip *>;
// `clips` are the project's audio clips, in project order.
qint64 makeAudioKey(const Project &project, const ClipRefs &clips, MediaStore &media);
qint64 makeAudioKey(const Project &project, const QList<Clip> &clips, MediaStore &media);
// `clips` are the audio clips on `track`, in project order; `transitions` is true when any clip
// of the project has a transition in.
qint64 makeLaneKey(const Track &track, const ClipRefs &clips, const Project &project,
                   MediaStore &media, bool transitions);
qint64 makeLaneKey(const Track &track, const QList<Clip> &clips, const Project &project,
                   MediaStore &media, bool transitions);

} // namespace RebuildKeys
