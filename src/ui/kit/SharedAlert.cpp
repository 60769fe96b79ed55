/*
 * Builds and runs the application's alert on a QMessageBox subclass. run() first drains queued
 * input through a temporary application-wide event filter and picks a host window. It then fills
 * the box with plain-text content and adds the caller's buttons in reverse order. Default, escape
 * and shortcut keys come from each button's key, or else its title. The accessory view goes into
 * the box's grid after everything that makes the box redo its layout, and the result is
 * firstButton plus the clicked button's index in the caller's order.
 */
#include "ui/kit/SharedAlert.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

namespace {

// Drops the input that was queued before the alert opened: presses, releases, drags, wheel
// turns and keys. Plain mouse moves pass.
class InputFlush final : public QObject {
  public:
    // Returning true swallows the event. A mouse move with a button held belongs to a drag and is
    // dropped; a move with no button passes.
    bool eventFilter(QObject *, QEvent *event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        case QEvent::MouseMove:
            return static_cast<QMouseEvent *>(event)->buttons() != Qt::NoButton;
        default:
            return false;
        }
    }
};

// Installed on qApp, the filter sees every object's events. sendPostedEvents delivers what was
// posted and processEvents drains what the window system queued, so queued input is dropped. The
// filter is removed before return and never outlives this frame.
void flushQueuedInput() {
    InputFlush flush;
    qApp->installEventFilter(&flush);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    qApp->removeEventFilter(&flush);
}

// A modal active window is passed over, and the fallback takes the first visible top-level of
// plain window or widget type. With a null result the box has no parent, and AlertBox leaves Qt's
// own placement alone.
QWidget *hostWindow() {
    QWidget *active = QApplication::activeWindow();
    if (active && active->isVisible() && !active->isModal())
        return active;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = w->windowType();
        if (w->isVisible() && (type == Qt::Window || type == Qt::Widget))
            return w;
    }
    return nullptr;
}

// A message box that places itself over its host: centred across, one tenth of the host's
// height above the middle.
class AlertBox final : public QMessageBox {
  public:
    explicit AlertBox(QWidget *host) : QMessageBox(host), m_host(host) {}

  protected:
    // Moves the box after the base show, so frameGeometry holds its real size. Example: a host at
    // 0,0 sized 1200×800 has centre 599,399. A 400×200 box then gets x = 599.5 − 200 = 399.5 → 400
    // and y = 399.5 − 80 − 100 = 219.5 → 220.
    void showEvent(QShowEvent *event) override {
        QMessageBox::showEvent(event);
        if (!m_host)
            return;
        const QRect h = m_host->frameGeometry();
        const QSize a = frameGeometry().size();
        const double x = h.center().x() + 0.5 - a.width() * 0.5;
        const double y = h.center().y() + 0.5 - h.height() * 0.1 - a.height() * 0.5;
        move(int(std::lround(x)), int(std::lround(y)));
    }

  private:
    QWidget *m_host;
};

// Puts the accessory under the informative text (or the message) in the box's grid, in one
// column with it, and lines the message's top up with the icon's.
void placeAccessory(QMessageBox &box, QWidget *accessory) {
    // Relies on the object names QMessageBox gives its labels; a step whose grid or label isn't
    // found is skipped. The message is aligned even when there is no accessory.
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    auto *message = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    if (grid && message && grid->indexOf(message) >= 0)
        grid->itemAt(grid->indexOf(message))->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    if (!accessory)
        return;
    QWidget *above = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    if (!above || above->isHidden())
        above = message;
    // The label and the accessory share a zero-margin column that takes the label's exact cell and
    // span, so the rest of the grid is unchanged. With no cell to take, the accessory stays
    // parented to the box but hidden.
    const int at = grid && above ? grid->indexOf(above) : -1;
    if (at < 0) {
        accessory->hide();
        return;
    }
    int row, column, rows, columns;
    grid->getItemPosition(at, &row, &column, &rows, &columns);
    grid->removeWidget(above);
    auto *stack = new QWidget(&box);
    auto *stackColumn = new QVBoxLayout(stack);
    stackColumn->setContentsMargins(0, 0, 0, 0);
    stackColumn->setSpacing(8);
    stackColumn->addWidget(above);
    accessory->setParent(stack);
    accessory->setObjectName(QStringLiteral("alertAccessory"));
    accessory->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    stackColumn->addWidget(accessory, 0, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(stack, row, column, rows, columns);
}

// Curly apostrophes are made straight first, so "Don’t Save" and "Don't Save" both match;
// otherwise the compare is exact and case-sensitive.
bool isTitled(const QString &title, const char *text) {
    QString plain = title;
    plain.replace(QChar(0x2019), QLatin1Char('\''));
    return plain == QLatin1String(text);
}

} // namespace

