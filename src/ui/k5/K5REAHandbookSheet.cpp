/*
 * Builds a window-modal dialog over the K5REAHandbookPane it holds by value: a header with close,
 * a rules row (run, environment menu, busy bar, stop), a scrollable list with one Row per pane
 * row, and a footer with note, reveal and export. The constructor creates every widget once. After
 * that, refresh runs on the pane's changed signal and rewrites text, enabling and visibility from
 * the pane's state. It also creates or deletes the evidence view of the row whose id matches the
 * pane's expanded id. User actions go straight to the pane. File choices use the static test
 * choosers when set, otherwise a non-blocking QFileDialog.
 */
#include "K5REAHandbookSheet.h"

#include "k5/board/K5Board.h"
#include "k5/board/K5SheetLayout.h"
#include "ui/k5/K5LocalShotEvidenceView.h"
#include "ui/k5/K5REASetupSheet.h"
#include "ui/kit/FileReveal.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A function-local static, so one chooser is shared by every sheet and outlives them all; while it
// holds no function, chooseExport opens the real file panel.
K5REAHandbookSheet::Chooser &handbookExportChooser() {
    static K5REAHandbookSheet::Chooser chooser;
    return chooser;
}

K5REAHandbookSheet::Chooser &handbookPythonChooser() {
    static K5REAHandbookSheet::Chooser chooser;
    return chooser;
}

// `scale` multiplies the inherited point size, e.g. 0.85 turns 12 pt into 10.2 pt; `dim` paints
// the text in the palette's placeholder colour.
QLabel *handbookLabel(const QString &text, QWidget *parent, double scale = 1, bool dim = false) {
    auto *label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * scale);
    label->setFont(f);
    if (dim) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
        label->setPalette(p);
    }
    return label;
}

QFrame *handbookDivider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

// Process-wide. Passing an empty Chooser brings back the real file panel.
void K5REAHandbookSheet::setExportChooserForTesting(Chooser chooser) {
    handbookExportChooser() = std::move(chooser);
}

void K5REAHandbookSheet::setPythonChooserForTesting(Chooser chooser) {
    handbookPythonChooser() = std::move(chooser);
}

