// The clips Copy took, held in memory for the whole process and shared by every tab; it is
// never written to the system pasteboard or to disk. Main thread only.
#pragma once

#include "model/Project.h"

#include <QHash>
#include <QList>
#include <QPointer>

class EditorModel;

struct ClipClipboard {
    // The copied clips in project order, shifted so that the earliest starts at 0; ids and
    // link ids as they were.
    QList<Clip> clips;
    // The copying project's assets the clips use (directly or as reverse source), in its order.
    QList<MediaAsset> assets;
    // Clip id -> position of the clip's track among the copying project's tracks of its kind.
    QHash<QUuid, qsizetype> trackIndex;
    // The tab that copied; null once it is gone.
    QPointer<EditorModel> source;

    // The process's one clipboard.
    static ClipClipboard &shared();

    // The clipboard holding `clips` (in project order) of `project`.
    static ClipClipboard copying(const Project &project, const QList<Clip> &clips,
                                 EditorModel *source);

    // The clips as they go into another project: assets matched there by id or path, tracks
    // chosen by position (a new-track token where that track is missing or locked), and the
    // carried assets the target lacks.
    struct Carried {
        QList<Clip> clips;
        QList<MediaAsset> newAssets;
    };
    Carried carriedInto(const Project &target) const;
};
