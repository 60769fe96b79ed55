// The agent form's two chips under the request, the model and the effort: each a capsule that
// pops a menu of the agent's offered choices (AgentModels) and stores the pick per agent. The
// chips read the choice afresh whenever they are shown or told something changed.
// `PlanNote` is the faint line under them. Main thread only.
#pragma once

#include "magic/AgentModels.h"

#include <QAbstractButton>
#include <QLabel>

class QMenu;

namespace MagicChips {

// The effort to keep when model `id` is chosen with `effort` in force: kept when the model
// offers it (or is not offered at all), else the model's default.
QString effortAfterModel(const QList<AgentModels::ModelOption> &options, const QString &id,
                         const QString &effort);

} // namespace MagicChips

// A capsule: an optional icon, the title and a small chevron.
class ChipButton : public QAbstractButton {
    Q_OBJECT
  public:
    enum class Role { model, effort };
    ChipButton(Role role, AgentKind kind, QWidget *parent = nullptr);

    // Reads the agent's choice again.
    void sync();
    QString title() const { return m_title; }
    // The menu of choices, filled as it pops up; picks store through AgentModels::choose.
    void fill(QMenu &menu);
    QSize sizeHint() const override;

  signals:
    void chosen();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    void popUp();

    Role m_role;
    AgentKind m_kind;
    QString m_title;
    bool m_hovering = false;
};

class PlanNote : public QLabel {
    Q_OBJECT
  public:
    explicit PlanNote(const QString &text, QWidget *parent = nullptr);
};
