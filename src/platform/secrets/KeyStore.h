// The process's one key store over two places: the Secret Service (absent where none answered
// when the process started) and the owner-only file store. A write goes to the Secret Service
// when there is one, and then takes any copy out of the file, so a file copy only ever exists
// when it was written after the last write that reached the Secret Service: a lookup reads the
// file first and takes the Secret Service's item only when the file has none. A removal takes
// the item out of both places.
#pragma once

#include "platform/secrets/FileSecretStore.h"

#include <memory>

class KeyStore final : public SecretStore {
  public:
    // `service`: the Secret Service's store, or nullptr without one.
    KeyStore(std::unique_ptr<SecretStore> service, std::unique_ptr<FileSecretStore> file);

    SecretRead read(const QString &service, const QString &account) override;
    SecretResult write(const QString &service, const QString &account,
                       QByteArrayView data) override;
    SecretResult remove(const QString &service, const QString &account) override;
    QString kind() const override;
    SecretPlace placeOf(const QString &service, const QString &account) override;
    SecretPlace placeForWrite(const QString &service, const QString &account) const override;

    bool hasSecretService() const { return m_service != nullptr; }

  private:
    std::unique_ptr<SecretStore> m_service;
    std::unique_ptr<FileSecretStore> m_file;
};
