/*
 * Runs a dialog that exports a side-by-side film: a chosen reference video on the left, and on the
 * right either a given candidate file or the current edit, which is first rendered to a temporary
 * MP4. start picks the output, then either composes at once or renders through an Exporter that
 * waitForRender polls on a timer. compose runs the film export on a worker thread, and finish
 * removes the temporary render, clears the busy state and emits settled. A shared atomic cancel
 * flag is read by both the polling and the worker. The presenter keeps one pane per tab and opens
 * or closes it as the tab's request flag changes.
 */
#include "ui/k5/K5ComparisonPane.h"

#include "editor/EditorModel.h"
#include "editor/Workspace.h"
#include "export/Exporter.h"
#include "k5/board/K5Board.h"
#include "k5/comparison/K5Comparison.h"
#include "ui/kit/FileReveal.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Function-local statics hold choosers installed by tests. While one is empty, the pane uses the
// real file dialogs instead.
K5ComparisonPane::Chooser &referenceChooser() {
    static K5ComparisonPane::Chooser chooser;
    return chooser;
}

K5ComparisonPane::Chooser &outputChooser() {
    static K5ComparisonPane::Chooser chooser;
    return chooser;
}

const QString cancelledText = u"已取消导出。"_s;

} // namespace

void K5ComparisonPane::setReferenceChooserForTesting(Chooser chooser) {
    referenceChooser() = std::move(chooser);
}

void K5ComparisonPane::setOutputChooserForTesting(Chooser chooser) {
    outputChooser() = std::move(chooser);
}

// Returns the source path of the first shot, in project order, that has a reference review. It
// returns nothing when the project has no shot list or no shot carries a review.
std::optional<QString> K5ComparisonPane::firstReference(const EditorModel &model) {
    const auto &shots = model.project().k5Shots;
    if (!shots)
        return std::nullopt;
    for (const K5Shot &shot : *shots)
        if (shot.referenceReview)
            return shot.referenceReview->source.path;
    return std::nullopt;
}

// completeBaseName drops only the last suffix, so a project file a.b.x proposes a.b-左右对比.mp4. An
// unsaved project uses 未命名.
QString K5ComparisonPane::proposedName(const EditorModel &model) {
    const QString base =
        model.fileURL() ? QFileInfo(*model.fileURL()).completeBaseName() : u"未命名"_s;
    return base + u"-左右对比.mp4"_s;
}

// Caps the render at 1080 lines: a 2160-line project renders at 1080, and a 720-line project stays
// at 720.
qint64 K5ComparisonPane::renderHeight(qint64 projectHeight) {
    return std::min<qint64>(projectHeight, 1080);
}

