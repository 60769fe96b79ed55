// The evidence group of one reviewed shot in the handbook sheet: the decoded keyframe (at most
// 160 high, scaled to fit) with its real time, the text read on it, the source's own subtitles
// and the sound level, or the one failure. Built only while its group is open; the reading
// starts when it is shown and stops when it goes. Main thread only.
#pragma once

#include "k5/rea/K5LocalShotEvidence.h"

#include <QWidget>

class QLabel;

class K5LocalShotEvidenceView : public QWidget {
    Q_OBJECT
  public:
    K5LocalShotEvidenceView(const K5ReferenceScan &scan, const K5REAShot &row,
                            QWidget *parent = nullptr);

    K5LocalShotEvidence &evidence() { return m_evidence; }
    // The texts on screen, top to bottom (tests).
    QStringList shownTexts() const;
    QLabel *picture() const { return m_picture; }

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    void refresh();
    void placePicture();

    K5LocalShotEvidence m_evidence;
    bool m_started = false;
    QLabel *m_picture = nullptr;
    QLabel *m_time = nullptr;
    QLabel *m_text = nullptr;
    QLabel *m_cues = nullptr;
    QLabel *m_sound = nullptr;
    QLabel *m_failure = nullptr;
    QLabel *m_progress = nullptr;
};
