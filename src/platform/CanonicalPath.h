// One standard form for a location on disk: the clean absolute path with links resolved.
// Two names of one file (a symlink, "a/../b", a doubled slash) give the same text, so
// bindings to documents and takes compare by it. A path whose tail does not exist yet still
// has a form: the deepest existing folder, resolved, plus the rest as written. Never empty
// for a non-empty input.
#pragma once

#include <QString>

namespace CanonicalPath {

// `path` is made absolute against the working folder when relative.
QString of(const QString &path);

} // namespace CanonicalPath
