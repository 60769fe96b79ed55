/*
 * Puts a dialog in front of a K5DirectorSession that the pane creates as its child and that holds
 * all the state: brief, writer, draft plan, selected row, alternate, feedback and the working
 * flag. User edits go straight into session setters. The session's changed signal runs sync, which
 * copies session state back into the widgets while m_syncing is set, so text changes made by the
 * code are not sent back as edits. The session decides when to dismiss the sheet or to ask before
 * closing, through signals; the pane then shows a confirmation box and calls the session with the
 * answer. showEvent loads the session, and hideEvent or the destructor calls leave at most once
 * per showing, tracked by m_leaving.
 */
#include "ui/k5/K5DirectorPane.h"

#include "k5/analysis/K5AnalysisViewModel.h"
#include "ui/kit/Format.h"
#include "ui/kit/PlainLabel.h"
#include "ui/kit/Theme.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// The four text styles used across the sheet, all taken from Theme.
QFont directorCaption() { return Theme::font(11, QFont::Normal); }
QFont directorCallout() { return Theme::font(12, QFont::Normal); }
QFont directorHeadline() { return Theme::font(13, QFont::DemiBold); }
QFont directorBody() { return Theme::font(13, QFont::Normal); }

QLabel *directorLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent,
                      bool selectable = false) {
    // Every director label wraps; selectable ones (note, critique, alternate prompts) let the text
    // be copied with the mouse or the keyboard.
    QLabel *label = plainLabel(text, font, color, parent);
    label->setWordWrap(true);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// The brief's and the prompt's frame: a 1 px line in the secondary colour at 28 %.
void directorFrameEditor(QPlainTextEdit *editor, int minimumHeight) {
    // Grows with the sheet only a little: the rows, the critique and the footnote stay in view.
    editor->setMinimumHeight(minimumHeight);
    // Capped at twice its minimum, so 68 px for the brief grows to at most 136 px.
    editor->setMaximumHeight(minimumHeight * 2);
    editor->setFont(directorBody());
    editor->setFrameShape(QFrame::NoFrame);
    QColor line = Theme::textDim();
    line.setAlphaF(0.28);
    // HexArgb keeps the alpha in the style sheet; 0.28 comes out as about 71 of 255. A plain
    // #RRGGBB name would draw the line fully opaque.
    editor->setStyleSheet(
        u"QPlainTextEdit { border: 1px solid %1; }"_s.arg(line.name(QColor::HexArgb)));
}

// Sets the text only when it differs, so a sync that changes nothing does not re-set every label.
void directorSetText(QLabel *label, const QString &text) {
    if (label->text() != text)
        label->setText(text);
}

} // namespace

K5DirectorPane::K5DirectorPane(EditorModel &model, QWidget *parent, K5Jobs *jobs)
    : QDialog(parent), m_session(new K5DirectorSession(model, jobs, this)) {
    setObjectName(u"directorPane"_s);
    setWindowTitle(u"创意与剧本"_s);
    setMinimumSize(535, 420);
    resize(685, 580);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->addWidget(
        plainLabel(u"创意与剧本"_s, Theme::font(17, QFont::Bold), Theme::text(), this));
    header->addStretch();
    m_close = new QPushButton(u"关闭"_s, this);
    m_close->setObjectName(u"directorClose"_s);
    m_close->setAutoDefault(false);
    header->addWidget(m_close);
    column->addLayout(header);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(u"directorScroll"_s);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setWidget(makeEditorColumn());
    column->addWidget(m_scroll, 1);

    m_note = directorLabel({}, directorCallout(), Theme::textDim(), this, true);
    m_note->setObjectName(u"directorNote"_s);
    column->addWidget(m_note);
    column->addLayout(makeFooter());

    // The close button goes to the session, not to the dialog: the session answers with
    // dismissRequested or closeCheckRequested.
    connect(m_close, &QPushButton::clicked, m_session, &K5DirectorSession::close);
    connect(m_session, &K5DirectorSession::changed, this, &K5DirectorPane::sync);
    connect(m_session, &K5DirectorSession::dismissRequested, this, &K5DirectorPane::dismiss);
    connect(m_session, &K5DirectorSession::closeCheckRequested, this, &K5DirectorPane::askClose);
    // The first sync fills the widgets from the session before any changed signal arrives.
    sync();
}

