#include "ui/board/K5NotAcceptedDialog.h"

#include "ui/board/K5BoardStyle.h"
#include "ui/kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

QString K5NotAcceptedDialog::message(const K5Job &job) {
    return u"意图 "_s + job.id.toString(QUuid::WithoutBraces).toUpper().left(8) +
           u" 的付费请求没有收到官方回执。请先在官方控制台核对：没有对应的生成任务，也没有"
           u"产生费用。标记后此意图结束，不会再次发送；同一镜头和设置可以重新付费提交。若官方"
           u"其实已受理，新的请求会再次计费。"_s;
}

K5NotAcceptedDialog::K5NotAcceptedDialog(const K5Job &job, QWidget *parent) : QDialog(parent) {
    setObjectName(u"notAcceptedDialog"_s);
    setWindowTitle(u"标记为官方未受理？"_s);
    setWindowModality(Qt::WindowModal);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(12);
    column->addWidget(K5BoardStyle::label(u"标记为官方未受理？"_s, K5BoardStyle::headline(),
                                          Theme::text(), this, 2));
    auto *text = K5BoardStyle::label(message(job), K5BoardStyle::body(), Theme::text(), this);
    text->setMinimumWidth(360);
    column->addWidget(text);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_keep = K5BoardStyle::button(u"暂不标记"_s, {}, this);
    m_mark = K5BoardStyle::button(u"标记为未受理"_s, {}, this);
    m_mark->setObjectName(u"confirmNotAcceptedButton"_s);
    buttons->addWidget(m_keep);
    buttons->addWidget(m_mark);
    column->addLayout(buttons);
    // The harmless choice holds the focus; Escape also leaves the intent as it is.
    m_keep->setFocus();
    connect(m_keep, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_mark, &QPushButton::clicked, this, &QDialog::accept);
}
