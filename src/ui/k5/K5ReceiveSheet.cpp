/*
 * Builds a fixed-width dialog in which the user picks a handoff folder. K5Handoff::verify checks
 * it asynchronously, and on success the dialog accepts and passes the verified path to the
 * OpenDocument callback. verifyAndOpen sets m_busy, m_note and m_cancel; the completion lambda
 * clears busy; refresh maps all three onto the widgets. Each run gets a fresh cancel flag, which
 * the cancel button, hiding and destruction set. Closing is refused while busy.
 */
#include "ui/k5/K5ReceiveSheet.h"

#include "ui/kit/PlainLabel.h"
#include "ui/kit/Theme.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// Shared by every sheet; while empty, chooseAndOpen uses QFileDialog::getExistingDirectory.
K5ReceiveSheet::FolderChooser &receiveFolderChooser() {
    static K5ReceiveSheet::FolderChooser chooser;
    return chooser;
}

} // namespace

void K5ReceiveSheet::setFolderChooserForTesting(FolderChooser chooser) {
    receiveFolderChooser() = std::move(chooser);
}

K5ReceiveSheet::K5ReceiveSheet(OpenDocument open, QWidget *parent)
    : QDialog(parent), m_open(std::move(open)) {
    setWindowTitle(u"校验并打开移交包"_s);
    setFixedWidth(460);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->addWidget(plainLabel(u"校验并打开移交包"_s, Theme::semibold(17), Theme::text()));
    QLabel *description = plainLabel(
        u"选择包含 manifest.json 和 project.wick 的整个目录。打开前会逐件核对文件大小和 SHA-256。"_s,
        Theme::font(12), Theme::textDim());
    description->setWordWrap(true);
    column->addWidget(description);
    m_noteLabel = plainLabel({}, Theme::font(13), Theme::text());
    m_noteLabel->setWordWrap(true);
    m_noteLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_noteLabel);
    auto *row = new QHBoxLayout;
    m_spinner = new QProgressBar(this);
    m_spinner->setRange(0, 0);
    m_spinner->setFixedSize(16, 16);
    m_spinner->setTextVisible(false);
    m_cancelButton = new QPushButton(u"取消校验"_s, this);
    m_close = new QPushButton(u"关闭"_s, this);
    m_choose = new QPushButton(u"选择移交目录…"_s, this);
    m_choose->setDefault(true);
    row->addWidget(m_spinner);
    row->addWidget(m_cancelButton);
    row->addWidget(m_close);
    row->addStretch(1);
    row->addWidget(m_choose);
    column->addLayout(row);
    connect(m_cancelButton, &QPushButton::clicked, this, &K5ReceiveSheet::cancelVerify);
    connect(m_close, &QPushButton::clicked, this, &K5ReceiveSheet::reject);
    connect(m_choose, &QPushButton::clicked, this, &K5ReceiveSheet::chooseAndOpen);
    refresh();
}

K5ReceiveSheet::~K5ReceiveSheet() { cancelVerify(); }

void K5ReceiveSheet::refresh() {
    m_noteLabel->setVisible(!m_note.isEmpty());
    m_noteLabel->setText(m_note);
    m_spinner->setVisible(m_busy);
    m_cancelButton->setVisible(m_busy);
    m_close->setVisible(!m_busy);
    m_choose->setEnabled(!m_busy);
    // The width is fixed, so adjustSize only changes the height as the note, spinner and buttons
    // appear or vanish.
    adjustSize();
}

void K5ReceiveSheet::chooseAndOpen() {
    if (m_busy)
        return;
    std::optional<QString> folder;
    if (receiveFolderChooser()) {
        folder = receiveFolderChooser()(this);
    } else {
        const QString chosen = QFileDialog::getExistingDirectory(this, u"选择移交目录"_s);
        if (!chosen.isEmpty())
            folder = chosen;
    }
    // A cancelled choice and an empty path both leave the sheet as it was.
    if (folder && !folder->isEmpty())
        verifyAndOpen(*folder);
}

void K5ReceiveSheet::verifyAndOpen(const QString &folder) {
    if (m_busy)
        return;
    m_busy = true;
    m_note = u"正在核对已交付快照…"_s;
    m_cancel = K5Handoff::makeCancelFlag();
    refresh();
    // The lambda keeps its own copy of the flag. A result whose flag is no longer m_cancel belongs
    // to an earlier run and is dropped.
    const K5Handoff::CancelFlag cancel = m_cancel;
    QCoro::connect(K5Handoff::verify(folder, cancel), this,
                   [this, cancel](const K5Result<QString> &result) {
                       if (cancel != m_cancel)
                           return;
                       m_busy = false;
                       // Cancellation is checked before the result, so a cancelled run reports
                       // cancellation whatever verify returned.
                       if (cancel->load()) {
                           m_note = u"已取消，工程尚未打开。"_s;
                       } else if (!result.ok()) {
                           m_note = result.message();
                       } else {
                           const OpenDocument open = m_open;
                           const QString path = result.value();
                           // m_busy is already false here, so the hide caused by accept() does not
                           // set the cancel flag.
                           accept();
                           if (open)
                               open(path);
                           // settled is emitted once per finished run that is still current, after
                           // the callback on success.
                           emit settled();
                           return;
                       }
                       refresh();
                       emit settled();
                   });
}

// Does nothing before the first verification, when there is no flag yet.
void K5ReceiveSheet::cancelVerify() {
    if (m_cancel)
        m_cancel->store(true);
}

void K5ReceiveSheet::reject() {
    if (m_busy)
        return;
    QDialog::reject();
}

// Hiding while busy cancels the run; its lambda then reports the cancellation.
void K5ReceiveSheet::hideEvent(QHideEvent *event) {
    if (m_busy)
        cancelVerify();
    QDialog::hideEvent(event);
}
