/*
 * Implements the local side of the resumable upload using OpenSSL's SHA-256 through EVP. prepare
 * makes one pass over the file with pread, recording each chunk's hash and the whole file's
 * digest. readChunk later reads a chunk again at its offset and compares it with the recorded
 * hash. The service's JSON replies (resume offset, chunk receipt, finished asset) are checked with
 * a shared rule for whole numbers.
 */
#include "k5/analysis/K5AnalysisUpload.h"

#include "platform/RegularFile.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <openssl/evp.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

namespace K5AnalysisUpload {

namespace {

// Lets unique_ptr free the context on every return path.
struct UploadDigestFree {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
using UploadDigest = std::unique_ptr<EVP_MD_CTX, UploadDigestFree>;

// Null when the context cannot be allocated or SHA-256 cannot be initialised.
UploadDigest startUploadDigest() {
    UploadDigest context(EVP_MD_CTX_new());
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        context.reset();
    return context;
}

// Lower-case hex of the digest, 64 characters for SHA-256; empty when finalising fails.
QString finishUploadDigest(EVP_MD_CTX *context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1)
        return {};
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

// Uses a fresh context, separate from the whole-file digest.
QString chunkHash(const char *data, qint64 length) {
    UploadDigest context = startUploadDigest();
    if (!context || EVP_DigestUpdate(context.get(), data, size_t(length)) != 1)
        return {};
    return finishUploadDigest(context.get());
}

// Reads until `length` bytes came or the file ended; -1 with errno on a read error.
qint64 readFully(int fd, char *into, qint64 length, qint64 offset) {
    qint64 got = 0;
    while (got < length) {
        // pread reads at an absolute offset, so the descriptor's file position plays no part.
        const ssize_t n = ::pread(fd, into + got, size_t(length - got), off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // End of file: the short count is returned and callers compare it with what they expected.
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

// Reads errno, so it is built right after the failed read.
K5PlatformError readError(const QString &path) {
    return {QStringLiteral("Cannot read “%1”: %2")
                .arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(errno)))};
}

// A JSON number that is a whole number exactly representable as a 64-bit integer.
std::optional<qint64> wholeNumber(const QJsonValue &value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // 9.0e15 lies below 2^53, within which every integer is exact in a double. For example,
    // 8388608.0 gives 8388608, while 1.5, infinity or a string give none.
    if (!std::isfinite(number) || std::floor(number) != number || std::fabs(number) > 9.0e15)
        return std::nullopt;
    return qint64(number);
}

} // namespace

std::optional<QString> contentType(const QString &path) {
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == u"mp4" || extension == u"m4v")
        return QStringLiteral("video/mp4");
    if (extension == u"mov")
        return QStringLiteral("video/quicktime");
    if (extension == u"webm")
        return QStringLiteral("video/webm");
    return std::nullopt;
}

K5Result<QString> checkedID(const QJsonValue &value, const QString &prefix) {
    if (!value.isString())
        return K5Problem{recordIDMessage};
    const QString text = value.toString();
    // The prefix is escaped so its characters match literally, and the pattern is anchored at both
    // ends.
    const QRegularExpression pattern(QStringLiteral("^") + QRegularExpression::escape(prefix) +
                                     QStringLiteral("[A-Za-z0-9_-]{1,100}$"));
    // `$` would also match before a final line feed.
    if (text.endsWith(u'\n') || !pattern.match(text).hasMatch())
        return K5Problem{recordIDMessage};
    return text;
}

K5Result<Prepared> prepare(const QString &path, const std::atomic<bool> *cancel) {
    const QFileInfo info(path);
    // Anything that is not a regular file counts as size 0 and is refused by the size rule.
    const qint64 size = info.isFile() ? info.size() : 0;
    if (size < 1 || size > maxBytes)
        return K5Problem{sizeMessage};
    const std::optional<QString> type = contentType(path);
    if (!type)
        return K5Problem{typeMessage};
    QString reason;
    const int fd = RegularFile::openDescriptor(path, &reason);
    if (fd < 0)
        return K5PlatformError{reason};
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    Prepared out;
    out.path = path;
    out.extension = info.suffix().toLower();
    out.contentType = *type;
    out.size = size;
    UploadDigest whole = startUploadDigest();
    if (!whole)
        return K5PlatformError{QStringLiteral("SHA-256 is not available.")};
    // One 8 MiB buffer is reused for every chunk.
    std::vector<char> chunk(static_cast<size_t>(chunkSize));
    qint64 total = 0;
    for (;;) {
        const qint64 got = readFully(fd, chunk.data(), chunkSize, total);
        if (got < 0)
            return readError(path);
        if (got == 0)
            break;
        // Checked after each read, so at most one chunk is read past a cancel.
        if (cancel && cancel->load())
            return K5Problem{cancelledMessage};
        EVP_DigestUpdate(whole.get(), chunk.data(), size_t(got));
        total += got;
        out.hashes.append(chunkHash(chunk.data(), got));
        // A short read means the end. A 20 MiB file yields reads of 8, 8 and 4 MiB and three
        // hashes. A file of exactly 16 MiB reads 8 and 8, then stops on the read of 0.
        if (got < chunkSize)
            break;
    }
    // The file grew or shrank between the size check and the read.
    if (total != size)
        return K5Problem{changedWhileReadingMessage};
    out.digest = finishUploadDigest(whole.get());
    return out;
}

QJsonObject openBody(const Prepared &prepared) {
    // The filename sent is built from the extension alone, never from the local file name.
    return QJsonObject{
        {QStringLiteral("filename"), QStringLiteral("analysis-video.") + prepared.extension},
        {QStringLiteral("project_id"), QString()},
        {QStringLiteral("content_type"), prepared.contentType},
        {QStringLiteral("size"), prepared.size},
        {QStringLiteral("hashes"), QJsonArray::fromStringList(prepared.hashes)}};
}

K5Result<qint64> resumeOffset(const QJsonObject &reply, qint64 size) {
    const std::optional<qint64> offset = wholeNumber(reply.value(QStringLiteral("offset")));
    // For a size of 20971520, the accepted offsets are 0, 8388608, 16777216 and 20971520. Values
    // such as 4096, -8388608 or 25165824 are refused.
    if (!offset || *offset < 0 || *offset > size || (*offset % chunkSize != 0 && *offset != size))
        return K5Problem{offsetMessage};
    return *offset;
}

K5Result<QByteArray> readChunk(int fd, qint64 offset, const Prepared &prepared) {
    // The last chunk may be shorter. At offset 16777216 of a 20971520-byte file, expected is
    // 4194304 and index is 2.
    const qint64 expected = std::min(prepared.size - offset, chunkSize);
    const qint64 index = offset / chunkSize;
    // An offset at or past the end, or beyond the recorded hashes, has no chunk to send.
    if (expected <= 0 || index >= prepared.hashes.size())
        return K5Problem{changedMessage};
    QByteArray chunk(qsizetype(expected), Qt::Uninitialized);
    const qint64 got = readFully(fd, chunk.data(), expected, offset);
    if (got < 0)
        return readError(prepared.path);
    // Both the length and the hash must match the hashing pass.
    if (got != expected || chunkHash(chunk.constData(), got) != prepared.hashes.at(index))
        return K5Problem{changedMessage};
    return chunk;
}

QString chunkPath(const QString &session, qint64 offset) {
    // For example, session up_a and offset 8388608 give /v1/asset-uploads/up_a?offset=8388608.
    return QStringLiteral("/v1/asset-uploads/") + session + QStringLiteral("?offset=") +
           QString::number(offset);
}

K5Result<K5Done> checkReceipt(const QJsonObject &receipt, const QString &session,
                              qint64 expectedOffset) {
    const QJsonValue id = receipt.value(QStringLiteral("id"));
    const std::optional<qint64> offset = wholeNumber(receipt.value(QStringLiteral("offset")));
    // An absent or non-whole offset is nullopt, which never equals the expected value.
    if (!id.isString() || id.toString() != session || offset != expectedOffset)
        return K5Problem{receiptMessage};
    return K5Done{};
}

K5Result<QString> checkAsset(const QJsonObject &asset, const QString &digest) {
    const QJsonValue kind = asset.value(QStringLiteral("kind"));
    const QJsonValue sha = asset.value(QStringLiteral("sha256"));
    const QJsonValue deleted = asset.value(QStringLiteral("deleted_at"));
    // The asset counts as live when deleted_at is absent, null or an empty string.
    const bool live = deleted.isUndefined() || deleted.isNull() ||
                      (deleted.isString() && deleted.toString().isEmpty());
    if (kind.toString() != u"video" || !kind.isString() || !sha.isString() ||
        sha.toString() != digest || !live)
        return K5Problem{assetMessage};
    // The asset id must be "ast_" followed by 1 to 100 id characters.
    return checkedID(asset.value(QStringLiteral("id")), QStringLiteral("ast_"));
}

} // namespace K5AnalysisUpload
