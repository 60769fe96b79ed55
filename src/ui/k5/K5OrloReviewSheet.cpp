/*
 * Shows one recipe-session review in a fixed-width dialog whose texts are all set once in the
 * constructor. The rows are the title, recipe and version, mode, length and ratio, and the cut-in
 * line. Below them, a scroll area holds the prompt and one line per input file, followed by a note
 * on defaults and the two buttons. The review is kept by value, so later session changes don't
 * alter what the sheet shows. Answers reach the session through a QPointer, which skips them if
 * the session is gone. rowTexts() reports every label in m_rows order.
 */
#include "ui/k5/K5OrloReviewSheet.h"

#include "editor/EditorModel.h"
#include "model/K5ShotProject.h"
#include "ui/kit/Theme.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Every text here may carry outside words (labels, prompts, file names): plain text only.
QLabel *orloReviewLabel(const QString &text, const QFont &font, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

} // namespace

K5OrloReviewSheet::K5OrloReviewSheet(const K5RecipeSession::Review &review,
                                     const EditorModel &model, K5RecipeSession &session,
                                     QWidget *parent)
    : QDialog(parent), m_review(review) {
    setWindowTitle(u"确认投递到 ORLO-PC"_s);
    setFixedWidth(410);
    auto *column = new QVBoxLayout(this);
    column->setSpacing(10);
    column->setContentsMargins(20, 20, 20, 20);
    // SetFixedSize makes the dialog take its layout's size hint, so the height follows the rows
    // and the capped scroll area.
    column->setSizeConstraint(QLayout::SetFixedSize);

    const QFont caption = Theme::font(11);
    const K5OrloRequest &request = review.request;
    QLabel *title = orloReviewLabel(u"确认投递到 ORLO-PC"_s, Theme::semibold(13), this);
    QLabel *recipe = orloReviewLabel(
        review.label + u" · "_s + request.workflowID + u'@' + request.version, caption, this);
    recipe->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QLabel *settings =
        orloReviewLabel(label(request.mode) + u" · 请求生成 "_s +
                            QString::number(request.duration) + u" 秒 · "_s + request.ratio,
                        Theme::font(12), this);
    QLabel *cutIn = orloReviewLabel(cutInSummary(review.shot, model.project()), caption, this);
    // m_rows is built top to bottom: the four header rows, then the prompt, each input and the
    // defaults note. rowTexts() returns them in that order.
    m_rows = {title, recipe, settings, cutIn};
    for (QLabel *row : m_rows)
        column->addWidget(row);

    m_scroll = new QScrollArea(this);
    m_scroll->setMaximumHeight(170);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The vertical bar is always shown; row widths below leave 20 pixels of room for it.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *inside = new QWidget(m_scroll);
    auto *stack = new QVBoxLayout(inside);
    stack->setSpacing(4);
    stack->setContentsMargins(0, 0, 0, 0);
    QLabel *prompt = orloReviewLabel(review.shot.prompt, Theme::font(12), inside);
    stack->addWidget(prompt);
    m_rows.append(prompt);
    for (const K5OrloAttachment &input : request.inputs) {
        QLabel *row = orloReviewLabel(session.roleLabel(input.role) + u" · "_s +
                                          QFileInfo(input.source.toLocalFile()).fileName(),
                                      caption, inside);
        stack->addWidget(row);
        m_rows.append(row);
    }
    stack->addStretch(1);
    m_scroll->setWidget(inside);
    // As tall as the content, never over 170.
    m_scroll->setFixedHeight(std::min(170, inside->sizeHint().height() + 2));
    column->addWidget(m_scroll);

    QLabel *defaults = orloReviewLabel(u"其余采样参数沿用该配方版本的默认值。"_s, caption, this);
    column->addWidget(defaults);
    m_rows.append(defaults);

    auto *buttons = new QHBoxLayout;
    m_cancel = new QPushButton(u"取消"_s, this);
    m_confirm = new QPushButton(u"确认提交一次"_s, this);
    // Unlike the cancel button, confirm is the default, so Return submits.
    m_confirm->setDefault(true);
    m_confirm->setAutoDefault(true);
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_confirm);
    column->addLayout(buttons);

    for (QLabel *row : m_rows)
        row->setFixedWidth(370 - (row->parentWidget() == inside ? 20 : 0));

    QPointer<K5RecipeSession> owner(&session);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Closing the sheet in any way but confirming dismisses the review.
    connect(this, &QDialog::rejected, this, [owner] {
        if (owner)
            owner->dismissReview();
    });
    connect(m_confirm, &QPushButton::clicked, this, [this, owner] {
        // The review is copied into a local before accept(), so the value handed to confirm
        // doesn't depend on this sheet's members afterwards. accept() doesn't emit rejected, so
        // confirming never also dismisses.
        const K5RecipeSession::Review shown = m_review;
        accept();
        if (owner)
            owner->confirm(shown);
    });
}

// Returns each label's full text as set, in m_rows order.
QStringList K5OrloReviewSheet::rowTexts() const {
    QStringList texts;
    for (const QLabel *row : m_rows)
        texts.append(row->text());
    return texts;
}