K5DirectorPane::~K5DirectorPane() {
    // A sheet destroyed while shown still leaves: its request and agent end here.
    if (!m_leaving)
        m_session->leave();
}

// Formats with three decimals in the current locale without group separators, then drops trailing
// zeros and a bare decimal point: 2.500 gives "2.5" and 3.000 gives "3". No value, NaN or infinity
// gives empty text. Zeros are trimmed only when a point is present, so "100" keeps its zeros.
QString K5DirectorPane::secondsText(const std::optional<double> &seconds) {
    if (!seconds || !std::isfinite(*seconds))
        return {};
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    QString text = locale.toString(*seconds, 'f', 3);
    const QString point = locale.decimalPoint();
    if (text.contains(point)) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(point))
            text.chop(point.size());
    }
    return text;
}

// Blank or whitespace-only text means "no seconds" and counts as success. Text that
// Format::parseNumber cannot read returns false and leaves *seconds as it was.
bool K5DirectorPane::parseSeconds(const QString &text, std::optional<double> *seconds) {
    if (text.trimmed().isEmpty()) {
        seconds->reset();
        return true;
    }
    const std::optional<double> value = Format::parseNumber(text);
    if (!value)
        return false;
    *seconds = *value;
    return true;
}

QWidget *K5DirectorPane::makeEditorColumn() {
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 6, 0);
    column->setSpacing(10);
    column->addWidget(plainLabel(u"创作要求或剧本"_s, directorHeadline(), Theme::text(), content));
    m_brief = new QPlainTextEdit(content);
    m_brief->setObjectName(u"directorBrief"_s);
    directorFrameEditor(m_brief, 68);
    column->addWidget(m_brief);
    // sync's setPlainText also emits textChanged; without the guard, the session would receive its
    // own brief back as an edit.
    connect(m_brief, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_syncing)
            m_session->setBrief(m_brief->toPlainText());
    });

    auto *writerRow = new QHBoxLayout;
    writerRow->addWidget(plainLabel(u"导演"_s, directorBody(), Theme::text(), content));
    m_writer = new QComboBox(content);
    m_writer->setObjectName(u"directorWriter"_s);
    m_writer->view()->window()->setWindowTitle(u"导演"_s);
    m_writer->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Items are added in writers() order, so a combo index and a writer map to each other in both
    // directions (see the activated handler and sync).
    for (K5DirectorSession::Writer writer : K5DirectorSession::writers())
        m_writer->addItem(K5DirectorSession::label(writer));
    writerRow->addWidget(m_writer);
    m_refresh = new QPushButton(u"刷新连接"_s, content);
    m_refresh->setAutoDefault(false);
    writerRow->addWidget(m_refresh);
    writerRow->addStretch();
    column->addLayout(writerRow);
    connect(m_writer, &QComboBox::activated, this,
            [this](int index) { m_session->setWriter(K5DirectorSession::writers().value(index)); });
    connect(m_refresh, &QPushButton::clicked, this, [this] { m_session->connection().refresh(); });

    m_options = new QWidget(content);
    m_optionsLayout = new QVBoxLayout(m_options);
    m_optionsLayout->setContentsMargins(0, 0, 0, 0);
    m_optionsLayout->setSpacing(6);
    column->addWidget(m_options);
    m_connectionStatus = directorLabel({}, directorCaption(), Theme::textDim(), content);
    m_connectionStatus->setObjectName(u"directorConnectionStatus"_s);
    column->addWidget(m_connectionStatus);

    m_draftSection = makeDraftSection(content);
    column->addWidget(m_draftSection);
    m_alternate = makeAlternate(content);
    column->addWidget(m_alternate);
    m_footnote = directorLabel({}, directorCaption(), Theme::textDim(), content);
    m_footnote->setObjectName(u"directorFootnote"_s);
    column->addWidget(m_footnote);
    column->addStretch();
    return content;
}

