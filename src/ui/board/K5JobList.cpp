/*
 * Keeps one K5JobCard per job id in a hash and the display order in m_order. show updates the
 * heading count, the ledger warning section and the empty text, then reuses or creates a card for
 * each job and deletes the cards whose jobs are no longer listed. It re-lays out the cards only
 * when the id order differs from the last call, and returns how many cards reported a change.
 * cards() hands back the cards in display order.
 */
#include "ui/board/K5JobList.h"

#include "k5/K5Jobs.h"
#include "k5/board/K5BoardModel.h"
#include "k5/board/K5JobView.h"
#include "k5/jobs/K5Ledger.h"
#include "ui/board/K5BoardStyle.h"
#include "ui/board/K5JobCard.h"
#include "ui/kit/FileReveal.h"
#include "ui/kit/Theme.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

K5JobList::K5JobList(K5BoardModel &board, QWidget *parent) : QWidget(parent), m_board(board) {
    setObjectName(u"jobList"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(13);
    m_heading = K5BoardStyle::label({}, K5BoardStyle::headline(), Theme::text(), this, 1);
    m_heading->setObjectName(u"jobsHeading"_s);
    column->addWidget(m_heading);

    m_warning = new QWidget(this);
    m_warning->setObjectName(u"ledgerWarning"_s);
    auto *warning = new QVBoxLayout(m_warning);
    warning->setContentsMargins(0, 0, 0, 0);
    warning->setSpacing(6);
    m_warningToggle = new QToolButton(m_warning);
    m_warningToggle->setText(u"本机任务账本需要核对"_s);
    m_warningToggle->setIcon(
        K5BoardStyle::symbol(u"exclamationmark.triangle"_s, QColor(0xE8, 0xA3, 0x3D)));
    m_warningToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_warningToggle->setCheckable(true);
    m_warningToggle->setAutoRaise(true);
    warning->addWidget(m_warningToggle);
    m_warningBody = new QWidget(m_warning);
    auto *body = new QVBoxLayout(m_warningBody);
    body->setContentsMargins(14, 0, 0, 0);
    body->setSpacing(6);
    m_warningText = K5BoardStyle::label({}, K5BoardStyle::caption(), Theme::text(), m_warningBody);
    m_warningText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(m_warningText);
    m_revealLedger = K5BoardStyle::button(u"在文件管理器中查看账本目录"_s, {}, m_warningBody);
    body->addWidget(m_revealLedger, 0, Qt::AlignLeft);
    m_warningBody->setVisible(false);
    warning->addWidget(m_warningBody);
    column->addWidget(m_warning);
    // The toggle drives the body's visibility directly, with no state kept in the list.
    connect(m_warningToggle, &QToolButton::toggled, m_warningBody, &QWidget::setVisible);
    connect(m_revealLedger, &QPushButton::clicked, this, [this] {
        // A reveal failure is reported as a board problem with the root path in the text.
        const QString root = K5Ledger::rootDirectory();
        if (!FileReveal::tryReveal(root))
            m_board.setProblem(K5BoardText::revealFailed(root));
    });

    m_empty = K5BoardStyle::label({}, K5BoardStyle::callout(), Theme::textDim(), this);
    m_empty->setObjectName(u"jobsEmpty"_s);
    column->addWidget(m_empty);
    m_cardsLayout = new QVBoxLayout;
    m_cardsLayout->setContentsMargins(0, 0, 0, 0);
    m_cardsLayout->setSpacing(8);
    column->addLayout(m_cardsLayout);
}

// After show, every id in m_order has a card in the hash, because removed jobs leave both
// together.
QList<K5JobCard *> K5JobList::cards() const {
    QList<K5JobCard *> list;
    for (const QUuid &id : m_order)
        list.append(m_cards.value(id));
    return list;
}

int K5JobList::show(const K5Shot &shot, const QList<K5Job> &jobs,
                    const std::optional<K5Job> &selected) {
    m_heading->setText(u"候选与任务 · "_s + QString::number(jobs.size()));
    // One ledger warning value feeds both the warning section and the empty-list text.
    const std::optional<QString> &ledger = m_board.service().ledgerWarning();
    const bool warn = K5JobView::showsLedgerWarning(ledger);
    m_warning->setVisible(warn);
    if (warn) {
        m_warningText->setText(*ledger);
        // Enabled only if the ledger directory exists when show runs; it is not checked again on
        // click.
        m_revealLedger->setEnabled(QDir(K5Ledger::rootDirectory()).exists());
    }
    m_empty->setVisible(jobs.isEmpty());
    // The text is set even while the label is hidden, so it is already correct when the list
    // empties.
    m_empty->setText(K5JobView::emptyListText(ledger));

    QList<QUuid> order;
    QSet<QUuid> listed;
    order.reserve(jobs.size());
    int changed = 0;
    for (const K5Job &job : jobs) {
        // operator[] inserts a null entry for an unseen id, and the reference lets the new card be
        // stored in place.
        K5JobCard *&card = m_cards[job.id];
        if (!card)
            card = new K5JobCard(m_board, this);
        // The bool adds 1 for each card that redrew; for example, three jobs with one update give
        // 1.
        changed += card->show(job, shot, selected && selected->id == job.id);
        order.append(job.id);
        listed.insert(job.id);
    }
    // Cards for jobs that are no longer listed are deleted and their entries erased; erase returns
    // the next iterator, so the loop advances without skipping.
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (!listed.contains(it.key())) {
            delete it.value();
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
    // New cards appear only through this block; a new job always changes the order, so it gets
    // added. When the order differs, every listed card is removed from the layout and added again
    // in the new order, since addWidget appends at the end.
    if (order != m_order) {
        m_order = order;
        for (const QUuid &id : m_order)
            m_cardsLayout->removeWidget(m_cards.value(id));
        for (const QUuid &id : m_order)
            m_cardsLayout->addWidget(m_cards.value(id));
    }
    return changed;
}
