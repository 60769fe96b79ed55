/*
 * Implements the inspector's small controls, each painting itself with Theme and InspectorLook
 * helpers and reporting through a public std::function member or a stored action. Segments and
 * MenuField turn clicks into a pick index or a menu built on demand; ColorField opens a non-modal
 * colour dialog and reports every current colour. FrameSizeFields keeps the last accepted size and
 * commits the typed text through FrameSizeInput on focus loss, ending keys or arrow steps,
 * reverting the texts when nothing is accepted. EnhanceStatus follows MediaStore's progress
 * signal, averages the progress of its files and spins a small spinner on a timer.
 */
#include "ui/inspector/SmallFields.h"

#include "editor/inspector/FrameSizeInput.h"
#include "media/MediaStore.h"
#include "ui/inspector/FieldKeys.h"
#include "ui/inspector/InspectorLook.h"
#include "ui/kit/Callback.h"
#include "ui/kit/FocusClickSelect.h"
#include "ui/kit/IconSet.h"
#include "ui/kit/NativeMotion.h"
#include "ui/kit/RasterBands.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QApplication>
#include <QColorDialog>
#include <QColorSpace>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

using InspectorLook::mix;
using InspectorLook::withAlpha;

Segments::Segments(QStringList options, int selected, QWidget *parent)
    : QWidget(parent), m_options(std::move(options)), m_selected(selected) {
    setFixedHeight(28);
    // Tracking delivers moves with no button held, which the hover highlight in mouseMoveEvent
    // needs.
    setMouseTracking(true);
    setFont(Theme::font(11));
}

void Segments::setSelected(int selected) {
    if (m_selected != selected) {
        m_selected = selected;
        update();
    }
}

void Segments::click(int index) {
    // Out-of-range or already selected indices do nothing; click does not change m_selected, so
    // the highlight moves only when the owner calls setSelected.
    if (index < 0 || index >= m_options.size() || index == m_selected)
        return;
    if (pick)
        pick(index);
}

QRectF Segments::segmentRect(int index) const {
    // Segments share the width left after a 2-point inset on each side and 2-point gaps: at width
    // 200 with three options, inner is 196, each segment is (196 − 4) / 3 = 64 wide and segment 1
    // starts at 2 + 66 = 68. n is at least 1, so an empty list does not divide by zero.
    const double inner = width() - 4.0;
    const double gap = 2;
    const auto n = std::max<qsizetype>(m_options.size(), 1);
    const double w = (inner - gap * double(n - 1)) / double(n);
    return {2 + index * (w + gap), 2, w, height() - 4.0};
}

void Segments::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    InspectorLook::fillField(p, rect(), 8);
    p.setPen(QPen(Theme::ink(0.05), 1));
    p.setBrush(Qt::NoBrush);
    // The half-point inset puts the 1-point border on pixel centres so it is not blurred across
    // two pixel rows.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
    for (int i = 0; i < m_options.size(); ++i) {
        const QRectF r = segmentRect(i);
        const bool on = i == m_selected;
        p.setPen(Qt::NoPen);
        // The selected segment gets a stronger ink fill and bold text; an unselected hovered one
        // gets the hover fill.
        if (on || i == m_hovered) {
            p.setBrush(on ? Theme::ink(0.14) : Theme::hover());
            p.drawRoundedRect(r, 6, 6);
        }
        QFont f = Theme::font(11, on ? QFont::DemiBold : QFont::Normal);
        p.setFont(f);
        p.setPen(on || i == m_hovered ? Theme::text() : Theme::textDim());
        p.drawText(r, Qt::AlignCenter, m_options[i]);
    }
}

// Only the release position counts, so a press on one segment and release on another picks the
// second; a release in a gap or the border picks nothing.
void Segments::mouseReleaseEvent(QMouseEvent *e) {
    for (int i = 0; i < m_options.size(); ++i)
        if (segmentRect(i).contains(e->position()))
            click(i);
}

void Segments::mouseMoveEvent(QMouseEvent *e) {
    int hovered = -1;
    // Gaps and the border leave hovered at -1, and a repaint is requested only when the hovered
    // segment changes.
    for (int i = 0; i < m_options.size(); ++i)
        if (segmentRect(i).contains(e->position()))
            hovered = i;
    if (hovered != m_hovered) {
        m_hovered = hovered;
        update();
    }
}

