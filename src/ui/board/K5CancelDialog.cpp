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

K5CancelDialog::K5CancelDialog(K5BoardModel &board, K5Job job, QWidget *parent)
    : QDialog(parent), m_board(board), m_job(std::move(job)) {
    setObjectName(u"cancelDialog"_s);
    setWindowTitle(u"取消这个镜头的生成？"_s);
    setWindowModality(Qt::WindowModal);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(12);
    column->addWidget(K5BoardStyle::label(u"取消这个镜头的生成？"_s, K5BoardStyle::headline(),
                                          Theme::text(), this, 2));
    auto *text = K5BoardStyle::label(message(m_job), K5BoardStyle::body(), Theme::text(), this);
    text->setMinimumWidth(320);
    column->addWidget(text);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_keep = K5BoardStyle::button(u"继续生成"_s, {}, this);
    m_cancel = K5BoardStyle::button(u"取消此生成"_s, {}, this);
    m_cancel->setObjectName(u"confirmCancelButton"_s);
    QPalette destructive = m_cancel->palette();
    destructive.setColor(QPalette::ButtonText, QColor(0xE0, 0x5A, 0x4F));
    m_cancel->setPalette(destructive);
    buttons->addWidget(m_keep);
    buttons->addWidget(m_cancel);
    column->addLayout(buttons);
    // The harmless choice holds the focus; Escape also keeps the generation.
    m_keep->setFocus();
    connect(m_keep, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_board.confirmCancel(m_job);
        accept();
    });
    connect(this, &QDialog::finished, this, [this] { m_board.clearCancelIntent(); });
}
