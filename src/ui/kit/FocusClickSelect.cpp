/*
 * An event filter, owned by the field it watches, turns a click that gives the field focus into a
 * selection of the whole value. A FocusIn caused by the mouse arms it. The release that ends that
 * click selects everything, unless the click was a drag that left a partial selection.
 * m_wholeByClick records that the whole value was selected this way, so a double click that
 * follows selects the whole value again instead of one word. A key press, a later release or a
 * loss of focus clears it.
 */
#include "ui/kit/FocusClickSelect.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include <utility>

namespace {

class FocusClickSelector : public QObject {
  public:
    explicit FocusClickSelector(QLineEdit *field) : QObject(field), m_field(field) {}

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // Only the owning field's events are handled here; anything else passes through untouched.
        if (watched != m_field)
            return false;
        switch (event->type()) {
        case QEvent::FocusIn:
            // The focus comes before the press that brought it; the selection is made once
            // the field has handled the whole click.
            if (static_cast<QFocusEvent *>(event)->reason() == Qt::MouseFocusReason)
                m_armed = true;
            break;
        case QEvent::FocusOut:
            m_armed = m_wholeByClick = false;
            break;
        case QEvent::MouseButtonPress:
            // Kept so the release can measure how far the pointer moved.
            m_pressAt = static_cast<QMouseEvent *>(event)->position().toPoint();
            break;
        case QEvent::MouseButtonDblClick:
            // A double click that gives the focus, or whose first click did, selects the whole
            // value rather than one word of it.
            if (!m_field->hasFocus())
                m_field->setFocus(Qt::MouseFocusReason);
            // A double click on a field that already had focus before its first click is passed
            // on, so the field selects one word as usual.
            if (!m_armed && !m_wholeByClick)
                break;
            m_armed = false;
            m_field->selectAll();
            m_wholeByClick = true;
            // Returning true consumes the double click, so the field does not shrink the whole
            // selection to one word.
            return true;
        case QEvent::MouseButtonRelease: {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            // Releases of the right or middle button neither disarm the filter nor select
            // anything.
            if (mouse->button() != Qt::LeftButton)
                break;
            const bool armed = std::exchange(m_armed, false);
            m_wholeByClick = false;
            // Uses Manhattan distance: a press at (10,5) and a release at (14,7) give 6, which is
            // compared with the platform's drag threshold.
            const bool dragged = (mouse->position().toPoint() - m_pressAt).manhattanLength() >=
                                 QApplication::startDragDistance();
            if (!armed || (dragged && m_field->hasSelectedText()))
                break;
            m_field->selectAll();
            m_wholeByClick = true;
            break;
        }
        case QEvent::KeyPress:
            m_wholeByClick = false;
            break;
        default:
            break;
        }
        // Every event except the consumed double click also reaches the field.
        return false;
    }

  private:
    QLineEdit *m_field;
    QPoint m_pressAt;
    bool m_armed = false;
    bool m_wholeByClick = false;
};

} // namespace

void selectAllOnFocusClick(QLineEdit *field) {
    field->installEventFilter(new FocusClickSelector(field));
}
