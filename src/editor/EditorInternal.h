// Small helpers the editor model's own files share. Not for other rooms: they are here so the
// model's files, compiled in batches, never carry two private copies of one helper.
#pragma once

#include "model/Project.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <functional>
#include <memory>

namespace editor_internal {

// The least time between two rebuilds of a tab's playback, in seconds.
inline constexpr double rebuildInterval = 0.03;

// True once the model that handed out `alive` is gone (or was never there).
inline bool isGone(const std::weak_ptr<bool> &alive) {
    const auto a = alive.lock();
    return !a || !*a;
}

// `path` made absolute with its dots and doubled separators resolved.
inline QString standardized(const QString &path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

inline QString fileName(const QString &path) { return QFileInfo(path).fileName(); }

// Applies `change` to the clips named in `ids`, replacing only those it really changed so the
// others stay shared with the undo history.
inline void changeClips(Project &p, const IDSet &ids, const std::function<void(Clip &)> &change) {
    for (qsizetype i = 0; i < p.clips.size(); ++i) {
        if (!ids.contains(p.clips[i].id))
            continue;
        Clip changed = p.clips[i];
        change(changed);
        if (!(changed == p.clips[i]))
            p.clips.replace(i, std::move(changed));
    }
}

} // namespace editor_internal