QWidget *K5DirectorPane::makeDraftSection(QWidget *parent) {
    auto *section = new QWidget(parent);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_draftHeading = directorLabel({}, directorHeadline(), Theme::text(), section);
    column->addWidget(m_draftHeading);
    m_counts = directorLabel({}, directorCaption(), Theme::textDim(), section);
    m_counts->setObjectName(u"directorCounts"_s);
    column->addWidget(m_counts);
    m_matching = directorLabel({}, directorCaption(), Theme::textDim(), section);
    column->addWidget(m_matching);

    auto *pickRow = new QHBoxLayout;
    pickRow->addWidget(plainLabel(u"当前镜头"_s, directorBody(), Theme::text(), section));
    m_rows = new QComboBox(section);
    m_rows->setObjectName(u"directorRows"_s);
    m_rows->view()->window()->setWindowTitle(u"当前镜头"_s);
    m_rows->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_rows->setMinimumContentsLength(16);
    pickRow->addWidget(m_rows, 1);
    column->addLayout(pickRow);
    connect(m_rows, &QComboBox::activated, this,
            [this](int index) { m_session->setIndex(m_rows->itemData(index).toUuid()); });

    m_rowEditor = new QWidget(section);
    auto *editor = new QVBoxLayout(m_rowEditor);
    editor->setContentsMargins(0, 0, 0, 0);
    editor->setSpacing(8);
    m_reuse = new QCheckBox(m_rowEditor);
    m_reuse->setObjectName(u"directorReuse"_s);
    editor->addWidget(m_reuse);
    m_reuseHint = directorLabel(u"默认另建镜头。仅在此段确实是原镜改稿时勾选。"_s,
                                directorCaption(), Theme::textDim(), m_rowEditor);
    editor->addWidget(m_reuseHint);
    m_rowTitle = new QLineEdit(m_rowEditor);
    m_rowTitle->setObjectName(u"directorRowTitle"_s);
    m_rowTitle->setPlaceholderText(u"镜头名称"_s);
    m_rowTitle->setAccessibleName(u"镜头名称"_s);
    editor->addWidget(m_rowTitle);
    m_rowPrompt = new QPlainTextEdit(m_rowEditor);
    m_rowPrompt->setObjectName(u"directorRowPrompt"_s);
    directorFrameEditor(m_rowPrompt, 64);
    editor->addWidget(m_rowPrompt);
    auto *secondsRow = new QHBoxLayout;
    secondsRow->addWidget(plainLabel(u"剪入秒数"_s, directorBody(), Theme::text(), m_rowEditor));
    m_rowSeconds = new QLineEdit(m_rowEditor);
    m_rowSeconds->setObjectName(u"directorRowSeconds"_s);
    m_rowSeconds->setAccessibleName(u"剪入秒数"_s);
    m_rowSeconds->setMaximumWidth(120);
    secondsRow->addWidget(m_rowSeconds);
    secondsRow->addStretch();
    editor->addLayout(secondsRow);
    column->addWidget(m_rowEditor);
    // toggled also fires on setChecked from syncRowEditor, hence the guard. m_binding tells the
    // session which row the editor is showing.
    connect(m_reuse, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_syncing)
            m_session->setReuseSuggested(on, m_binding);
    });
    // textEdited fires only for typing, so unlike the prompt's textChanged it needs no guard.
    connect(m_rowTitle, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_session->setRowText(m_binding, K5DirectorSession::RowField::title, text);
    });
    connect(m_rowPrompt, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_syncing)
            m_session->setRowText(m_binding, K5DirectorSession::RowField::prompt,
                                  m_rowPrompt->toPlainText());
    });
    // A typed number is taken when it reads as one; the field then shows it as stored.
    connect(m_rowSeconds, &QLineEdit::editingFinished, this, [this] {
        // When the text cannot be read, the session is left alone and the field goes back to the
        // stored value: "abc" over a stored 2.5 shows "2.5" again; an emptied field clears the
        // seconds.
        std::optional<double> seconds;
        if (parseSeconds(m_rowSeconds->text(), &seconds))
            m_session->setRowSeconds(seconds, m_binding);
        m_rowSeconds->setText(secondsText(m_session->rowSeconds(m_binding)));
    });

    m_feedbackRow = new QWidget(section);
    auto *feedback = new QHBoxLayout(m_feedbackRow);
    feedback->setContentsMargins(0, 0, 0, 0);
    m_feedback = new QLineEdit(m_feedbackRow);
    m_feedback->setObjectName(u"directorFeedback"_s);
    m_feedback->setPlaceholderText(u"本轮修改意见"_s);
    m_feedback->setAccessibleName(u"本轮修改意见"_s);
    feedback->addWidget(m_feedback, 1);
    m_review = new QPushButton(m_feedbackRow);
    m_review->setObjectName(u"directorReview"_s);
    m_review->setAutoDefault(false);
    feedback->addWidget(m_review);
    column->addWidget(m_feedbackRow);
    // textEdited only, so feedback that sync writes into the field is not sent back.
    connect(m_feedback, &QLineEdit::textEdited, m_session, &K5DirectorSession::setFeedback);
    // true asks for a review of the whole draft; the footer's draft button passes false to ask for
    // a new draft.
    connect(m_review, &QPushButton::clicked, this, [this] { m_session->askDirector(true); });

    m_critiqueLabel = directorLabel({}, directorCaption(), Theme::textDim(), section);
    m_critiqueLabel->setObjectName(u"directorCritiqueLabel"_s);
    column->addWidget(m_critiqueLabel);
    m_critique = directorLabel({}, directorCallout(), Theme::text(), section, true);
    m_critique->setObjectName(u"directorCritique"_s);
    column->addWidget(m_critique);
    return section;
}

