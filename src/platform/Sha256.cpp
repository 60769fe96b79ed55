/*
 * Computes SHA-256 through OpenSSL's EVP interface and formats it as lower-case hex. Whole buffers
 * are digested in one call. Files are opened through RegularFile, read in 1 MiB pieces into one
 * digest context, and any failure returns an error sentence with an empty digest.
 */
#include "platform/Sha256.h"

#include "platform/RegularFile.h"

#include <QFileInfo>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

// Lets unique_ptr free the context on every return path.
struct DigestContextFree {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

QString hexOfDigest(const unsigned char *digest, unsigned int length) {
    // fromRawData does not copy the bytes; toHex writes two lower-case digits per byte, so 32
    // bytes give 64 digits.
    return QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

QString sha256FileError(const QString &path, const QString &reason) {
    // Names only the file, not its folder.
    return QStringLiteral("Cannot read “%1”: %2").arg(QFileInfo(path).fileName(), reason);
}

} // namespace

namespace Sha256 {

QString hex(QByteArrayView bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr);
    return hexOfDigest(digest, length);
}

QString sha256Hex(const QString &text) { return hex(text.toUtf8()); }

} // namespace Sha256

namespace NativeMediaDigest {

Result file(const QString &path) {
    QString reason;
    const int fd = RegularFile::openDescriptor(path, &reason);
    if (fd < 0)
        return {{}, sha256FileError(path, reason)};
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        ::close(fd);
        return {{}, sha256FileError(path, QStringLiteral("SHA-256 is not available."))};
    }
    // One buffer is reused for every piece, so memory use stays at pieceBytes whatever the file's
    // size.
    std::vector<char> piece(static_cast<size_t>(pieceBytes));
    for (;;) {
        const ssize_t got = ::read(fd, piece.data(), piece.size());
        // A read interrupted by a signal is retried.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Saved before close, which may change errno.
            const int error = errno;
            ::close(fd);
            return {{}, sha256FileError(path, QString::fromLocal8Bit(std::strerror(error)))};
        }
        // End of file; an empty file gives the digest of no input.
        if (got == 0)
            break;
        EVP_DigestUpdate(context.get(), piece.data(), size_t(got));
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // When finishing fails, no digest is returned, so a caller never sees a partial result.
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return {{}, sha256FileError(path, QStringLiteral("SHA-256 failed."))};
    return {hexOfDigest(digest, length), {}};
}

} // namespace NativeMediaDigest
