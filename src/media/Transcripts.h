// The process-wide store of transcripts of media files. Main thread only.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

class Transcripts : public QObject {
    Q_OBJECT
  public:
    enum class State { waiting, working, ready, failed, unsupported };

    static Transcripts &shared();
    // On-device transcription; none on this system yet.
    static bool isAvailable() { return false; }

    const QHash<QString, State> &states() const { return m_states; }
    std::optional<State> state(const QUrl &file) const;
    // Queues the file unless its transcript is made; urgent puts it at the front.
    void request(const QUrl &file, bool urgent);
    const QList<QUrl> &queue() const { return m_queue; }
    void setState(const QUrl &file, State state);
    // The file's finished transcript; none until transcription exists on this system.
    std::optional<QJsonObject> transcript(const QUrl &file) const;
    // Where a finished transcription lands.
    void setTranscript(const QUrl &file, QJsonObject transcript);
    // Drops the file's transcript, state and queue place, so new contents are transcribed anew.
    void forget(const QUrl &file);
    // Moves on at every setTranscript and forget of the file and never comes back to an earlier
    // value, so a correction with as many words reads as new; 0 for a file never set.
    quint64 revision(const QUrl &file) const { return m_revisions.value(file.toLocalFile()); }

  signals:
    void statesChanged();

  private:
    QHash<QString, State> m_states;
    QList<QUrl> m_queue;
    QHash<QString, QJsonObject> m_transcripts;
    QHash<QString, quint64> m_revisions;
    quint64 m_lastRevision = 0;
};