QWidget *K5DirectorPane::makeAlternate(QWidget *parent) {
    auto *group = new QWidget(parent);
    group->setObjectName(u"directorAlternate"_s);
    auto *column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_alternateToggle = new QToolButton(group);
    m_alternateToggle->setObjectName(u"directorAlternateToggle"_s);
    m_alternateToggle->setCheckable(true);
    m_alternateToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_alternateToggle->setArrowType(Qt::RightArrow);
    m_alternateToggle->setAutoRaise(true);
    column->addWidget(m_alternateToggle);
    m_alternateContent = new QWidget(group);
    auto *content = new QVBoxLayout(m_alternateContent);
    content->setContentsMargins(16, 0, 0, 0);
    content->setSpacing(6);
    auto *rows = new QWidget(m_alternateContent);
    m_alternateRows = new QVBoxLayout(rows);
    m_alternateRows->setContentsMargins(0, 0, 0, 0);
    m_alternateRows->setSpacing(6);
    content->addWidget(rows);
    auto *buttons = new QHBoxLayout;
    auto *keep = new QPushButton(u"保留当前改动"_s, m_alternateContent);
    keep->setAutoDefault(false);
    auto *use = new QPushButton(u"使用返回的整组稿…"_s, m_alternateContent);
    use->setObjectName(u"directorUseAlternate"_s);
    use->setAutoDefault(false);
    buttons->addWidget(keep);
    buttons->addWidget(use);
    buttons->addStretch();
    content->addLayout(buttons);
    m_alternateContent->setVisible(false);
    column->addWidget(m_alternateContent);
    // The arrow follows the open state; the content starts hidden, and syncAlternate collapses it
    // for each new alternate.
    connect(m_alternateToggle, &QToolButton::toggled, this, [this](bool open) {
        m_alternateToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_alternateContent->setVisible(open);
    });
    connect(keep, &QPushButton::clicked, m_session, &K5DirectorSession::keepCurrent);
    // Using the alternate replaces the working draft, so it goes through a confirmation first;
    // keeping the current draft does not.
    connect(use, &QPushButton::clicked, this, &K5DirectorPane::askUseAlternate);
    return group;
}

