/*
 * Builds parameter rows, each with an icon, a label fitted to a fixed width, a ThinSlider and a
 * value box holding a text field. The slider works in fractions from 0 to 1, which m_range maps to
 * and from values. Drags, typed values and key steps all leave through onChange, bracketed by
 * onEditing(true) and onEditing(false). setValue feeds the owner's value back in but leaves the
 * text alone while typing. An event filter on the field tracks typing, commits on focus loss,
 * steps and ends on the keys FieldKey reads, and a shared discard request abandons the edit.
 */
#include "ui/inspector/ParamRow.h"

#include "ui/inspector/FieldKeys.h"
#include "ui/inspector/InspectorLook.h"
#include "ui/inspector/InspectorSectionState.h"
#include "ui/kit/Callback.h"
#include "ui/kit/FocusClickSelect.h"
#include "ui/kit/IconSet.h"
#include "ui/kit/NativeMotion.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

// The label column is sized for narrower interface fonts than most Linux desktops use; rather
// than move every slider, a label that would be cut closes its letters up just enough to fit.
void fitLabel(QLabel *label, int width) {
    // Spacing is reset before measuring, so an earlier squeeze cannot make the text seem to fit.
    QFont font = label->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    const int letters = label->text().size();
    const double over = QFontMetricsF(font).horizontalAdvance(label->text()) - width;
    if (over > 0 && letters > 1)
        font.setLetterSpacing(QFont::AbsoluteSpacing, -std::min(1.2, over / (letters - 1)));
    label->setFont(font);
    label->setFixedWidth(width);
}

} // namespace

RowIconView::RowIconView(RowIcon icon, QWidget *parent) : QWidget(parent), m_icon(std::move(icon)) {
    setFixedWidth(18);
}

void RowIconView::setIcon(RowIcon icon) {
    m_icon = std::move(icon);
    update();
}

void RowIconView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tint = Theme::textDim();
    const QPointF c = QRectF(rect()).center();
    if (m_icon.kind == RowIcon::Kind::symbol) {
        IconSet::paint(p, QRectF(c.x() - 6, c.y() - 6, 12, 12), m_icon.name, tint);
        return;
    }
    // An arrow running into a bar (fade in), or leaving one (fade out).
    const bool in = m_icon.kind == RowIcon::Kind::fadeIn;
    // For fade in the arrow sits left and the bar right; for fade out the bar sits left with the
    // arrow after it.
    const double arrowX = in ? c.x() - 6.5 : c.x() - 3;
    const double barX = in ? c.x() + 4 : c.x() - 5.5;
    IconSet::paint(p, QRectF(arrowX, c.y() - 4.5, 9, 9), QStringLiteral("arrow.right"), tint);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(QRectF(barX, c.y() - 5, 1.5, 10), 0.75, 0.75);
}

ThinSlider::ThinSlider(QWidget *parent)
    : QWidget(parent), m_hover(new MotionValue(MotionCue::hover, this)) {
    setFixedHeight(20);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ThinSlider::setValue(double fraction) {
    // NaN never compares equal, so setting NaN always repaints.
    if (m_value == fraction)
        return;
    m_value = fraction;
    update();
}

// The 13 is the knob's diameter. A width of 113 leaves 100, so fraction 0.5 puts the knob's left
// at 50 and its centre at 56.5. The floor of 1 keeps dragTo from dividing by zero.
double ThinSlider::usableWidth() const { return std::max(width() - 13.0, 1.0); }

double ThinSlider::knobX() const {
    // NaN draws at the start; values outside 0 to 1 are pinned to the ends.
    const double v = std::isnan(m_value) ? 0 : std::clamp(m_value, 0.0, 1.0);
    return usableWidth() * v;
}

void ThinSlider::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double cy = height() / 2.0;
    const double x = knobX();
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::ink(0.12));
    p.drawRoundedRect(QRectF(0, cy - 1, width(), 2), 1, 1);
    p.setBrush(Theme::text());
    // The bright part of the track runs to the knob's centre.
    p.drawRoundedRect(QRectF(0, cy - 1, x + 6.5, 2), 1, 1);
    // The knob grows up to 12% while hovered or held during a drag.
    const double scale = 1 + 0.12 * std::max(m_hover->value(), m_dragging ? 1.0 : 0.0);
    const double r = 6.5 * scale;
    const QPointF centre(x + 6.5, cy);
    // The ring in the panel colour sets the knob off the track.
    p.setBrush(Theme::panel());
    p.drawEllipse(centre, r + 3, r + 3);
    p.setBrush(Theme::text());
    p.drawEllipse(centre, r, r);
}

