// One editor per user session: the first lumo-k5 listens on a local socket, and a second one
// started with files hands their paths over and ends. The socket lives in an owner-only folder
// under $XDG_RUNTIME_DIR and carries only paths of existing regular files, checked again on
// receipt. Main thread only.
#pragma once

#include <QObject>
#include <QStringList>

class QLocalServer;

class InstanceChannel : public QObject {
    Q_OBJECT
  public:
    explicit InstanceChannel(QObject *parent = nullptr);
    ~InstanceChannel() override;

    // The socket's path: "lumo-k5/instance" in $XDG_RUNTIME_DIR (else in an owner-only folder
    // of the temporary directory). Empty when no safe folder can be had.
    static QString socketPath();
    // Only absolute paths of existing regular files are sent and accepted.
    static QStringList acceptedPaths(const QStringList &paths);

    // Starts listening unless another instance already does; false when one answers there or
    // the socket can't be made.
    bool listen();
    bool isListening() const;

    // Sends the files to the running instance and waits for its answer (an empty list asks it
    // to come to the front). False when no instance answered.
    static bool forward(const QStringList &paths, int timeoutMs = 3000);

  signals:
    // Files from another invocation, already checked.
    void filesReceived(const QStringList &paths);
    // Another invocation asked the editor to come to the front.
    void raiseRequested();

  private:
    void accept();
    QLocalServer *m_server = nullptr;
};
