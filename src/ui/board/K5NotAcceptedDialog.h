// The confirmation before an official intent whose create call was never confirmed is marked
// as not accepted: the user says they checked the provider's console and found no task. "标记
// 为未受理" accepts, "暂不标记" or any other way out rejects; the caller acts on `accepted`.
// Main thread only.
#pragma once

#include "k5/jobs/K5Job.h"
#include "ui/board/K5CancelDialog.h"

class K5NotAcceptedDialog : public K5BoardQuestion {
    Q_OBJECT
  public:
    explicit K5NotAcceptedDialog(const K5Job &job, QWidget *parent = nullptr);

    static QString message(const K5Job &job);
    QPushButton *markButton() const { return actButton(); }
};
