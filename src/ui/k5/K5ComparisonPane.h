// The comparison film sheet ("导出左右对比片"): which video goes left (the reference, chosen or
// changed here) and which goes right (a take, or the current edit rendered first at no more
// than 1080 lines), the output file, progress and the result in one line, and the finished
// film shown in the file manager. Opened by the menu through `showComparisonExport` (the
// presenter below) with the current edit, or by the shot board with a pair. Leaving the sheet
// cancels a run; no run leaves its temporary render behind. Main thread only.
#pragma once

#include "editor/TabWatch.h"

#include <QDialog>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class EditorModel;
class Exporter;
class QLabel;
class QProgressBar;
class QPushButton;
class Workspace;

class K5ComparisonPane : public QDialog {
    Q_OBJECT
  public:
    // `candidate` none: the new version is the current edit.
    K5ComparisonPane(EditorModel &model, std::optional<QString> candidate,
                     std::optional<QString> reference, QWidget *parent = nullptr);
    ~K5ComparisonPane() override;

    // The file panels; tests stand in for them. None: the user cancelled.
    using Chooser =
        std::function<std::optional<QString>(QWidget *parent, const QString &suggested)>;
    static void setReferenceChooserForTesting(Chooser chooser);
    static void setOutputChooserForTesting(Chooser chooser);
    // Tests: called with the rendered current edit before it is composed.
    static inline std::function<void(const QString &render)> renderedForTesting;

    // The first shot's reference origin of the project, as a file.
    static std::optional<QString> firstReference(const EditorModel &model);
    // "<document name>-左右对比.mp4", "未命名-左右对比.mp4" for a document never saved.
    static QString proposedName(const EditorModel &model);
    // The height the current edit is rendered at.
    static qint64 renderHeight(qint64 projectHeight);

    // What the sides are called when the files are takes (every take's file has one name):
    // the shot and version. The reference's name holds until another reference is chosen.
    void setNames(const QString &referenceName, const QString &candidateName);
    QString referenceText() const;
    QString candidateText() const;

    void chooseReference();
    void start();
    void cancel();
    void reveal();

    bool busy() const { return m_busy; }
    QString message() const { return m_message; }
    const std::optional<QString> &reference() const { return m_reference; }
    const std::optional<QString> &exported() const { return m_exported; }
    QPushButton *startButton() const { return m_start; }
    QPushButton *referenceButton() const { return m_choose; }
    QPushButton *revealButton() const { return m_reveal; }

    // Refused while a run is under way.
    void reject() override;

  signals:
    // A run ended (written, refused or cancelled).
    void settled();

  protected:
    void hideEvent(QHideEvent *event) override;

  private:
    void refresh();
    void setMessage(const QString &text);
    void waitForRender();
    void compose(const QString &newVersion);
    void finish(const QString &text, std::optional<QString> exported);

    EditorModel &m_model;
    std::optional<QString> m_candidate;
    std::optional<QString> m_reference;
    std::optional<QString> m_exported;
    QString m_message;
    bool m_busy = false;
    QString m_output;
    QString m_render; // the temporary render of the current edit
    std::unique_ptr<Exporter> m_exporter;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    QString m_referenceTitle; // names the first reference only
    std::optional<QString> m_titledReference;
    QString m_candidateTitle;
    QLabel *m_referenceName = nullptr;
    QLabel *m_candidateName = nullptr;
    QLabel *m_status = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_choose = nullptr;
    QPushButton *m_stop = nullptr;
    QPushButton *m_reveal = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_start = nullptr;
};

// Shows a tab's comparison sheet while its model asks for one (`showComparisonExport`).
class K5ComparisonPresenter : public QObject {
    Q_OBJECT
  public:
    K5ComparisonPresenter(Workspace &workspace, QWidget *window);
    K5ComparisonPane *pane(EditorModel *model) const { return m_panes.value(model); }

  private:
    void follow(EditorModel *model);

    QWidget *m_window;
    QHash<EditorModel *, QPointer<K5ComparisonPane>> m_panes;
    TabWatch m_tabs;
};
