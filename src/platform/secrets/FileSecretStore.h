// The store used when no Secret Service answers: one file per item, readable and writable by
// the owner only (0600), in a folder only the owner may enter (0700). The file's name is a
// digest of service and account, so no outside text ever becomes part of a path.
#pragma once

#include "platform/secrets/SecretStore.h"

class FileSecretStore final : public SecretStore {
  public:
    // `folder` is made (0700) on the first write; an existing one is narrowed to 0700.
    explicit FileSecretStore(QString folder);
    // <config folder>/lumo-k5/Secrets
    static QString defaultFolder();

    SecretRead read(const QString &service, const QString &account) override;
    SecretResult write(const QString &service, const QString &account,
                       QByteArrayView data) override;
    SecretResult remove(const QString &service, const QString &account) override;
    QString kind() const override { return QStringLiteral("file"); }
    SecretPlace placeOf(const QString &service, const QString &account) override;
    SecretPlace placeForWrite(const QString &service, const QString &account) const override {
        return {SecretPlace::Kind::file, itemPath(service, account)};
    }

    QString itemPath(const QString &service, const QString &account) const;
    QString folder() const { return m_folder; }

    static constexpr qint64 maxItemBytes = 1048576;

  private:
    QString m_folder;
};