void Segments::leaveEvent(QEvent *) {
    m_hovered = -1;
    update();
}

MenuField::MenuField(const QString &label, int height, QWidget *parent)
    : QWidget(parent), m_label(label), m_hover(new MotionValue(MotionCue::hover, this)) {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(Theme::font(11.5));
}

void MenuField::setLabel(const QString &label) {
    if (m_label != label) {
        m_label = label;
        update();
    }
}

void MenuField::setSymbol(const QString &symbol) {
    m_symbol = symbol;
    update();
}

QMenu *MenuField::makeMenu(QWidget *parent) const {
    auto *menu = new QMenu(parent);
    // Without a content callback the menu is empty; the caller owns the returned menu.
    if (content)
        content(*menu);
    return menu;
}

void MenuField::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    RasterBands::paint(p, rect(), [this](QPainter &q) {
        InspectorLook::fillField(q, rect(), 8, m_hover->value());
        q.setPen(QPen(Theme::ink(0.05), 1));
        q.setBrush(Qt::NoBrush);
        q.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
    });
    // Text starts after 11 points of padding, or 20 more when a symbol is shown, and stops before
    // the right padding, the 9-point chevron and a 4-point gap: at width 200 with no symbol the
    // text box is 200 − 11 − 11 − 9 − 4 = 165 wide.
    double x = 11;
    const double cy = height() / 2.0;
    if (!m_symbol.isEmpty()) {
        IconSet::paint(p, QRectF(x, cy - 6, 12, 12), m_symbol, Theme::accent());
        x += 20;
    }
    const double chevron = 9;
    const QRectF text(x, 0, width() - x - 11 - chevron - 4, height());
    p.setPen(Theme::text());
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(m_label, Qt::ElideMiddle, int(text.width())));
    IconSet::paint(p, QRectF(width() - 11 - chevron, cy - chevron / 2, chevron, chevron),
                   QStringLiteral("chevron.down"), Theme::textDim());
}

void MenuField::mousePressEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton)
        return;
    QMenu *menu = makeMenu(this);
    // The menu is at least as wide as the field and opens 2 points below it; it is rebuilt and
    // deleted on every press.
    menu->setMinimumWidth(width());
    menu->exec(mapToGlobal(QPoint(0, height() + 2)));
    delete menu;
}

void MenuField::enterEvent(QEnterEvent *) { m_hover->setTarget(1); }
void MenuField::leaveEvent(QEvent *) { m_hover->setTarget(0); }

ColorField::ColorField(RGBA color, QWidget *parent) : QWidget(parent), m_color(color) {
    setFixedSize(44, 24);
    setCursor(Qt::PointingHandCursor);
}

void ColorField::setColor(RGBA color) {
    if (!(m_color == color)) {
        m_color = color;
        update();
    }
}

RGBA ColorField::fromPicked(const QColor &picked) {
    // An invalid colour, or one that cannot be converted to RGB, becomes white; otherwise alpha is
    // kept in the RGBA.
    if (!picked.isValid())
        return RGBA::white();
    const QColor rgb = picked.toRgb();
    if (!rgb.isValid())
        return RGBA::white();
    return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

void ColorField::pick(const QColor &picked) {
    const RGBA c = fromPicked(picked);
    setColor(c);
    callKept(onChange, c);
}

void ColorField::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    InspectorLook::fillField(p, rect(), 7);
    p.setPen(QPen(Theme::ink(0.12), 1));
    // The well always draws the colour opaque, so a translucent colour shows at full strength.
    p.setBrush(QColor::fromRgbF(float(m_color.r), float(m_color.g), float(m_color.b), 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 4, 4);
}

void ColorField::mouseReleaseEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton)
        return;
    // The dialog starts from the current colour without its alpha.
    auto *dialog = new QColorDialog(
        QColor::fromRgbF(float(m_color.r), float(m_color.g), float(m_color.b)), this);
    // With no buttons there is no OK or Cancel, so every currentColorChanged reaches pick and the
    // owner hears about each intermediate colour; the dialog is non-modal and deletes itself when
    // closed.
    dialog->setOption(QColorDialog::NoButtons);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QColorDialog::currentColorChanged, this, &ColorField::pick);
    dialog->show();
}