// A null candidate means the current edit is rendered when the export starts. A null reference
// keeps the start button disabled until one is chosen.
K5ComparisonPane::K5ComparisonPane(EditorModel &model, std::optional<QString> candidate,
                                   std::optional<QString> reference, QWidget *parent)
    : QDialog(parent), m_model(model), m_candidate(std::move(candidate)),
      m_reference(std::move(reference)) {
    setWindowTitle(u"导出左右对比片"_s);
    setMinimumWidth(450);
    resize(530, sizeHint().height());
    auto *column = new QVBoxLayout(this);
    column->setSpacing(14);
    column->setContentsMargins(20, 20, 20, 20);

    auto *title = new QLabel(u"导出左右对比片"_s, this);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.35);
    big.setBold(true);
    title->setFont(big);
    column->addWidget(title);

    auto *rows = new QFormLayout;
    m_referenceName = new QLabel(this);
    m_referenceName->setTextFormat(Qt::PlainText);
    rows->addRow(u"左侧 · 参考"_s, m_referenceName);
    column->addLayout(rows);
    m_choose = new QPushButton(this);
    m_choose->setAutoDefault(false);
    column->addWidget(m_choose, 0, Qt::AlignLeft);
    auto *rightRows = new QFormLayout;
    m_candidateName = new QLabel(this);
    m_candidateName->setTextFormat(Qt::PlainText);
    rightRows->addRow(u"右侧 · 新版"_s, m_candidateName);
    column->addLayout(rightRows);

    auto *note = new QLabel(u"两侧从起点同步，到较短的一侧结束。对比片只保留新版声音。"_s, this);
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(note);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_status);

    auto *buttons = new QHBoxLayout;
    m_progress = new QProgressBar(this);
    // A 0..0 range makes the bar an indeterminate busy indicator, since no progress figures are
    // passed to it.
    m_progress->setRange(0, 0);
    m_progress->setMaximumWidth(60);
    m_stop = new QPushButton(u"取消导出"_s, this);
    m_stop->setAutoDefault(false);
    m_reveal = new QPushButton(u"在文件管理器中显示"_s, this);
    m_reveal->setAutoDefault(false);
    m_close = new QPushButton(u"关闭"_s, this);
    m_close->setAutoDefault(false);
    m_start = new QPushButton(u"导出 MP4…"_s, this);
    m_start->setDefault(true);
    buttons->addWidget(m_progress);
    buttons->addWidget(m_stop);
    buttons->addStretch(1);
    buttons->addWidget(m_reveal);
    buttons->addWidget(m_close);
    buttons->addWidget(m_start);
    column->addLayout(buttons);

    connect(m_choose, &QPushButton::clicked, this, &K5ComparisonPane::chooseReference);
    connect(m_stop, &QPushButton::clicked, this, &K5ComparisonPane::cancel);
    connect(m_reveal, &QPushButton::clicked, this, &K5ComparisonPane::reveal);
    connect(m_close, &QPushButton::clicked, this, &K5ComparisonPane::reject);
    connect(m_start, &QPushButton::clicked, this, &K5ComparisonPane::start);
    // refresh sets every text, visibility and enabled state from the members, so it must run after
    // all widgets exist.
    refresh();
}

// Raises the cancel flag, which the worker holds its own share of, and cancels a running render.
// It also removes the temporary file, because the pending timer and the watcher are tied to this
// pane and end with it, so finish will not run.
K5ComparisonPane::~K5ComparisonPane() {
    if (m_cancel)
        m_cancel->store(true);
    if (m_exporter)
        m_exporter->cancel();
    if (!m_render.isEmpty())
        QFile::remove(m_render);
}

// The titles apply only to the reference current now. m_titledReference records that reference, so
// after another file is chosen the label falls back to that file's name.
void K5ComparisonPane::setNames(const QString &referenceName, const QString &candidateName) {
    m_referenceTitle = referenceName;
    m_titledReference = m_reference;
    m_candidateTitle = candidateName;
    refresh();
}

QString K5ComparisonPane::referenceText() const {
    if (!m_reference)
        return u"尚未选择"_s;
    if (!m_referenceTitle.isEmpty() && m_titledReference == m_reference)
        return m_referenceTitle;
    return QFileInfo(*m_reference).fileName();
}

// No candidate means the current timeline is rendered. A non-empty title replaces the candidate's
// file name.
QString K5ComparisonPane::candidateText() const {
    if (!m_candidate)
        return u"当前工程时间线"_s;
    return m_candidateTitle.isEmpty() ? QFileInfo(*m_candidate).fileName() : m_candidateTitle;
}

// While busy, choosing, closing and starting are disabled and the progress bar and stop button
// show. The reveal button appears only after a film was exported.
void K5ComparisonPane::refresh() {
    m_referenceName->setText(referenceText());
    m_referenceName->setToolTip(m_reference.value_or(QString()));
    m_candidateName->setText(candidateText());
    m_candidateName->setToolTip(m_candidate.value_or(QString()));
    m_choose->setText(m_reference ? u"更换参考视频…"_s : u"选择参考视频…"_s);
    m_choose->setEnabled(!m_busy);
    m_status->setText(m_message);
    m_status->setVisible(!m_message.isEmpty());
    m_progress->setVisible(m_busy);
    m_stop->setVisible(m_busy);
    m_reveal->setVisible(m_exported.has_value());
    m_close->setEnabled(!m_busy);
    m_start->setEnabled(m_reference.has_value() && !m_busy);
}

