/*
 * Joins an optional Secret Service store with the file store. Reads try the file first and fall
 * back to the service only when the file has no item. Writes go to the service and then drop the
 * file copy. Without a service, every call goes to the file store.
 */
#include "platform/secrets/KeyStore.h"

KeyStore::KeyStore(std::unique_ptr<SecretStore> service, std::unique_ptr<FileSecretStore> file)
    : m_service(std::move(service)), m_file(std::move(file)) {}

SecretRead KeyStore::read(const QString &service, const QString &account) {
    SecretRead inFile = m_file->read(service, account);
    // A failed file read is returned as it is and is not hidden by a lookup in the service.
    if (inFile.status != SecretRead::Status::notFound || !m_service)
        return inFile;
    return m_service->read(service, account);
}

SecretResult KeyStore::write(const QString &service, const QString &account, QByteArrayView data) {
    if (!m_service)
        return m_file->write(service, account, data);
    const SecretResult stored = m_service->write(service, account, data);
    if (!stored.ok)
        return stored;
    // An older copy in the file would otherwise be read before the new item.
    SecretResult removed = m_file->remove(service, account);
    if (!removed.ok)
        removed.error = QStringLiteral("The item was stored, but an older copy in the secret "
                                       "file is still read first: ") +
                        removed.error;
    // A write counts as ok only when the service stored the item and the file copy is gone.
    return removed;
}

SecretResult KeyStore::remove(const QString &service, const QString &account) {
    // Both removals run even when the file one fails. The file's failure is the one reported
    // first.
    const SecretResult fromFile = m_file->remove(service, account);
    const SecretResult fromService =
        m_service ? m_service->remove(service, account) : SecretResult{};
    return fromFile.ok ? fromService : fromFile;
}

QString KeyStore::kind() const {
    return m_service ? QStringLiteral("secret service and file") : m_file->kind();
}

SecretPlace KeyStore::placeOf(const QString &service, const QString &account) {
    const SecretPlace inFile = m_file->placeOf(service, account);
    // A place in the file wins, since the file is read first.
    if (inFile.kind != SecretPlace::Kind::none || !m_service)
        return inFile;
    return m_service->placeOf(service, account);
}

SecretPlace KeyStore::placeForWrite(const QString &service, const QString &account) const {
    // With a service present, new items go there, matching write.
    return m_service ? m_service->placeForWrite(service, account)
                     : m_file->placeForWrite(service, account);
}