QBoxLayout *K5DirectorPane::makeFooter() {
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_progress = new QProgressBar(this);
    // Indeterminate: the session reports only whether it is working, not how far along it is.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(60, 12);
    row->addWidget(m_progress, 0, Qt::AlignVCenter);
    m_stop = new QPushButton(u"停止等待"_s, this);
    m_stop->setAutoDefault(false);
    row->addWidget(m_stop, 0, Qt::AlignVCenter);
    m_draftButton = new QPushButton(this);
    m_draftButton->setObjectName(u"directorDraft"_s);
    m_draftButton->setAutoDefault(false);
    row->addWidget(m_draftButton, 0, Qt::AlignVCenter);
    row->addStretch();
    m_save = new QPushButton(u"保存草稿"_s, this);
    m_save->setAutoDefault(false);
    row->addWidget(m_save, 0, Qt::AlignVCenter);
    m_adopt = new QPushButton(u"采用到镜头板"_s, this);
    m_adopt->setObjectName(u"directorAdopt"_s);
    // Prominent by colour only: Return in a field must never adopt the draft.
    m_adopt->setAutoDefault(false);
    QPalette prominent = m_adopt->palette();
    prominent.setColor(QPalette::Button, Theme::accent());
    m_adopt->setPalette(prominent);
    row->addWidget(m_adopt, 0, Qt::AlignVCenter);
    connect(m_stop, &QPushButton::clicked, m_session, &K5DirectorSession::stopWaiting);
    connect(m_draftButton, &QPushButton::clicked, this, [this] { m_session->askDirector(false); });
    // Plain save, and adopt onto the board; the second argument is false here, while the close
    // confirmation passes true when it saves.
    connect(m_save, &QPushButton::clicked, this, [this] { m_session->save(false, false); });
    connect(m_adopt, &QPushButton::clicked, this, [this] { m_session->save(true, false); });
    return row;
}

