/*
 * Builds the Renoise analysis dialog: a header with a close button, then a scrolling column with
 * the source file name, the clip's range, an optional disclosure for the notes, the key row, the
 * consent and run controls, a status line and the result box. Widgets pass user input straight to
 * the K5RenoisePane member (key edits, authorization check, consent, analyze, stop), and the
 * pane's changed signal drives refresh(), which recomputes each widget's visibility, enabled state
 * and text from the pane. The model's file URL and project signals give the pane the current
 * project so it can judge whether the selection still belongs to it. The pane is prepared on the
 * first show only, and closed on every hide and at destruction.
 */
#include "K5RenoiseSheet.h"

#include "editor/EditorModel.h"
#include "k5/board/K5SheetLayout.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A function-local static, so one chooser is shared by every sheet; while it is empty,
// saveReport() opens a real file dialog.
K5RenoiseSheet::Chooser &renoiseSaveChooser() {
    static K5RenoiseSheet::Chooser chooser;
    return chooser;
}

// Font size is the label's own size multiplied by scale (1.35 for the title); dim borrows the
// palette's placeholder colour for the text; selectable allows mouse and keyboard selection for
// copying.
QLabel *renoiseLabel(const QString &text, QWidget *parent, double scale = 1, bool bold = false,
                     bool dim = false, bool selectable = false) {
    auto *label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * scale);
    f.setBold(bold);
    label->setFont(f);
    label->setWordWrap(true);
    if (dim) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
        label->setPalette(p);
    }
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// Always three decimals, so 2.5 becomes "2.500" and 12 becomes "12.000".
QString renoiseSeconds(double value) { return QString::number(value, 'f', 3); }

} // namespace

// Passing an empty function restores the real file dialog for later saves.
void K5RenoiseSheet::setSaveChooserForTesting(Chooser chooser) {
    renoiseSaveChooser() = std::move(chooser);
}

