// The job store's side of the member credential: storing a web login's session as the member
// credential, and the two values the interface watches to learn of a new one (`connected`,
// `credentialRevision`). One per process; main thread only.
#pragma once

#include "k5/K5Error.h"
#include "k5/K5WebSession.h"

#include <QObject>

class K5Jobs : public QObject {
    Q_OBJECT
  public:
    static K5Jobs &shared();

    // Saves the session as the member credential ("session:" + Base64 JSON). The save's error
    // comes back unchanged and changes nothing; on success the store is connected and its
    // revision moves on.
    K5Result<K5Done> store(const K5WebSession &session);
    // The same for a typed member key.
    K5Result<K5Done> storeKey(const QString &key);
    // Removes the stored credential and looks again whether one is still available (the
    // environment may hold one).
    K5Result<K5Done> disconnect();

    // A member credential is available (stored, or from the environment).
    bool connected() const { return m_connected; }
    qint64 credentialRevision() const { return m_credentialRevision; }

  signals:
    void connectedChanged(bool connected);
    void credentialRevisionChanged(qint64 revision);

  private:
    K5Jobs();
    void stored(bool connected);

    bool m_connected = false;
    qint64 m_credentialRevision = 0;
};
