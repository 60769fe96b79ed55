/*
 * Builds a window-modal dialog that explains what the local REA rules need and shows the setup
 * command from K5REASetup::command, with a copy button, plus a done button; it runs nothing. The
 * command is computed once in the constructor, from the test folder when one is set, otherwise
 * from K5REABook::coreFolder. copyCommand puts it on the clipboard and marks the sheet as copied.
 */
#include "K5REASetupSheet.h"

#include "k5/rea/K5REARun.h"
#include "k5/rea/K5REASetup.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Stays null until a test sets it; a null value makes setupCommand use K5REABook::coreFolder.
QString &setupCoreForTesting() {
    static QString folder;
    return folder;
}

QLabel *setupText(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

QString K5REASetupSheet::shellQuoted(const QString &text) { return K5REASetup::shellQuoted(text); }

std::optional<QString> K5REASetupSheet::setupCommand(const QString &coreFolder) {
    return K5REASetup::command(coreFolder);
}

std::optional<QString> K5REASetupSheet::setupCommand() {
    const QString testing = setupCoreForTesting();
    return setupCommand(testing.isNull() ? K5REABook::coreFolder() : testing);
}

void K5REASetupSheet::setCoreFolderForTesting(const QString &folder) {
    setupCoreForTesting() = folder;
}

// m_command is filled in the initialiser list because the layout below depends on whether a
// command exists.
K5REASetupSheet::K5REASetupSheet(QWidget *parent) : QDialog(parent), m_command(setupCommand()) {
    setObjectName(QStringLiteral("reaSetupSheet"));
    setWindowTitle(QStringLiteral("配置 REA 本地规则"));
    setWindowModality(Qt::WindowModal);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);

    auto *title = new QLabel(QStringLiteral("配置 REA 本地规则"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);
    column->addWidget(
        setupText(QStringLiteral("本地规则使用 Python、NumPy、OpenCV 和完整版 "
                                 "FFmpeg。原生拆镜、关键帧、字幕和音量测量可直接使用。"),
                  this));
    column->addWidget(
        setupText(QStringLiteral("如果这台电脑已有 Python 3、NumPy、OpenCV、ffmpeg 和 "
                                 "ffprobe，在终端运行下方命令即可创建此 App 专用环境。"),
                  this));
    // Without a command there is no command label and no copy button, and m_copy stays null.
    if (m_command) {
        auto *command = new QLabel(*m_command, this);
        command->setObjectName(QStringLiteral("setupCommand"));
        command->setWordWrap(true);
        command->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Sized from the dialog's own font, at 0.85 of it, not from the system fixed font's size.
        mono.setPointSizeF(font().pointSizeF() * 0.85);
        command->setFont(mono);
        column->addWidget(command);
        m_copy = new QPushButton(QStringLiteral("复制安装命令"), this);
        m_copy->setAutoDefault(false);
        connect(m_copy, &QPushButton::clicked, this, &K5REASetupSheet::copyCommand);
        column->addWidget(m_copy, 0, Qt::AlignLeft);
    }
    auto *hint = setupText(
        QStringLiteral(
            "Debian 系统可先运行 sudo apt-get install python3-numpy python3-opencv python3-venv "
            "ffmpeg。已有 Python 环境时，可直接回到「分析环境」选择解释器。"),
        this);
    QPalette dim = hint->palette();
    dim.setColor(QPalette::WindowText, dim.color(QPalette::PlaceholderText));
    hint->setPalette(dim);
    column->addWidget(hint);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    m_done = new QPushButton(QStringLiteral("完成"), this);
    m_done->setDefault(true);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addWidget(m_done);
    column->addLayout(bottom);
    // Wrapped texts: the height follows the width.
    setMinimumSize(415, column->heightForWidth(415));
    resize(510, column->heightForWidth(510));
}

void K5REASetupSheet::copyCommand() {
    // Guards the case with no command, where m_copy is null.
    if (!m_command)
        return;
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setText(*m_command);
    m_copied = true;
    m_copy->setText(QStringLiteral("命令已复制"));
}