void ThinSlider::dragTo(double x) {
    if (!m_dragging) {
        m_dragging = true;
        // onEditing(true) fires once, at the first press of a drag.
        callKept(onEditing, true);
    }
    // This is the inverse of knobX: with width 113, a pointer at 56.5 gives 0.5. m_value is
    // untouched, so the knob moves only when the owner calls setValue.
    const double f = std::clamp((x - 6.5) / usableWidth(), 0.0, 1.0);
    callKept(onChange, f);
    update();
}

void ThinSlider::mousePressEvent(QMouseEvent *e) {
    if (e->button() == Qt::LeftButton)
        dragTo(e->position().x());
}

void ThinSlider::mouseMoveEvent(QMouseEvent *e) {
    // Moves count only during a drag with the left button held.
    if (m_dragging && (e->buttons() & Qt::LeftButton))
        dragTo(e->position().x());
}

void ThinSlider::mouseReleaseEvent(QMouseEvent *e) {
    // Releases of other buttons are ignored, so onEditing(false) fires once per drag.
    if (e->button() != Qt::LeftButton || !m_dragging)
        return;
    m_dragging = false;
    callKept(onEditing, false);
    update();
}

// The hover value animates towards 1 on entry and back to 0 on leave.
void ThinSlider::enterEvent(QEnterEvent *) { m_hover->setTarget(1); }
void ThinSlider::leaveEvent(QEvent *) { m_hover->setTarget(0); }

namespace {

// The value box: a rounded field with a focus ring around the text field inside it.
class ValueBox : public QWidget {
  public:
    // Writes the line edit it creates into the caller's pointer, which is how ParamRow gets
    // m_edit.
    ValueBox(QLineEdit *&edit, QWidget *parent) : QWidget(parent) {
        setFixedSize(68, 26);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(6, 0, 6, 0);
        row->setSpacing(4);
        edit = new QLineEdit(this);
        edit->setFrame(false);
        edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        edit->setAttribute(Qt::WA_MacShowFocusRect, false);
        QPalette pal = edit->palette();
        // A transparent base lets the field painted by paintEvent show behind the text.
        pal.setColor(QPalette::Base, Qt::transparent);
        edit->setPalette(pal);
        ThemeStore::setColor(edit, QPalette::Text, &Theme::text);
        edit->setFont(Theme::mono(11.5));
        edit->setFixedHeight(26);
        row->addWidget(edit, 1);
        m_edit = edit;
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const QRectF box = QRectF(rect());
        InspectorLook::fillField(p, box, 7);
        InspectorLook::focusRing(p, box, 7, m_edit->hasFocus() ? 1 : 0);
    }

  private:
    QLineEdit *m_edit = nullptr;
};

} // namespace

ParamRow::ParamRow(RowIcon icon, const QString &label, QWidget *parent)
    : QWidget(parent), m_label(label) {
    setFixedHeight(28);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_icon = new RowIconView(std::move(icon), this);
    auto *text = new QLabel(label, this);
    text->setObjectName(QStringLiteral("label"));
    text->setTextFormat(Qt::PlainText);
    text->setFont(Theme::font(11.5));
    ThemeStore::setColor(text, QPalette::WindowText, &Theme::text);
    fitLabel(text, m_labelWidth);
    m_slider = new ThinSlider(this);
    m_box = new ValueBox(m_edit, this);
    row->addWidget(m_icon);
    row->addWidget(text);
    row->addWidget(m_slider, 1);
    row->addWidget(m_box);
    m_edit->installEventFilter(this);
    selectAllOnFocusClick(m_edit);
    m_slider->onEditing = [this](bool on) { callKept(onEditing, on); };
    // Slider fractions reach onChange as values mapped through the current range.
    m_slider->onChange = [this](double f) { callKept(onChange, m_range.valueAt(f)); };
    connect(&InspectorSectionState::shared(), &InspectorSectionState::discardFocusRequested, this,
            &ParamRow::discard);
    // The default format shows whole numbers: 12.6 shows as "13".
    m_format = [](double v) { return QString::number(v, 'f', 0); };
    m_edit->setText(formatted(m_value));
}

QString ParamRow::formatted(double v) const { return m_format ? m_format(v) : QString(); }

void ParamRow::setValue(double value) {
    m_value = value;
    // The slider always follows, but the text is replaced only when not typing, so a refresh does
    // not overwrite what is being typed.
    m_slider->setValue(m_range.fraction(value));
    if (!m_typing) {
        const QString shown = formatted(value);
        if (m_edit->text() != shown)
            m_edit->setText(shown);
    }
}