// m_pane is built from scan and rows before any widget, because the row loop below reads
// m_pane.rows() and refresh reads its state.
K5REAHandbookSheet::K5REAHandbookSheet(const K5ReferenceScan &scan, const QList<K5REAShot> &rows,
                                       QWidget *parent)
    : QDialog(parent), m_pane(scan, rows) {
    setObjectName(QStringLiteral("reaHandbookSheet"));
    setWindowTitle(K5REAHandbookPane::title);
    setWindowModality(Qt::WindowModal);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(10);

    auto *header = new QHBoxLayout;
    auto *title = handbookLabel(K5REAHandbookPane::title, this, 1.35);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    header->addWidget(title);
    header->addStretch(1);
    m_close = new QPushButton(QStringLiteral("关闭"), this);
    // Buttons are kept from becoming the default on focus, so Enter goes to the export button,
    // which is set as default in the footer.
    m_close->setAutoDefault(false);
    connect(m_close, &QPushButton::clicked, this, &K5REAHandbookSheet::reject);
    header->addWidget(m_close);
    column->addLayout(header);
    column->addWidget(handbookLabel(m_pane.summary(), this, 0.95, true));

    auto *rules = new QHBoxLayout;
    m_run = new QPushButton(QStringLiteral("运行 REA 本地规则"), this);
    m_run->setAutoDefault(false);
    connect(m_run, &QPushButton::clicked, &m_pane, &K5REAHandbookPane::runRules);
    rules->addWidget(m_run);
    m_environment = new QToolButton(this);
    m_environment->setText(QStringLiteral("分析环境"));
    m_environment->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(m_environment);
    menu->addAction(QStringLiteral("配置本地规则…"), this, &K5REAHandbookSheet::showSetup);
    menu->addAction(QStringLiteral("选择已有 Python 环境…"), this,
                    &K5REAHandbookSheet::choosePython);
    m_environment->setMenu(menu);
    rules->addWidget(m_environment);
    auto *spinner = new QProgressBar(this);
    // A range of 0 to 0 makes QProgressBar show an indeterminate busy bar instead of a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 10);
    m_progress = spinner;
    rules->addWidget(m_progress);
    m_stop = new QPushButton(QStringLiteral("停止"), this);
    m_stop->setAutoDefault(false);
    connect(m_stop, &QPushButton::clicked, &m_pane, &K5REAHandbookPane::stop);
    rules->addWidget(m_stop);
    rules->addStretch(1);
    column->addLayout(rules);
    auto *explanation = handbookLabel(K5REAHandbookPane::explanation, this, 0.85, true);
    explanation->setWordWrap(true);
    column->addWidget(explanation);
    column->addWidget(handbookDivider(this));

    auto *scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *list = new QWidget(scroll);
    auto *listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 6, 0);
    listColumn->setSpacing(12);
    // m_rows is appended in the pane's row order, so the int index taken by markPicker,
    // evidenceToggle and evidenceView is a position in this list.
    for (const K5REAShot &shot : m_pane.rows()) {
        Row row;
        row.id = shot.id;
        auto *titleLine = new QHBoxLayout;
        auto *name = handbookLabel(shot.title, list, 1.0);
        QFont headline = name->font();
        headline.setBold(true);
        name->setFont(headline);
        titleLine->addWidget(name);
        titleLine->addStretch(1);
        titleLine->addWidget(handbookLabel(
            QStringLiteral("%1 – %2 秒").arg(shot.start, 0, 'f', 2).arg(shot.end, 0, 'f', 2), list,
            0.85));
        listColumn->addLayout(titleLine);
        auto *methodLine = new QHBoxLayout;
        row.method = handbookLabel({}, list, 0.95);
        row.method->setWordWrap(true);
        methodLine->addWidget(row.method, 1);
        methodLine->addWidget(handbookLabel(QStringLiteral("人工标记"), list, 0.9));
        row.mark = new QComboBox(list);
        row.mark->setAccessibleName(QStringLiteral("人工标记"));
        row.mark->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        // The unmarked item carries an empty string as its data, and each method carries its own
        // text, so itemData(index) is exactly the review value handed to setReview.
        row.mark->addItem(K5REAHandbookPane::unmarked, QString());
        for (const QString &method : K5REAHandbookPane::methods)
            row.mark->addItem(method, method);
        // The lambda captures the id, not a Row pointer or index, because m_rows is a value list
        // that keeps growing in this loop; the row is looked up by id when the user picks.
        const QUuid id = shot.id;
        // activated fires only on a user choice, not on refresh's setCurrentIndex, so refresh does
        // not feed back into setReview.
        connect(row.mark, &QComboBox::activated, this, [this, id](int index) {
            const int position = int(std::find_if(m_rows.begin(), m_rows.end(),
                                                  [&](const Row &r) { return r.id == id; }) -
                                     m_rows.begin());
            m_pane.setReview(id, m_rows[position].mark->itemData(index).toString());
        });
        methodLine->addWidget(row.mark);
        listColumn->addLayout(methodLine);
        row.toggle = new QPushButton(QStringLiteral("▸ 关键帧、文字与声音"), list);
        row.toggle->setFlat(true);
        row.toggle->setCheckable(true);
        row.toggle->setAutoDefault(false);
        row.toggle->setStyleSheet(QStringLiteral("text-align: left;"));
        // toggled also fires on setChecked, which is why refresh blocks this button's signals
        // while syncing it to the pane.
        connect(row.toggle, &QPushButton::toggled, this,
                [this, id](bool open) { m_pane.setExpanded(id, open); });
        listColumn->addWidget(row.toggle, 0, Qt::AlignLeft);
        row.group = new QWidget(list);
        row.groupColumn = new QVBoxLayout(row.group);
        row.groupColumn->setContentsMargins(16, 0, 0, 0);
        row.groupColumn->setSpacing(6);
        row.lines = handbookLabel({}, row.group, 0.85, true);
        row.lines->setWordWrap(true);
        row.groupColumn->addWidget(row.lines);
        // Hidden until refresh finds this row expanded.
        row.group->setVisible(false);
        listColumn->addWidget(row.group);
        listColumn->addWidget(handbookDivider(list));
        // The Row value is copied into m_rows; its widgets belong to `list` through Qt parenting.
        m_rows.append(row);
    }
    listColumn->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);

    auto *footer = new QHBoxLayout;
    m_note = handbookLabel({}, this, 0.95, true);
    m_note->setWordWrap(true);
    // Caps the note at three text lines plus 4 pixels, so a long note cannot push the footer
    // buttons out of place.
    m_note->setMaximumHeight(m_note->fontMetrics().lineSpacing() * 3 + 4);
    footer->addWidget(m_note, 1);
    m_reveal = new QPushButton(QStringLiteral("在文件管理器中显示"), this);
    m_reveal->setAutoDefault(false);
    connect(m_reveal, &QPushButton::clicked, this, &K5REAHandbookSheet::revealExport);
    footer->addWidget(m_reveal);
    m_export = new QPushButton(QStringLiteral("导出关键帧、JSON 和 Markdown…"), this);
    m_export->setDefault(true);
    connect(m_export, &QPushButton::clicked, this, &K5REAHandbookSheet::chooseExport);
    footer->addWidget(m_export);
    column->addLayout(footer);

    // Connected before the first refresh, so every later pane change updates the widgets built
    // above.
    connect(&m_pane, &K5REAHandbookPane::changed, this, &K5REAHandbookSheet::refresh);
    refresh();
    fit();
}