// The pane is built in the initializer list, with the source turned into a file URL, so it exists
// before any widget connects to it; it is handed the current project before the first refresh so
// its selection check has something to compare against.
K5RenoiseSheet::K5RenoiseSheet(EditorModel &model, const QString &source, double start, double end,
                               const QString &notes, const std::optional<K5ReferenceFile> &reviewed,
                               QWidget *parent)
    : QDialog(parent), m_model(model),
      m_pane(QUrl::fromLocalFile(source), start, end, notes, reviewed) {
    setObjectName(QStringLiteral("renoiseSheet"));
    setWindowTitle(QStringLiteral("Renoise 云分析"));
    // Window-modal blocks only the parent window, not the rest of the application.
    setWindowModality(Qt::WindowModal);
    m_pane.setProject(currentProject());

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *headerBox = new QWidget(this);
    auto *header = new QHBoxLayout(headerBox);
    header->setContentsMargins(16, 12, 16, 12);
    header->addWidget(renoiseLabel(QStringLiteral("Renoise 云分析"), headerBox, 1.35, true));
    header->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("关闭"), headerBox);
    // Auto-default is turned off here and on the other buttons so Enter reaches the Analyze
    // button, which is made the default below.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(close);
    outer->addWidget(headerBox);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    outer->addWidget(divider);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The vertical bar is always shown, so the column's width stays the same whether or not the
    // content overflows.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);
    column->addWidget(renoiseLabel(QFileInfo(source).fileName(), content, 1.0, true));
    auto *range = renoiseLabel(
        QStringLiteral("原片 %1–%2 秒 · %3 秒")
            .arg(renoiseSeconds(start), renoiseSeconds(end), renoiseSeconds(end - start)),
        content);
    // The range uses the system fixed-width font at the label's current size so its digits line
    // up.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSizeF(range->font().pointSizeF());
    range->setFont(digits);
    column->addWidget(range);
    column->addWidget(renoiseLabel(
        QStringLiteral(
            "只发送该段画面（最高 "
            "720p）和第一条音轨。云端返回画面、声音和节奏分析。导演说明保留在本地报告中。"),
        content, 0.95, false, true));
    // The disclosure exists only when there are notes; the notes start hidden, and toggling swaps
    // the arrow prefix and shows or hides them.
    if (!notes.isEmpty()) {
        auto *disclose = new QToolButton(content);
        disclose->setText(QStringLiteral("▸ 查看本地导演说明"));
        disclose->setCheckable(true);
        disclose->setAutoRaise(true);
        auto *notesLabel = renoiseLabel(notes, content, 1, false, false, true);
        notesLabel->setVisible(false);
        connect(disclose, &QToolButton::toggled, this, [disclose, notesLabel](bool open) {
            disclose->setText((open ? QStringLiteral("▾ ") : QStringLiteral("▸ ")) +
                              QStringLiteral("查看本地导演说明"));
            notesLabel->setVisible(open);
        });
        column->addWidget(disclose, 0, Qt::AlignLeft);
        column->addWidget(notesLabel);
    }

    m_keyRow = new QWidget(content);
    auto *keyLine = new QHBoxLayout(m_keyRow);
    keyLine->setContentsMargins(0, 0, 0, 0);
    m_key = new QLineEdit(m_keyRow);
    // textEdited fires only on user typing, so refresh() setting the field from the pane does not
    // loop back into setKey.
    m_key->setEchoMode(QLineEdit::Password);
    m_key->setPlaceholderText(QStringLiteral("Renoise API Key（本次使用）"));
    m_key->setAccessibleName(QStringLiteral("Renoise API Key（本次使用）"));
    connect(m_key, &QLineEdit::textEdited, &m_pane, &K5RenoisePane::setKey);
    keyLine->addWidget(m_key, 1);
    m_check = new QPushButton(QStringLiteral("检查授权"), m_keyRow);
    m_check->setAutoDefault(false);
    connect(m_check, &QPushButton::clicked, &m_pane, &K5RenoisePane::checkAuthorization);
    keyLine->addWidget(m_check);
    column->addWidget(m_keyRow);

    m_runBox = new QWidget(content);
    auto *runColumn = new QVBoxLayout(m_runBox);
    runColumn->setContentsMargins(0, 0, 0, 0);
    m_consent = new QCheckBox(
        QStringLiteral("同意把所选片段发给 Renoise，并使用账户积分进行一次媒体分析"), m_runBox);
    connect(m_consent, &QCheckBox::toggled, &m_pane, &K5RenoisePane::setConsent);
    runColumn->addWidget(m_consent);
    auto *runLine = new QHBoxLayout;
    m_analyze = new QPushButton(QStringLiteral("分析所选片段"), m_runBox);
    m_analyze->setDefault(true);
    connect(m_analyze, &QPushButton::clicked, &m_pane, &K5RenoisePane::analyzeSelection);
    runLine->addWidget(m_analyze);
    // A 0..0 range makes the bar an indeterminate busy indicator; it is kept as a plain QWidget
    // because refresh() only toggles its visibility.
    auto *spinner = new QProgressBar(m_runBox);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 10);
    m_progress = spinner;
    runLine->addWidget(m_progress);
    m_stop = new QPushButton(QStringLiteral("停止本地等待"), m_runBox);
    m_stop->setAutoDefault(false);
    connect(m_stop, &QPushButton::clicked, &m_pane, &K5RenoisePane::stopButton);
    runLine->addWidget(m_stop);
    runLine->addStretch(1);
    runColumn->addLayout(runLine);
    column->addWidget(m_runBox);

    // Starts empty; refresh() hides it whenever the pane's status is empty.
    m_status = renoiseLabel({}, content, 0.95, false, true, true);
    column->addWidget(m_status);

    m_result = new QWidget(content);
    auto *result = new QVBoxLayout(m_result);
    result->setContentsMargins(0, 0, 0, 0);
    result->setSpacing(10);
    auto *resultLine = new QFrame(m_result);
    resultLine->setFrameShape(QFrame::HLine);
    resultLine->setFrameShadow(QFrame::Sunken);
    result->addWidget(resultLine);
    // These labels start empty and are filled by refresh() only once the pane has output.
    m_modelName = renoiseLabel({}, m_result, 1, true);
    result->addWidget(m_modelName);
    m_summary = renoiseLabel({}, m_result, 1, false, false, true);
    result->addWidget(m_summary);
    m_timelineTitle = renoiseLabel(QStringLiteral("原片时码"), m_result, 1, true);
    result->addWidget(m_timelineTitle);
    m_timeline = renoiseLabel({}, m_result, 1, false, false, true);
    result->addWidget(m_timeline);
    result->addWidget(renoiseLabel(QStringLiteral("可编辑的模板提示词"), m_result, 1, true));
    m_prompt = renoiseLabel({}, m_result, 1, false, false, true);
    result->addWidget(m_prompt);
    auto *actions = new QHBoxLayout;
    auto *copy = new QPushButton(QStringLiteral("复制提示词"), m_result);
    copy->setAutoDefault(false);
    connect(copy, &QPushButton::clicked, this, &K5RenoiseSheet::copyPrompt);
    actions->addWidget(copy);
    auto *save = new QPushButton(QStringLiteral("存储分析报告…"), m_result);
    save->setAutoDefault(false);
    connect(save, &QPushButton::clicked, this, &K5RenoiseSheet::saveReport);
    actions->addWidget(save);
    actions->addStretch(1);
    result->addLayout(actions);
    column->addWidget(m_result);
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    connect(&m_pane, &K5RenoisePane::changed, this, &K5RenoiseSheet::refresh);
    // A new file URL always reports the project to the pane, while projectChanged reports it only
    // when the project id differs from the last one seen, so edits that keep the id leave the pane
    // alone.
    connect(&m_model, &EditorModel::fileURLChanged, this,
            [this] { m_pane.setProjectChanged(currentProject()); });
    connect(&m_model, &EditorModel::projectChanged, this, [this] {
        const K5RenoisePane::Project now = currentProject();
        if (now.id != m_lastID) {
            m_lastID = now.id;
            m_pane.setProjectChanged(now);
        }
    });
    // Seeded after the connections, from the project as it is at construction.
    m_lastID = currentProject().id;

    // The window size is used only when the parent's window is visible, the screen size only when
    // a primary screen exists; both go to fittedSize with 640×510 and 475×330, and the result is
    // rounded to whole pixels.
    std::optional<QSizeF> window;
    if (parent && parent->window()->isVisible())
        window = QSizeF(parent->window()->contentsRect().size());
    std::optional<QSizeF> screen;
    if (QScreen *s = QGuiApplication::primaryScreen())
        screen = QSizeF(s->availableGeometry().size());
    const QSizeF size =
        K5SheetLayout::fittedSize(window, screen, QSizeF(640, 510), QSizeF(475, 330));
    setMinimumSize(475, 330);
    resize(int(std::lround(size.width())), int(std::lround(size.height())));
    // Brings every widget in line with the pane before the sheet is first shown.
    refresh();
}

