// SHA-256 of bytes, texts and files, and the file digest's refusal of what is not a regular
// file (a FIFO or /dev/zero would otherwise hang or never end).
#include "platform/Sha256.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

// Each case pairs an input with its expected lowercase hex digest: the empty input, a three-byte
// input, and a 56-byte input that needs two 64-byte blocks once padded (56 + 1 padding byte + 8
// length bytes = 65).
TEST(Sha256Digest, KnownValues) {
    struct Case {
        QByteArray bytes;
        const char *hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Sha256::hex(c.bytes), QString::fromLatin1(c.hex)) << c.bytes.constData();
    // The text variant is checked against Qt's hash of the UTF-8 bytes, so non-Latin text has to
    // be hashed as UTF-8 rather than as UTF-16 or Latin-1.
    EXPECT_EQ(
        Sha256::sha256Hex(u"成员"_s),
        QString::fromLatin1(
            QCryptographicHash::hash(u"成员"_s.toUtf8(), QCryptographicHash::Sha256).toHex()));
}

TEST(Sha256Digest, FilesAcrossPieceBoundaries) {
    QTemporaryDir dir;
    // Sizes straddle NativeMediaDigest::pieceBytes: empty, one byte, one short of a piece, exactly
    // one, one over, and three whole pieces plus a 17-byte tail.
    for (const qint64 size :
         {qint64(0), qint64(1), NativeMediaDigest::pieceBytes - 1, NativeMediaDigest::pieceBytes,
          NativeMediaDigest::pieceBytes + 1, 3 * NativeMediaDigest::pieceBytes + 17}) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = char((i * 131) >> 3);
        const QString path = dir.filePath(QString::number(size));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        const NativeMediaDigest::Result digest = NativeMediaDigest::file(path);
        ASSERT_TRUE(digest.ok()) << digest.error.toStdString();
        EXPECT_EQ(digest.digest,
                  QString::fromLatin1(
                      QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()))
            << size;
    }
}

TEST(Sha256Digest, OnlyRegularFilesAreRead) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(u"fifo"_s);
    // Opening a FIFO for reading blocks until a writer appears, so this case would hang if file()
    // opened it instead of refusing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A FIFO, an endless device, a directory and a missing path all have to be refused.
    for (const QString &path : {fifo, u"/dev/zero"_s, dir.path(), dir.filePath(u"missing"_s)}) {
        const NativeMediaDigest::Result digest = NativeMediaDigest::file(path);
        EXPECT_FALSE(digest.ok()) << path.toStdString();
        EXPECT_TRUE(digest.digest.isEmpty()) << "nothing partial";
    }
}
