/*
 * Builds the failure-and-log sheet, whose visible state all comes from a K5DiagnosticsLoad that
 * the sheet owns as a child. The constructor lays out a header with a close button, a busy row
 * with a spinning bar, a description, a scrolling list of rows, a dim message line, and the reload
 * and export buttons. It then wires reload to the load, the load's changed signal to redraw, and
 * export to exportReport. redraw rebuilds the row labels from scratch on each change, and
 * exportReport hands the chosen path back to the load.
 */
#include "ui/k5/K5Diagnostics.h"

#include "k5/K5DiagnosticsReport.h"

#include "ui/kit/Theme.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Plain text so report rows are shown as typed and never read as markup; wrapping keeps long lines
// inside the sheet's width.
QLabel *diagnosticsLabel(QWidget *parent, double size, QFont::Weight weight = QFont::Normal) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::font(size, weight));
    label->setWordWrap(true);
    return label;
}

} // namespace

K5Diagnostics::K5Diagnostics(QWidget *parent) : QDialog(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("失败与日志"));
    setMinimumWidth(470);
    resize(580, sizeHint().height());
    auto *column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->setContentsMargins(20, 20, 20, 20);

    auto *header = new QHBoxLayout;
    QLabel *title = diagnosticsLabel(this, 17, QFont::Bold);
    title->setText(QStringLiteral("失败与日志"));
    header->addWidget(title);
    header->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("关闭"), this);
    close->setAutoDefault(false);
    // Escape reaches QDialog::reject, which is this button's action too.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(close);
    column->addLayout(header);

    m_progress = new QWidget(this);
    auto *progressRow = new QHBoxLayout(m_progress);
    progressRow->setContentsMargins(0, 0, 0, 0);
    auto *spinner = new QProgressBar(m_progress);
    // A 0..0 range makes the bar indeterminate, so it moves without any progress value from the
    // load.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 16);
    progressRow->addWidget(spinner);
    QLabel *progressText = diagnosticsLabel(m_progress, 12);
    progressText->setText(QStringLiteral("正在读取当前账号的记录…"));
    progressRow->addWidget(progressText, 1);
    column->addWidget(m_progress);

    m_description = diagnosticsLabel(this, 13);
    column->addWidget(m_description);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setMaximumHeight(210);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto *rowsHolder = new QWidget(m_scroll);
    m_rows = new QVBoxLayout(rowsHolder);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(6);
    m_scroll->setWidget(rowsHolder);
    column->addWidget(m_scroll);

    m_message = diagnosticsLabel(this, 12);
    QPalette dim = m_message->palette();
    dim.setColor(QPalette::WindowText, Theme::textDim());
    m_message->setPalette(dim);
    column->addWidget(m_message);

    auto *buttons = new QHBoxLayout;
    m_reload = new QPushButton(QStringLiteral("重新读取"), this);
    m_reload->setAutoDefault(false);
    buttons->addWidget(m_reload);
    buttons->addStretch(1);
    m_export = new QPushButton(QStringLiteral("导出 JSON 报告…"), this);
    // Return triggers export; reload is kept off auto-default so it never takes Return.
    m_export->setDefault(true);
    buttons->addWidget(m_export);
    column->addLayout(buttons);
    column->addStretch(1);

    // Parented to the sheet, so the load is deleted with it when WA_DeleteOnClose removes the
    // sheet.
    m_load = new K5DiagnosticsLoad(this);
    connect(m_reload, &QPushButton::clicked, m_load, &K5DiagnosticsLoad::reload);
    connect(m_export, &QPushButton::clicked, this, &K5Diagnostics::exportReport);
    connect(m_load, &K5DiagnosticsLoad::changed, this, &K5Diagnostics::redraw);
    // The first draw happens here rather than through changed, so the sheet matches the load even
    // if the load emits nothing before it is shown.
    redraw();
}

QString K5Diagnostics::chooseWithDialog(QWidget *parent) {
    QFileDialog dialog(parent, QStringLiteral("导出 JSON 报告"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("JSON (*.json)"));
    dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.selectFile(K5DiagnosticsReport::suggestedName);
    // Cancelling, or accepting with no selection, answers empty text, which exportReport takes as
    // "do nothing".
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void K5Diagnostics::exportReport() {
    // With no report there is nothing to write, so the chooser is not even shown; the export
    // button's enabled state in redraw follows the same test.
    if (!m_load->report())
        return;
    const QString file = m_chooser(this);
    if (file.isEmpty())
        return;
    m_load->exportTo(file);
}

void K5Diagnostics::redraw() {
    const K5DiagnosticsLoad &load = *m_load;
    m_progress->setVisible(load.busy());
    m_description->setText(load.description());
    m_description->setVisible(!load.description().isEmpty());
    // Removes every old row label and the trailing stretch; a spacer item has no widget, and
    // deleting a null pointer does nothing.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString &row : load.rows()) {
        QLabel *line = diagnosticsLabel(m_scroll->widget(), 12);
        line->setText(row);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_rows->addWidget(line);
    }
    // The stretch packs a short list at the top of the scroll area instead of spreading it out.
    m_rows->addStretch(1);
    // As tall as the rows, up to 210; beyond that they scroll.
    m_scroll->setMinimumHeight(std::min(210, m_scroll->widget()->sizeHint().height()));
    m_scroll->setVisible(!load.rows().isEmpty());
    m_message->setText(load.message());
    m_message->setVisible(!load.message().isEmpty());
    m_reload->setEnabled(!load.busy());
    m_export->setEnabled(load.report().has_value());
}
