/*
 * Saves, removes and reads one official key per region in the secret store, with the key service
 * as service and the region's raw value as account. save trims and checks the typed text before it
 * writes. key returns a store failure as a platform error, and a missing, empty or non-UTF-8 item
 * as the region's fixed "not configured" sentence. placeSentence and fingerprint never read the
 * store.
 */
#include "k5/official/K5OfficialKeys.h"

#include "k5/K5Credentials.h"
#include "k5/official/K5OfficialConstants.h"
#include "platform/Sha256.h"
#include "platform/secrets/SecretStore.h"

#include <QStringDecoder>

K5OfficialResult<K5Done> K5OfficialKeys::save(const QString &typed, K5OfficialRegion region) {
    const QString key = typed.trimmed();
    const QByteArray bytes = key.toUtf8();
    // Runs over the already trimmed text, so only inner whitespace counts: "ab cd" is refused,
    // while " abcd " is stored as "abcd".
    bool innerSpace = false;
    for (const QChar c : key)
        innerSpace = innerSpace || c.isSpace();
    // The limit counts UTF-8 bytes, not characters: 1366 three-byte characters make 4098 bytes and
    // are refused.
    if (key.isEmpty() || bytes.size() > maxKeyBytes || innerSpace)
        return K5Problem{QStringLiteral("官方 Key 无效。")};
    const SecretResult written = SecretStore::shared().write(
        K5OfficialConstants::keyService, K5OfficialRegions::rawValue(region), bytes);
    if (!written.ok)
        return K5Problem{QStringLiteral("无法保存此地区的官方 Key。")};
    return K5Done{};
}

K5OfficialResult<K5Done> K5OfficialKeys::remove(K5OfficialRegion region) {
    const SecretResult removed = SecretStore::shared().remove(K5OfficialConstants::keyService,
                                                              K5OfficialRegions::rawValue(region));
    if (!removed.ok)
        return K5Problem{QStringLiteral("无法删除此地区的官方 Key。")};
    return K5Done{};
}

K5OfficialResult<QString> K5OfficialKeys::key(K5OfficialRegion region) {
    const SecretRead read = SecretStore::shared().read(K5OfficialConstants::keyService,
                                                       K5OfficialRegions::rawValue(region));
    if (read.status == SecretRead::Status::failed)
        return K5PlatformError{read.error};
    // Built before both later checks so that none, empty and undecodable data all return the same
    // sentence.
    const K5Problem missing{K5OfficialRegions::label(region) + QStringLiteral("官方 Key 未配置。")};
    if (read.status != SecretRead::Status::found || read.data.isEmpty())
        return missing;
    // A stateless decoder plus hasError means invalid UTF-8 counts as no key, instead of being
    // replaced with substitution characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString key = decoder(read.data);
    if (decoder.hasError() || key.isEmpty())
        return missing;
    return key;
}

QString K5OfficialKeys::placeSentence(K5OfficialRegion region) {
    return K5Credentials::placeSentence(K5OfficialConstants::keyService,
                                        K5OfficialRegions::rawValue(region));
}

// Hashes the key's text, so a key can be compared or shown by fingerprint without giving out the
// key.
QString K5OfficialKeys::fingerprint(const QString &key) { return Sha256::sha256Hex(key); }
