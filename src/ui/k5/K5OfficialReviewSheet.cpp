/*
 * Shows the recipe pane model's current paid review in a fixed-width, window-modal dialog and
 * sends the user's answer back to that model. The constructor builds every label, the scrolling
 * prompt box, the price link and the two buttons once. Each render() call refills them from
 * K5OfficialPaneModel::review() and records which review id is on screen. "取消", Escape and the
 * window's close all go to closeReview(). The confirm button passes the review current at click
 * time to confirm(), and the price link opens that review's pricing URL with the desktop's
 * handler.
 */
#include "ui/k5/K5OfficialReviewSheet.h"

#include "editor/EditorModel.h"
#include "k5/official/K5OfficialPaneModel.h"
#include "model/K5ShotProject.h"
#include "ui/kit/PlainLabel.h"
#include "ui/kit/Theme.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Every review text is built through this helper, starting empty with word wrap on, so long
// summaries and prompts wrap within the fixed sheet width instead of widening it.
QLabel *reviewLabel(const QFont &font, const QColor &color, QWidget *parent) {
    QLabel *label = plainLabel({}, font, color, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

K5OfficialReviewSheet::K5OfficialReviewSheet(K5OfficialPaneModel &state, QWidget *parent)
    : QDialog(parent), m_state(state) {
    setObjectName(u"officialReviewSheet"_s);
    setWindowTitle(u"确认提交给 MiniMax 官方"_s);
    // WindowModal blocks input only to the parent's window, not to the rest of the application.
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);
    auto *column = new QVBoxLayout(this);
    // render() subtracts 40 (these two 20-pixel side margins) from sheetWidth to find the box's
    // inner width, so the margins and that constant must change together.
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->addWidget(
        plainLabel(u"确认提交给 MiniMax 官方"_s, Theme::semibold(14), Theme::text(), this));
    m_summary = reviewLabel(Theme::font(12), Theme::text(), this);
    m_request = reviewLabel(Theme::font(12), Theme::text(), this);
    m_cutIn = reviewLabel(Theme::font(11), Theme::textDim(), this);
    m_destination = reviewLabel(Theme::font(12), Theme::text(), this);
    for (QLabel *label : {m_summary, m_request, m_cutIn, m_destination})
        column->addWidget(label);

    m_box = new QScrollArea(this);
    m_box->setObjectName(u"reviewBox"_s);
    m_box->setWidgetResizable(true);
    m_box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_box->setFrameShape(QFrame::StyledPanel);
    // Created without a parent; setWidget below hands ownership of the content widget to the
    // scroll area.
    m_boxContent = new QWidget;
    m_boxColumn = new QVBoxLayout(m_boxContent);
    m_boxColumn->setContentsMargins(6, 6, 6, 6);
    m_boxColumn->setSpacing(4);
    m_prompt = reviewLabel(Theme::font(12), Theme::text(), m_boxContent);
    m_prompt->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_boxColumn->addWidget(m_prompt);
    // This stretch must stay the last item: render() inserts each material line just before it, at
    // count() - 1.
    m_boxColumn->addStretch(1);
    m_box->setWidget(m_boxContent);
    column->addWidget(m_box);

    m_estimate = reviewLabel(Theme::font(12), Theme::text(), this);
    column->addWidget(m_estimate);
    m_pricing = new QPushButton(u"查看该地区按量价格"_s, this);
    m_pricing->setFlat(true);
    // With auto-default off, Return in the sheet never activates the link.
    m_pricing->setAutoDefault(false);
    m_pricing->setCursor(Qt::PointingHandCursor);
    QPalette link = m_pricing->palette();
    link.setColor(QPalette::ButtonText, Theme::accent());
    m_pricing->setPalette(link);
    column->addWidget(m_pricing, 0, Qt::AlignLeft);

    auto *row = new QHBoxLayout;
    m_cancel = new QPushButton(u"取消"_s, this);
    m_cancel->setAutoDefault(false);
    m_confirm = new QPushButton(u"确认付费提交"_s, this);
    m_confirm->setAutoDefault(false);
    // Prominent, but Return alone never commits money.
    QPalette prominent = m_confirm->palette();
    prominent.setColor(QPalette::Button, Theme::accent());
    prominent.setColor(QPalette::ButtonText, Theme::onText());
    m_confirm->setPalette(prominent);
    row->addWidget(m_cancel);
    row->addStretch(1);
    row->addWidget(m_confirm);
    column->addLayout(row);

    // The review is read again at click time, and the click does nothing when the model holds
    // none.
    connect(m_pricing, &QPushButton::clicked, this, [this] {
        if (m_state.review())
            QDesktopServices::openUrl(m_state.review()->pricingURL());
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_state.closeReview(); });
    // The review is copied by value at click time, so confirm receives exactly the review that was
    // current when the button was pressed.
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        if (const std::optional<K5OfficialReview> review = m_state.review())
            m_state.confirm(*review);
    });
    // Escape or the window manager's close, like "取消".
    connect(this, &QDialog::rejected, this, [this] { m_state.closeReview(); });
}

// Reads the model's review on every call. With none, it records a null id and returns, leaving the
// labels with their last texts.
void K5OfficialReviewSheet::render() {
    const std::optional<K5OfficialReview> &review = m_state.review();
    m_shown = review ? review->id() : QUuid();
    if (!review)
        return;
    m_summary->setText(review->summary());
    m_request->setText(review->requestLine());
    // The cut-in line is computed against the editor's project as it is at render time.
    m_cutIn->setText(cutInSummary(review->shot, m_state.editor().project()));
    m_destination->setText(review->destination());
    m_prompt->setText(review->shot.prompt);
    const QStringList materials = review->materials();
    // Material labels are reused: surplus ones are deleted from the end, missing ones are created,
    // then all are retexted. For example, 3 shown and 5 wanted creates two; 5 shown and 2 wanted
    // deletes three.
    while (m_materials.size() > materials.size())
        delete m_materials.takeLast();
    while (m_materials.size() < materials.size()) {
        QLabel *line = reviewLabel(Theme::font(11), Theme::textDim(), m_boxContent);
        m_boxColumn->insertWidget(m_boxColumn->count() - 1, line);
        m_materials.append(line);
    }
    for (qsizetype i = 0; i < materials.size(); ++i)
        m_materials[i]->setText(materials[i]);
    m_estimate->setText(review->estimate());
    // The box is as tall as what it holds, up to its limit; beyond that it scrolls.
    const int inner = sheetWidth - 40 - 2 * m_box->frameWidth();
    const int wanted = m_boxColumn->totalHeightForWidth(inner) + 2 * m_box->frameWidth();
    m_box->setFixedHeight(std::min(boxLimit, wanted));
    // The indicator stays in view whenever there is more to scroll to.
    m_box->setVerticalScrollBarPolicy(wanted > boxLimit ? Qt::ScrollBarAlwaysOn
                                                        : Qt::ScrollBarAlwaysOff);
    // Resizes the dialog to the new texts and box height, because only its width is fixed.
    adjustSize();
}
