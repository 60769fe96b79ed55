// The one naming rule of every file derived from a media file and kept on disk: a stem from the
// media file's name and a hash of its path, size, modification second and file number, so a
// file changed or replaced at the same path gets fresh cache names without any index.
// Any thread; the functions share nothing but the file system.
#pragma once

#include "media/MediaStore.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace CacheNames {

// Linux's limit on one path component, in bytes.
inline constexpr int maxFileNameBytes = 255;
// Room kept after every stem for a kind's suffix ("-v1-voice.wav", "-clip-v2.json", ...).
inline constexpr int suffixReserveBytes = 32;

quint64 fnv1a64(QByteArrayView bytes);
// Lower case, no leading zeros, at most 13 digits.
QString base36(quint64 value);

// The path without slashes at its end (a lone "/" stays).
QString withoutTrailingSlash(QString path);
// The last name of the path without its extension; a leading dot starts a hidden name, not an
// extension.
QString nameWithoutExtension(const QString &path);
// The longest head of `text` whose UTF-8 form fits in `maxBytes`, never splitting a character
// (a surrogate pair counts as one four-byte character).
QString utf8Head(const QString &text, qsizetype maxBytes);

// "path|size|date|file number"; a missing stamp gives the placeholders.
QString cacheKey(const QString &path, const std::optional<MediaStore::FileStamp> &stamp);

// The stem for a file with a known (or unreadable) stamp; the name part is cut on a character
// boundary so that the stem's UTF-8 bytes stay within maxFileNameBytes - suffixReserveBytes.
QString cacheFileStem(const QString &path, const std::optional<MediaStore::FileStamp> &stamp);
// Reads the file's attributes (never its contents); a missing file still gets a stem.
QString cacheFileStem(const QString &path);

// The cache folder of one kind, e.g. "Waveforms"; made on every call.
QString cacheFolder(const QString &kindFolder);
// The folder with the stem of `mediaPath` and `suffix` appended, e.g. suffix ".wave".
QString cacheFile(const QString &kindFolder, const QString &mediaPath, const QString &suffix);

} // namespace CacheNames