// Pushes session state into the widgets with m_syncing raised. Every text is compared before it is
// set, so an unchanged editor keeps its cursor and undo history (setPlainText resets both) and
// emits no signal. The draft widgets are updated only while a draft exists.
void K5DirectorPane::sync() {
    m_syncing = true;
    K5DirectorSession &s = *m_session;
    const bool working = s.working();
    const bool agent = K5DirectorSession::isAgent(s.writer());
    const bool busy = s.connection().busy();
    const bool briefBlank = s.brief().trimmed().isEmpty();

    m_close->setEnabled(!working);
    if (m_brief->toPlainText() != s.brief())
        m_brief->setPlainText(s.brief());
    // A writer missing from writers() gives -1, which leaves the combo with no selection.
    const int writerIndex = int(K5DirectorSession::writers().indexOf(s.writer()));
    if (m_writer->currentIndex() != writerIndex)
        m_writer->setCurrentIndex(writerIndex);
    m_writer->setEnabled(!working);
    m_refresh->setVisible(agent);
    m_refresh->setEnabled(!working && !busy);
    syncOptions();

    const std::optional<K5DirectorPlan> &draft = s.draft();
    m_draftSection->setVisible(draft.has_value());
    if (draft) {
        const qsizetype rows = draft->shots.size();
        directorSetText(m_draftHeading, u"镜头草稿 · "_s + QString::number(rows) + u" 镜"_s);
        const K5DirectorSession::Counts counts = s.counts();
        directorSetText(m_counts, u"采用将新增 "_s + QString::number(counts.added) +
                                      u" 镜、更新 "_s + QString::number(counts.updated) +
                                      u" 镜。独立镜头和已有剪辑保留。"_s);
        m_matching->setVisible(draft->matchingNote.has_value());
        directorSetText(m_matching, draft->matchingNote.value_or(QString()));
        syncRows();
        m_rows->setEnabled(!working);
        syncRowEditor();
        // The local writer takes no feedback round, so the feedback row and the review button are
        // hidden for it.
        const bool local = s.writer() == K5DirectorSession::Writer::local;
        m_feedbackRow->setVisible(!local);
        if (m_feedback->text() != s.feedback())
            m_feedback->setText(s.feedback());
        const QString review = u"只评审整组 "_s + QString::number(rows) + u" 镜"_s;
        if (m_review->text() != review)
            m_review->setText(review);
        m_review->setEnabled(s.canAsk());
        const bool critique = draft->critique.has_value();
        m_critiqueLabel->setVisible(critique);
        m_critique->setVisible(critique);
        if (critique) {
            directorSetText(m_critiqueLabel, s.critiqueLabel());
            directorSetText(m_critique, draft->critique->text);
        }
    }
    syncAlternate();
    directorSetText(m_footnote, s.footnote());

    m_note->setVisible(!s.note().isEmpty());
    directorSetText(m_note, s.note());
    m_progress->setVisible(working);
    m_stop->setVisible(working);
    m_draftButton->setVisible(!working);
    const QString draftText = draft ? u"重新起稿"_s : u"拆成镜头"_s;
    if (m_draftButton->text() != draftText)
        m_draftButton->setText(draftText);
    m_draftButton->setEnabled(s.canAsk());
    // Saving needs a non-blank brief, and adopting needs a draft; both wait while the session is
    // working.
    m_save->setEnabled(!briefBlank && !working);
    m_adopt->setEnabled(draft.has_value() && !working);
    m_syncing = false;
}

// Options show only for an agent writer whose connection is ready; until then the connection
// status line shows instead. The pickers are rebuilt only when the offered list differs from the
// one shown, and their enabled state is set on every call.
void K5DirectorPane::syncOptions() {
    K5DirectorSession &s = *m_session;
    const bool agent = K5DirectorSession::isAgent(s.writer());
    const std::optional<K5ACPReady> &ready = s.connection().acpReady();
    m_options->setVisible(agent && ready.has_value());
    m_connectionStatus->setVisible(agent && !ready);
    directorSetText(m_connectionStatus, s.connection().status());
    const QList<K5ACPOption> options = agent && ready ? ready->options : QList<K5ACPOption>();
    if (options != m_shownOptions) {
        // The session's offer changed (a new connection or an applied choice): only then are
        // the pickers made again.
        while (QLayoutItem *item = m_optionsLayout->takeAt(0)) {
            // Each entry is a row layout holding a label and a picker; its widgets are deleted
            // first, then the item itself, which deletes the row layout.
            if (QLayout *row = item->layout()) {
                while (QLayoutItem *inner = row->takeAt(0)) {
                    delete inner->widget();
                    delete inner;
                }
            }
            delete item->widget();
            delete item;
        }
        m_optionPickers.clear();
        m_shownOptions = options;
        for (const K5ACPOption &option : options) {
            auto *row = new QHBoxLayout;
            row->addWidget(plainLabel(option.name, directorBody(), Theme::text(), m_options));
            auto *picker = new QComboBox(m_options);
            picker->setObjectName(u"directorOption-"_s + option.id);
            picker->view()->window()->setWindowTitle(option.name);
            picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
            for (const K5ACPOption::Choice &choice : option.choices)
                picker->addItem(choice.name, choice.id);
            // An option's current value that is not among its choices gives -1, which leaves the
            // picker with no selection.
            picker->setCurrentIndex(picker->findData(option.current));
            row->addWidget(picker);
            row->addStretch();
            m_optionsLayout->addLayout(row);
            m_optionPickers.append(picker);
            // option is captured by value, so the handler sends the option as it was offered when
            // this picker was made.
            connect(picker, &QComboBox::activated, this, [this, option, picker](int index) {
                m_session->connection().setOption(option, picker->itemData(index).toString());
            });
        }
    }
    const bool enabled = !s.working() && !s.connection().busy();
    for (QComboBox *picker : std::as_const(m_optionPickers))
        picker->setEnabled(enabled);
}

