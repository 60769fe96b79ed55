// The director sheet, presented by the board's sheet host like its other sheets: a brief or
// a script, the director, the draft's rows one at a time, a draft set aside while the user
// edited, the critique, and the footer that drafts, stops, saves and adopts. It only presents
// a K5DirectorSession and sends the user's edits to it; widgets are updated in place on every
// change of the session, never rebuilt. Escape is the close button; while a request runs or
// the draft is unsaved nothing else dismisses the sheet. Confirmations open without a nested
// event loop. Main thread only.
#pragma once

#include "k5/acp/K5ACPOption.h"
#include "k5/director/K5DirectorSession.h"

#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QPointer>

class EditorModel;
class K5Jobs;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;

class K5DirectorPane : public QDialog {
    Q_OBJECT
  public:
    explicit K5DirectorPane(EditorModel &model, QWidget *parent = nullptr, K5Jobs *jobs = nullptr);
    ~K5DirectorPane() override;

    K5DirectorSession &session() { return *m_session; }
    // The confirmation on screen, or none.
    QMessageBox *confirmation() const { return m_confirmation; }

    // "剪入秒数" as shown: 0 to 3 fraction digits in the user's locale; empty for none.
    static QString secondsText(const std::optional<double> &seconds);
    // A typed "剪入秒数": empty (or only spaces) is none; unreadable text is refused (false).
    static bool parseSeconds(const QString &text, std::optional<double> *seconds);

  public slots:
    void reject() override;

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

  private:
    QWidget *makeEditorColumn();
    QWidget *makeDraftSection(QWidget *parent);
    QWidget *makeAlternate(QWidget *parent);
    QBoxLayout *makeFooter();
    void sync();
    void syncOptions();
    void syncRows();
    void syncRowEditor();
    void syncAlternate();
    void dismiss();
    void askClose();
    void askUseAlternate();

    K5DirectorSession *m_session;
    bool m_syncing = false;
    bool m_leaving = false;
    QPointer<QMessageBox> m_confirmation;

    QPushButton *m_close = nullptr;
    QScrollArea *m_scroll = nullptr;
    QPlainTextEdit *m_brief = nullptr;
    QComboBox *m_writer = nullptr;
    QPushButton *m_refresh = nullptr;
    QWidget *m_options = nullptr;
    QVBoxLayout *m_optionsLayout = nullptr;
    QList<QComboBox *> m_optionPickers;
    QList<K5ACPOption> m_shownOptions;
    QLabel *m_connectionStatus = nullptr;
    QWidget *m_draftSection = nullptr;
    QLabel *m_draftHeading = nullptr;
    QLabel *m_counts = nullptr;
    QLabel *m_matching = nullptr;
    QComboBox *m_rows = nullptr;
    QList<QPair<QUuid, QString>> m_shownRows;
    QWidget *m_rowEditor = nullptr;
    QCheckBox *m_reuse = nullptr;
    QLabel *m_reuseHint = nullptr;
    QLineEdit *m_rowTitle = nullptr;
    QPlainTextEdit *m_rowPrompt = nullptr;
    QLineEdit *m_rowSeconds = nullptr;
    K5DirectorSession::RowBinding m_binding;
    QWidget *m_feedbackRow = nullptr;
    QLineEdit *m_feedback = nullptr;
    QPushButton *m_review = nullptr;
    QLabel *m_critiqueLabel = nullptr;
    QLabel *m_critique = nullptr;
    QWidget *m_alternate = nullptr;
    QToolButton *m_alternateToggle = nullptr;
    QWidget *m_alternateContent = nullptr;
    QVBoxLayout *m_alternateRows = nullptr;
    std::optional<K5DirectorPlan> m_shownAlternate;
    QLabel *m_footnote = nullptr;
    QLabel *m_note = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_stop = nullptr;
    QPushButton *m_draftButton = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_adopt = nullptr;
};
