/*
 * A 68-point plain text editor for a title, drawn on an inspector field background with a focus
 * ring while focused. User edits go to onChange as plain text. setText ignores updates while the
 * box has focus or the text is unchanged, and sets m_setting around setPlainText so a programmatic
 * change is not reported back as an edit.
 */
#include "ui/inspector/TitleTextBox.h"

#include "ui/inspector/InspectorLook.h"
#include "ui/kit/Callback.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QPainter>

TitleTextBox::TitleTextBox(QWidget *parent) : QPlainTextEdit(parent) {
    setFixedHeight(68);
    setFrameShape(QFrame::NoFrame);
    setFont(Theme::font(11.5));
    document()->setDocumentMargin(6);
    // A transparent viewport and Base colour let the field painted in paintEvent show behind the
    // text.
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
    ThemeStore::setColor(this, QPalette::Text, &Theme::text);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_setting)
            callKept(onChange, toPlainText());
    });
}

void TitleTextBox::setText(const QString &text) {
    // Skipping while focused keeps an owner's echo from replacing the text and moving the cursor
    // during typing.
    if (hasFocus() || toPlainText() == text)
        return;
    m_setting = true;
    setPlainText(text);
    m_setting = false;
}

void TitleTextBox::paintEvent(QPaintEvent *event) {
    const QRectF box = QRectF(viewport()->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    {
        QPainter p(viewport());
        InspectorLook::fillField(p, box, 8);
    }
    QPlainTextEdit::paintEvent(event);
    // The ring is drawn after the text so it sits on top.
    if (hasFocus()) {
        QPainter p(viewport());
        InspectorLook::focusRing(p, box, 8, 1);
    }
}

void TitleTextBox::focusInEvent(QFocusEvent *event) {
    QPlainTextEdit::focusInEvent(event);
    // Repaints so the focus ring appears or disappears.
    update();
}

void TitleTextBox::focusOutEvent(QFocusEvent *event) {
    QPlainTextEdit::focusOutEvent(event);
    update();
}