// Compares the draft's id and title pairs with those shown. When the ids match in the same order,
// only the changed titles are updated, so typing a title in the row editor does not clear and
// refill the combo; any other change refills it.
void K5DirectorPane::syncRows() {
    const K5DirectorPlan &draft = *m_session->draft();
    QList<QPair<QUuid, QString>> rows;
    rows.reserve(draft.shots.size());
    for (const K5DirectorPlan::Row &row : draft.shots)
        rows.append({row.id, row.title});
    if (rows != m_shownRows) {
        bool sameIds = rows.size() == m_shownRows.size();
        for (qsizetype i = 0; sameIds && i < rows.size(); ++i)
            sameIds = rows[i].first == m_shownRows[i].first;
        if (sameIds) {
            // A title typed in the row editor: only that entry's text changes.
            for (qsizetype i = 0; i < rows.size(); ++i)
                if (rows[i].second != m_shownRows[i].second)
                    m_rows->setItemText(int(i), rows[i].second);
        } else {
            m_rows->clear();
            for (const auto &[id, title] : rows)
                m_rows->addItem(title, id);
        }
        m_shownRows = rows;
    }
    // A position of -1 (no row selected) clears the combo's selection.
    const qsizetype position = m_session->selectedPosition();
    if (m_rows->currentIndex() != int(position))
        m_rows->setCurrentIndex(int(position));
}

// Hides the editor and clears the binding when no row is selected. Otherwise it binds again only
// when the position or the id at that position changed, so edits keep going to the same binding
// while the user types.
void K5DirectorPane::syncRowEditor() {
    K5DirectorSession &s = *m_session;
    const qsizetype position = s.selectedPosition();
    m_rowEditor->setVisible(position >= 0);
    if (position < 0) {
        m_binding = {};
        return;
    }
    if (m_binding.position != position || m_binding.id != s.draft()->shots[position].id)
        m_binding = s.bindRow(position);
    const K5DirectorPlan::Row &row = s.draft()->shots[position];
    const bool suggested = row.suggestedShot.has_value();
    m_reuse->setVisible(suggested);
    m_reuseHint->setVisible(suggested);
    if (suggested) {
        const QString text = u"沿用旧镜「"_s + row.suggestedShot->title + u"」的剪辑和候选"_s;
        if (m_reuse->text() != text)
            m_reuse->setText(text);
        // setChecked here emits toggled; the guard in its handler keeps it from reaching the
        // session.
        m_reuse->setChecked(s.reuseSuggested(m_binding));
    }
    if (m_rowTitle->text() != row.title)
        m_rowTitle->setText(row.title);
    if (m_rowPrompt->toPlainText() != row.prompt)
        m_rowPrompt->setPlainText(row.prompt);
    // A field with focus is left alone so a half-typed number is not overwritten; editingFinished
    // writes the stored value back afterwards.
    if (!m_rowSeconds->hasFocus()) {
        const QString seconds = secondsText(row.seconds);
        if (m_rowSeconds->text() != seconds)
            m_rowSeconds->setText(seconds);
    }
}

// Visibility follows the session on every call, but the rows are rebuilt only when the alternate
// changed. A newly arrived alternate starts collapsed, while a replaced one keeps the user's open
// or closed state.
void K5DirectorPane::syncAlternate() {
    const std::optional<K5DirectorPlan> &alternate = m_session->alternate();
    m_alternate->setVisible(alternate.has_value());
    if (alternate == m_shownAlternate)
        return;
    const bool fresh = !m_shownAlternate;
    m_shownAlternate = alternate;
    while (QLayoutItem *item = m_alternateRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!alternate)
        return;
    if (fresh)
        m_alternateToggle->setChecked(false); // a new alternate starts collapsed
    m_alternateToggle->setText(u"导演刚返回的另一稿 · "_s +
                               QString::number(alternate->shots.size()) + u" 镜"_s);
    QWidget *host = m_alternateRows->parentWidget();
    for (const K5DirectorPlan::Row &row : alternate->shots) {
        m_alternateRows->addWidget(
            directorLabel(row.title, directorHeadline(), Theme::text(), host));
        m_alternateRows->addWidget(
            directorLabel(row.prompt, directorCaption(), Theme::textDim(), host, true));
    }
}

