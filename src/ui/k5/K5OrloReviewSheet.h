// The review sheet of a checked recipe request ("确认投递到 ORLO-PC"): what will be submitted
// for the shot, with "取消" and "确认提交一次". It only shows the review and answers through
// the session: cancelling or closing dismisses the review, confirming hands it to
// `K5RecipeSession::confirm`. Main thread only.
#pragma once

#include "k5/orlo/K5RecipeSession.h"

#include <QDialog>

class EditorModel;
class QLabel;
class QPushButton;
class QScrollArea;

class K5OrloReviewSheet : public QDialog {
    Q_OBJECT
  public:
    K5OrloReviewSheet(const K5RecipeSession::Review &review, const EditorModel &model,
                      K5RecipeSession &session, QWidget *parent = nullptr);

    const K5RecipeSession::Review &review() const { return m_review; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *confirmButton() const { return m_confirm; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // The texts of the sheet's rows, top to bottom, for tests and accessibility checks.
    QStringList rowTexts() const;

  private:
    K5RecipeSession::Review m_review;
    QList<QLabel *> m_rows;
    QScrollArea *m_scroll;
    QPushButton *m_cancel;
    QPushButton *m_confirm;
};
