// The confirmation before a generation is cancelled, shown while the board holds a cancel
// intent: "取消此生成" asks the board to cancel the presented job (which it does only while
// that job is still the one it shows), "继续生成" or any other way out just closes. Closing
// clears the board's intent. Its frame, `K5BoardQuestion`, is every such question of the
// board (K5NotAcceptedDialog too). Main thread only.
#pragma once

#include "k5/jobs/K5Job.h"

#include <QDialog>

class K5BoardModel;
class QPushButton;

// A window-modal question of the board about one job: a headline, the text, and two buttons,
// the harmless one (focused; Escape too) rejecting and the acting one, in the warning colour,
// accepting.
class K5BoardQuestion : public QDialog {
  public:
    K5BoardQuestion(const QString &headline, const QString &text, const QString &keep,
                    const QString &acting, QWidget *parent);
    QPushButton *actButton() const { return m_act; }
    QPushButton *keepButton() const { return m_keep; }

  protected:
    // What the acting button does before the question closes.
    virtual void act() {}

  private:
    QPushButton *m_act = nullptr;
    QPushButton *m_keep = nullptr;
};

class K5CancelDialog : public K5BoardQuestion {
    Q_OBJECT
  public:
    K5CancelDialog(K5BoardModel &board, K5Job job, QWidget *parent = nullptr);

    static QString message(const K5Job &job);
    QPushButton *cancelGeneration() const { return actButton(); }
    QPushButton *keepGenerating() const { return keepButton(); }
    const K5Job &job() const { return m_job; }

  protected:
    void act() override;

  private:
    K5BoardModel &m_board;
    K5Job m_job;
};
