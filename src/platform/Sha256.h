// SHA-256 over OpenSSL's EVP: of bytes, of a text's UTF-8, and of a file's content read in
// 1 MiB pieces (OpenSSL is about eight times faster here than QCryptographicHash on media).
// Any thread.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace Sha256 {

// 64 lower-case hexadecimal digits.
QString hex(QByteArrayView bytes);
// Of the text's UTF-8 bytes.
QString sha256Hex(const QString &text);

} // namespace Sha256

// The one file digest of the generation features: only a regular file is read (a FIFO or a
// device is refused at once instead of hanging or never ending), and nothing partial is
// handed back.
namespace NativeMediaDigest {

inline constexpr qint64 pieceBytes = 1048576;

struct Result {
    QString digest; // 64 lower-case hexadecimal digits; empty on failure
    QString error;  // one sentence naming the file; empty on success
    bool ok() const { return error.isEmpty(); }
};

Result file(const QString &path);

} // namespace NativeMediaDigest
