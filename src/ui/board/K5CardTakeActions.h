// What can be done with a ready take, shown at the end of its selected job card: put it into
// the timeline (insert it as a new shot with or without its sound, or replace the bound
// picture), bind the shot to the picture selected in the timeline, see that the timeline
// already uses it, or, when its file is gone, get it back. Follows the board (busy shots, the
// project) and the timeline selection by itself; the host only makes it with the job and the
// shot it shows. Main thread only.
#pragma once

#include "k5/board/K5BoardTakes.h"

#include <QWidget>

#include <optional>

class K5BoardModel;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

class K5CardTakeActions : public QWidget {
    Q_OBJECT
  public:
    K5CardTakeActions(K5BoardModel &board, K5Job job, K5Shot shot, QWidget *parent = nullptr);

    // The host hands the card's job and shot in again when it redraws.
    void setTake(const K5Job &job, const K5Shot &shot);
    K5BoardTakes::CardTakes state() const { return m_state; }
    // Whether the take has sound; none until its file has been looked at (off the main thread).
    std::optional<bool> takeHasSound() const;

    // Present only in the states that show them (null otherwise).
    QToolButton *insertButton() const { return m_insert; }
    QMenu *insertMenu() const { return m_insertMenu; }
    QPushButton *replaceButton() const { return m_replace; }
    QPushButton *bindButton() const { return m_bind; }
    QPushButton *redownloadButton() const { return m_redownload; }
    QPushButton *folderButton() const { return m_folder; }

  signals:
    // "从原任务补下载": the board checks the original task again (the job card's check).
    void checkOriginalRequested(const K5Job &job);

  signals:
    // The look at the take's sound ended (tests).
    void soundKnown();

  private:
    void rebuild();
    // The file's identity for the sound cache: path, size and modification time.
    QString soundKey() const;
    void probeSound(const QString &key);

    K5BoardModel &m_board;
    QString m_probing; // the key whose look runs
    K5Job m_job;
    K5Shot m_shot;
    K5BoardTakes::CardTakes m_state = K5BoardTakes::CardTakes::missing;
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
    QToolButton *m_insert = nullptr;
    QMenu *m_insertMenu = nullptr;
    QPushButton *m_replace = nullptr;
    QPushButton *m_bind = nullptr;
    QPushButton *m_redownload = nullptr;
    QPushButton *m_folder = nullptr;
};
