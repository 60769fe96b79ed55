// Clip and music analysis of media files and their cache: one JSON file per media file and kind
// ("clip" or "beat") in the cache folder "Analysis", named from the file's name and a hash of its
// path, size and modification second. The analyses read the cache first, compute on a miss and
// write only a usable fresh result. No state of its own; any thread, but the analyses block:
// run them off the main thread.
#pragma once

#include "media/AnalysisRecords.h"
#include "media/MediaStore.h"

#include <QString>

#include <optional>

namespace MediaAnalyzer {

inline constexpr QLatin1StringView clipKind{"clip"};
inline constexpr QLatin1StringView beatKind{"beat"};

// "path|size|date" with the date as "2024-05-01 09:30:00 +0000" (UTC, whole seconds); a missing
// stamp gives size 0 and 0001-01-01 00:00:00 +0000. Unlike the other caches, no file number.
QString cacheKey(const QString &path, const std::optional<MediaStore::FileStamp> &stamp);
// "<name without extension>-<base-36 FNV-1a of the key>-<kind>-v2.json"; the name part is cut
// on a character boundary so that the whole name fits in one path component.
QString cacheFileName(const QString &path, const std::optional<MediaStore::FileStamp> &stamp,
                      QLatin1StringView kind);

// The analysis cache folder; made on every call (a failure shows later as a failed write).
QString cacheFolder();
// The cache file of `path` for `kind`, from the file's current attributes.
QString cacheFile(const QString &path, QLatin1StringView kind);

// A cached record that decodes and is usable; none otherwise (missing, unreadable, not JSON, a
// required key missing or of the wrong type, numbers out of range).
std::optional<ClipAnalysis> cachedClip(const QString &path);
std::optional<MusicAnalysis> cachedMusic(const QString &path);
// Writes atomically; false (nothing written) for an unusable record or a failed write.
bool storeClip(const QString &path, const ClipAnalysis &analysis);
bool storeMusic(const QString &path, const MusicAnalysis &analysis);

} // namespace MediaAnalyzer
