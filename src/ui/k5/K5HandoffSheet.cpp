/*
 * Builds the handoff dialog and runs one pack at a time: the user picks a new directory, jobs are
 * reloaded, K5HandoffPreparation::prepare gathers the source and K5Handoff::write copies it, with
 * a shared cancel flag checked between stages. refresh redraws every label and button from m_busy,
 * m_status and m_delivered together with the model and the job ledger, and runs on each relevant
 * model or job change. After a successful pack the start button gives way to reveal and open.
 * Hiding or destroying the sheet raises the cancel flag.
 */
#include "ui/k5/K5HandoffSheet.h"

#include "editor/EditorModel.h"
#include "k5/K5Jobs.h"
#include "k5/board/K5Board.h"
#include "ui/k5/K5HandoffPreparation.h"
#include "ui/kit/FileReveal.h"
#include "ui/kit/PlainLabel.h"
#include "ui/kit/Theme.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// A function-local static shared by every sheet, so tests can replace the directory prompt; while
// it is empty the real file dialog is used.
K5HandoffSheet::TargetChooser &handoffTargetChooser() {
    static K5HandoffSheet::TargetChooser chooser;
    return chooser;
}

// Returns nullopt when the dialog is cancelled or yields no file.
std::optional<QString> chooseHandoffTarget(QWidget *parent, const QString &suggested) {
    if (handoffTargetChooser())
        return handoffTargetChooser()(parent, suggested);
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Save mode lets the user type a directory name that doesn't exist yet, and the accept button
    // says a directory will be created.
    dialog.setLabelText(QFileDialog::Accept, u"创建移交目录"_s);
    dialog.selectFile(suggested);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

QLabel *wrappedLabel(const QString &text, const QFont &font, const QColor &color) {
    QLabel *label = plainLabel(text, font, color);
    label->setWordWrap(true);
    return label;
}

} // namespace

void K5HandoffSheet::setTargetChooserForTesting(TargetChooser chooser) {
    handoffTargetChooser() = std::move(chooser);
}

K5HandoffSheet::K5HandoffSheet(EditorModel &model, K5Jobs &jobs, OpenDocument open, QWidget *parent)
    : QDialog(parent), m_model(model), m_jobs(jobs), m_open(std::move(open)) {
    setWindowTitle(u"移交本地工程"_s);
    // The width is fixed and the long labels wrap, so the adjustSize at the end of refresh only
    // changes the height.
    setFixedWidth(490);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(15);
    column->addWidget(plainLabel(u"移交本地工程"_s, Theme::semibold(17), Theme::text()));
    m_summary = plainLabel({}, Theme::font(12), Theme::textDim());
    column->addWidget(m_summary);
    column->addWidget(wrappedLabel(
        u"把当前编辑稿、引用媒体、可播放副本、外部 LUT 和已有字幕转录写入新目录。接收方可用 lumo-k5 打开其中的 project.wick。"_s,
        Theme::font(13), Theme::text()));
    // Starts checked; its text, which carries the take count, is filled in by refresh.
    m_all = new QCheckBox(this);
    m_all->setChecked(true);
    column->addWidget(m_all);
    m_fonts = new QCheckBox(u"携带我可转交的非系统字体"_s, this);
    column->addWidget(m_fonts);
    m_fontNames = wrappedLabel({}, Theme::font(11), Theme::textDim());
    column->addWidget(m_fontNames);
    column->addWidget(wrappedLabel(
        u"关闭时仍携带已采用的画面和时间线素材。新工程独立编号，不会继续发送方的任务。"_s,
        Theme::font(11), Theme::textDim()));
    m_ledger = wrappedLabel({}, Theme::font(12), QColor(0xFF, 0x95, 0x00));
    column->addWidget(m_ledger);
    m_statusLabel = wrappedLabel({}, Theme::font(12), Theme::text());
    m_statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_statusLabel);

    auto *row = new QHBoxLayout;
    m_spinner = new QProgressBar(this);
    // A 0–0 range turns the bar into an indeterminate busy indicator.
    m_spinner->setRange(0, 0);
    m_spinner->setFixedSize(16, 16);
    m_spinner->setTextVisible(false);
    m_cancelButton = new QPushButton(u"取消打包"_s, this);
    m_close = new QPushButton(u"关闭"_s, this);
    m_start = new QPushButton(u"选择新目录并打包…"_s, this);
    m_start->setDefault(true);
    m_reveal = new QPushButton(u"在文件管理器中查看"_s, this);
    m_openCopy = new QPushButton(u"打开移交副本"_s, this);
    row->addWidget(m_spinner);
    row->addWidget(m_cancelButton);
    row->addWidget(m_close);
    row->addStretch(1);
    row->addWidget(m_start);
    row->addWidget(m_reveal);
    row->addWidget(m_openCopy);
    column->addLayout(row);

    connect(m_cancelButton, &QPushButton::clicked, this, &K5HandoffSheet::cancelPack);
    connect(m_close, &QPushButton::clicked, this, &K5HandoffSheet::reject);
    connect(m_start, &QPushButton::clicked, this, &K5HandoffSheet::pack);
    connect(m_reveal, &QPushButton::clicked, this, &K5HandoffSheet::revealDelivered);
    connect(m_openCopy, &QPushButton::clicked, this, &K5HandoffSheet::openDelivered);
    connect(m_all, &QCheckBox::toggled, this, &K5HandoffSheet::refresh);
    connect(&model, &EditorModel::projectChanged, this, &K5HandoffSheet::refresh);
    connect(&model, &EditorModel::fileURLChanged, this, &K5HandoffSheet::refresh);
    connect(&jobs, &K5Jobs::jobsChanged, this, &K5HandoffSheet::refresh);
    connect(&jobs, &K5Jobs::ledgerWarningChanged, this, &K5HandoffSheet::refresh);
    refresh();
}

