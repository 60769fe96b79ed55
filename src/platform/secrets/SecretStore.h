// Where keys and sessions are kept: items named by service and account, each holding bytes.
// The store is the desktop's Secret Service (libsecret) when one answers on the session bus,
// else an owner-only file store in the config folder; the choice is made once per process,
// since asking the bus costs milliseconds a lookup should not pay. A missing item is told
// apart from a failure. Secrets never reach a log line or an error sentence.
// Any thread; every call is synchronous and short.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

struct SecretRead {
    enum class Status { found, notFound, failed };
    Status status = Status::notFound;
    QByteArray data; // the item's bytes when found
    int code = 0;    // the store's own number of a failure (errno, a D-Bus error code)
    QString error;   // one sentence on failure
};

struct SecretResult {
    bool ok = true;
    int code = 0;
    QString error;
};

class SecretStore {
  public:
    virtual ~SecretStore() = default;
    virtual SecretRead read(const QString &service, const QString &account) = 0;
    // Replaces the item's bytes, adding the item when there is none; a failure leaves the
    // item as it was.
    virtual SecretResult write(const QString &service, const QString &account,
                               QByteArrayView data) = 0;
    // Removing an item that does not exist succeeds.
    virtual SecretResult remove(const QString &service, const QString &account) = 0;
    // "secret service" or "file", for the diagnostics.
    virtual QString kind() const = 0;

    // The process's store, chosen on first use.
    static SecretStore &shared();
    // Tests put their own store in place (nullptr: the chosen one again).
    static void setSharedForTesting(SecretStore *store);
    // True when a Secret Service answers on the session bus now (asked, not remembered).
    static bool secretServiceAnswers();
};
