// The confirmation before a generation is cancelled, shown while the board holds a cancel
// intent: "取消此生成" asks the board to cancel the presented job (which it does only while
// that job is still the one it shows), "继续生成" or any other way out just closes. Closing
// clears the board's intent. Main thread only.
#pragma once

#include "k5/jobs/K5Job.h"

#include <QDialog>

class K5BoardModel;
class QPushButton;

class K5CancelDialog : public QDialog {
    Q_OBJECT
  public:
    K5CancelDialog(K5BoardModel &board, K5Job job, QWidget *parent = nullptr);

    static QString message(const K5Job &job);
    QPushButton *cancelGeneration() const { return m_cancel; }
    QPushButton *keepGenerating() const { return m_keep; }
    const K5Job &job() const { return m_job; }

  private:
    K5BoardModel &m_board;
    K5Job m_job;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_keep = nullptr;
};