namespace {

// Builds one frameless, centred monospace field with themed colours that selects its text when
// clicked into focus.
QLineEdit *sizeField(QWidget *parent) {
    auto *edit = new QLineEdit(parent);
    edit->setFrame(false);
    edit->setAlignment(Qt::AlignCenter);
    edit->setFont(Theme::mono(11.5));
    edit->setFixedHeight(28);
    ThemeStore::setColor(edit, QPalette::Base, &Theme::field);
    ThemeStore::setColor(edit, QPalette::Text, &Theme::text);
    selectAllOnFocusClick(edit);
    return edit;
}

} // namespace

FrameSizeFields::FrameSizeFields(qint64 width, qint64 height, QWidget *parent)
    : QWidget(parent), m_width(width), m_height(height) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_w = sizeField(this);
    m_h = sizeField(this);
    auto *times = new QLabel(QStringLiteral("×"), this);
    times->setFont(Theme::font(11.5));
    ThemeStore::setColor(times, QPalette::WindowText, &Theme::textFaint);
    row->addWidget(m_w, 1);
    row->addWidget(times);
    row->addWidget(m_h, 1);
    // The filter sees both fields' focus and key events before the line edits handle them.
    m_w->installEventFilter(this);
    m_h->installEventFilter(this);
    syncTexts();
}

void FrameSizeFields::setSize(qint64 width, qint64 height) {
    // An unchanged size leaves the texts alone, so an owner resending the same size does not
    // overwrite what is being typed.
    if (m_width == width && m_height == height)
        return;
    m_width = width;
    m_height = height;
    syncTexts();
}

void FrameSizeFields::syncTexts() {
    m_w->setText(QString::number(m_width));
    m_h->setText(QString::number(m_height));
}

void FrameSizeFields::commit() {
    // m_width and m_height change only through setSize; when FrameSizeInput gives no pair or there
    // is no apply callback, the texts go back to the last accepted size.
    const auto size = FrameSizeInput::commit(m_w->text(), m_h->text(), m_width, m_height);
    if (size && apply)
        apply(size->first, size->second);
    else
        syncTexts();
}

bool FrameSizeFields::eventFilter(QObject *watched, QEvent *event) {
    auto *field = qobject_cast<QLineEdit *>(watched);
    if (!field)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::FocusOut) {
        // Moving between the two fields, a popup or the window losing activation: no commit.
        const bool other = QApplication::focusWidget() == m_w || QApplication::focusWidget() == m_h;
        if (!other && !focusComesBack(event))
            commit();
    } else if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        // Shortcut overrides are read and then passed on untouched; the step, escape and ending
        // actions run only on the real key press.
        const FieldKey key = FieldKey::read(event);
        if (event->type() == QEvent::ShortcutOverride)
            return false;
        if (key.step) {
            // The step starts from the field's text and that axis's last accepted value, and is
            // committed at once, so each arrow press can reach apply.
            const qint64 current = field == m_w ? m_width : m_height;
            const qint64 v = FrameSizeInput::step(field->text(), current, key.up, key.large);
            field->setText(QString::number(v));
            commit();
            return true;
        }
        if (key.escape) {
            // The texts go back to the last accepted size first, leaving no changed pair for the
            // commit that the following focus-out may run.
            syncTexts();
            field->clearFocus();
            return true;
        }
        if (key.ends) {
            // Committing before clearing focus applies the typed size while the field still holds
            // it.
            commit();
            field->clearFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

CaptionEye::CaptionEye(bool on, std::function<void()> action, QWidget *parent)
    : QWidget(parent), m_on(on), m_action(std::move(action)),
      m_hover(new MotionValue(MotionCue::hover, this)) {
    setFixedSize(18, 16);
    // The tooltip names what a click would do: Hide while on, Show while off.
    setToolTip(on ? QStringLiteral("Hide") : QStringLiteral("Show"));
}

void CaptionEye::setOn(bool on) {
    if (m_on == on)
        return;
    m_on = on;
    setToolTip(on ? QStringLiteral("Hide") : QStringLiteral("Show"));
    update();
}

QString CaptionEye::symbol() const {
    return m_on ? QStringLiteral("eye") : QStringLiteral("eye.slash");
}

void CaptionEye::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor tint = m_on ? Theme::textDim() : Theme::textFaint();
    // Hover lightens the tint by up to 10% towards white, keeping its alpha.
    tint = mix(tint, QColor(255, 255, 255, tint.alpha()), 0.1 * m_hover->value());
    IconSet::paint(p, QRectF(3, 1.5, 13, 13), symbol(), tint);
}

