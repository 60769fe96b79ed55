/*
 * Shows a time as a rounded, hover-tinted label and lays a borderless QLineEdit over it when
 * clicked. beginEditing fills the entry with the shown text and focuses it. Return or the entry
 * losing focus runs commit, and Escape runs cancel; both clear m_editing before anything else so
 * each edit ends once. Every change of time, fps, editing state or time style goes through
 * refresh, which resizes the field when no layout places it and then repaints. LiveTimecodeField
 * turns the clock's frame number into seconds on each frameChanged.
 */
#include "ui/viewer/TimecodeField.h"

#include "editor/TimelineViewState.h"
#include "model/Timecode.h"
#include "ui/kit/NativeMotion.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"
#include "ui/kit/TimeStyleSetting.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Room in points between the field's edge and its text on each side; sizeHint counts it twice and
// the entry is inset by it.
constexpr double padding = 7;
constexpr double fieldHeight = 26;

// The painted label and the entry share this font, so the text keeps its width when editing
// starts.
QFont fieldFont() {
    QFont font = Theme::mono(20, QFont::Medium);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    return font;
}

} // namespace

TimecodeField::TimecodeField(double time, double fps, std::function<void(double)> onJump,
                             QWidget *parent)
    : QWidget(parent), m_time(time), m_fps(fps), m_onJump(std::move(onJump)),
      m_entry(new QLineEdit(this)), m_hover(new MotionValue(MotionCue::hover, this)) {
    setToolTip(QStringLiteral("Click to type a time"));
    setFont(fieldFont());
    setFixedHeight(int(fieldHeight));
    m_entry->setFrame(false);
    m_entry->setFont(fieldFont());
    m_entry->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_entry->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    m_entry->hide();
    m_entry->installEventFilter(this);
    connect(m_entry, &QLineEdit::returnPressed, this, &TimecodeField::commit);
    // A new time style can change the shown text and its width, so the field is resized, not just
    // repainted.
    connect(&ThemeStore::shared(), &ThemeStore::timeStyleChanged, this, &TimecodeField::refresh);
    connect(&ThemeStore::shared(), &ThemeStore::appearanceApplied, this, [this] { update(); });
    refresh();
}

void TimecodeField::setTime(double time) {
    if (time == m_time)
        return;
    m_time = time;
    refresh();
}

void TimecodeField::setFps(double fps) {
    if (fps == m_fps)
        return;
    m_fps = fps;
    refresh();
}

// Formatted from m_time and m_fps on each call rather than cached, so setTime and setFps only need
// to refresh.
QString TimecodeField::shownText() const { return Timecode::string(m_time, m_fps); }

QSize TimecodeField::sizeHint() const {
    const QFontMetricsF metrics(fieldFont());
    const double text = metrics.horizontalAdvance(m_editing ? m_entry->text() : shownText());
    // The entry keeps room for one more character than the time it opened with.
    const double extra = m_editing ? metrics.horizontalAdvance(QLatin1Char('0')) : 0;
    // Example: text 80 wide and not editing gives ceil(80 + 0 + 14) = 94 by 26.
    return {int(std::ceil(text + extra + 2 * padding)), int(fieldHeight)};
}

void TimecodeField::refresh() {
    // Placed by hand in the transport bar: grow and shrink with the text.
    if (!parentWidget() || !parentWidget()->layout())
        resize(sizeHint());
    // updateGeometry lets a layout, when there is one, pick up the new size hint.
    updateGeometry();
    update();
}

void TimecodeField::beginEditing() {
    if (m_editing)
        return;
    // Set before refresh so that sizeHint measures the entry's text and adds the spare character.
    m_editing = true;
    m_entry->setText(shownText());
    // The entry covers the field inside the side padding, so typed text starts where the painted
    // digits were; a field narrower than twice the padding gives the entry zero width instead of a
    // negative one.
    m_entry->setGeometry(int(padding), 0, std::max(0, width() - int(2 * padding)), height());
    m_entry->show();
    m_entry->setFocus(Qt::MouseFocusReason);
    // Selecting everything lets the first keystroke replace the whole time.
    m_entry->selectAll();
    refresh();
}

void TimecodeField::commit() {
    if (!m_editing)
        return;
    // Leaving editing first, so the focus change that follows commits nothing again.
    m_editing = false;
    // Read before the entry is hidden.
    const QString text = m_entry->text();
    m_entry->hide();
    refresh();
    // Text that does not parse, or a missing callback, ends editing without a jump; the field's
    // own time is not set here.
    if (const std::optional<double> t = Timecode::parse(text, m_fps); t && m_onJump)
        m_onJump(*t);
}

void TimecodeField::cancel() {
    if (!m_editing)
        return;
    m_editing = false;
    m_entry->hide();
    refresh();
}

// Only the entry is watched. Escape is consumed so the line edit never handles it; FocusOut
// commits but is still passed on so the entry handles losing focus as usual.
bool TimecodeField::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_entry) {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            cancel();
            return true;
        }
        if (event->type() == QEvent::FocusOut)
            commit();
    }
    return QWidget::eventFilter(watched, event);
}

void TimecodeField::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, 6, 6);
    // While editing, the fill stays at full strength whatever the hover animation holds.
    const double hover = m_editing ? 1.0 : m_hover->value();
    if (hover > 0) {
        QColor fill = Theme::field();
        // Scales the theme colour's own alpha instead of replacing it: hover 0.5 on a fill of
        // alpha 0.4 gives 0.2.
        fill.setAlphaF(float(fill.alphaF() * hover));
        p.fillPath(shape, fill);
    }
    // The entry shows the text while editing, so only the border is drawn and the label text is
    // skipped.
    if (m_editing) {
        QColor border = Theme::text();
        border.setAlphaF(0.85f);
        p.setPen(QPen(border, 1));
        p.drawPath(shape);
        return;
    }
    p.setPen(Theme::text());
    p.setFont(fieldFont());
    p.drawText(QRectF(rect()).adjusted(padding, 0, -padding, 0), Qt::AlignVCenter | Qt::AlignLeft,
               shownText());
}

void TimecodeField::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton)
        beginEditing();
}

void TimecodeField::enterEvent(QEnterEvent *) {
    m_hovering = true;
    m_hover->setTarget(1);
}

void TimecodeField::leaveEvent(QEvent *) {
    m_hovering = false;
    m_hover->setTarget(0);
}

LiveTimecodeField::LiveTimecodeField(Clock &clock, double fps, std::function<void(double)> onJump,
                                     QWidget *parent)
    : TimecodeField(fps > 0 ? double(clock.frame()) / fps : 0, fps, std::move(onJump), parent) {
    connect(&clock, &Clock::frameChanged, this, [this, &clock] {
        const double f = this->fps();
        // Reads fps on each tick so a later setFps is used; a non-finite or non-positive fps shows
        // 0.
        setTime(f > 0 && std::isfinite(f) ? double(clock.frame()) / f : 0);
    });
}