// Stops any running pane task before the sheet and its pane are destroyed.
K5REAHandbookSheet::~K5REAHandbookSheet() { m_pane.stop(); }

// The parent window's content size is used only while that window is visible, together with the
// primary screen's available size. The sheet asks K5SheetLayout::fittedSize for 760 by 540 with a
// floor of 650 by 430, and rounds the result to whole pixels.
void K5REAHandbookSheet::fit() {
    std::optional<QSizeF> window;
    if (parentWidget() && parentWidget()->window()->isVisible())
        window = QSizeF(parentWidget()->window()->contentsRect().size());
    std::optional<QSizeF> screen;
    if (QScreen *s = QGuiApplication::primaryScreen())
        screen = QSizeF(s->availableGeometry().size());
    const QSizeF size =
        K5SheetLayout::fittedSize(window, screen, QSizeF(760, 540), QSizeF(650, 430));
    setMinimumSize(650, 430);
    resize(int(std::lround(size.width())), int(std::lround(size.height())));
}

void K5REAHandbookSheet::refresh() {
    // One flag drives the whole sheet: while busy, close, run, environment, export and every mark
    // picker are disabled, and only the busy bar and stop are shown.
    const bool busy = m_pane.busy();
    m_close->setEnabled(!busy);
    m_run->setEnabled(!busy);
    m_environment->setEnabled(!busy);
    m_progress->setVisible(busy);
    m_stop->setVisible(busy);
    m_export->setEnabled(!busy);
    m_reveal->setVisible(m_pane.lastExport().has_value());
    m_note->setText(m_pane.note());
    for (Row &row : m_rows) {
        row.method->setText(m_pane.methodText(row.id));
        const QString review = m_pane.review(row.id);
        // findData returns -1 for a review not among the items; that case falls back to index 0,
        // the unmarked item.
        const int index = row.mark->findData(review);
        row.mark->setCurrentIndex(index < 0 ? 0 : index);
        row.mark->setEnabled(!busy);
        const bool open = m_pane.expanded() == row.id;
        {
            // Scoped blocker: syncing the check state must not re-emit toggled and call
            // setExpanded again.
            const QSignalBlocker quiet(row.toggle);
            row.toggle->setChecked(open);
        }
        row.toggle->setText((open ? QStringLiteral("▾ ") : QStringLiteral("▸ ")) +
                            QStringLiteral("关键帧、文字与声音"));
        // The evidence view is created only when its row opens and is placed above the evidence
        // lines. It is deleted when the row closes, so only the expanded row holds one.
        if (open && !row.evidence) {
            // m_rows was built from m_pane.rows(), so each row's id is present in that list.
            const auto shot = std::find_if(m_pane.rows().begin(), m_pane.rows().end(),
                                           [&](const K5REAShot &s) { return s.id == row.id; });
            row.evidence = new K5LocalShotEvidenceView(m_pane.scan(), *shot, row.group);
            row.groupColumn->insertWidget(0, row.evidence);
            // Bring the opened group into view, and again once its keyframe has made it taller.
            QWidget *group = row.group;
            const auto reveal = [this, group] { m_scroll->ensureWidgetVisible(group, 0, 0); };
            // A zero-delay timer lets the layout take in the new view before scrolling to it.
            QTimer::singleShot(0, this, reveal);
            // The shared flag makes the second scroll happen once: on the first change where the
            // keyframe image is no longer null.
            auto shown = std::make_shared<bool>(false);
            connect(&row.evidence->evidence(), &K5LocalShotEvidence::changed, this,
                    [this, view = row.evidence, shown, reveal] {
                        if (*shown || view->evidence().image().isNull())
                            return;
                        *shown = true;
                        QTimer::singleShot(0, this, reveal);
                    });
        } else if (!open && row.evidence) {
            // Frees the view with its keyframe; reopening the row builds a fresh one.
            delete row.evidence;
            row.evidence = nullptr;
        }
        const std::optional<K5REAFinding> finding = m_pane.finding(row.id);
        // The lines label shows only when the pane's finding carries an evidence list; an empty
        // list hides it.
        const QStringList lines = finding && finding->evidence ? *finding->evidence : QStringList();
        row.lines->setText(lines.join(QLatin1Char('\n')));
        row.lines->setVisible(!lines.isEmpty());
        row.group->setVisible(open);
    }
}

