// The candidates column's job list: "候选与任务 · N", the ledger warning group, the empty-list
// text and one K5JobCard per job of the shown shot on the route. Cards are kept by job id and
// updated in place, so a publish of the store changes only the cards whose job changed.
// Main thread only.
#pragma once

#include "k5/jobs/K5Job.h"
#include "model/K5Shot.h"

#include <QHash>
#include <QUuid>
#include <QWidget>

class K5BoardModel;
class K5JobCard;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

class K5JobList : public QWidget {
    Q_OBJECT
  public:
    K5JobList(K5BoardModel &board, QWidget *parent = nullptr);

    // Shows the shot's jobs (newest first); answers how many cards changed.
    int show(const K5Shot &shot, const QList<K5Job> &jobs, const std::optional<K5Job> &selected);

    QLabel *heading() const { return m_heading; }
    QLabel *emptyLabel() const { return m_empty; }
    QWidget *warningGroup() const { return m_warning; }
    QToolButton *warningToggle() const { return m_warningToggle; }
    K5JobCard *card(const QUuid &job) const { return m_cards.value(job); }
    QList<K5JobCard *> cards() const;

  private:
    K5BoardModel &m_board;
    QLabel *m_heading = nullptr;
    QWidget *m_warning = nullptr;
    QToolButton *m_warningToggle = nullptr;
    QWidget *m_warningBody = nullptr;
    QLabel *m_warningText = nullptr;
    QPushButton *m_revealLedger = nullptr;
    QLabel *m_empty = nullptr;
    QVBoxLayout *m_cardsLayout = nullptr;
    QHash<QUuid, K5JobCard *> m_cards;
    QList<QUuid> m_order;
};
