/*
 * Derives cache file names from a media path. cacheKey joins the path, size, modification second
 * in UTC and file number; fnv1a64 hashes that key's UTF-8 bytes, and base36 writes the hash.
 * stemWithin puts the media file's name, cut to a byte budget on a character boundary, before a
 * hyphen and the hash. cacheFile reads the stamp, widens the budget cut only for suffixes longer
 * than the reserve, and places stem and suffix in the kind's cache folder.
 */
#include "media/CacheNames.h"

#include "platform/AppPaths.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace {

// Whole seconds, the fraction dropped toward the past so that 0.9 s before a second stays in
// the earlier second.
QString dateField(const QDateTime &date) {
    qint64 seconds = 0;
    if (date.isValid()) {
        const qint64 ms = date.toMSecsSinceEpoch();
        // C++ division truncates toward zero, so -900 ms would give second 0; subtracting 1 gives
        // -1, and -1500 ms gives -2.
        seconds = ms / 1000 - ((ms % 1000) < 0 ? 1 : 0);
    }
    // An invalid or missing date still yields a well-formed field, dated year 1.
    const QDateTime utc = date.isValid() ? QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
                                         : QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    const QDate d = utc.date();
    const QTime t = utc.time();
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d +0000", d.year(), d.month(), d.day(),
                             t.hour(), t.minute(), t.second());
}

QString stemWithin(const QString &path, const std::optional<MediaStore::FileStamp> &stamp,
                   qsizetype maxBytes) {
    const QString hash =
        CacheNames::base36(CacheNames::fnv1a64(CacheNames::cacheKey(path, stamp).toUtf8()));
    // One byte goes to the hyphen and the rest of the hash's share to at most 13 hash digits; with
    // the 223-byte stem budget and a 13-digit hash, the name keeps 209 bytes. A budget below that
    // floors at 0, leaving only "-hash".
    const qsizetype nameBytes = std::max<qsizetype>(0, maxBytes - 1 - hash.size());
    return CacheNames::utf8Head(
               CacheNames::nameWithoutExtension(CacheNames::withoutTrailingSlash(path)),
               nameBytes) +
           u'-' + hash;
}

} // namespace

QString CacheNames::withoutTrailingSlash(QString path) {
    // The size check keeps a lone "/" as it is.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

QString CacheNames::nameWithoutExtension(const QString &path) {
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // Requiring dot > 0 keeps ".profile" whole, while "a.tar.gz" becomes "a.tar".
    return dot > 0 ? name.left(dot) : name;
}

QString CacheNames::utf8Head(const QString &text, qsizetype maxBytes) {
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t unit = text.at(i).unicode();
        qsizetype units = 1;
        qsizetype size = 3;
        // Each UTF-16 unit is sized by its UTF-8 encoding: 1 byte below 0x80, 2 below 0x800, 4 for
        // a surrogate pair and 3 otherwise.
        if (unit < 0x80)
            size = 1;
        else if (unit < 0x800)
            size = 2;
        else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
                 QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            units = 2;
            size = 4;
        }
        // Stops at the first character that would overflow. A pair is never split because both of
        // its units are taken together.
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        i += units;
    }
    return text.left(i);
}

quint64 CacheNames::fnv1a64(QByteArrayView bytes) {
    // These are the standard 64-bit FNV-1a offset basis and prime, and each byte is XORed in
    // before the multiply.
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const char byte : bytes) {
        hash ^= quint8(byte);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

QString CacheNames::base36(quint64 value) {
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // 36^13 exceeds 2^64, so 13 digits always fit. The do-while loop writes "0" for zero.
    char text[14];
    int start = sizeof text;
    do {
        text[--start] = digits[value % 36];
        value /= 36;
    } while (value != 0);
    return QString::fromLatin1(text + start, int(sizeof text) - start);
}

QString CacheNames::cacheKey(const QString &path,
                             const std::optional<MediaStore::FileStamp> &stamp) {
    const QString size = stamp ? QString::number(stamp->size) : QStringLiteral("0");
    const QString fileNumber = stamp ? QString::number(stamp->fileNumber) : QStringLiteral("0");
    return CacheNames::withoutTrailingSlash(path) + u'|' + size + u'|' +
           dateField(stamp ? stamp->modified : QDateTime()) + u'|' + fileNumber;
}

QString CacheNames::cacheFileStem(const QString &path,
                                  const std::optional<MediaStore::FileStamp> &stamp) {
    return stemWithin(path, stamp, maxFileNameBytes - suffixReserveBytes);
}

QString CacheNames::cacheFileStem(const QString &path) {
    // Stripping the trailing slash first makes "dir/" and "dir" read the same stamp and hence give
    // the same key.
    return cacheFileStem(path, MediaStore::stampOf(CacheNames::withoutTrailingSlash(path)));
}

QString CacheNames::cacheFolder(const QString &kindFolder) {
    return AppPaths::folder(AppPaths::Kind::cache, kindFolder);
}

QString CacheNames::cacheFile(const QString &kindFolder, const QString &mediaPath,
                              const QString &suffix) {
    const auto stamp = MediaStore::stampOf(CacheNames::withoutTrailingSlash(mediaPath));
    // The suffix is measured in UTF-8 bytes; a 40-byte suffix leaves the stem 215 bytes instead of
    // 223.
    const qsizetype suffixBytes = suffix.toUtf8().size();
    // Only a suffix longer than the reserve shortens the stem further.
    const QString stem = suffixBytes <= suffixReserveBytes
                             ? cacheFileStem(mediaPath, stamp)
                             : stemWithin(mediaPath, stamp, maxFileNameBytes - suffixBytes);
    return cacheFolder(kindFolder) + u'/' + stem + suffix;
}