// This method is public and can be called directly, so it repeats the busy guard that the disabled
// button gives.
void K5REAHandbookSheet::chooseExport() {
    if (m_pane.busy())
        return;
    // The test chooser gets the proposed name and returns the folder, or nothing when cancelled,
    // in which case no export runs.
    if (handbookExportChooser()) {
        if (const std::optional<QString> folder =
                handbookExportChooser()(m_pane.proposedExportName()))
            m_pane.exportHandbook(*folder);
        return;
    }
    // open() does not block. The panel deletes itself once closed, and fileSelected fires only on
    // accept.
    auto *panel = new QFileDialog(this);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    // Save mode with AnyFile lets the user type the name of a folder that does not exist yet.
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setLabelText(QFileDialog::Accept, QStringLiteral("创建目录"));
    panel->selectFile(m_pane.proposedExportName());
    connect(panel, &QFileDialog::fileSelected, this, [this](const QString &folder) {
        if (!folder.isEmpty())
            m_pane.exportHandbook(folder);
    });
    panel->open();
}

void K5REAHandbookSheet::choosePython() {
    if (m_pane.busy())
        return;
    if (handbookPythonChooser()) {
        // The Python chooser has no proposed name, so it gets an empty string.
        if (const std::optional<QString> file = handbookPythonChooser()(QString()))
            m_pane.choosePython(*file);
        return;
    }
    auto *panel = new QFileDialog(this);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::ExistingFile);
    connect(panel, &QFileDialog::fileSelected, this, [this](const QString &file) {
        if (!file.isEmpty())
            m_pane.choosePython(file);
    });
    panel->open();
}

void K5REAHandbookSheet::showSetup() {
    // The setup sheet only shows a command and runs nothing; it frees itself once closed.
    auto *setup = new K5REASetupSheet(this);
    setup->setAttribute(Qt::WA_DeleteOnClose);
    setup->open();
}

void K5REAHandbookSheet::revealExport() {
    // Nothing happens without an earlier export. On failure the message replaces the note until
    // the next refresh writes the pane's note back.
    if (m_pane.lastExport() && !FileReveal::tryReveal(*m_pane.lastExport()))
        m_note->setText(K5BoardText::revealFailed(*m_pane.lastExport()));
}

// QList::value gives a default Row for an index out of range, so these return null there.
QComboBox *K5REAHandbookSheet::markPicker(int row) const { return m_rows.value(row).mark; }
QPushButton *K5REAHandbookSheet::evidenceToggle(int row) const { return m_rows.value(row).toggle; }
K5LocalShotEvidenceView *K5REAHandbookSheet::evidenceView(int row) const {
    return m_rows.value(row).evidence;
}

// While busy, Escape and the close button are both ignored.
void K5REAHandbookSheet::reject() {
    if (m_pane.busy())
        return;
    QDialog::reject();
}

// Any hide, not only reject, stops the pane's task; the destructor stops it again.
void K5REAHandbookSheet::hideEvent(QHideEvent *event) {
    m_pane.stop();
    QDialog::hideEvent(event);
}
