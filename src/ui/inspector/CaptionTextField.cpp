/*
 * Edits one caption block's text, sizing itself to up to four lines and reporting typing to the
 * editor model. Gaining focus starts an edit from the current block and moves the playhead into
 * it. Each change calls `typeCaption` with that snapshot. Return, losing focus for a lasting
 * reason, or destruction ends the edit with one `endCaptionTyping`. Escape cancels the live edit
 * and restores the block's text. Text set by code goes through `setTextQuietly`, whose flag keeps
 * it from being reported as typing.
 */
#include "ui/inspector/CaptionTextField.h"

#include "editor/EditorModel.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QAbstractTextDocumentLayout>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// The padding is used both as viewport margins and in `sizeHint`, so the box fits its lines
// exactly.
constexpr int padX = 8;
constexpr int padY = 7;
constexpr int maxLines = 4;

} // namespace

CaptionTextField::CaptionTextField(EditorModel &model, CaptionBlock block, QWidget *parent)
    : QPlainTextEdit(parent), m_model(model), m_block(std::move(block)) {
    setFrameShape(QFrame::NoFrame);
    setFont(Theme::font(12, QFont::Medium));
    setPlaceholderText(QString());
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // These margins leave the room around the text where `event` paints the box and focus ring.
    setViewportMargins(padX, padY, padX, padY);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    QPalette pal = palette();
    // A transparent base lets the painted field show through the viewport.
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
    ThemeStore::setColor(this, QPalette::Text, &Theme::text);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    setTextQuietly(m_block.text());
    connect(this, &QPlainTextEdit::textChanged, this, &CaptionTextField::textEdited);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &CaptionTextField::fitHeight);
    connect(&m_model, &EditorModel::captionEditRequestChanged, this,
            &CaptionTextField::checkEditRequest);
    fitHeight();
    // A request made before this field existed is still honoured.
    checkEditRequest();
}

CaptionTextField::~CaptionTextField() { finishEdit(); }

void CaptionTextField::setBlock(const CaptionBlock &block) {
    m_block = block;
    // While focused the typed text stays: each live preview re-derives the blocks.
    if (!hasFocus())
        setTextQuietly(block.text());
}

void CaptionTextField::setTextQuietly(const QString &text) {
    // Unchanged text is skipped, so the cursor is not moved needlessly.
    if (toPlainText() == text)
        return;
    m_settingText = true;
    setPlainText(text);
    moveCursor(QTextCursor::End);
    m_settingText = false;
}

void CaptionTextField::textEdited() {
    // Reports only real typing during an edit, never text set by code or changes made without
    // focus.
    if (m_settingText || !hasFocus() || !m_editing)
        return;
    m_model.typeCaption(*m_editing, toPlainText());
}

void CaptionTextField::checkEditRequest() {
    const std::optional<QString> &request = m_model.captionEditRequest();
    if (!request || *request != m_block.id())
        return;
    // Cleared first, so the request is answered once and other fields ignore it.
    m_model.setCaptionEditRequest(std::nullopt);
    // Not from inside the change reaction: the view asking may still be handling its event.
    QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
}

void CaptionTextField::focusInEvent(QFocusEvent *event) {
    QPlainTextEdit::focusInEvent(event);
    if (m_editing) // back from a menu or another window: the same edit goes on
        return;
    // The edit keeps this snapshot even when `setBlock` later replaces `m_block` with a re-derived
    // block.
    m_editing = m_block;
    m_cancelled = false;
    // Example: for a block from 2 s to 5 s and a playhead at 6 s, the playhead moves to 3.5 s; the
    // end itself counts as outside.
    const double t = m_model.playhead();
    if (t < m_block.start || t >= m_block.end)
        m_model.seek((m_block.start + m_block.end) / 2);
}

void CaptionTextField::focusOutEvent(QFocusEvent *event) {
    QPlainTextEdit::focusOutEvent(event);
    // A menu popping up or the window losing activation takes the focus for a while only.
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason)
        return;
    finishEdit();
}

void CaptionTextField::finishEdit() {
    if (!m_cancelled && m_editing)
        m_model.endCaptionTyping(*m_editing, toPlainText());
    m_editing.reset();
    m_cancelled = false;
}

void CaptionTextField::keyPressEvent(QKeyEvent *event) {
    // Only the keypad flag may be set, so Shift+Return reaches the editor and breaks the line.
    const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Losing focus this way has `OtherFocusReason`, so `focusOutEvent` finishes and keeps the
        // edit.
        clearFocus();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        // Setting the flag before clearing focus makes `finishEdit` skip `endCaptionTyping`.
        m_cancelled = true;
        m_model.cancelLiveEdit();
        setTextQuietly(m_block.text());
        clearFocus();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

int CaptionTextField::linesShown() const {
    // The plain-text layout measures its height in lines.
    const int lines = int(std::ceil(document()->documentLayout()->documentSize().height()));
    return std::clamp(lines, 1, maxLines);
}

void CaptionTextField::fitHeight() {
    const int height = sizeHint().height();
    // Set only on a change, so the layout's size signal does not feed back into itself.
    if (this->height() != height || minimumHeight() != height)
        setFixedHeight(height);
}

QSize CaptionTextField::sizeHint() const {
    const int line = fontMetrics().lineSpacing();
    // Example: 16 px line spacing and 2 lines give 32 + 14 = 46 px.
    return {200, linesShown() * line + 2 * padY};
}

bool CaptionTextField::event(QEvent *event) {
    if (event->type() != QEvent::Paint)
        return QPlainTextEdit::event(event);
    // The box and focus ring lie around the viewport, which paints only the text over them.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(box, Theme::field());
    if (hasFocus()) {
        QColor ring = Theme::text();
        // The ring uses the text colour at 85% of its own alpha.
        ring.setAlphaF(ring.alphaF() * 0.85f);
        p.setPen(QPen(ring, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
    }
    // Paint events end here; the viewport paints the text on top in its own paint event.
    return true;
}