void K5ComparisonPane::setMessage(const QString &text) {
    m_message = text;
    refresh();
}

// A test chooser returns nothing to mean cancel and an empty string to clear the reference; the
// real dialog only gives a path or cancels. Any new choice drops the previously exported film and
// the message.
void K5ComparisonPane::chooseReference() {
    if (m_busy)
        return;
    std::optional<QString> chosen;
    if (referenceChooser()) {
        chosen = referenceChooser()(this, m_reference.value_or(QString()));
    } else {
        const QString path = QFileDialog::getOpenFileName(
            this, u"选择参考视频"_s,
            m_reference ? QFileInfo(*m_reference).absolutePath() : QString(),
            u"视频 (*.mp4 *.mov *.m4v *.mkv *.webm *.avi)"_s);
        if (!path.isEmpty())
            chosen = path;
    }
    if (!chosen)
        return;
    m_reference = chosen->isEmpty() ? std::nullopt : chosen;
    m_exported.reset();
    m_message.clear();
    refresh();
}

// An existing output file is refused rather than overwritten. Each run gets a fresh cancel flag,
// so a cancel from an earlier run cannot reach this one.
void K5ComparisonPane::start() {
    if (!m_reference || m_busy)
        return;
    const QString proposed = proposedName(m_model);
    std::optional<QString> output;
    if (outputChooser()) {
        output = outputChooser()(this, proposed);
    } else {
        const QString folder =
            m_model.fileURL() ? QFileInfo(*m_model.fileURL()).absolutePath() : QDir::homePath();
        const QString path = QFileDialog::getSaveFileName(
            this, u"导出左右对比片"_s, folder + u'/' + proposed, u"MPEG-4 影片 (*.mp4)"_s);
        if (!path.isEmpty())
            output = path;
    }
    if (!output || output->isEmpty())
        return;
    if (QFileInfo::exists(*output)) {
        setMessage(K5Comparison::Text::outputExists);
        return;
    }
    m_output = *output;
    m_exported.reset();
    m_busy = true;
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    refresh();
    if (m_candidate) {
        compose(*m_candidate);
        return;
    }
    // The current edit first, as a movie of its own, no higher than 1080 lines.
    m_render = QDir::tempPath() + u"/lumo-k5-review-"_s +
               QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u".mp4"_s;
    setMessage(u"正在从当前剪辑渲染新版…"_s);
    // The project is copied into a snapshot, so edits made while it renders do not change what is
    // exported.
    const Project snapshot = m_model.project();
    ExportSettings settings;
    settings.height = renderHeight(snapshot.height);
    m_exporter = std::make_unique<Exporter>();
    m_exporter->exportProject(snapshot, m_model.media(), settings, m_render);
    waitForRender();
}

// Re-arms a single-shot timer, tied to the pane, until the exporter leaves the running state. A
// raised cancel outranks every other end state. An idle state is reported as unfinished.
void K5ComparisonPane::waitForRender() {
    using Kind = Exporter::State::Kind;
    const Exporter::State state = m_exporter->state();
    if (state.kind == Kind::running) {
        // Polled: 0.15 s while it renders, 0.1 s while a cancel lands.
        QTimer::singleShot(m_cancel->load() ? 100 : 150, this, &K5ComparisonPane::waitForRender);
        return;
    }
    if (m_cancel->load())
        return finish(cancelledText, std::nullopt);
    if (state.kind == Kind::failed)
        return finish(K5BoardText::failure(state.message, u"新版未能渲染。"_s), std::nullopt);
    if (state.kind == Kind::idle)
        return finish(u"新版导出尚未完成。"_s, std::nullopt);
    // Tests see the rendered path before it is composed and later deleted by finish.
    if (renderedForTesting)
        renderedForTesting(m_render);
    compose(m_render);
}

