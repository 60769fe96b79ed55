// One job of the shown shot in the candidates column: a header (recipe, draft, created date,
// phase) that makes the job the shot's take when clicked, and for the selected card only its
// detail: run timing (ticking each second while "已执行" shows), cancellation, progress, run
// id, message, the submitted parameters, the check button, and for a ready take either the
// take actions' place or what to do about a missing file. Updated in place when the store
// publishes; `show` tells whether anything changed. Main thread only.
#pragma once

#include "k5/jobs/K5Job.h"
#include "model/K5Shot.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class K5BoardModel;
class K5CardTakeActions;
class QAbstractButton;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

class K5JobCard : public QWidget {
    Q_OBJECT
  public:
    K5JobCard(K5BoardModel &board, QWidget *parent = nullptr);

    // False when the card already showed exactly this.
    bool show(const K5Job &job, const K5Shot &shot, bool selected);
    const K5Job &job() const { return m_job; }
    bool selected() const { return m_selected; }

    QAbstractButton *header() const { return m_header; }
    // The selected card's detail; none on other cards.
    QWidget *detail() const { return m_detail; }
    QLabel *timingLabel() const { return m_detail ? m_timing : nullptr; }
    QPushButton *cancelButton() const { return m_detail ? m_cancel : nullptr; }
    QPushButton *checkButton() const { return m_detail ? m_check : nullptr; }
    QPushButton *redownloadButton() const { return m_detail ? m_redownload : nullptr; }
    // "标记为未受理…": an official create never confirmed; it asks first (K5NotAcceptedDialog).
    QPushButton *notAcceptedButton() const { return m_detail ? m_notAccepted : nullptr; }
    QToolButton *parametersToggle() const { return m_detail ? m_paramsToggle : nullptr; }
    // Where a ready take's actions go (filled by the board); shown only for a readable take.
    QVBoxLayout *takeActionsPlace() const { return m_detail ? m_takeActions : nullptr; }
    QWidget *takeActionsArea() const { return m_detail ? m_takeArea : nullptr; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    void buildDetail();
    void fillDetail();
    void tick();
    void askNotAccepted();

    K5BoardModel &m_board;
    K5Job m_job;
    K5Shot m_shot;
    bool m_selected = false;
    bool m_shown = false;
    // What the detail showed last, to tell an unchanged update.
    QString m_lastDetail;

    QAbstractButton *m_header = nullptr;
    QLabel *m_recipe = nullptr;
    QLabel *m_draft = nullptr;
    QLabel *m_created = nullptr;
    QLabel *m_phase = nullptr;

    QPointer<QWidget> m_detail;
    QLabel *m_timing = nullptr;
    QTimer m_ticker;
    QLabel *m_stage = nullptr;
    QPushButton *m_cancel = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_runID = nullptr;
    QLabel *m_message = nullptr;
    QToolButton *m_paramsToggle = nullptr;
    QWidget *m_params = nullptr;
    QLabel *m_paramsLines[3] = {};
    QPushButton *m_check = nullptr;
    QPushButton *m_notAccepted = nullptr;
    QWidget *m_takeArea = nullptr;
    QVBoxLayout *m_takeActions = nullptr;
    QPointer<K5CardTakeActions> m_takeWidget;
    QWidget *m_missing = nullptr;
    QPushButton *m_redownload = nullptr;
};
