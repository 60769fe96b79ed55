// Where keys and sessions are kept: items named by service and account, each holding bytes.
// The process's store is one key store over two places: the desktop's Secret Service
// (libsecret), when one answers on the session bus, and an owner-only file store in the config
// folder. Whether the bus answers is asked once per process, since asking costs milliseconds a
// lookup should not pay. A lookup finds an item in either place, a removal takes it from both,
// so a key saved by a process without a session bus is seen and removed by one with it. A
// missing item is told apart from a failure. Secrets never reach a log line or an error
// sentence. Any thread; every call is synchronous and short.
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

// Where an item is (or a write would put it).
struct SecretPlace {
    enum class Kind { none, secretService, file };
    Kind kind = Kind::none;
    QString path; // the item's file for `file`
    friend bool operator==(const SecretPlace &, const SecretPlace &) = default;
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
    // Where the item is kept now; `none` when it is missing or cannot be read.
    virtual SecretPlace placeOf(const QString &service, const QString &account) = 0;
    // Where a write of the item goes.
    virtual SecretPlace placeForWrite(const QString &service, const QString &account) const = 0;

    // The process's store, chosen on first use.
    static SecretStore &shared();
    // Tests put their own store in place (nullptr: the chosen one again).
    static void setSharedForTesting(SecretStore *store);
    // True when a Secret Service answers on the session bus now (asked, not remembered).
    static bool secretServiceAnswers();
};
