// The member diagnostics sheet ("失败与日志"): the summary of the member's failure report,
// its latest workflow failures and the JSON export, over a `K5DiagnosticsLoad` that starts
// when the sheet is made. Closing the sheet drops a running load. Main thread only.
#pragma once

#include <QDialog>

#include <functional>

class K5DiagnosticsLoad;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

class K5Diagnostics : public QDialog {
    Q_OBJECT
  public:
    explicit K5Diagnostics(QWidget *parent = nullptr);

    K5DiagnosticsLoad &load() { return *m_load; }
    QPushButton *reloadButton() const { return m_reload; }
    QPushButton *exportButton() const { return m_export; }

    // Asks where to save; answers the chosen file or an empty text. Tests put their own.
    using SaveChooser = std::function<QString(QWidget *parent)>;
    void setSaveChooser(SaveChooser chooser) { m_chooser = std::move(chooser); }
    // The save panel: JSON files only, suggesting "TRIVO-成员诊断.json".
    static QString chooseWithDialog(QWidget *parent);

    // Saves the report where the user chooses.
    void exportReport();

  private:
    void redraw();

    K5DiagnosticsLoad *m_load;
    SaveChooser m_chooser = chooseWithDialog;
    QWidget *m_progress;
    QLabel *m_description;
    QScrollArea *m_scroll;
    QVBoxLayout *m_rows;
    QLabel *m_message;
    QPushButton *m_reload;
    QPushButton *m_export;
};
