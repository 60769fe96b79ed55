// The reference review sheet: a window-modal dialog over the tab's window presenting one
// K5ReferenceReview. Before a scan a start panel (intents, choose a video); after it the rows
// on the left and the selected row's editor on the right; a toolbar above, a status bar
// below. Widgets are updated in place from the review's signals. Escape and the window's
// close go through closeSheet() and are refused while a task runs; confirmations are
// QMessageBox::open, never a nested loop.
//
// Main thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>

class EditorModel;
class K5Jobs;
class K5ReferenceReview;
class K5ReviewPlayerView;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QWidget;

class K5ReferenceReviewSheet : public QDialog {
    Q_OBJECT
  public:
    K5ReferenceReviewSheet(EditorModel &model, K5Jobs &jobs, QWidget *parent);
    ~K5ReferenceReviewSheet() override;

    K5ReferenceReview &review() { return *m_review; }

    // Shows the sheet of the tab's project over `window`, or brings the one already open for
    // the same document (by canonicalWickURL) to the front.
    static K5ReferenceReviewSheet *present(EditorModel &model, K5Jobs &jobs, QWidget *window);
    // The open sheets.
    static QList<K5ReferenceReviewSheet *> openSheets();
    // Before a quit or a window close: true when no open review holds unapplied rows. Else the
    // first such sheet asks "关闭并放弃未应用的改动？"; discarding closes it and runs `then`.
    static bool mayClose(std::function<void()> then);

    // Wired by the application: the quit command (Ctrl+Q reaches the sheet, not the window).
    static inline std::function<void()> quit;
    // The handbook and Renoise side sheets, for the scanned rows and the selected row; tests
    // set these to see what would open instead.
    static inline std::function<void(K5ReferenceReviewSheet &)> openHandbook;
    static inline std::function<void(K5ReferenceReviewSheet &)> openRenoise;
    void showHandbook();
    void showRenoise();
    // Tests: answers the file chooser instead of the dialog (none: cancelled).
    static inline std::function<std::optional<QString>()> choosePathForTesting;

    // The texts the Renoise side sheet is given for the selected row.
    QString renoiseNotes() const;

    void closeSheet();
    void reject() override;

  protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    QWidget *makeToolbar();
    QWidget *makeStart();
    QWidget *makeCuts();
    QWidget *makeEditor();
    QWidget *makeStatus();
    void refresh();
    void refreshRows();
    void refreshEditor();
    void choose();
    void confirmApply();
    void askReplacement();
    void askClose(std::function<void()> then);
    void openSemantic();
    void fit();
    std::optional<qsizetype> row() const;

    K5ReferenceReview *m_review;
    QWidget *m_toolbarBox = nullptr;
    QLabel *m_fileName = nullptr;
    QPushButton *m_choose = nullptr;
    QPushButton *m_handbook = nullptr;
    QPushButton *m_semantic = nullptr;
    QStackedWidget *m_faces = nullptr;
    QLabel *m_heading = nullptr;
    QLineEdit *m_keepIntent = nullptr;
    QLineEdit *m_replaceIntent = nullptr;
    QPushButton *m_startChoose = nullptr;
    QProgressBar *m_startProgress = nullptr;
    QLabel *m_rowsHeader = nullptr;
    QListWidget *m_rows = nullptr;
    QWidget *m_editor = nullptr;
    K5ReviewPlayerView *m_preview = nullptr;
    QLabel *m_range = nullptr;
    QPushButton *m_split = nullptr;
    QPushButton *m_removeCut = nullptr;
    QWidget *m_cutRow = nullptr;
    QLineEdit *m_start = nullptr;
    QPushButton *m_frameBack = nullptr;
    QPushButton *m_frameOn = nullptr;
    QPushButton *m_renoise = nullptr;
    QLineEdit *m_title = nullptr;
    QLineEdit *m_keep = nullptr;
    QLineEdit *m_replace = nullptr;
    QLabel *m_method = nullptr;
    QToolButton *m_generate = nullptr;
    QAction *m_localWriter = nullptr;
    QAction *m_frameWriter = nullptr;
    QAction *m_textWriter = nullptr;
    QPlainTextEdit *m_prompt = nullptr;
    QWidget *m_candidate = nullptr;
    QLabel *m_candidateTitle = nullptr;
    QLabel *m_candidateText = nullptr;
    QComboBox *m_target = nullptr;
    QLabel *m_summary = nullptr;
    QLabel *m_caveat = nullptr;
    QLabel *m_notice = nullptr;
    QProgressBar *m_busy = nullptr;
    QPushButton *m_stop = nullptr;
    QPushButton *m_apply = nullptr;
    QPointer<QMessageBox> m_question;
    QPointer<QDialog> m_semanticSheet;
    bool m_dropTarget = false;
    bool m_filling = false; // the editor's fields are being set from the review
    std::optional<QUuid> m_shownRow;
};