// Closing here as well covers a sheet destroyed without being hidden first.
K5RenoiseSheet::~K5RenoiseSheet() { m_pane.close(); }

K5RenoisePane::Project K5RenoiseSheet::currentProject() const {
    // A document with no file URL yet yields an empty string.
    return {m_model.fileURL().value_or(QString()), m_model.project().k5ProjectID};
}

void K5RenoiseSheet::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Preparation runs on the first show only; a later show after a hide does not prepare again.
    if (!m_prepared) {
        m_prepared = true;
        m_pane.prepare();
    }
}

void K5RenoiseSheet::hideEvent(QHideEvent *event) {
    // Every hide stops the pane's waiting and empties the key field, whatever state the run is in.
    m_pane.close();
    m_key->clear();
    QDialog::hideEvent(event);
}

void K5RenoiseSheet::refresh() {
    // The key row shows only while the pane has a client and is not yet checked, the run box only
    // once checked; everything is disabled while busy. Example: checked, consent given, not busy,
    // but the project id changed so matches is false: the consent box and Analyze are greyed out.
    const bool busy = m_pane.busy();
    const bool matches = m_pane.selectionMatchesProject();
    m_keyRow->setVisible(m_pane.hasClient() && !m_pane.checked());
    m_key->setEnabled(!busy);
    m_check->setEnabled(!busy);
    // Compared first because setText moves the cursor, which would disturb typing on every
    // refresh.
    if (m_key->text() != m_pane.key())
        m_key->setText(m_pane.key());
    m_runBox->setVisible(m_pane.checked());
    {
        // Blocks toggled while syncing, so setting the box from the pane does not call setConsent
        // back.
        const QSignalBlocker quiet(m_consent);
        m_consent->setChecked(m_pane.consent());
    }
    m_consent->setEnabled(!busy && matches);
    m_analyze->setEnabled(!busy && m_pane.consent() && matches);
    m_progress->setVisible(busy);
    m_stop->setVisible(busy);
    m_status->setVisible(!m_pane.status().isEmpty());
    m_status->setText(m_pane.status());
    const auto &output = m_pane.output();
    // Timeline lines are joined with newlines, and its heading and text hide together when the
    // list is empty.
    m_result->setVisible(output.has_value());
    if (output) {
        m_modelName->setText(QStringLiteral("云端分析 · ") + output->model);
        m_summary->setText(output->summary);
        m_timelineTitle->setVisible(!output->timeline.isEmpty());
        m_timeline->setVisible(!output->timeline.isEmpty());
        m_timeline->setText(output->timeline.join(QLatin1Char('\n')));
        m_prompt->setText(output->prompt);
    }
}

void K5RenoiseSheet::copyPrompt() {
    // Both actions do nothing while there is no output.
    if (!m_pane.output())
        return;
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setText(m_pane.output()->prompt);
}

void K5RenoiseSheet::saveReport() {
    if (!m_pane.output())
        return;
    const QString proposed = QStringLiteral("Renoise-片段分析.json");
    if (renoiseSaveChooser()) {
        // The test chooser is called synchronously; nullopt means cancelled and nothing is saved.
        if (const std::optional<QString> path = renoiseSaveChooser()(proposed))
            m_pane.saveReport(*path);
        return;
    }
    // Otherwise a non-blocking save dialog, deleted when closed, delivers the path through
    // fileSelected; an empty path is ignored.
    auto *panel = new QFileDialog(this);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setNameFilter(QStringLiteral("JSON (*.json)"));
    panel->setDefaultSuffix(QStringLiteral("json"));
    panel->selectFile(proposed);
    connect(panel, &QFileDialog::fileSelected, this, [this](const QString &path) {
        if (!path.isEmpty())
            m_pane.saveReport(path);
    });
    panel->open();
}
