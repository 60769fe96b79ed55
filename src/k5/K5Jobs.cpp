#include "k5/K5Jobs.h"

#include "k5/K5Credentials.h"

K5Jobs &K5Jobs::shared() {
    static K5Jobs *jobs = new K5Jobs;
    return *jobs;
}

K5Jobs::K5Jobs() : m_connected(K5Credentials::lookup().ok()) {}

K5Result<K5Done> K5Jobs::store(const K5WebSession &session) {
    return storeKey(session.storedCredential());
}

K5Result<K5Done> K5Jobs::storeKey(const QString &key) {
    K5Result<K5Done> saved = K5Credentials::save(key);
    if (saved)
        stored(true);
    return saved;
}

K5Result<K5Done> K5Jobs::disconnect() {
    K5Result<K5Done> removed = K5Credentials::remove();
    if (removed)
        stored(K5Credentials::lookup().ok());
    return removed;
}

void K5Jobs::stored(bool connected) {
    const bool changed = connected != m_connected;
    m_connected = connected;
    ++m_credentialRevision;
    if (changed)
        emit connectedChanged(m_connected);
    emit credentialRevisionChanged(m_credentialRevision);
}
