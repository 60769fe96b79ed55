/*
 * Builds the form for creating or editing a shot and keeps it in two-way step with K5BoardModel.
 * User edits go straight into the model's setters, and the model's formChanged signal drives
 * pull(), which writes the model's values back into the widgets only where they differ, so an echo
 * neither loops nor disturbs typing. The editing variant adds a conflict section that shows the
 * saved shot and offers two ways forward; pullConflict refreshes it on every model change. Check,
 * cancel and save are all handed to the board model.
 */
#include "ui/board/K5ShotForm.h"

#include "k5/board/K5BoardModel.h"
#include "ui/board/K5BoardStyle.h"
#include "ui/kit/Theme.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The prompt editor with its one-point border, corner radius 4, in ink at 16 %.
class PromptEdit : public QPlainTextEdit {
  public:
    using QPlainTextEdit::QPlainTextEdit;

  protected:
    // The base class paints the text first, then the border is stroked over the viewport; the
    // constructor sets NoFrame, so this is the only frame drawn.
    void paintEvent(QPaintEvent *event) override {
        QPlainTextEdit::paintEvent(event);
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath border;
        // The half-point inset puts the one-point antialiased stroke inside the viewport; without
        // it, half the line would be clipped at each edge.
        border.addRoundedRect(QRectF(viewport()->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        p.setPen(QPen(Theme::ink(0.16), 1));
        p.drawPath(border);
    }
};

// QLineEdit::setText moves the cursor to the end and clears undo history, so rewriting an equal
// text would disturb a field the user is typing in.
void setIfDifferent(QLineEdit *field, const QString &text) {
    if (field->text() != text)
        field->setText(text);
}

} // namespace

// `editing` selects the object name, heading, save label and whether the conflict section exists
// at all; the constructor ends with pull() so every widget starts from the model's current values.
K5ShotForm::K5ShotForm(K5BoardModel &board, bool editing, QWidget *parent)
    : QWidget(parent), m_board(board), m_editing(editing) {
    setObjectName(editing ? u"editShotForm"_s : u"newShotForm"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(15);
    column->addWidget(K5BoardStyle::label(editing ? u"编辑镜头稿"_s : u"新增镜头"_s,
                                          K5BoardStyle::title2(), Theme::text(), this, 1));
    m_title = new QLineEdit(this);
    m_title->setPlaceholderText(u"镜头名称"_s);
    m_title->setAccessibleName(u"镜头名称"_s);
    column->addWidget(m_title);
    m_planned = new QLineEdit(this);
    m_planned->setPlaceholderText(u"计划剪入秒数（留空沿用参考切点或整条）"_s);
    m_planned->setAccessibleName(u"计划剪入秒数"_s);
    column->addWidget(m_planned);
    column->addWidget(
        K5BoardStyle::label(u"镜头提示词"_s, K5BoardStyle::headline(), Theme::text(), this, 1));
    m_prompt = new PromptEdit(this);
    m_prompt->setAccessibleName(u"镜头提示词"_s);
    m_prompt->setFont(K5BoardStyle::body());
    m_prompt->setFrameShape(QFrame::NoFrame);
    m_prompt->setMinimumHeight(100);
    m_prompt->setMaximumHeight(170);
    // Tab moves focus to the next field instead of inserting a tab character into the prompt.
    m_prompt->setTabChangesFocus(true);
    column->addWidget(m_prompt);

    // The format check, a section collapsed at first: the mode and length a prompt is written
    // for, and the last report.
    m_formatToggle = new QToolButton(this);
    m_formatToggle->setObjectName(u"formatToggle"_s);
    m_formatToggle->setText(u"专业稿格式检查"_s);
    m_formatToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_formatToggle->setArrowType(Qt::RightArrow);
    m_formatToggle->setCheckable(true);
    m_formatToggle->setAutoRaise(true);
    column->addWidget(m_formatToggle);
    m_formatSection = new QWidget(this);
    m_formatSection->setObjectName(u"formatSection"_s);
    auto *format = new QVBoxLayout(m_formatSection);
    format->setContentsMargins(0, 0, 0, 0);
    format->setSpacing(8);
    auto *formatRow = new QHBoxLayout;
    formatRow->addWidget(K5BoardStyle::label(u"素材模式"_s, K5BoardStyle::caption(),
                                             Theme::textDim(), m_formatSection));
    m_formatMode = new QComboBox(m_formatSection);
    m_formatMode->setAccessibleName(u"素材模式"_s);
    m_formatMode->view()->window()->setWindowTitle(u"素材模式"_s);
    // Each mode is stored as its int value in the item data, so pull() and the activated handler
    // map between index and mode with findData and itemData, whatever the list order.
    for (const K5SemanticMode mode : allK5SemanticModes)
        m_formatMode->addItem(label(mode), static_cast<int>(mode));
    formatRow->addWidget(m_formatMode);
    formatRow->addWidget(K5BoardStyle::label(u"生成秒数"_s, K5BoardStyle::caption(),
                                             Theme::textDim(), m_formatSection));
    m_formatSeconds = new QDoubleSpinBox(m_formatSection);
    m_formatSeconds->setAccessibleName(u"生成秒数"_s);
    // The default locale decides the decimal separator; values run from 0 to 3600 with one
    // decimal.
    m_formatSeconds->setLocale(QLocale());
    m_formatSeconds->setRange(0, 3600);
    m_formatSeconds->setDecimals(1);
    m_formatSeconds->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_formatSeconds->setFixedWidth(60);
    formatRow->addWidget(m_formatSeconds);
    m_formatCheck = K5BoardStyle::button(u"检查"_s, {}, m_formatSection);
    formatRow->addWidget(m_formatCheck);
    formatRow->addStretch();
    format->addLayout(formatRow);
    m_formatPassed =
        K5BoardStyle::label(u"当前模式的字段和时码检查通过。"_s, K5BoardStyle::caption(),
                            Theme::textDim(), m_formatSection);
    format->addWidget(m_formatPassed);
    // Created on the form but handed to the scroll area by setWidget, which reparents it.
    m_formatIssues = K5BoardStyle::label({}, K5BoardStyle::caption(), Theme::textDim(), this);
    m_formatIssues->setObjectName(u"formatIssues"_s);
    m_formatIssues->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_formatIssues->setWordWrap(true);
    m_formatScroll = new QScrollArea(m_formatSection);
    m_formatScroll->setWidget(m_formatIssues);
    m_formatScroll->setWidgetResizable(true);
    m_formatScroll->setFrameShape(QFrame::NoFrame);
    // The scroll area is capped at 75 points with its vertical bar always shown, so a long report
    // scrolls instead of stretching the form.
    m_formatScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_formatScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_formatScroll->setMaximumHeight(75);
    format->addWidget(m_formatScroll);
    // Starts hidden to match the unchecked toggle and its right arrow; the toggled handler keeps
    // the arrow and visibility in step.
    m_formatSection->setVisible(false);
    column->addWidget(m_formatSection);
    connect(m_formatToggle, &QToolButton::toggled, this, [this](bool open) {
        m_formatToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_formatSection->setVisible(open);
    });

    m_message = K5BoardStyle::label({}, K5BoardStyle::caption(), Theme::textDim(), this);
    m_message->setObjectName(u"formMessage"_s);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_message);

    // Conflict widgets exist only when editing; in the new-shot form m_conflict stays null and
    // pullConflict returns at once.
    if (editing) {
        m_conflict = new QWidget(this);
        m_conflict->setObjectName(u"conflictSection"_s);
        auto *section = new QVBoxLayout(m_conflict);
        section->setContentsMargins(0, 0, 0, 0);
        section->setSpacing(8);
        m_savedToggle = new QToolButton(m_conflict);
        m_savedToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_savedToggle->setArrowType(Qt::RightArrow);
        m_savedToggle->setCheckable(true);
        m_savedToggle->setAutoRaise(true);
        section->addWidget(m_savedToggle);
        m_savedBody = new QWidget(m_conflict);
        auto *body = new QVBoxLayout(m_savedBody);
        // The left margin of 18 indents the saved text under its toggle.
        body->setContentsMargins(18, 0, 0, 0);
        m_savedPrompt =
            K5BoardStyle::label({}, K5BoardStyle::caption(), Theme::text(), m_savedBody);
        m_savedPrompt->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_savedPlanned =
            K5BoardStyle::label({}, K5BoardStyle::caption(), Theme::text(), m_savedBody, 1);
        body->addWidget(m_savedPrompt);
        body->addWidget(m_savedPlanned);
        m_savedBody->setVisible(false);
        section->addWidget(m_savedBody);
        auto *choices = new QHBoxLayout;
        m_keep = K5BoardStyle::button(u"保留我的文字，基于最新稿修改"_s, {}, m_conflict);
        m_asNew = K5BoardStyle::button(u"我的文字另建新镜"_s, {}, m_conflict);
        choices->addWidget(m_keep);
        choices->addWidget(m_asNew);
        choices->addStretch();
        section->addLayout(choices);
        column->addWidget(m_conflict);
        connect(m_savedToggle, &QToolButton::toggled, this, [this](bool open) {
            m_savedToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            m_savedBody->setVisible(open);
        });
        connect(m_keep, &QPushButton::clicked, this, [this] { m_board.keepMyTextOnLatest(); });
        connect(m_asNew, &QPushButton::clicked, this, [this] { m_board.continueAsNewShot(); });
    }

    auto *buttons = new QHBoxLayout;
    m_cancel = K5BoardStyle::button(u"取消"_s, {}, this);
    m_save = new QPushButton(editing ? u"保存修改"_s : u"创建镜头"_s, this);
    m_save->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    // textEdited fires only on user edits, not on the setText calls in pull(), so model values are
    // not written back to the model.
    connect(m_title, &QLineEdit::textEdited, this,
            [this](const QString &t) { m_board.setTitle(t); });
    connect(m_planned, &QLineEdit::textEdited, this,
            [this](const QString &t) { m_board.setPlannedCutText(t); });
    // QPlainTextEdit only offers textChanged, which also fires when pull() calls setPlainText; the
    // comparison keeps that change from being sent back.
    connect(m_prompt, &QPlainTextEdit::textChanged, this, [this] {
        if (m_prompt->toPlainText() != m_board.prompt())
            m_board.setPrompt(m_prompt->toPlainText());
    });
    // activated fires only on a user's choice, not on the setCurrentIndex call in pull().
    connect(m_formatMode, &QComboBox::activated, this, [this](int index) {
        m_board.setFormatMode(static_cast<K5SemanticMode>(m_formatMode->itemData(index).toInt()));
    });
    // valueChanged also fires on programmatic changes; pull() blocks it with a QSignalBlocker, and
    // the comparison drops any value the model already holds.
    connect(m_formatSeconds, &QDoubleSpinBox::valueChanged, this, [this](double seconds) {
        if (seconds != m_board.formatSeconds())
            m_board.setFormatSeconds(seconds);
    });
    connect(m_formatCheck, &QPushButton::clicked, this, [this] { m_board.checkFormat(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_board.setSheet(std::nullopt); });
    // m_editing is passed on so the model knows which variant of the form is saving.
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (m_save->isEnabled())
            m_board.saveForm(m_editing);
    });
    // Every form change runs the full pull(); any other model change refreshes only the conflict
    // section.
    connect(&m_board, &K5BoardModel::formChanged, this, &K5ShotForm::pull);
    connect(&m_board, &K5BoardModel::changed, this, &K5ShotForm::pullConflict);
    pull();
}

