// The per-shot handbook sheet ("逐镜制作手册"), opened from the reference review once the video
// is scanned: the reviewed shots with the rules' method and a person's mark, one shot's local
// evidence at a time, the rules run and the handbook export, the choice of Python and the setup
// sheet. The state lives in K5REAHandbookPane; the widgets update in place on its signal. The
// sheet refuses to close while busy; closing it otherwise stops its task. Main thread only.
#pragma once

#include "k5/rea/K5REAHandbookPane.h"

#include <QDialog>

#include <functional>
#include <optional>

class K5LocalShotEvidenceView;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

class K5REAHandbookSheet : public QDialog {
    Q_OBJECT
  public:
    // `rows`: the reviewed shots in plan order, as K5ReferenceCommand::reaShots builds them.
    K5REAHandbookSheet(const K5ReferenceScan &scan, const QList<K5REAShot> &rows,
                       QWidget *parent = nullptr);
    ~K5REAHandbookSheet() override;

    K5REAHandbookPane &pane() { return m_pane; }

    // Tests stand in for the file panels: the export folder (from the proposed name) and the
    // Python file; none: cancelled.
    using Chooser = std::function<std::optional<QString>(const QString &proposed)>;
    static void setExportChooserForTesting(Chooser chooser);
    static void setPythonChooserForTesting(Chooser chooser);

    void chooseExport();
    void choosePython();
    void showSetup();
    void revealExport();

    QPushButton *runButton() const { return m_run; }
    QPushButton *exportButton() const { return m_export; }
    QPushButton *stopButton() const { return m_stop; }
    QToolButton *environmentButton() const { return m_environment; }
    QComboBox *markPicker(int row) const;
    QPushButton *evidenceToggle(int row) const;
    K5LocalShotEvidenceView *evidenceView(int row) const;
    QLabel *noteLabel() const { return m_note; }

    void reject() override;

  protected:
    void hideEvent(QHideEvent *event) override;

  private:
    struct Row {
        QUuid id;
        QLabel *method = nullptr;
        QComboBox *mark = nullptr;
        QPushButton *toggle = nullptr;
        QWidget *group = nullptr;
        QVBoxLayout *groupColumn = nullptr;
        K5LocalShotEvidenceView *evidence = nullptr;
        QLabel *lines = nullptr;
    };
    void refresh();
    void fit();

    K5REAHandbookPane m_pane;
    QList<Row> m_rows;
    class QScrollArea *m_scroll = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_run = nullptr;
    QToolButton *m_environment = nullptr;
    QWidget *m_progress = nullptr;
    QPushButton *m_stop = nullptr;
    QLabel *m_note = nullptr;
    QPushButton *m_reveal = nullptr;
    QPushButton *m_export = nullptr;
};
