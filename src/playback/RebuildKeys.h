// Content keys of a load: each summarises exactly what one product reads (the picture build,
// the sound build, one sound lane), so a load rebuilds only what a changed key points to.
// Keys use the process-seeded build hasher: compare them within one run, never store them.
// Main thread only.
#pragma once

#include "model/Project.h"

#include <QHash>
#include <QList>

class MediaStore;

namespace RebuildKeys {

// Each clip's own hash, kept while its storage is. A project's versions share an unchanged
// clip's storage, so after an edit of a large project only the clips it changed are hashed
// again. The clips last hashed are kept, so their storage can't be reused by another clip
// while its hash is here. One per playback engine: it holds that project's clips.
class ClipHashes {
  public:
    // The clips the next keys read: the hashes of clips no longer among them are dropped.
    void follow(const SharedList<Clip> &clips);
    // The hash of `clip`'s fields; kept when `clip` is one of the clips followed.
    quint64 of(const Clip &clip);

    // Hashes made ahead, on any thread: a large document's, on the worker that read it.
    struct Ahead {
        SharedList<Clip> clips;
        QHash<const Clip *, quint64> hashes;
    };
    static Ahead hashAhead(const SharedList<Clip> &clips);
    // Takes them on as if the keys had hashed those clips.
    void take(Ahead ahead);

  private:
    SharedList<Clip> m_kept;
    QHash<const Clip *, quint64> m_hashes; // 0: not hashed yet
};

// `duration` is the project's length in seconds. `hashes` keep clip hashes between keys of one
// engine; the keys are the same without them.
qint64 makeVideoKey(const Project &project, MediaStore &media, double duration,
                    ClipHashes *hashes = nullptr);
// Clips of the project by address: a large project's clips are not copied to be hashed.
using ClipRefs = QList<const Clip *>;
// `clips` are the project's audio clips, in project order.
qint64 makeAudioKey(const Project &project, const ClipRefs &clips, MediaStore &media,
                    ClipHashes *hashes = nullptr);
qint64 makeAudioKey(const Project &project, const QList<Clip> &clips, MediaStore &media);
// `clips` are the audio clips on `track`, in project order; `transitions` is true when any clip
// of the project has a transition in.
qint64 makeLaneKey(const Track &track, const ClipRefs &clips, const Project &project,
                   MediaStore &media, bool transitions);
qint64 makeLaneKey(const Track &track, const QList<Clip> &clips, const Project &project,
                   MediaStore &media, bool transitions);

} // namespace RebuildKeys
