#include "Transcripts.h"

Transcripts &Transcripts::shared() {
    // Never destroyed: pool workers may still reach it while the program exits.
    static Transcripts &store = *new Transcripts;
    return store;
}

std::optional<Transcripts::State> Transcripts::state(const QUrl &file) const {
    const auto it = m_states.constFind(file.toLocalFile());
    if (it == m_states.constEnd())
        return std::nullopt;
    return *it;
}

void Transcripts::request(const QUrl &file, bool urgent) {
    if (state(file) == State::ready)
        return;
    m_queue.removeAll(file);
    if (urgent)
        m_queue.prepend(file);
    else
        m_queue.append(file);
    setState(file, State::waiting);
}

void Transcripts::setState(const QUrl &file, State state) {
    m_states.insert(file.toLocalFile(), state);
    emit statesChanged();
}

std::optional<QJsonObject> Transcripts::transcript(const QUrl &file) const {
    const auto it = m_transcripts.constFind(file.toLocalFile());
    if (it == m_transcripts.constEnd())
        return std::nullopt;
    return *it;
}

void Transcripts::setTranscript(const QUrl &file, QJsonObject transcript) {
    m_transcripts.insert(file.toLocalFile(), std::move(transcript));
    m_revisions.insert(file.toLocalFile(), ++m_lastRevision);
}

void Transcripts::forget(const QUrl &file) {
    m_transcripts.remove(file.toLocalFile());
    m_revisions.insert(file.toLocalFile(), ++m_lastRevision);
    m_queue.removeAll(file);
    if (m_states.remove(file.toLocalFile()))
        emit statesChanged();
}
