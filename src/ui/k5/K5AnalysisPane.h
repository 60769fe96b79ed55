// The reference video analysis ("视频反推"): the video, who analyses it (a member model
// connection, not offered by a build without the member service's address, or a local agent),
// what to look for, the consent for this one run, start and stop, the report with copy, save
// and a new shot from its prompt. All state but two flags
// lives in the pane's own K5AnalysisViewModel; the pane keeps its widgets and updates them in
// place on the model's, the tab's and the job store's signals (focus and scrolling survive).
// The file choosers are asynchronous QFileDialog::open: the window's own loop, with its
// polling passes, never runs inside a button's handler. Every text from agents or the service
// is shown as plain text. Main thread only.
#pragma once

#include "k5/acp/K5ACPOption.h"

#include <QFileDialog>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <optional>

class EditorModel;
class K5AnalysisViewModel;
class K5Jobs;
class QAbstractButton;
class QBoxLayout;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

class K5AnalysisPane : public QWidget {
    Q_OBJECT
  public:
    // `jobs` stands for the process's one job store (tests give their own); only its
    // credential revision is watched.
    K5AnalysisPane(EditorModel &model, std::optional<QUrl> initialSource, QWidget *parent = nullptr,
                   K5Jobs *jobs = nullptr);
    ~K5AnalysisPane() override;

    // The board's sheet: a close row ("关闭", also Escape), then a pane without a video.
    static QDialog *boardSheet(EditorModel &model, K5Jobs &jobs, QWidget *parent);

    // The one video of the tab's selections (timeline clips' assets and library assets, kind
    // video only), as a file URL; none for none or several.
    static std::optional<QUrl> selectedVideo(const EditorModel &model);

    K5AnalysisViewModel &analysis() { return *m_analysis; }
    QScrollArea *scrollArea() const { return m_scroll; }
    QPushButton *chooseButton() const { return m_choose; }
    QPushButton *useSelectedButton() const { return m_useSelected; }
    QLabel *sourceLabel() const { return m_sourceName; }
    QAbstractButton *providerButton(int index) const;
    QPushButton *refreshButton() const { return m_refresh; }
    QComboBox *modelPicker() const { return m_modelPicker; }
    QLabel *capabilityLabel() const { return m_capability; }
    QComboBox *historyPicker() const { return m_history; }
    QPushButton *openHistoryButton() const { return m_openHistory; }
    // The agent's option pickers in its order, and the caption shown without options.
    QList<QComboBox *> optionPickers() const { return m_optionPickers; }
    QLabel *noOptionsLabel() const { return m_noOptions; }
    QPlainTextEdit *focusField() const { return m_focus; }
    QCheckBox *consentToggle() const { return m_consent; }
    QPushButton *startButton() const { return m_start; }
    QPushButton *stopButton() const { return m_stop; }
    QProgressBar *progress() const { return m_progress; }
    QLabel *statusLabel() const { return m_status; }
    QPushButton *loginButton() const { return m_login; }
    QLabel *reportLabel() const { return m_report; }
    QPushButton *copyReportButton() const { return m_copyReport; }
    QPushButton *saveReportButton() const { return m_saveReport; }
    QPushButton *newShotButton() const { return m_newShot; }
    // The open or save panel while it is shown.
    QFileDialog *filePanel() const { return m_panel; }

    // The consent toggle's words for the provider shown.
    QString consentText() const;

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    QWidget *makeColumn();
    void sync();
    void syncModels();
    void syncHistory();
    void syncOptions();
    void syncFocusHeight();
    void chooseFile();
    void stopRun();
    void copyLogin();
    void copyReport();
    void saveReport();
    void newShotFromPrompt();

    EditorModel &m_model;
    K5Jobs &m_jobs;
    K5AnalysisViewModel *m_analysis;
    std::optional<QUrl> m_initialSource;
    bool m_appliedSource = false;
    bool m_syncing = false;
    bool m_shownOnce = false;
    QList<QPair<QString, QString>> m_shownModels; // id, row text
    QStringList m_shownHistory;
    QList<K5ACPOption> m_shownOptions;
    QPointer<QFileDialog> m_panel;

    QScrollArea *m_scroll = nullptr;
    QWidget *m_sourceRow = nullptr;
    QPushButton *m_choose = nullptr;
    QPushButton *m_useSelected = nullptr;
    QLabel *m_sourceName = nullptr;
    QButtonGroup *m_providers = nullptr;
    QPushButton *m_refresh = nullptr;
    QWidget *m_trivoRows = nullptr;
    QWidget *m_modelRow = nullptr;
    QComboBox *m_modelPicker = nullptr;
    QLabel *m_capability = nullptr;
    QWidget *m_historyRow = nullptr;
    QComboBox *m_history = nullptr;
    QPushButton *m_openHistory = nullptr;
    QWidget *m_options = nullptr;
    QVBoxLayout *m_optionsLayout = nullptr;
    QList<QComboBox *> m_optionPickers;
    QLabel *m_noOptions = nullptr;
    QPlainTextEdit *m_focus = nullptr;
    QCheckBox *m_consent = nullptr;
    QPushButton *m_start = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_stop = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_login = nullptr;
    QWidget *m_reportSection = nullptr;
    QLabel *m_report = nullptr;
    QPushButton *m_copyReport = nullptr;
    QPushButton *m_saveReport = nullptr;
    QPushButton *m_newShot = nullptr;
};