// Copies the model's form state into the widgets, touching each only where it differs, then
// refreshes the conflict section.
void K5ShotForm::pull() {
    setIfDifferent(m_title, m_board.title());
    setIfDifferent(m_planned, m_board.plannedCutText());
    if (m_prompt->toPlainText() != m_board.prompt())
        m_prompt->setPlainText(m_board.prompt());
    // Saving needs a title with some non-space character; a title of only spaces leaves the save
    // button disabled.
    m_save->setEnabled(!m_board.title().trimmed().isEmpty());
    // findData returns -1 for a mode with no item, which leaves the combo with no current item.
    m_formatMode->setCurrentIndex(m_formatMode->findData(static_cast<int>(m_board.formatMode())));
    if (m_formatSeconds->value() != m_board.formatSeconds()) {
        const QSignalBlocker quiet(m_formatSeconds);
        m_formatSeconds->setValue(m_board.formatSeconds());
    }
    // The report is optional: with none, both the pass line and the issue list are hidden; an
    // empty issue list shows the pass line; otherwise the findings are listed one per line.
    const auto &report = m_board.formatReport();
    m_formatPassed->setVisible(report && report->issues.isEmpty());
    m_formatScroll->setVisible(report && !report->issues.isEmpty());
    if (report && !report->issues.isEmpty()) {
        QStringList lines;
        for (const K5PromptReview::Finding &finding : report->issues)
            lines.append(finding.message);
        m_formatIssues->setText(lines.join(u'\n'));
    }
    m_message->setText(m_board.editMessage());
    // The message line is shown only when the model has an edit message.
    m_message->setVisible(!m_board.editMessage().isEmpty());
    pullConflict();
}

void K5ShotForm::pullConflict() {
    if (!m_conflict)
        return;
    // conflictShot is optional; when it is empty the whole section hides, and the saved texts are
    // left as they were.
    const auto saved = m_board.conflictShot();
    m_conflict->setVisible(saved.has_value());
    if (saved) {
        m_savedToggle->setText(u"当前已保存稿 · "_s + saved->title);
        m_savedPrompt->setText(saved->prompt);
        // With planned seconds, the label shows them through decimalText between the fixed prefix
        // and suffix; without them it is emptied and hidden.
        m_savedPlanned->setText(
            saved->plannedSeconds
                ? u"计划剪入 "_s + K5BoardLookup::decimalText(*saved->plannedSeconds) + u" 秒"_s
                : QString());
        m_savedPlanned->setVisible(saved->plannedSeconds.has_value());
    }
}
