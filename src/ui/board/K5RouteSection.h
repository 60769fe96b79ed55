// The candidates column's route section for the shown shot. On the ORLO route: "生成条件", the
// reference chooser and the project's usable images, the quality tier, the length stepper,
// "提交生成…" with the reason it is disabled, and "其他可用工作流", whose content is built
// only while it is open; a build without the member service's address offers none of them,
// only the sentence why. On the official route: the official pane. Both panes are identified
// by the shot, so they start afresh for another shot. Main thread only.
#pragma once

#include "k5/jobs/K5Job.h"
#include "model/K5Shot.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class K5BoardModel;
class K5RoutePicker;
class QLabel;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

class K5RouteSection : public QWidget {
    Q_OBJECT
  public:
    K5RouteSection(K5BoardModel &board, QWidget *parent = nullptr);

    // `jobs`: the shot's jobs on the route.
    void show(const K5Shot &shot, const QList<K5Job> &jobs);

    // Reference, quality, length and "提交生成…"; hidden in a build that cannot submit.
    QWidget *conditions() const { return m_conditions; }
    QPushButton *referenceButton() const { return m_reference; }
    QToolButton *assetMenuButton() const { return m_assets; }
    QLabel *referenceName() const { return m_referenceName; }
    K5RoutePicker *qualityPicker() const { return m_quality; }
    QSpinBox *secondsStepper() const { return m_seconds; }
    QPushButton *submitButton() const { return m_submit; }
    QLabel *problemLabel() const { return m_problem; }
    QToolButton *workflowsToggle() const { return m_workflowsToggle; }
    QWidget *workflowsContent() const { return m_workflows; }

  private:
    QWidget *makeOrlo();
    void chooseReference();
    // The panes of the other routes' own features, made for one shot.
    QWidget *makeOfficialPane(const K5Shot &shot, QWidget *parent);
    QWidget *makeOrloWorkflowPane(const K5Shot &shot, QWidget *parent);

    K5BoardModel &m_board;
    QStackedWidget *m_pages = nullptr;
    QVBoxLayout *m_officialPlace = nullptr;
    QPointer<QWidget> m_official;
    std::optional<QUuid> m_officialShot;
    QWidget *m_conditions = nullptr;
    QPushButton *m_reference = nullptr;
    QToolButton *m_assets = nullptr;
    QLabel *m_referenceName = nullptr;
    K5RoutePicker *m_quality = nullptr;
    QLabel *m_secondsLabel = nullptr;
    QSpinBox *m_seconds = nullptr;
    QPushButton *m_submit = nullptr;
    QLabel *m_problem = nullptr;
    QToolButton *m_workflowsToggle = nullptr;
    QVBoxLayout *m_workflowsPlace = nullptr;
    QPointer<QWidget> m_workflows;
    std::optional<QUuid> m_workflowsShot;
    bool m_workflowsConnected = false;
};