void ParamRow::setRange(double lo, double hi, bool logarithmic) {
    m_range = RowValue::Range::normalized(lo, hi, logarithmic);
    m_slider->setValue(m_range.fraction(m_value));
}

void ParamRow::setFormat(Format format) {
    m_format = std::move(format);
    if (!m_typing)
        m_edit->setText(formatted(m_value));
}

void ParamRow::setTrailing(QWidget *trailing) {
    if (m_trailing == trailing)
        return;
    // The previous widget is deleted; passing the same pointer does nothing, and null removes it.
    delete m_trailing;
    m_trailing = trailing;
    if (trailing)
        static_cast<QHBoxLayout *>(layout())->addWidget(trailing);
}

void ParamRow::setInside(QWidget *inside) {
    if (m_inside == inside)
        return;
    delete m_inside;
    m_inside = inside;
    auto *row = static_cast<QHBoxLayout *>(m_box->layout());
    // The right margin narrows from 6 to 4 while an inside widget sits next to the text.
    row->setContentsMargins(6, 0, inside ? 4 : 6, 0);
    if (inside)
        row->addWidget(inside);
}

void ParamRow::setLabelWidth(int width) {
    m_labelWidth = width;
    // Finds the label by the object name the constructor gave it.
    if (auto *label = findChild<QLabel *>(QStringLiteral("label")))
        fitLabel(label, width);
}

void ParamRow::setValueSize(double size) { m_edit->setFont(Theme::mono(size)); }

void ParamRow::send(double v) {
    // Wraps one value in a full edit, as a single drag step would.
    callKept(onEditing, true);
    callKept(onChange, v);
    callKept(onEditing, false);
}

void ParamRow::commitTyped() {
    const bool cancelled = m_cancelled;
    m_typing = false;
    // Sends nothing if cancelled or if the text still reads as the current value, so focus passing
    // through makes no edit. Text that does not parse is dropped, and the value is clamped to the
    // range.
    if (!cancelled && m_edit->text() != formatted(m_value)) {
        if (const auto n = RowValue::parse(m_edit->text()))
            send(m_range.clamp(*n));
    }
    // The text always ends showing m_value, which the owner may have just updated through setValue
    // during onChange.
    m_edit->setText(formatted(m_value));
}

void ParamRow::stepValue(bool up, bool large) {
    // Steps from the typed text when it parses, otherwise from the current value. Without m_step,
    // RowValue::unitFor picks the unit from the formatted value's text.
    const double base = RowValue::parse(m_edit->text()).value_or(m_value);
    const double unit = m_step.value_or(RowValue::unitFor(formatted(m_value)));
    const double v = RowValue::step(base, unit, up, large, m_range);
    send(v);
    // The stepped value is shown at once, even while the field has focus, and an earlier Escape no
    // longer cancels.
    m_edit->setText(formatted(v));
    m_cancelled = false;
}

void ParamRow::discard() {
    if (!m_typing)
        return;
    // Typing ends before clearFocus, so the focus-out that follows commits nothing.
    m_cancelled = true;
    m_typing = false;
    m_edit->setText(formatted(m_value));
    m_edit->clearFocus();
}

bool ParamRow::eventFilter(QObject *watched, QEvent *event) {
    if (watched != m_edit)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::FocusIn:
        // Focus-in starts a typing session only once and clears any earlier cancel.
        if (!m_typing) {
            m_cancelled = false;
            m_typing = true;
        }
        m_box->update();
        break;
    case QEvent::FocusOut: {
        m_box->update();
        // When focusComesBack reports that focus is returning, the edit stays open and
        // uncommitted.
        if (focusComesBack(event))
            break;
        if (m_typing)
            commitTyped();
        break;
    }
    case QEvent::MouseButtonDblClick:
        // A double click edits as a single one does, even when its first press left the focus
        // elsewhere: the keys typed next must not reach the timeline.
        if (!m_edit->hasFocus())
            m_edit->setFocus(Qt::MouseFocusReason);
        break;
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        const FieldKey key = FieldKey::read(event);
        // Both event types are read, but only a key press acts.
        if (event->type() == QEvent::ShortcutOverride)
            break;
        if (key.step) {
            stepValue(key.up, key.large);
            return true;
        }
        // Escape only marks the edit cancelled; if the key also ends the edit, the focus-out
        // restores the text without sending.
        if (key.escape)
            m_cancelled = true;
        if (key.ends) {
            m_edit->clearFocus();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Empty, so the row draws nothing behind its children.
void ParamRow::paintEvent(QPaintEvent *) {}
