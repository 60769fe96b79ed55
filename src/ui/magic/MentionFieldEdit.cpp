/*
 * A plain-text editor that keeps the "@" query at the caret in step with its text, and that routes
 * the list keys to an owner before acting on them. Typed changes reach m_reporter. report() then
 * asks the reporter for the query at the current selection and calls onQuery only when the result
 * differs from m_query. insertPick replaces the whole document with the text MentionField::insert
 * builds. Focus asked for while hidden waits in m_focusWhenShown until showEvent.
 */
#include "MentionFieldEdit.h"

#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QKeyEvent>
#include <QTextBlock>

MentionFieldEdit::MentionFieldEdit(QWidget *parent) : QPlainTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setFont(Theme::font(12.5));
    setTabChangesFocus(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    document()->setDocumentMargin(0);
    setViewportMargins(10, 0, 10, 0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
    ThemeStore::setColor(this, QPalette::Text, &Theme::text);
    // textChanged fires for typed and set text alike. m_settingText keeps a setTextFromOutside
    // replacement from reaching the reporter as typing, but the query is still recomputed.
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_settingText)
            m_reporter.textChanged(toPlainText(), textCursor().position());
        report();
    });
    // A caret move alone can enter or leave an "@", so it reports too.
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &MentionFieldEdit::report);
}

void MentionFieldEdit::report() {
    const QTextCursor c = textCursor();
    const auto q = m_reporter.report(toPlainText(), c.selectionStart(), c.selectionEnd());
    // Keeps onQuery from firing on every keystroke or caret move that leaves the query as it was.
    // The owner receives only the query text, or nullopt.
    if (q == m_query)
        return;
    m_query = q;
    if (onQuery)
        onQuery(q ? std::optional<QString>(q->text) : std::nullopt);
}

void MentionFieldEdit::setTextFromOutside(const QString &text) {
    if (text == toPlainText())
        return;
    m_settingText = true;
    setPlainText(text);
    moveCursor(QTextCursor::End);
    m_settingText = false;
    // A page built into an open popover is shown only later; focus given now would not stick.
    if (isVisible())
        setFocus();
    else
        m_focusWhenShown = true;
    // The report made inside setPlainText's textChanged ran before the caret moved to the end.
    // This one sees the final caret.
    report();
}

void MentionFieldEdit::showEvent(QShowEvent *event) {
    QPlainTextEdit::showEvent(event);
    if (m_focusWhenShown) {
        m_focusWhenShown = false;
        setFocus();
    }
}

void MentionFieldEdit::type(const QString &text) { insertPlainText(text); }

void MentionFieldEdit::dismissQuery() {
    m_reporter.dismiss();
    // Reports at once, so the owner hears that the query is gone.
    report();
}

void MentionFieldEdit::insertPick(const QString &word, bool final) {
    // With no open query there is no "@" to replace.
    if (!m_query)
        return;
    const auto at = m_query->at;
    const auto ins = MentionField::insert(toPlainText(), at, textCursor().position(), word, final);
    if (!ins)
        return;
    if (final)
        m_reporter.picked(at);
    QTextCursor c = textCursor();
    // A single edit block makes the whole-document replacement one undo step.
    c.beginEditBlock();
    c.select(QTextCursor::Document);
    c.insertText(ins->text);
    c.endEditBlock();
    c.setPosition(int(ins->caret));
    setTextCursor(c);
    report();
}

bool MentionFieldEdit::offer(MentionField::Key key) { return onKey && onKey(key); }

void MentionFieldEdit::keyPressEvent(QKeyEvent *event) {
    using MentionField::Key;
    // Ctrl and Alt exclude a key; Shift does not. Only the arrows check this.
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (plain && offer(event->key() == Qt::Key_Up ? Key::up : Key::down))
            return;
        break;
    case Qt::Key_Tab:
        if (offer(Key::accept))
            return;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        const bool shift = event->modifiers() & Qt::ShiftModifier;
        // Return is offered as accept first. onReturn combines the owner's answer with Shift to
        // decide whether to submit and whether the key is used up; submit is offered even when the
        // key is not handled.
        const auto out = MentionField::onReturn(offer(Key::accept), shift);
        if (out.submit)
            offer(Key::submit);
        if (out.handled)
            return;
        // The newline is inserted directly instead of through the base class.
        insertPlainText(QStringLiteral("\n"));
        return;
    }
    case Qt::Key_Escape:
        if (offer(Key::escape))
            return;
        // Not ours: the window (or the popover) closes on it.
        event->ignore();
        return;
    default:
        break;
    }
    // All other keys, and arrows or Tab the owner declined, get the standard editing.
    QPlainTextEdit::keyPressEvent(event);
}
