// The desktop's Secret Service through libsecret: one item per service and account in the
// default collection, under the schema "org.lumo-k5.Secret".
#pragma once

#include "platform/secrets/SecretStore.h"

class LibsecretStore final : public SecretStore {
  public:
    SecretRead read(const QString &service, const QString &account) override;
    SecretResult write(const QString &service, const QString &account,
                       QByteArrayView data) override;
    SecretResult remove(const QString &service, const QString &account) override;
    QString kind() const override { return QStringLiteral("secret service"); }
    SecretPlace placeOf(const QString &service, const QString &account) override;
    SecretPlace placeForWrite(const QString &, const QString &) const override {
        return {SecretPlace::Kind::secretService, {}};
    }
};