// While working, Escape and close do nothing; otherwise the session's close decides between
// dismissing and asking.
void K5DirectorPane::reject() {
    // Escape and the window's close arrive here: they are the close button.
    if (m_session->working())
        return;
    m_session->close();
}

// Refuses the close while the session is working or the draft is dirty; otherwise QDialog's
// handling runs.
void K5DirectorPane::closeEvent(QCloseEvent *event) {
    if (m_session->working() || m_session->dirty()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Clears m_leaving so the next hide leaves the session again; the session loads on every showing.
void K5DirectorPane::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    m_leaving = false;
    m_session->load();
}

// Leaves once per showing; the destructor reads the same flag, so a sheet that is hidden and then
// destroyed does not leave twice.
void K5DirectorPane::hideEvent(QHideEvent *event) {
    QDialog::hideEvent(event);
    if (!m_leaving) {
        m_leaving = true;
        m_session->leave();
    }
}

// Closes an open confirmation first, then calls QDialog's own reject, not the override, so the
// session's close is not asked again.
void K5DirectorPane::dismiss() {
    if (m_confirmation)
        m_confirmation->close();
    QDialog::reject();
}

// Only one confirmation at a time. The save choice is offered only for a non-blank brief, as with
// the save button. "Keep" is both the default and the Escape button, so Return and Escape keep
// editing. open() shows the box window-modal and returns at once, and the box deletes itself when
// closed.
void K5DirectorPane::askClose() {
    if (m_confirmation)
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, u"创意与剧本"_s,
                                u"关闭这份尚未保存的草稿？"_s, QMessageBox::NoButton, this);
    box->setObjectName(u"directorCloseCheck"_s);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *save = nullptr;
    if (!m_session->brief().trimmed().isEmpty())
        save = box->addButton(u"保存草稿并关闭"_s, QMessageBox::AcceptRole);
    QPushButton *discard = box->addButton(u"放弃本次修改"_s, QMessageBox::DestructiveRole);
    QPushButton *keep = box->addButton(u"继续编辑"_s, QMessageBox::RejectRole);
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    m_confirmation = box;
    // Keep matches neither branch and leaves everything as it was; save is null when not offered,
    // so the first test skips it.
    connect(box, &QMessageBox::buttonClicked, this, [this, save, discard](QAbstractButton *b) {
        if (save && b == save)
            m_session->save(false, true);
        else if (b == discard)
            m_session->discard();
    });
    box->open();
}

// Needs an alternate and no other open confirmation; it follows the same box pattern as askClose,
// with keep as the default and Escape button.
void K5DirectorPane::askUseAlternate() {
    if (m_confirmation || !m_session->alternate())
        return;
    auto *box =
        new QMessageBox(QMessageBox::Question, u"创意与剧本"_s,
                        u"使用导演返回的整组稿替换当前工作稿？"_s, QMessageBox::NoButton, this);
    box->setObjectName(u"directorUseAlternateCheck"_s);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *use = box->addButton(u"使用返回稿"_s, QMessageBox::AcceptRole);
    QPushButton *keep = box->addButton(u"继续编辑当前稿"_s, QMessageBox::RejectRole);
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    m_confirmation = box;
    connect(box, &QMessageBox::buttonClicked, this, [this, use](QAbstractButton *b) {
        if (b == use)
            m_session->adoptAlternate();
    });
    box->open();
}