K5HandoffSheet::~K5HandoffSheet() {
    // A pack still running sees the raised flag at its next check and stops.
    if (m_cancel)
        m_cancel->store(true);
}

bool K5HandoffSheet::includeAll() const { return m_all->isChecked(); }
void K5HandoffSheet::setIncludeAll(bool on) { m_all->setChecked(on); }
bool K5HandoffSheet::includeFonts() const { return m_fonts->isChecked(); }
void K5HandoffSheet::setIncludeFonts(bool on) { m_fonts->setChecked(on); }

void K5HandoffSheet::refresh() {
    const Project &project = m_model.project();
    m_summary->setText(m_model.documentName() + u" · "_s + QString::number(project.assets.size()) +
                       u" 个素材 · "_s + QString::number(project.clips.size()) +
                       u" 个时间线片段"_s);
    m_all->setText(
        u"附带全部已收候选原片（当前登记 "_s +
        QString::number(K5HandoffPreparation::receivedTakeCount(m_model, m_jobs.jobs())) +
        u" 条）"_s);
    const QStringList fonts = K5Handoff::projectFontNames(project);
    // The font checkbox and font list appear only when the project uses fonts.
    m_fonts->setVisible(!fonts.isEmpty());
    m_fontNames->setVisible(!fonts.isEmpty());
    m_fontNames->setText(u"使用字体："_s + fonts.join(u"、"_s));
    // The ledger warning matters only when all received takes are carried, so it shows only while
    // that box is checked.
    const bool warn = m_all->isChecked() && m_jobs.ledgerWarning().has_value();
    m_ledger->setVisible(warn);
    if (warn)
        m_ledger->setText(u"本机任务账本有异常："_s + *m_jobs.ledgerWarning());
    m_statusLabel->setVisible(!m_status.isEmpty());
    m_statusLabel->setText(m_status);
    m_all->setEnabled(!m_busy);
    m_fonts->setEnabled(!m_busy);
    m_spinner->setVisible(m_busy);
    m_cancelButton->setVisible(m_busy);
    m_close->setVisible(!m_busy);
    // Once delivered, no second pack is offered; reveal and open take the start button's place.
    m_start->setVisible(!m_delivered);
    // Packing needs a saved document, which pack also checks for itself.
    m_start->setEnabled(!m_busy && m_model.fileURL().has_value());
    m_reveal->setVisible(m_delivered.has_value());
    m_openCopy->setVisible(m_delivered.has_value());
    adjustSize();
}

