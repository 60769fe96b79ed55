/*
 * Holds the small controls around the graphs: a segmented row of mode labels, a pair of ease
 * toggles, a numeric field in a captioned box, and a ramp button. Each row reports a pick through
 * a callback and is told the current value separately through setPicked or setSmooth, so a click
 * alone does not change what is highlighted. The field shows an outside value while idle and
 * commits its typing when it loses focus, unless the edit was cancelled.
 */
#include "GraphControls.h"

#include "ui/kit/FocusClickSelect.h"
#include "ui/kit/Glyph.h"
#include "ui/kit/NativeMotion.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>

QPainterPath easeGlyphPath(const QRectF &r, bool smooth) {
    QPainterPath path(r.bottomLeft());
    // The smooth path is a cubic from bottom-left to top-right, with its controls on the bottom
    // and top edges, 0.15 of the width either side of the centre. In the ease button's 9 × 7 box
    // at (5.5, 4), they sit at (11.35, 11) and (8.65, 4).
    if (smooth)
        path.cubicTo(QPointF(r.center().x() + 0.15 * r.width(), r.bottom()),
                     QPointF(r.center().x() - 0.15 * r.width(), r.top()), r.topRight());
    else
        path.lineTo(r.topRight());
    return path;
}

namespace {

// One segment of the mode labels: the label in 10-point medium, tinted when picked.
class ShapeSegment : public QAbstractButton {
  public:
    ShapeSegment(const QString &label, QWidget *parent) : QAbstractButton(parent) {
        setText(label);
        setCursor(Qt::ArrowCursor);
    }
    void setPicked(bool picked) {
        m_picked = picked;
        update();
    }
    QSize sizeHint() const override {
        const QFontMetricsF metrics(Theme::font(10, QFont::Medium));
        // The text's width, rounded up, plus 6 points on each side, and 15 points high.
        return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 12, 15};
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_picked) {
            p.setPen(Qt::NoPen);
            p.setBrush(Theme::ink(0.14));
            p.drawRoundedRect(QRectF(rect()), 3, 3);
        }
        QColor ink = Theme::text();
        // Unpicked labels fade to 55% of the text colour's opacity.
        ink.setAlphaF(m_picked ? 1 : 0.55);
        p.setPen(ink);
        p.setFont(Theme::font(10, QFont::Medium));
        p.drawText(rect(), Qt::AlignCenter, text());
    }

  private:
    bool m_picked = false;
};

// One ease toggle: the glyph, 9 × 7, centred in a 20 × 15 cell.
class EaseButton : public QAbstractButton {
  public:
    EaseButton(bool smooth, QWidget *parent) : QAbstractButton(parent), m_smooth(smooth) {
        setFixedSize(20, 15);
        setToolTip(smooth ? QStringLiteral("Smooth: eases into and out of each move")
                          : QStringLiteral("Linear: moves at an even pace"));
    }
    void setSelected(bool selected) {
        m_selected = selected;
        update();
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(Theme::ink(0.14));
            p.drawRoundedRect(QRectF(rect()), 3, 3);
        }
        QColor ink = Theme::text();
        ink.setAlphaF(m_selected ? 1 : 0.55);
        p.setPen(QPen(ink, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        // (20 − 9) / 2 = 5.5 and (15 − 7) / 2 = 4 centre the glyph in the cell.
        p.drawPath(easeGlyphPath(QRectF(5.5, 4, 9, 7), m_smooth));
    }

  private:
    bool m_smooth;
    bool m_selected = false;
};

void paintBox(QWidget *widget, double radius) {
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::bg());
    p.drawRoundedRect(QRectF(widget->rect()), radius, radius);
}

} // namespace

ShapeLabels::ShapeLabels(QList<Option> options, std::function<void(int)> pick, QWidget *parent)
    : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2); // 1.5 rounded to whole pixels
    row->setSpacing(2);
    for (const Option &option : options) {
        auto *segment = new ShapeSegment(option.label, this);
        segment->setToolTip(option.help);
        // The value rides on each segment as a dynamic property, so setPicked and segment can find
        // it later; the click lambda captures its own copy.
        segment->setProperty("value", option.value);
        connect(segment, &QAbstractButton::clicked, this, [pick, value = option.value] {
            if (pick)
                pick(value);
        });
        row->addWidget(segment);
        m_segments.append(segment);
    }
}

void ShapeLabels::setPicked(int value) {
    m_picked = value;
    for (QAbstractButton *segment : m_segments)
        static_cast<ShapeSegment *>(segment)->setPicked(segment->property("value").toInt() ==
                                                        value);
}

QAbstractButton *ShapeLabels::segment(int value) const {
    for (QAbstractButton *segment : m_segments)
        if (segment->property("value").toInt() == value)
            return segment;
    // Reached when no segment holds that value.
    return nullptr;
}

