/*
 * A widget that paints its own rounded field and icon behind a frameless, transparent line edit,
 * with a clear button at the right. Each text change shows or hides the clear button, sets the
 * tooltip and repaints, so the icon switches between the magnifier and the speech bubble. The
 * event filter on the edit turns Escape into clear-and-unfocus, and repaints on focus in and out
 * so the focus ring follows.
 */
#include "ui/library/LibrarySearchField.h"

#include "ui/kit/IconButton.h"
#include "ui/kit/IconSet.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"
#include "ui/library/LibrarySearch.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

using namespace Qt::Literals::StringLiterals;

LibrarySearchField::LibrarySearchField(QWidget *parent) : QWidget(parent) {
    setFixedHeight(26);
    auto *row = new QHBoxLayout(this);
    // The left margin is 9 + 12 + 6 = 27 pixels: the 12-pixel icon painted at x 9, plus a 6-pixel
    // gap before the text.
    row->setContentsMargins(9 + 12 + 6, 0, 9, 0);
    row->setSpacing(6);
    m_edit = new QLineEdit(this);
    m_edit->setFrame(false);
    m_edit->setFont(Theme::font(11.5));
    // The transparent background lets the field painted in paintEvent show through.
    m_edit->setStyleSheet(u"background: transparent"_s);
    // A style sheet keeps the palette it was polished with: the ink follows the theme here.
    ThemeStore::setColor(m_edit, QPalette::Text, &Theme::text);
    ThemeStore::setColor(m_edit, QPalette::PlaceholderText, &Theme::textFaint);
    m_edit->installEventFilter(this);
    row->addWidget(m_edit, 1);
    m_clear = new IconButton(u"xmark.circle.fill"_s, false, 16, {}, 0, this);
    row->addWidget(m_clear);
    m_clear->hide();
    // Clearing emits textChanged, and that handler hides the button again.
    connect(m_clear, &QAbstractButton::clicked, this, [this] { m_edit->clear(); });
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString &t) {
        m_clear->setVisible(!t.isEmpty());
        setToolTip(libraryQuoting(t) ? u"Searching what's said in your clips"_s : QString());
        update();
    });
    m_edit->installEventFilter(this);
}

bool LibrarySearchField::eventFilter(QObject *o, QEvent *e) {
    if (o == m_edit && e->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(e)->key() == Qt::Key_Escape) {
        m_edit->clear();
        // Returning true keeps Escape from reaching the edit or its parents.
        m_edit->clearFocus();
        return true;
    }
    if (o == m_edit && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(o, e);
}

// A press on the padding or on the icon focuses the edit.
void LibrarySearchField::mousePressEvent(QMouseEvent *) { m_edit->setFocus(Qt::MouseFocusReason); }

void LibrarySearchField::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel focus ring on pixel centres, so it draws sharp.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::field());
    p.drawRoundedRect(r, 7, 7);
    if (m_edit->hasFocus()) {
        QColor c = Theme::text();
        c.setAlphaF(0.85);
        p.setPen(QPen(c, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, 7, 7);
    }
    const bool quoting = libraryQuoting(m_edit->text());
    // The icon is centred vertically: with the fixed height of 26, its top is at 7.
    IconSet::paint(p, QRectF(9, (height() - 12) / 2.0, 12, 12),
                   quoting ? u"text.bubble"_s : u"magnifyingglass"_s,
                   quoting ? Theme::text() : Theme::textFaint());
}
