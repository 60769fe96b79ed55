// The one rule for paths inside a handoff package: relative to the folder that holds the
// project document, "/" between components, no empty, "." or ".." component, no NUL, and never
// leading out of that folder, also not through a symbolic link. Opening a document that carries
// a portable archive makes its relative references absolute; saving makes absolute references
// inside the document's folder relative again. Any thread.
#pragma once

#include "K5Problem.h"

#include <QString>

#include <optional>

struct Project;

namespace K5Handoff {

// `path` converted against `root`: with `absolute`, a valid relative path becomes the resolved
// absolute one (an absolute path is kept as it is); without, an absolute path inside `root`
// becomes relative (others are kept). None with the sentence in `problem` when a relative path
// breaks the rule or leads out of `root` (the root itself counts as outside).
std::optional<QString> resolveArchivePath(const QString &path, const QString &root, bool absolute,
                                          K5Problem *problem = nullptr);

// Converts every file reference of a project that carries an archive (media, playable copies,
// look files, media folders, hidden media, reviewed references, and the archive's fonts, takes
// and sounds); a project without an archive is left alone. On failure the project is unchanged
// and the first problem comes back.
std::optional<K5Problem> resolveArchivePaths(Project &project, const QString &root, bool absolute);

} // namespace K5Handoff
