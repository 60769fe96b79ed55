/*
 * Builds a two-page stack: page 0 is the submission summary (five label/value rows, a scrolling
 * prompt, a notice, the changed and unavailable warnings, cancel and confirm), page 1 is the stale
 * notice with a close button. refresh is the only place that picks the page and fills the values;
 * it runs once at construction and again on every changed or formChanged signal from the board.
 * Cancel and close both clear the sheet through setSheet(std::nullopt). Confirm reads the board's
 * film review again at click time and submits only that, so the sheet's own labels never feed the
 * submission. stale() is read back from the page index rather than stored.
 */
#include "ui/board/K5ConfirmSheet.h"

#include "editor/EditorModel.h"
#include "k5/K5BuildSettings.h"
#include "k5/board/K5BoardModel.h"
#include "k5/board/K5JobView.h"
#include "ui/board/K5BoardStyle.h"
#include "ui/kit/Theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

K5ConfirmSheet::K5ConfirmSheet(K5BoardModel &board, QWidget *parent)
    : QWidget(parent), m_board(board) {
    setObjectName(u"confirmSheet"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages);

    auto *main = new QWidget(m_pages);
    auto *column = new QVBoxLayout(main);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(15);
    QFont title = K5BoardStyle::title2();
    title.setBold(true);
    column->addWidget(K5BoardStyle::label(u"提交此镜头"_s, title, Theme::text(), main, 1));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    // The order of these five captions must match the rows confirmSummary returns, because refresh
    // copies rows[i] into m_values[i] by index. The hard-coded 5 also matches the size of
    // m_values.
    const QStringList labels{u"镜头稿"_s, u"参考图"_s, u"配方"_s, u"请求生成"_s, u"时间线"_s};
    for (int i = 0; i < 5; ++i) {
        grid->addWidget(
            K5BoardStyle::label(labels[i], K5BoardStyle::body(), Theme::textDim(), main, 1), i, 0,
            Qt::AlignLeft | Qt::AlignTop);
        // Value labels start empty; refresh fills them, and only on the main page.
        m_values[i] = K5BoardStyle::label({}, K5BoardStyle::body(), Theme::text(), main);
        grid->addWidget(m_values[i], i, 1, Qt::AlignLeft | Qt::AlignTop);
    }
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    auto *promptBox = new QScrollArea(main);
    promptBox->setWidgetResizable(true);
    // The prompt box is capped at 100 px high with the vertical bar always shown and the
    // horizontal bar off, so a long prompt scrolls down inside the sheet instead of stretching it.
    promptBox->setMaximumHeight(100);
    promptBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    promptBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Created without a parent because QScrollArea::setWidget takes it over.
    m_prompt = K5BoardStyle::label({}, K5BoardStyle::body(), Theme::text(), nullptr);
    m_prompt->setObjectName(u"confirmPrompt"_s);
    m_prompt->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_prompt->setContentsMargins(6, 4, 6, 4);
    promptBox->setWidget(m_prompt);
    column->addWidget(promptBox);
    column->addWidget(K5BoardStyle::label(
        u"确认后先保存工程，再将参考图和提示词发送至 TRIVO，由 ORLO-PC 生成。收到原片后由你决定是否采用。"_s,
        K5BoardStyle::callout(), Theme::textDim(), main));
    // Both warnings are added here unconditionally; refresh sets whether they are visible each
    // time it runs.
    m_changed = K5BoardStyle::label(u"已保存稿在核对期间发生变化。请返回后重新确认。"_s,
                                    K5BoardStyle::caption(), Theme::text(), main);
    m_changed->setObjectName(u"confirmChanged"_s);
    column->addWidget(m_changed);
    m_unavailable = K5BoardStyle::label(K5BuildSettings::memberServiceMissingText,
                                        K5BoardStyle::caption(), Theme::text(), main);
    m_unavailable->setObjectName(u"memberServiceMissing"_s);
    column->addWidget(m_unavailable);
    auto *buttons = new QHBoxLayout;
    m_cancel = K5BoardStyle::button(u"取消"_s, {}, main);
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    m_confirm = K5BoardStyle::button(u"确认提交一次"_s, {}, main);
    m_confirm->setObjectName(u"confirmSubmit"_s);
    // No shortcut at all: Return in the sheet never pays for a run.
    m_confirm->setDefault(false);
    buttons->addWidget(m_confirm);
    column->addLayout(buttons);
    m_pages->addWidget(main);
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_board.setSheet(std::nullopt); });
    // If the board has no film review by the time of the click, the click does nothing.
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        if (const auto review = m_board.filmReview())
            m_board.submit(*review);
    });

    // Added second, so it becomes page index 1, which is what refresh selects and stale() tests
    // for.
    auto *staleView = new QWidget(m_pages);
    auto *stale = new QVBoxLayout(staleView);
    stale->setContentsMargins(0, 0, 0, 0);
    stale->setSpacing(15);
    stale->addWidget(K5BoardStyle::label(u"当前工程或镜头已切换。"_s, K5BoardStyle::body(),
                                         Theme::text(), staleView));
    auto *close = K5BoardStyle::button(u"关闭"_s, {}, staleView);
    stale->addWidget(close, 0, Qt::AlignLeft);
    stale->addStretch();
    m_pages->addWidget(staleView);
    connect(close, &QPushButton::clicked, this, [this] { m_board.setSheet(std::nullopt); });

    connect(&m_board, &K5BoardModel::changed, this, &K5ConfirmSheet::refresh);
    connect(&m_board, &K5BoardModel::formChanged, this, &K5ConfirmSheet::refresh);
    // The first fill runs before any board signal, so the sheet opens already showing the board's
    // current state.
    refresh();
}

bool K5ConfirmSheet::stale() const { return m_pages->currentIndex() == 1; }

void K5ConfirmSheet::refresh() {
    const K5BoardModel::ConfirmState state = m_board.confirmState();
    // The page is chosen before the early return, so a stale state still flips the view even
    // though the values are left as they were.
    m_pages->setCurrentIndex(state.stale ? 1 : 0);
    if (state.stale)
        return;
    // This dereference relies on a non-stale confirm state always having a film review.
    const K5FilmReview &review = *m_board.filmReview();
    const auto rows =
        K5JobView::confirmSummary(review.shot, review.options, m_board.model().project());
    // Only the second element of each row is used; the captions on the left are the fixed ones
    // from the constructor.
    for (int i = 0; i < 5; ++i)
        m_values[i]->setText(rows[i].second);
    m_prompt->setText(review.shot.prompt);
    m_changed->setVisible(state.changed);
    // Never offered when the build cannot reach the member service.
    const bool reachable = !K5BuildSettings::memberServiceMissing();
    m_unavailable->setVisible(!reachable);
    // The button needs both the board's enabled flag and a reachable member service; for example,
    // a draft saved meanwhile shows m_changed and, with the board's flag cleared, keeps the button
    // off.
    m_confirm->setEnabled(state.enabled && reachable);
}
