// The job ledger on disk: one folder per intent under the state folder's "K5Jobs", holding the
// job record, the binding that ties the intent for ever to one project, shot, document and
// provider, the service's acceptance of the run, a local cancellation request and two lock
// files. The single source of truth shared by every window and by other processes (the `k5`
// command line); the store's job list is only a copy read from here.
//
// Records are written whole: QSaveFile (flushed to the device), then the folder is flushed, so
// a power loss leaves the old or the new record, never none. A record folder "v2" comes into
// being complete, by one rename that never replaces what is there. Unreadable records are
// reported and never touched. Exclusion between windows and processes rests only on flock(2)
// locks, which belong to one open file description: a second descriptor is refused even in
// the same process, and the descriptors are close-on-exec, so a child never keeps a lock.
//
// Every operation is synchronous and may run on any thread; the store runs them on its one
// ledger worker. Failures are one sentence (`K5Problem`) or the platform's words.
#pragma once

#include "k5/K5Error.h"
#include "k5/jobs/K5Job.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

namespace K5Ledger {

// What an intent is bound to, for ever.
struct Binding {
    QUuid intent;
    QUuid project;
    QUuid shot;
    QUrl wick;
    QString provider; // "trivo" for a job without a provider

    static Binding of(const K5Job &job);
    QJsonObject toJson() const;
    static K5Result<Binding> fromJson(const QJsonObject &object);
    friend bool operator==(const Binding &, const Binding &) = default;
};

// The service's acceptance of the run; written once, then only compared.
struct Accepted {
    Binding binding;
    QString workflow;
    QString version;
    QString run;

    QJsonObject toJson() const;
    static K5Result<Accepted> fromJson(const QJsonObject &object);
    friend bool operator==(const Accepted &, const Accepted &) = default;
};

// A local request to cancel, made by a member who must be the job's.
struct Cancellation {
    Binding binding;
    QString member;
    QString workflow;

    QJsonObject toJson() const;
    static K5Result<Cancellation> fromJson(const QJsonObject &object);
    friend bool operator==(const Cancellation &, const Cancellation &) = default;
};

// An intent folder whose job record cannot be loaded.
struct Issue {
    QUuid id;
    std::optional<Binding> binding; // when its binding reads and names this intent
    friend bool operator==(const Issue &, const Issue &) = default;
};

struct Scan {
    QList<K5Job> jobs; // newest first by createdAt
    QList<Issue> issues;
};

// The root folder (state folder + "lumo-k5/K5Jobs"), made owner-only when missing.
QString rootDirectory();
QString intentDirectory(const QUuid &intent);
// "v2" when anything exists there, else the intent folder itself (the older layout).
QString recordDirectory(const QUuid &intent);
QString recordURL(const QUuid &intent, const QString &name);
QString jobURL(const QUuid &intent);
QString bindingURL(const QUuid &intent);
// The record folder's binding when it reads and decodes; none otherwise.
std::optional<Binding> storedBinding(const QUuid &intent);
std::optional<Binding> storedBindingIn(const QString &root, const QUuid &intent);

// Reads and checks one record: its id, its binding, its acceptance (which supplies the run id
// and the recovered version), and whether a valid local cancellation exists.
K5Result<K5Job> loadJob(const QUuid &intent);
// The same under a root folder already known (ending in "/"): a scan names it once.
K5Result<K5Job> loadJobIn(const QString &root, const QUuid &intent);
// Writes one record durably with its binding and acceptance; takes no lock (callers hold the
// intent's). A changed binding or accepted run is refused and nothing is written.
K5Result<K5Done> save(const K5Job &job);
// Reads every intent folder of the root (entries whose names are not UUIDs are skipped).
K5Result<Scan> loadAll();

// The per-intent lock: held while its descriptor is open and not unlocked. Move-only; the
// destructor releases a held lock (unlock, then close).
class IntentLock {
  public:
    IntentLock() = default;
    explicit IntentLock(int descriptor) : m_descriptor(descriptor) {}
    IntentLock(IntentLock &&other) noexcept : m_descriptor(other.release()) {}
    IntentLock &operator=(IntentLock &&other) noexcept;
    IntentLock(const IntentLock &) = delete;
    IntentLock &operator=(const IntentLock &) = delete;
    ~IntentLock() { unlock(); }

    bool held() const { return m_descriptor >= 0; }
    int descriptor() const { return m_descriptor; }
    void unlock();
    int release();

  private:
    int m_descriptor = -1;
};

// Makes the intent folder (0700) and takes the lock without waiting; a lock held by another
// window, process or descriptor gives a lock that is not held.
K5Result<IntentLock> lock(const QUuid &intent);
// The same, but a lock held elsewhere fails "该任务正由另一个窗口或 Agent 处理。".
K5Result<IntentLock> requireLock(const QUuid &intent);
// Releases the lock and closes the descriptor.
void unlock(IntentLock &held);

// Runs `action` holding "dispatch.lock" (waiting for it); released whatever the outcome.
K5Result<K5Done> withDispatchLock(const QUuid &intent,
                                  const std::function<K5Result<K5Done>()> &action);

// Whether a valid local cancellation request exists for the job.
K5Result<bool> hasCancelIntent(const K5Job &job);
// Writes the local cancellation request under the dispatch lock; nothing for a job that is
// finished or already cancelled locally.
K5Result<K5Done> recordCancelIntent(const K5Job &job, const QString &member);

// Writes bytes whole and durably: a temporary file flushed to the device, renamed over `path`,
// then the folder flushed.
K5Result<K5Done> writeDurably(const QString &path, const QByteArray &bytes);
// Moves a file or folder to `to` only when nothing is there (an empty folder included), then
// flushes the folder that received it.
K5Result<K5Done> moveWithoutReplacing(const QString &from, const QString &to);
// Flushes a folder's entries (a rename or a new file in it) to the device.
bool syncFolder(const QString &folder);

} // namespace K5Ledger
