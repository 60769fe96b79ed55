/*
 * Builds the board's two-button question and the cancel confirmation on top of it. K5BoardQuestion
 * lays out headline, body and buttons; the keep button rejects, and the acting button runs the
 * virtual act() and then accepts. K5CancelDialog fills in the texts, hands act() to the board's
 * confirmCancel for its job, and clears the board's cancel intent when the dialog finishes by any
 * way at all.
 */
#include "ui/board/K5CancelDialog.h"

#include "k5/board/K5Board.h"
#include "k5/board/K5BoardModel.h"
#include "ui/board/K5BoardStyle.h"
#include "ui/kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

QString K5CancelDialog::message(const K5Job &job) {
    return u"目标："_s + K5BoardLookup::recipeLabel(job) +
           u"。本机会记录取消意图。已投递的任务按原编号核对，最终状态以 TRIVO 回执为准。"_s;
}

K5BoardQuestion::K5BoardQuestion(const QString &headline, const QString &text, const QString &keep,
                                 const QString &acting, QWidget *parent)
    : QDialog(parent) {
    setWindowTitle(headline);
    setWindowModality(Qt::WindowModal);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(12);
    // The headline is capped at two lines; the body wraps without limit and is kept at least 320
    // px wide.
    column->addWidget(
        K5BoardStyle::label(headline, K5BoardStyle::headline(), Theme::text(), this, 2));
    auto *body = K5BoardStyle::label(text, K5BoardStyle::body(), Theme::text(), this);
    body->setMinimumWidth(320);
    column->addWidget(body);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_keep = K5BoardStyle::button(keep, {}, this);
    m_act = K5BoardStyle::button(acting, {}, this);
    QPalette warning = m_act->palette();
    warning.setColor(QPalette::ButtonText, QColor(0xE0, 0x5A, 0x4F));
    m_act->setPalette(warning);
    buttons->addWidget(m_keep);
    buttons->addWidget(m_act);
    column->addLayout(buttons);
    // The harmless choice holds the focus; Escape also takes it.
    m_keep->setFocus();
    connect(m_keep, &QPushButton::clicked, this, &QDialog::reject);
    // act() runs before accept(), so the board gets the confirmation before finished clears its
    // cancel intent.
    connect(m_act, &QPushButton::clicked, this, [this] {
        act();
        accept();
    });
}

K5CancelDialog::K5CancelDialog(K5BoardModel &board, K5Job job, QWidget *parent)
    : K5BoardQuestion(u"取消这个镜头的生成？"_s, message(job), u"继续生成"_s, u"取消此生成"_s,
                      parent),
      m_board(board), m_job(std::move(job)) {
    setObjectName(u"cancelDialog"_s);
    actButton()->setObjectName(u"confirmCancelButton"_s);
    connect(this, &QDialog::finished, this, [this] { m_board.clearCancelIntent(); });
}

void K5CancelDialog::act() { m_board.confirmCancel(m_job); }