void CaptionEye::mouseReleaseEvent(QMouseEvent *e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        callKept(m_action);
}

void CaptionEye::enterEvent(QEnterEvent *) { m_hover->setTarget(1); }
void CaptionEye::leaveEvent(QEvent *) { m_hover->setTarget(0); }

EnhanceStatus::EnhanceStatus(MediaStore &media, QWidget *parent) : QWidget(parent), m_media(media) {
    setFont(Theme::font(10));
    // Any progress change in the store re-evaluates the text, size and visibility.
    connect(&media, &MediaStore::enhanceProgressChanged, this, &EnhanceStatus::follow);
    // Each 80 ms tick advances m_turn and repaints, which rotates the spinner's brightest spoke.
    auto *spin = new QTimer(this);
    spin->setInterval(80);
    connect(spin, &QTimer::timeout, this, [this] {
        m_turn = (m_turn + 1) % 12;
        update();
    });
    spin->start();
    // The first follow sizes and hides or shows the widget before any progress signal arrives.
    follow();
}

void EnhanceStatus::setFiles(QSet<QUuid> files) {
    if (m_files == files)
        return;
    m_files = std::move(files);
    follow();
}

QString EnhanceStatus::percentText(const QList<double> &progress) {
    // Empty input gives an empty string. Otherwise the mean is scaled by 100 and rounded: [0.25,
    // 0.5] has mean 0.375, giving 37.5, rounded to 38, so "38%".
    if (progress.isEmpty())
        return {};
    double sum = 0;
    for (double v : progress)
        sum += v;
    return QString::number(std::llround(sum / double(progress.size()) * 100)) + QStringLiteral("%");
}

QString EnhanceStatus::text() const {
    QList<double> progress;
    // Only files with an entry in the store's progress map count, so the text is empty when none
    // of them has one.
    for (const QUuid &id : m_files)
        if (const auto it = m_media.enhanceProgress().constFind(id);
            it != m_media.enhanceProgress().cend())
            progress.append(*it);
    return percentText(progress);
}

void EnhanceStatus::follow() {
    const QString t = text();
    // Width is a 4-point pad, the 10-point spinner, a 5-point gap and the text; empty text gives
    // width 0 and hides the widget so it takes no space.
    const int w = t.isEmpty() ? 0 : 4 + 10 + 5 + fontMetrics().horizontalAdvance(t);
    setFixedSize(w, 16);
    setVisible(!t.isEmpty());
    update();
}

void EnhanceStatus::paintEvent(QPaintEvent *) {
    const QString t = text();
    if (t.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The spinner's centre is at x 9, the middle of the 10 points after the pad.
    const QPointF c(4 + 5, height() / 2.0);
    // Eight spokes from radius 2 to 4 at 45° steps, alpha rising from 0.25 to 1 with the index;
    // adding m_turn to the angle moves which direction gets the brightest spoke.
    for (int i = 0; i < 8; ++i) {
        const double a = (i + m_turn) * M_PI / 4;
        p.setPen(QPen(withAlpha(Theme::textDim(), 0.25 + 0.75 * i / 7.0), 1.2, Qt::SolidLine,
                      Qt::RoundCap));
        p.drawLine(c + QPointF(std::cos(a) * 2, std::sin(a) * 2),
                   c + QPointF(std::cos(a) * 4, std::sin(a) * 4));
    }
    p.setPen(Theme::textDim());
    p.drawText(QRectF(4 + 10 + 5, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, t);
}