void SharedAlert::addButton(const QString &title, const QKeySequence &key) {
    m_buttons.append({title, key});
}

int SharedAlert::run() {
    if (m_buttons.isEmpty())
        addButton(QStringLiteral("OK"));
    flushQueuedInput();

    QWidget *host = hostWindow();
    AlertBox box(host);
    box.setWindowModality(Qt::ApplicationModal);
    if (!title.isEmpty())
        box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    box.setInformativeText(informative);
    if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    box.setIcon(style == Style::critical        ? QMessageBox::Critical
                : style == Style::informational ? QMessageBox::Information
                                                : QMessageBox::Warning);
    if (!icon.isNull())
        box.setIconPixmap(icon);
    QCheckBox *suppression = nullptr;
    if (showsSuppression) {
        suppression = new QCheckBox(suppressionText);
        suppression->setChecked(suppressed);
        box.setCheckBox(suppression);
    }

    // Added last first, so the first button sits at the right end, where Return's button is.
    QList<QPushButton *> buttons(m_buttons.size(), nullptr);
    for (qsizetype i = m_buttons.size() - 1; i >= 0; --i) {
        QString shown = m_buttons[i].title;
        // A single & would be read as a mnemonic marker; doubling it shows a title such as "Save &
        // Close" as written.
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        buttons[i] = box.addButton(shown, QMessageBox::ActionRole);
        buttons[i]->setObjectName(QStringLiteral("alertButton%1").arg(i));
    }
    QPushButton *defaultButton = nullptr;
    QPushButton *escapeButton = nullptr;
    // Return or Enter makes a button the default and Escape makes it the escape button; the box
    // handles those roles, so they are not set as shortcuts. When two buttons claim one role, the
    // later one wins.
    for (qsizetype i = 0; i < m_buttons.size(); ++i) {
        const QKeySequence &key = m_buttons[i].key;
        if (key == QKeySequence(Qt::Key_Return) || key == QKeySequence(Qt::Key_Enter))
            defaultButton = buttons[i];
        else if (key == QKeySequence(Qt::Key_Escape))
            escapeButton = buttons[i];
        else if (!key.isEmpty())
            buttons[i]->setShortcut(key);
    }
    // Title rules apply only to keyless buttons, and an explicit Escape key beats a "Cancel"
    // title. Example: "Save", "Cancel" and "Don't Save" with no keys make Save the default, Cancel
    // the escape button and Don't Save Ctrl+D.
    for (qsizetype i = 0; i < m_buttons.size(); ++i) {
        if (!m_buttons[i].key.isEmpty())
            continue;
        if (!escapeButton && isTitled(m_buttons[i].title, "Cancel"))
            escapeButton = buttons[i];
        else if (isTitled(m_buttons[i].title, "Don't Save"))
            buttons[i]->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    }
    // A first button bound to any key, Escape included, is never made default here.
    if (!defaultButton && (m_buttons.first().key.isEmpty()))
        defaultButton = buttons.first();
    if (defaultButton)
        box.setDefaultButton(defaultButton);
    box.setEscapeButton(escapeButton);

    // The factory gets the box as its parent. A view whose hinted height isn't positive is
    // deleted, and placeAccessory then only aligns the message.
    QWidget *extra = accessory ? accessory(&box) : nullptr;
    if (extra && extra->sizeHint().height() <= 0) {
        delete extra;
        extra = nullptr;
    }
    // Last: the box lays its grid out afresh whenever its texts, icon or check box change.
    placeAccessory(box, extra);

    box.exec();
    if (suppression)
        suppressed = suppression->isChecked();
    const qsizetype index = buttons.indexOf(static_cast<QPushButton *>(box.clickedButton()));
    if (index >= 0)
        return firstButton + int(index);
    // When no button was clicked, the result is the escape button's index, or else 0, which gives
    // 1000.
    const qsizetype escape = buttons.indexOf(escapeButton);
    return firstButton + int(escape >= 0 ? escape : 0);
}

int SharedAlert::run(const EditorHost::Alert &alert) {
    SharedAlert shared;
    shared.message = alert.message;
    shared.informative = alert.informative;
    for (const QString &title : alert.buttons)
        shared.addButton(title);
    return shared.run();
}
