/*
 * Finds, reads, saves and removes the member credential. The search order is a key file named in
 * the environment, then an environment key, then the secret store's item. Two process-wide atomic
 * counters track saves and removals and count lookups. A `Reading` compares its cached revision
 * and key file stamp with the current ones to decide whether to look up again. `readKeyFile` uses
 * POSIX calls to open the file, refuse anything that is not a small regular file, and decode it as
 * strict UTF-8.
 */
#include "k5/K5Credentials.h"

#include "platform/secrets/SecretStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString credentialInvalid = QStringLiteral("成员 Key 无效。");

// Only the file name goes into the message, never the full path.
K5PlatformError keyFileError(const QString &path, const QString &reason) {
    return {QStringLiteral("Cannot read the member key file “%1”: %2")
                .arg(QFileInfo(path).fileName(), reason)};
}

QString credentialErrno(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Raised by each successful `save` and `remove`; a `Reading` whose copy differs looks up again.
std::atomic<quint64> credentialRevision{0};
std::atomic<quint64> credentialLookups{0};

// The key file as last seen: its name, modification time in nanoseconds, inode and size (a
// file replaced within the same clock tick still differs); all zero without a key file.
K5Credentials::KeyFileStamp keyFileStamp() {
    // This is the same variable `lookup` reads. Unset or empty, it yields a default stamp.
    const QString keyFile = qEnvironmentVariable("TRIVO_API_KEY_FILE");
    if (keyFile.isEmpty())
        return {};
    struct stat info;
    // A key file that cannot be stat'ed gets modified -1, so its stamp differs from the stamp when
    // no variable is set.
    if (::stat(QFile::encodeName(keyFile).constData(), &info) != 0)
        return {keyFile, -1, 0, 0};
    // stat follows links, so a link's target is what gets stamped. An mtime of 1 s plus 5 ns gives
    // 1000000005.
    return {keyFile, qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
            qint64(info.st_ino), qint64(info.st_size)};
}

} // namespace

namespace K5Credentials {

bool hasControlCharacter(const QString &text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Covers C0 controls (tab included), DEL and C1 controls, plus the Unicode line and
        // paragraph separators.
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            return true;
    }
    return false;
}

K5Result<QString> readKeyFile(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return keyFileError(path, credentialErrno(errno));
    struct stat info;
    // The checks use the opened descriptor, so they describe the same file the reads come from.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return keyFileError(path, QStringLiteral("It is not a regular file."));
    }
    if (info.st_size > maxKeyFileBytes) {
        ::close(fd);
        return keyFileError(path, QStringLiteral("It is larger than 64 KiB."));
    }
    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return keyFileError(path, credentialErrno(error));
        }
        if (got == 0)
            break;
        done += got;
    }
    ::close(fd);
    bytes.truncate(done);
    // A stateless decoder flags any invalid sequence in the whole buffer. Trimming is left to
    // `lookup`.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return keyFileError(path, QStringLiteral("It is not UTF-8 text."));
    return text;
}

quint64 revision() { return credentialRevision.load(); }

quint64 lookupCount() { return credentialLookups.load(); }

K5Result<QString> Reading::current() {
    const quint64 now = revision();
    const KeyFileStamp stamp = keyFileStamp();
    // Looks up on the first call, after a save or removal in this process, or when the key file
    // stamp changes. A failed lookup is cached too, so its error repeats until one of these
    // happens.
    if (!m_value || m_revision != now || m_keyFileStamp != stamp) {
        m_value = lookup();
        m_revision = now;
        m_keyFileStamp = stamp;
    }
    return *m_value;
}

// The fresh value also refreshes the cache, so later `current()` calls reuse it.
K5Result<QString> Reading::again() {
    m_value = lookup();
    m_revision = revision();
    m_keyFileStamp = keyFileStamp();
    return *m_value;
}

QString placeSentence(const QString &service, const QString &account) {
    SecretStore &store = SecretStore::shared();
    // An existing item's place comes from placeOf. Without one, placeForWrite tells where a save
    // would put it.
    SecretPlace place = store.placeOf(service, account);
    const bool stored = place.kind != SecretPlace::Kind::none;
    if (!stored)
        place = store.placeForWrite(service, account);
    if (place.kind == SecretPlace::Kind::secretService)
        return stored ? QStringLiteral("已保存在系统密钥环（Secret Service）中。")
                      : QStringLiteral("将保存到系统密钥环（Secret Service）。");
    QString folder = QFileInfo(place.path).absolutePath();
    const QString home = QDir::homePath();
    // Only a folder strictly inside home is shortened. "<home>/.local/x" becomes "~/.local/x", but
    // home itself is left as it is.
    if (folder.startsWith(home + u'/'))
        folder = u'~' + folder.mid(home.size());
    return stored ? QStringLiteral("已保存在本机文件夹 %1 中的文件里（仅本人可读写）。").arg(folder)
                  : QStringLiteral("此处没有可用的系统密钥环，将保存到本机文件夹 %1 中的文件里"
                                   "（仅本人可读写）。")
                        .arg(folder);
}

K5Result<QString> lookup() {
    ++credentialLookups;
    const QString keyFile = qEnvironmentVariable("TRIVO_API_KEY_FILE");
    // A named key file takes precedence even when it fails: its error is returned without trying
    // the environment key or the store.
    if (!keyFile.isEmpty()) {
        K5Result<QString> read = readKeyFile(keyFile);
        if (!read)
            return read;
        // Trimming keeps a trailing newline in the file out of the header.
        const QString key = read.value().trimmed();
        if (key.isEmpty())
            return K5Problem{QStringLiteral("成员 Key 文件为空。")};
        return key;
    }
    const QString environmentKey = qEnvironmentVariable("TRIVO_API_KEY");
    // The environment key is returned as it is, untrimmed. `authorize` still refuses control
    // characters before sending.
    if (!environmentKey.isEmpty())
        return environmentKey;
    const SecretRead stored = SecretStore::shared().read(service, account);
    // A stored item that is empty or not valid UTF-8 is treated like no item and ends in the
    // sign-in sentence.
    if (stored.status == SecretRead::Status::found && !stored.data.isEmpty()) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(stored.data);
        if (!decoder.hasError())
            return text;
    }
    return K5Problem{QStringLiteral("请连接 TRIVO，输入有工作流和素材权限的成员 Key。")};
}

K5Result<K5Done> save(const QString &credential) {
    const QString trimmed = credential.trimmed();
    const QByteArray bytes = trimmed.toUtf8();
    // The limit counts UTF-8 bytes, not characters: 1366 CJK characters at 3 bytes each make 4098
    // bytes and are refused.
    if (trimmed.isEmpty() || bytes.size() > maxBytes || hasControlCharacter(trimmed))
        return K5Problem{credentialInvalid};
    const SecretResult written = SecretStore::shared().write(service, account, bytes);
    if (!written.ok)
        return K5Problem{QStringLiteral("无法写入系统密钥环（%1）。").arg(written.code)};
    // The revision moves only after the store write succeeded, so a refused or failed save leaves
    // every `Reading` cache valid.
    ++credentialRevision;
    return K5Done{};
}

K5Result<K5Done> remove() {
    const SecretResult removed = SecretStore::shared().remove(service, account);
    if (!removed.ok)
        return K5Problem{QStringLiteral("无法移除密钥环凭据（%1）。").arg(removed.code)};
    ++credentialRevision;
    return K5Done{};
}

} // namespace K5Credentials