void K5HandoffSheet::pack() {
    if (m_busy || !m_model.fileURL() || m_delivered)
        return;
    const QString document = *m_model.fileURL();
    // Example: for /work/show.wick the suggestion is /work/show-移交, since completeBaseName drops
    // only the last suffix.
    const QString suggested = QFileInfo(document).absolutePath() + u'/' +
                              QFileInfo(document).completeBaseName() + u"-移交"_s;
    const std::optional<QString> target = chooseHandoffTarget(this, suggested);
    // A cancelled or empty choice leaves the sheet idle and unchanged.
    if (!target || target->isEmpty())
        return;
    m_busy = true;
    m_status = u"正在准备项目依赖、复制文件并逐件校验…"_s;
    // A new flag for each pack; the result handler compares it with m_cancel so only the latest
    // pack's result is shown.
    m_cancel = K5Handoff::makeCancelFlag();
    refresh();

    const K5Handoff::CancelFlag cancel = m_cancel;
    QPointer<EditorModel> model(&m_model);
    K5Jobs *jobs = &m_jobs;
    const bool all = includeAll();
    const bool fonts = includeFonts();
    // The coroutine is a captureless lambda whose arguments are copied into its frame, since a
    // lambda's captures would not outlive the temporary lambda past its first suspension.
    auto run = [](QPointer<EditorModel> model, K5Jobs *jobs, K5Handoff::CancelFlag cancel,
                  QString target, bool all, bool fonts) -> QCoro::Task<K5Result<QString>> {
        // Reloading first means prepare sees the current job ledger.
        co_await jobs->reload();
        if (cancel->load() || !model)
            co_return K5Handoff::cancelledError();
        K5Result<K5Handoff::Source> source =
            co_await K5HandoffPreparation::prepare(*model, jobs->jobs(), all, fonts);
        // A cancel raised during preparation wins over any preparation error.
        if (cancel->load())
            co_return K5Handoff::cancelledError();
        if (!source)
            co_return source.error();
        co_return co_await K5Handoff::write(std::move(source.value()), target, cancel);
    };
    // The sheet is the context object, so the handler runs only while the sheet exists.
    QCoro::connect(run(model, jobs, cancel, *target, all, fonts), this,
                   [this, cancel](const K5Result<QString> &result) {
                       if (cancel == m_cancel)
                           finish(result);
                   });
}

void K5HandoffSheet::finish(const K5Result<QString> &result) {
    m_busy = false;
    if (result.ok()) {
        m_delivered = result.value();
        m_status = u"移交目录已完成，原工程仍在当前窗口。"_s;
    } else if (m_cancel->load()) {
        m_status = u"已取消，未发布移交目录。"_s;
    } else {
        m_status = result.message();
    }
    refresh();
    // Emitted after refresh, so listeners see the settled controls.
    emit settled();
}

void K5HandoffSheet::cancelPack() {
    if (m_cancel)
        m_cancel->store(true);
}

void K5HandoffSheet::revealDelivered() {
    // Only a failed reveal changes the status line; a successful one leaves it as it was.
    if (m_delivered && !FileReveal::tryReveal(*m_delivered)) {
        m_status = K5BoardText::revealFailed(*m_delivered);
        refresh();
    }
}

void K5HandoffSheet::openDelivered() {
    if (!m_delivered)
        return;
    // The path and callback are copied first so open still runs from locals after accept closes
    // the sheet.
    const QString path = *m_delivered;
    const OpenDocument open = m_open;
    accept();
    if (open)
        open(path);
}

void K5HandoffSheet::reject() {
    // Escape and the window's close button wait while a handoff runs; "取消打包" ends it.
    if (m_busy)
        return;
    QDialog::reject();
}

void K5HandoffSheet::hideEvent(QHideEvent *event) {
    // Hiding the sheet by any path also cancels a running pack.
    cancelPack();
    QDialog::hideEvent(event);
}
