// The Renoise analysis sheet ("Renoise 云分析"): one reviewed shot's range of the reference
// video, the identity check, the consent for one run, the run, and the report shown, copied and
// saved. The state lives in K5RenoisePane; this sheet follows the tab's document file and
// project id and tells the pane when either changes. Closing it stops the waiting and forgets
// the typed key. Main thread only.
#pragma once

#include "k5/renoise/K5RenoisePane.h"

#include <QDialog>

#include <functional>
#include <optional>

class EditorModel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

class K5RenoiseSheet : public QDialog {
    Q_OBJECT
  public:
    // `notes`: the selected row's director notes; `reviewed`: the scan's identity of the source.
    K5RenoiseSheet(EditorModel &model, const QString &source, double start, double end,
                   const QString &notes, const std::optional<K5ReferenceFile> &reviewed,
                   QWidget *parent = nullptr);
    ~K5RenoiseSheet() override;

    K5RenoisePane &pane() { return m_pane; }

    // Tests stand in for the save panel; none: cancelled.
    using Chooser = std::function<std::optional<QString>(const QString &proposed)>;
    static void setSaveChooserForTesting(Chooser chooser);

    void copyPrompt();
    void saveReport();

    QLineEdit *keyField() const { return m_key; }
    QPushButton *checkButton() const { return m_check; }
    QCheckBox *consentToggle() const { return m_consent; }
    QPushButton *analyzeButton() const { return m_analyze; }
    QPushButton *stopButton() const { return m_stop; }
    QLabel *statusLabel() const { return m_status; }
    QWidget *resultBox() const { return m_result; }

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    K5RenoisePane::Project currentProject() const;
    void refresh();

    EditorModel &m_model;
    K5RenoisePane m_pane;
    bool m_prepared = false;
    std::optional<QUuid> m_lastID;
    QWidget *m_keyRow = nullptr;
    QLineEdit *m_key = nullptr;
    QPushButton *m_check = nullptr;
    QWidget *m_runBox = nullptr;
    QCheckBox *m_consent = nullptr;
    QPushButton *m_analyze = nullptr;
    QWidget *m_progress = nullptr;
    QPushButton *m_stop = nullptr;
    QLabel *m_status = nullptr;
    QWidget *m_result = nullptr;
    QLabel *m_modelName = nullptr;
    QLabel *m_summary = nullptr;
    QLabel *m_timelineTitle = nullptr;
    QLabel *m_timeline = nullptr;
    QLabel *m_prompt = nullptr;
};