EaseToggles::EaseToggles(std::function<void(bool)> pick, QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    m_smooth = new EaseButton(true, this);
    m_linear = new EaseButton(false, this);
    row->addWidget(m_smooth);
    row->addWidget(m_linear);
    connect(m_smooth, &QAbstractButton::clicked, this, [pick] { pick(true); });
    connect(m_linear, &QAbstractButton::clicked, this, [pick] { pick(false); });
}

void EaseToggles::setSmooth(bool smooth) {
    // One of the two is always marked and the other cleared.
    static_cast<EaseButton *>(m_smooth)->setSelected(smooth);
    static_cast<EaseButton *>(m_linear)->setSelected(!smooth);
}

void EaseToggles::paintEvent(QPaintEvent *) { paintBox(this, 4); }

GraphField::GraphField(QWidget *parent) : QLineEdit(parent) {
    setFrame(false);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setFont(Theme::mono(10));
    setFixedWidth(36);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    this->setPalette(palette);
    ThemeStore::setColor(this, QPalette::Text, &Theme::text);
    selectAllOnFocusClick(this);
}

void GraphField::setShown(const QString &text) {
    m_shown = text;
    // While the field has focus, the typed text is left alone. m_shown is still updated and is
    // restored when focus leaves.
    if (!hasFocus())
        setText(text);
}

void GraphField::discard() {
    if (!hasFocus())
        return;
    // Marked cancelled before the focus is cleared, so the focus-out that follows restores m_shown
    // without committing.
    m_cancelled = true;
    clearFocus();
    setText(m_shown);
}

void GraphField::focusInEvent(QFocusEvent *event) {
    // Focus coming back from a popup or a window switch keeps the cancel flag as it was; any other
    // focus-in starts a fresh edit.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        m_cancelled = false;
    QLineEdit::focusInEvent(event);
}

void GraphField::focusOutEvent(QFocusEvent *event) {
    QLineEdit::focusOutEvent(event);
    // A menu popping up or the window going inactive leaves the typing where it is.
    if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason)
        return;
    // Here focus has really left. The text is committed unless the edit was cancelled, and then
    // the outside value is shown again, replacing what was typed until the owner updates it
    // through setShown.
    if (!m_cancelled && commit)
        commit(text());
    m_cancelled = false;
    setText(m_shown);
}

void GraphField::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return ends the edit by dropping the focus, which commits through focusOutEvent.
        clearFocus();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        // Escape drops the focus with the cancel mark set, so nothing is committed.
        m_cancelled = true;
        clearFocus();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

GraphValueBox::GraphValueBox(QWidget *parent) : QWidget(parent) {
    setFixedHeight(18);
    auto *row = new QHBoxLayout(this);
    // Caption and field sit 5 points in from each side of an 18-point box drawn by paintBox.
    row->setContentsMargins(5, 0, 5, 0);
    row->setSpacing(3);
    m_caption = new QLabel(this);
    m_caption->setFont(Theme::font(9.5, QFont::Medium));
    ThemeStore::setColor(m_caption, QPalette::WindowText, &Theme::textFaint);
    m_field = new GraphField(this);
    row->addWidget(m_caption);
    row->addWidget(m_field);
}

void GraphValueBox::setCaption(const QString &caption) { m_caption->setText(caption); }

void GraphValueBox::paintEvent(QPaintEvent *) { paintBox(this, 4); }

RampButton::RampButton(QWidget *parent)
    : QAbstractButton(parent), m_hover(new MotionValue(MotionCue::hover, this)) {
    setFixedSize(18, 18);
    // Sets the off-state tooltip from the start.
    updateTip();
}

void RampButton::setOn(bool on) {
    m_on = on;
    updateTip();
    update();
}

void RampButton::setHelp(const QString &help) {
    m_help = help;
    updateTip();
}

void RampButton::updateTip() {
    // A help text given through setHelp replaces the default tips for both states.
    if (!m_help.isEmpty())
        setToolTip(m_help);
    else
        setToolTip(m_on ? QStringLiteral("Remove the speed ramp")
                        : QStringLiteral("Speed ramp: ease into and out of the speed"));
}

void RampButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // When on, the fill is the accent at 16% opacity. When off, the ink opacity rises from 0.06 to
    // 0.12 as the hover value goes from 0 to 1.
    p.setBrush(m_on ? [] {
        QColor c = Theme::accent();
        c.setAlphaF(0.16);
        return c;
    }()
                    : Theme::ink(0.06 + 0.06 * m_hover->value()));
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    Glyph glyph{m_on ? QStringLiteral("diamond.fill") : QStringLiteral("diamond"), 9,
                QFont::DemiBold};
    glyph.paint(p, QRectF(rect()).center(), m_on ? Theme::accent() : Theme::textDim());
}

void RampButton::enterEvent(QEnterEvent *) { m_hover->setTarget(1); }

void RampButton::leaveEvent(QEvent *) { m_hover->setTarget(0); }
