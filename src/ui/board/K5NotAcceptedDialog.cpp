/*
 * Builds the confirmation shown before an official intent is marked as not accepted, reusing
 * K5BoardQuestion with a message that names the intent by a short form of its id.
 */
#include "ui/board/K5NotAcceptedDialog.h"

#include <QPushButton>
#include <QUuid>

using namespace Qt::Literals::StringLiterals;

QString K5NotAcceptedDialog::message(const K5Job &job) {
    // The id loses its braces, is uppercased and cut to its first eight characters, the hex block
    // before the first dash.
    return u"意图 "_s + job.id.toString(QUuid::WithoutBraces).toUpper().left(8) +
           u" 的付费请求没有收到官方回执。请先在官方控制台核对：没有对应的生成任务，也没有"
           u"产生费用。标记后此意图结束，不会再次发送；同一镜头和设置可以重新付费提交。若官方"
           u"其实已受理，新的请求会再次计费。"_s;
}

K5NotAcceptedDialog::K5NotAcceptedDialog(const K5Job &job, QWidget *parent)
    : K5BoardQuestion(u"标记为官方未受理？"_s, message(job), u"暂不标记"_s, u"标记为未受理"_s,
                      parent) {
    setObjectName(u"notAcceptedDialog"_s);
    actButton()->setObjectName(u"confirmNotAcceptedButton"_s);
}
