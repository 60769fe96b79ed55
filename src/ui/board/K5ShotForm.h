// The shot form: the new-shot sheet and the edit sheet of a shot's saved draft. It edits the
// form fields of the board's state, shows the saved draft when another writer moved it on
// while the form was open (keep the typed text on the latest draft, or make it a new shot),
// offers the prompt's format check in a section collapsed at first, and saves through the
// board. Return in a line field saves; in the prompt it is a new line.
// Main thread only.
#pragma once

#include <QWidget>

class K5BoardModel;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;

class K5ShotForm : public QWidget {
    Q_OBJECT
  public:
    K5ShotForm(K5BoardModel &board, bool editing, QWidget *parent = nullptr);

    QLineEdit *titleField() const { return m_title; }
    QLineEdit *plannedField() const { return m_planned; }
    QPlainTextEdit *promptField() const { return m_prompt; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *messageLabel() const { return m_message; }
    QWidget *conflictSection() const { return m_conflict; }
    QPushButton *keepButton() const { return m_keep; }
    QPushButton *asNewButton() const { return m_asNew; }
    QToolButton *savedToggle() const { return m_savedToggle; }
    // "专业稿格式检查": collapsed at first.
    QToolButton *formatToggle() const { return m_formatToggle; }
    QWidget *formatSection() const { return m_formatSection; }
    QComboBox *formatModePicker() const { return m_formatMode; }
    QDoubleSpinBox *formatSecondsField() const { return m_formatSeconds; }
    QPushButton *formatCheckButton() const { return m_formatCheck; }
    QLabel *formatPassedLabel() const { return m_formatPassed; }
    QLabel *formatIssuesLabel() const { return m_formatIssues; }

  private:
    void pull();
    void pullConflict();

    K5BoardModel &m_board;
    bool m_editing;
    QLineEdit *m_title;
    QLineEdit *m_planned;
    QPlainTextEdit *m_prompt;
    QLabel *m_message;
    QToolButton *m_formatToggle;
    QWidget *m_formatSection;
    QComboBox *m_formatMode;
    QDoubleSpinBox *m_formatSeconds;
    QPushButton *m_formatCheck;
    QLabel *m_formatPassed;
    QLabel *m_formatIssues;
    QScrollArea *m_formatScroll;
    QWidget *m_conflict = nullptr;
    QToolButton *m_savedToggle = nullptr;
    QWidget *m_savedBody = nullptr;
    QLabel *m_savedPrompt = nullptr;
    QLabel *m_savedPlanned = nullptr;
    QPushButton *m_keep = nullptr;
    QPushButton *m_asNew = nullptr;
    QPushButton *m_cancel;
    QPushButton *m_save;
};
