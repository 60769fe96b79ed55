// What this machine measures in the reference file for one reviewed shot, for the handbook's
// evidence group: the decoded keyframe with its real time (shown first), the text read on it,
// the file's own subtitles overlapping the shot, and the first audio track's level. Read fresh
// on every load; nothing is stored. State on the main thread; the reading on the pool, one load
// per row id, each with its own cancel token and generation so a stale answer never lands.
#pragma once

#include "k5/reference/K5ReferenceEvidence.h"
#include "k5/reference/K5ReferenceScan.h"

#include <QImage>
#include <QObject>
#include <QStringList>

#include <optional>

class K5LocalShotEvidence : public QObject {
    Q_OBJECT
  public:
    static inline const QString loadingText = QStringLiteral("读取本地证据…");

    K5LocalShotEvidence(K5ReferenceScan scan, K5REAShot row, QObject *parent = nullptr);
    ~K5LocalShotEvidence() override;

    const K5REAShot &row() const { return m_row; }
    const QImage &image() const { return m_image; }
    double time() const { return m_time; }
    const std::optional<K5OCRResult> &text() const { return m_text; }
    const QList<K5TextCue> &cues() const { return m_cues; }
    const QString &cueState() const { return m_cueState; }
    const std::optional<K5PCMLevel> &sound() const { return m_sound; }
    const std::optional<QString> &failure() const { return m_failure; }
    bool loading() const { return !m_sound && !m_failure; }

    // Starts reading (again); a load in flight is cancelled and its answers dropped.
    void load();
    // A different row: restarts the load when its id differs. The earlier keyframe stays on
    // screen until the new one is decoded.
    void setRow(const K5REAShot &row);
    void cancel();

    // The lines below the picture, in order (without the progress line).
    QString decodedTimeLine() const;
    std::optional<QString> textLine() const;
    QStringList cueLines() const;
    QString keyframeLabel() const;

  signals:
    void changed();

  private:
    K5ReferenceScan m_scan;
    K5REAShot m_row;
    QImage m_image;
    double m_time = 0;
    std::optional<K5OCRResult> m_text;
    QList<K5TextCue> m_cues;
    QString m_cueState;
    std::optional<K5PCMLevel> m_sound;
    std::optional<QString> m_failure;
    K5ReferenceCancelPtr m_cancel;
    quint64 m_generation = 0;
};