// Copies the reference, output and cancel pointer into the worker, so it never reads the pane's
// members off the main thread. The watcher is a child of the pane and is deleted once its result
// is read. Cancellation is checked again on completion and then outranks a successful result.
void K5ComparisonPane::compose(const QString &newVersion) {
    setMessage(u"正在合成左右对比片…"_s);
    const QString reference = *m_reference;
    const QString output = m_output;
    const std::shared_ptr<std::atomic<bool>> cancel = m_cancel;
    auto *watcher = new QFutureWatcher<K5Result<K5Done>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, output] {
        watcher->deleteLater();
        const K5Result<K5Done> made = watcher->result();
        if (m_cancel && m_cancel->load())
            return finish(cancelledText, std::nullopt);
        if (!made)
            return finish(K5BoardText::failure(made.message(), u"对比片未能导出。"_s),
                          std::nullopt);
        finish(u"已导出 "_s + QFileInfo(output).fileName(), output);
    });
    watcher->setFuture(QtConcurrent::run([reference, newVersion, output, cancel] {
        return K5Comparison::exportFilm(reference, newVersion, output, cancel.get());
    }));
}

// Every run that reached the busy state ends here. It deletes and clears the temporary render,
// drops the exporter and shows the message before emitting settled.
void K5ComparisonPane::finish(const QString &text, std::optional<QString> exported) {
    if (!m_render.isEmpty()) {
        QFile::remove(m_render);
        m_render.clear();
    }
    m_exporter.reset();
    m_busy = false;
    m_exported = std::move(exported);
    setMessage(text);
    emit settled();
}

// Only raises the flag and asks the exporter to stop. The pane stays busy until the polling or the
// worker's completion calls finish.
void K5ComparisonPane::cancel() {
    if (!m_busy || !m_cancel)
        return;
    m_cancel->store(true);
    if (m_exporter)
        m_exporter->cancel();
}

void K5ComparisonPane::reveal() {
    if (m_exported && !FileReveal::tryReveal(*m_exported))
        setMessage(K5BoardText::revealFailed(*m_exported));
}

// Closing, Escape included, is ignored while busy, so the dialog cannot close under a running
// export.
void K5ComparisonPane::reject() {
    if (m_busy)
        return;
    QDialog::reject();
}

// Hiding cancels any running export; when idle, cancel returns at once.
void K5ComparisonPane::hideEvent(QHideEvent *event) {
    cancel();
    QDialog::hideEvent(event);
}

// Watches each tab's request flag. When a tab goes away, its pane, if there is one, is deleted
// later.
K5ComparisonPresenter::K5ComparisonPresenter(Workspace &workspace, QWidget *window)
    : QObject(window), m_window(window), m_tabs(workspace) {
    m_tabs.start(
        this,
        [this](EditorModel *tab) {
            QList<QMetaObject::Connection> watches{
                connect(tab, &EditorModel::showComparisonExportChanged, this,
                        [this, tab] { follow(tab); })};
            follow(tab);
            return watches;
        },
        [this](EditorModel *tab) {
            if (K5ComparisonPane *pane = m_panes.take(tab))
                pane->deleteLater();
        });
}

// Opens a new pane when the tab asks for one and no visible pane exists. The pane deletes itself
// on close, after which the QPointer reads null. When the request is cleared, a visible idle pane
// is rejected, while a busy one stays open.
void K5ComparisonPresenter::follow(EditorModel *model) {
    QPointer<K5ComparisonPane> &pane = m_panes[model];
    if (model->showComparisonExport() && (!pane || !pane->isVisible())) {
        pane = new K5ComparisonPane(*model, std::nullopt, K5ComparisonPane::firstReference(*model),
                                    m_window);
        pane->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<EditorModel> tab(model);
        // Closing the pane clears the tab's request. The guard skips this when the tab has already
        // been destroyed.
        connect(pane, &QDialog::finished, this, [tab](int) {
            if (tab)
                tab->setShowComparisonExport(false);
        });
        // open shows the pane window-modal and returns at once, so this handler never runs a
        // nested loop.
        pane->open();
    } else if (!model->showComparisonExport() && pane && pane->isVisible() && !pane->busy()) {
        pane->reject();
    }
}
