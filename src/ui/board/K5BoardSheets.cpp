#include "ui/board/K5BoardSheets.h"

#include "k5/board/K5BoardModel.h"
#include "k5/board/K5SheetLayout.h"
#include "ui/board/K5AccountSheet.h"
#include "ui/board/K5ConfirmSheet.h"
#include "ui/board/K5ShotForm.h"
#include "ui/k5/K5AccountLogin.h"
#include "ui/k5/K5AnalysisPane.h"
#include "ui/k5/K5ComparisonPane.h"
#include "ui/k5/K5DirectorPane.h"
#include "ui/k5/K5ReferenceReviewSheet.h"
#include "ui/kit/Theme.h"

#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

K5BoardSheets::K5BoardSheets(K5BoardModel &board, QWidget *host)
    : QObject(host), m_board(board), m_host(host) {
    m_settle.setSingleShot(true);
    m_settle.setInterval(150);
    connect(&m_settle, &QTimer::timeout, this, &K5BoardSheets::fit);
    connect(&m_board, &K5BoardModel::sheetChanged, this, &K5BoardSheets::follow);
}

K5BoardSheets::~K5BoardSheets() {
    // The board goes with the host: a sheet deleted now has nothing to let go of.
    if (QDialog *dialog = m_dialog) {
        dialog->disconnect(this);
        dialog->removeEventFilter(this);
        delete dialog;
    }
}

void K5BoardSheets::follow() {
    // Asked again for the sheet it shows: only a sheet still on screen stays.
    if (m_board.sheet() == m_shown && m_dialog && m_dialog->isVisible())
        return;
    close();
    m_shown = m_board.sheet();
    if (!m_shown)
        return;
    QWidget *window = m_host->window();
    QDialog *dialog = make(*m_shown, window);
    if (!dialog) {
        // Sheets of features this build does not have yet: nothing to show.
        m_shown.reset();
        m_board.setSheet(std::nullopt);
        return;
    }
    m_dialog = dialog;
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    // A free-height sheet follows its content (a section opened, a message shown).
    dialog->installEventFilter(this);
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        // The user closed it (Escape, a close button, the window manager).
        if (m_dialog == dialog)
            release();
    });
    // Gone without finishing (hidden or deleted by another hand): the board is free all the
    // same.
    connect(dialog, &QObject::destroyed, this, [this] {
        if (!m_dialog && m_shown)
            release();
    });
    if (window != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window;
        window->installEventFilter(this);
        if (QWindow *handle = window->windowHandle())
            connect(handle, &QWindow::screenChanged, this, &K5BoardSheets::fit,
                    Qt::UniqueConnection);
    }
    fit();
    dialog->show();
    fit();
}

void K5BoardSheets::release() {
    if (m_shown && m_board.sheet() == m_shown)
        m_board.setSheet(std::nullopt);
    else
        close();
}

void K5BoardSheets::close() {
    m_settle.stop();
    if (QDialog *dialog = m_dialog) {
        m_dialog = nullptr;
        dialog->hide();
        dialog->deleteLater();
    }
    m_shown.reset();
}

QDialog *K5BoardSheets::make(BoardSheet sheet, QWidget *parent) {
    if (sheet == BoardSheet::login) {
        auto *login = new K5AccountLogin(parent);
        login->setObjectName(u"loginSheet"_s);
        return login;
    }
    if (sheet == BoardSheet::analysis) {
        QDialog *analysis = K5AnalysisPane::boardSheet(m_board.model(), m_board.service(), parent);
        analysis->setObjectName(u"boardSheet-"_s + rawValue(sheet));
        return analysis;
    }
    if (sheet == BoardSheet::review) {
        auto *review = new K5ReferenceReviewSheet(m_board.model(), m_board.service(), parent);
        review->setObjectName(u"boardSheet-"_s + rawValue(sheet));
        return review;
    }
    if (sheet == BoardSheet::director) {
        // The pane pads itself and brings its own close button.
        auto *director = new K5DirectorPane(m_board.model(), parent, &m_board.service());
        return director;
    }
    if (sheet == BoardSheet::comparison) {
        // The comparison take on the left, the current take on the right.
        const auto &pair = m_board.comparisonPair();
        if (!pair)
            return nullptr;
        auto *pane = new K5ComparisonPane(m_board.model(), pair->right.toLocalFile(),
                                          pair->left.toLocalFile(), parent);
        pane->setNames(pair->leftName, pair->rightName);
        pane->setObjectName(u"boardSheet-"_s + rawValue(sheet));
        return pane;
    }
    QWidget *content = nullptr;
    auto *dialog = new QDialog(parent);
    switch (sheet) {
    case BoardSheet::newShot:
    case BoardSheet::editShot:
        content = new K5ShotForm(m_board, sheet == BoardSheet::editShot, dialog);
        dialog->setWindowTitle(sheet == BoardSheet::editShot ? u"编辑镜头稿"_s : u"新增镜头"_s);
        break;
    case BoardSheet::account:
        content = new K5AccountSheet(m_board, dialog);
        dialog->setWindowTitle(u"连接 TRIVO"_s);
        break;
    case BoardSheet::confirm:
        content = new K5ConfirmSheet(m_board, dialog);
        dialog->setWindowTitle(u"提交此镜头"_s);
        break;
    default:
        break;
    }
    if (!content) {
        delete dialog;
        return nullptr;
    }
    dialog->setObjectName(u"boardSheet-"_s + rawValue(sheet));
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(15);
    column->addWidget(content);
    return dialog;
}

K5SheetRow K5BoardSheets::row(BoardSheet sheet) {
    return sheet == BoardSheet::director ? K5SheetLayout::directorPane()
                                         : K5SheetLayout::board(sheet);
}

void K5BoardSheets::fit() {
    if (!m_dialog || !m_shown)
        return;
    const K5SheetRow row = K5BoardSheets::row(*m_shown);
    QWidget *window = m_host->window();
    std::optional<QSizeF> windowSize;
    if (window && window->isVisible())
        windowSize = QSizeF(window->contentsRect().size());
    std::optional<QSizeF> screenSize;
    QScreen *screen =
        window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen)
        screenSize = QSizeF(screen->availableGeometry().size());
    const QSizeF size = K5SheetLayout::fittedSize(windowSize, screenSize, row.ideal, row.minimum);
    const int width = int(std::lround(size.width()));
    if (row.constrainHeight) {
        m_dialog->setFixedSize(width, int(std::lround(size.height())));
        return;
    }
    // The content's own height at this width, whatever was shown before: one content, one
    // size.
    int height = m_dialog->sizeHint().height();
    if (QLayout *layout = m_dialog->layout(); layout && layout->hasHeightForWidth())
        height = layout->totalHeightForWidth(width);
    height = std::max(height, m_dialog->minimumSizeHint().height());
    m_dialog->setFixedSize(width, height);
}

bool K5BoardSheets::eventFilter(QObject *watched, QEvent *event) {
    // Hidden while the board still names it (not by this host, which lets go of it first).
    if (watched == m_dialog && event->type() == QEvent::Hide && !event->spontaneous()) {
        release();
        return false;
    }
    if (watched == m_watchedWindow && event->type() == QEvent::Resize && m_dialog)
        m_settle.start();
    if (watched == m_dialog && event->type() == QEvent::LayoutRequest && m_shown &&
        !row(*m_shown).constrainHeight)
        fit();
    return QObject::eventFilter(watched, event);
}
