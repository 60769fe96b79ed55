/*
 * Keeps analysis results on disk as small JSON records, one per media file and kind. cacheFile
 * names a record from the path and the stamp MediaStore::stampOf gives at that moment, so once the
 * stamp changes the old record is simply not found. cachedClip and cachedMusic read through
 * readObject and drop anything that fails to parse or is not usable. storeClip, storeMusic and
 * writeCacheFile write only usable results, through QSaveFile.
 */
#include "media/CacheNames.h"
#include "media/MediaAnalyzer.h"

#include "platform/AppPaths.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

using namespace Qt::Literals::StringLiterals;

namespace {

// A record of 60 samples is a few kilobytes and a 3-hour beat grid under a megabyte; a larger
// file is not ours.
constexpr qint64 maxRecordBytes = 64 * 1024 * 1024;

// Gives nothing when RegularFile::open refuses the file, when the file is over maxRecordBytes,
// when the JSON is malformed, or when the top-level value is not an object. The size is checked
// before readAll, so an oversized file is never read into memory.
std::optional<QJsonObject> readObject(const QString &file) {
    QFile f(file);
    if (!RegularFile::open(f) || f.size() > maxRecordBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(f.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

QString MediaAnalyzer::cacheKey(const QString &path,
                                const std::optional<MediaStore::FileStamp> &stamp) {
    // The shared key without its last field, the file number.
    const QString shared = CacheNames::cacheKey(path, stamp);
    // With no '|' in the key, lastIndexOf gives -1 and left(-1) keeps the whole key.
    return shared.left(shared.lastIndexOf(u'|'));
}

QString MediaAnalyzer::cacheFileName(const QString &path,
                                     const std::optional<MediaStore::FileStamp> &stamp,
                                     QLatin1StringView kind) {
    // For kind K the name is the path's last component without its extension, cut by utf8Head to
    // the bytes left after the tail, then "-", the base-36 FNV-1a hash of the key, and
    // "-K-v2.json". The hash keeps apart two files that share a name. The byte budget keeps the
    // whole name within CacheNames::maxFileNameBytes.
    const QString hash = CacheNames::base36(CacheNames::fnv1a64(cacheKey(path, stamp).toUtf8()));
    const QString tail = u'-' + hash + u'-' + kind + u"-v2.json"_s;
    const QString name = CacheNames::utf8Head(
        CacheNames::nameWithoutExtension(CacheNames::withoutTrailingSlash(path)),
        CacheNames::maxFileNameBytes - tail.toUtf8().size());
    return name + tail;
}

QString MediaAnalyzer::cacheFolder() { return CacheNames::cacheFolder(u"Analysis"_s); }

QString MediaAnalyzer::cacheFile(const QString &path, QLatin1StringView kind) {
    return cacheFolder() + u'/' +
           cacheFileName(path, MediaStore::stampOf(CacheNames::withoutTrailingSlash(path)), kind);
}

std::optional<ClipAnalysis> MediaAnalyzer::cachedClip(const QString &path) {
    const auto json = readObject(cacheFile(path, clipKind));
    if (!json)
        return std::nullopt;
    auto analysis = ClipAnalysis::fromJson(*json);
    if (!analysis || !analysis->isUsable())
        return std::nullopt;
    return analysis;
}

std::optional<MusicAnalysis> MediaAnalyzer::cachedMusic(const QString &path) {
    const auto json = readObject(cacheFile(path, beatKind));
    if (!json)
        return std::nullopt;
    auto analysis = MusicAnalysis::fromJson(*json);
    if (!analysis || !analysis->isUsable())
        return std::nullopt;
    return analysis;
}

bool MediaAnalyzer::storeClip(const QString &path, const ClipAnalysis &analysis) {
    return analysis.isUsable() && writeCacheFile(cacheFile(path, clipKind), analysis.toJson());
}

bool MediaAnalyzer::storeMusic(const QString &path, const MusicAnalysis &analysis) {
    return analysis.isUsable() && writeCacheFile(cacheFile(path, beatKind), analysis.toJson());
}

bool MediaAnalyzer::writeCacheFile(const QString &file, const QJsonObject &json) {
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // QSaveFile writes to a temporary file and commit puts it in place of the target. A reader
    // therefore never sees a half-written record, and a failed write leaves any earlier record as
    // it was. commit's result is the return value.
    f.write(QJsonDocument(json).toJson(QJsonDocument::Compact));
    return f.commit();
}
