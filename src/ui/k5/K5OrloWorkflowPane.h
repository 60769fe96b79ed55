// The recipe pane of one shot ("ORLO-PC 成员目录"): the member catalogue's picker, the chosen
// version's mode, length, ratio and media slots with their files, the check button and the
// status line, over a `K5RecipeSession` it owns. Rows are kept and updated in place on the
// session's signals; a review opens `K5OrloReviewSheet`. The shot board makes one pane per
// shot and passes edits of that shot through `setShot`. Main thread only.
#pragma once

#include "k5/orlo/K5RecipeSession.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <optional>

class EditorModel;
class K5Jobs;
class K5OrloReviewSheet;
class QComboBox;
class QFileDialog;
class QLabel;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

class K5OrloWorkflowPane : public QWidget {
    Q_OBJECT
  public:
    // Starts the first catalogue load at once.
    K5OrloWorkflowPane(EditorModel &model, std::optional<K5Shot> shot, K5Jobs &service,
                       QWidget *parent = nullptr);
    // The same over the process's one job store.
    K5OrloWorkflowPane(EditorModel &model, std::optional<K5Shot> shot, QWidget *parent = nullptr);

    K5RecipeSession &session() { return *m_session; }
    void setShot(std::optional<K5Shot> shot) { m_session->setShot(std::move(shot)); }

    // The open panel's name filters for a slot: its label with the role's extensions.
    static QStringList nameFilters(const QString &label, K5OrloRole role);

    QPushButton *refreshButton() const { return m_refresh; }
    QWidget *progressRow() const { return m_progress; }
    QComboBox *recipePicker() const { return m_recipe; }
    QWidget *recipeGroup() const { return m_group; }
    QComboBox *modePicker() const { return m_mode; }
    QSpinBox *secondsStepper() const { return m_seconds; }
    QComboBox *ratioPicker() const { return m_ratio; }
    QLabel *hintLabel() const { return m_hint; }
    // Why the maker's recipe versions are refused, in a build that names none of their ids.
    QLabel *catalogueNote() const { return m_catalogueNote; }
    QPushButton *checkButton() const { return m_check; }
    QLabel *messageLabel() const { return m_message; }
    QPushButton *chooseButton(K5OrloRole role) const;
    // The open panel of the last choose button, while it is shown.
    QFileDialog *filePanel() const;
    K5OrloReviewSheet *reviewSheet() const;

  private:
    struct RoleSection {
        QWidget *box = nullptr;
        QPushButton *choose = nullptr;
        QVBoxLayout *rows = nullptr;
        QList<QUrl> shown;
    };

    void reconcileCatalog();
    void reconcileChoice();
    void reconcileRoles();
    void reconcileFiles();
    void reconcileStatus();
    void reconcileReview();
    void openPanel(K5OrloRole role);
    QWidget *fileRow(const QUrl &file, K5OrloRole role);

    K5RecipeSession *m_session;
    QPushButton *m_refresh;
    QWidget *m_progress;
    QWidget *m_recipeRow;
    QComboBox *m_recipe;
    QWidget *m_group;
    QComboBox *m_mode;
    QSpinBox *m_seconds;
    QComboBox *m_ratio;
    QVBoxLayout *m_sections;
    QHash<K5OrloRole, RoleSection> m_roleSections;
    QList<K5OrloRole> m_shownRoles;
    QLabel *m_hint;
    QLabel *m_catalogueNote;
    QPushButton *m_check;
    QLabel *m_message;
    QPointer<QFileDialog> m_panel;
    QPointer<K5OrloReviewSheet> m_sheet;
};
