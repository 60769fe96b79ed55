// Where lumo-k5 keeps derived files, one folder per kind under "lumo-k5":
// rebuildable caches under $XDG_CACHE_HOME, recovery drafts and job ledgers under
// $XDG_STATE_HOME, everything else under $XDG_DATA_HOME. Tests point the root elsewhere.
// Any thread.
#pragma once

#include <QString>

namespace AppPaths {

enum class Kind { cache, state, data };

// The folder for one kind of file, e.g. folder(Kind::state, "Recovery"); made on demand.
QString folder(Kind kind, const QString &name);

// The data folder `name`, holding files an older version kept in the cache folder of that name:
// the first call of a run (per root) moves them in, a file already in the data folder winning
// over its cache copy, and removes the emptied cache folder. Later calls wait for that move.
QString dataFolderTakingCache(const QString &name);

// Puts every kind under `root` (cache/, state/, data/); empty restores the XDG locations.
void setRootForTesting(const QString &root);

} // namespace AppPaths
