// One editor per user session: the first lumo-k5 listens on a local socket, and a second one
// started with files hands their paths over and ends. The socket lives in an owner-only folder
// under $XDG_RUNTIME_DIR and carries only absolute paths, checked again on receipt; the editor
// opens them as it opens names given at launch, with an alert for one it can't open. Beside it lies
// the instance lock: only its holder owns the tab slots and drafts, so no second window starts
// while a live process holds it. Main thread only.
#pragma once

#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

class QLocalServer;
class QLockFile;

class InstanceChannel : public QObject {
    Q_OBJECT
  public:
    explicit InstanceChannel(QObject *parent = nullptr);
    ~InstanceChannel() override;

    // The socket's path: "lumo-k5/instance" in $XDG_RUNTIME_DIR (else in an owner-only folder
    // of the temporary directory). Empty when no safe folder can be had.
    static QString socketPath();
    // Absolute paths, cleaned (at most 1000, none empty or holding NUL), are sent and
    // accepted, whether or not a file is there: the open path reports those it can't open.
    static QStringList acceptedPaths(const QStringList &paths);

    // Starts listening unless another instance already does; false when one answers there or
    // the socket can't be made.
    bool listen();
    bool isListening() const;

    // Sends the files to the running instance and waits for its answer (an empty list asks it
    // to come to the front). False when no instance answered.
    static bool forward(const QStringList &paths, int timeoutMs = 3000);

    // "lumo-k5/instance.lock" beside the socket; empty when no safe folder can be had.
    static QString lockPath();

    enum class Start {
        handedOver, // the running instance took the files: this start ends
        owner,      // `lock` is held: this start is the instance
        unlocked,   // no lock can be made here at all (no safe folder, no permission)
        gaveUp,     // a live process held the lock for all of `waitMs`
    };
    // How a window start begins: hands `files` to the running instance when given (a request
    // once sent is waited for, never sent twice), else or when none takes them, takes `lock`.
    // While a live process holds the lock, tries again until `waitMs` has passed; `waiting`
    // runs once when that has lasted 2 s. Needs no application object.
    static Start start(QLockFile &lock, const std::optional<QStringList> &files, int waitMs,
                       const std::function<void()> &waiting);

  signals:
    // Files from another invocation, already checked.
    void filesReceived(const QStringList &paths);
    // Another invocation asked the editor to come to the front.
    void raiseRequested();

  private:
    void accept();
    QLocalServer *m_server = nullptr;
};
