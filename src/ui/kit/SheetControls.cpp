/*
 * Paints the shared sheet controls by hand on QAbstractButton. Each control tracks hover through
 * enter and leave events, repaints when it changes, and draws its own fill, border, text and
 * glyphs. SheetMenu and FolderButton share the field look from paintSheetFieldChrome, while
 * PillButton draws a capsule. SheetMenu builds a fresh menu from the caller's content function on
 * every click.
 */
#include "ui/kit/SheetControls.h"

#include "export/ExportSheetModel.h"
#include "ui/kit/Glyph.h"
#include "ui/kit/Theme.h"

#include <QDir>
#include <QEnterEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace {

// A fully transparent colour draws nothing. The half-pixel inset puts the 1-px pen on whole pixels
// inside the edge, and a radius of half the height rounds each end fully.
void paintCapsuleBorder(QPainter &painter, const QRectF &rect, const QColor &color) {
    if (color.alpha() == 0)
        return;
    const QRectF inner = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(color, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
}

} // namespace

void paintSheetFieldChrome(QPainter &painter, const QRectF &rect, bool hovering, bool highlighted) {
    // save and restore leave the caller's pen, brush and hints as they were. The border's radius
    // shrinks by the same half pixel as its inset, so it follows the fill's curve.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(hovering ? Theme::hover() : Theme::field());
    painter.drawRoundedRect(rect, SheetStyle::radius, SheetStyle::radius);
    QColor stroke = highlighted ? Theme::text() : Theme::ink(0.05);
    if (highlighted)
        stroke.setAlphaF(0.85);
    painter.setPen(QPen(stroke, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), SheetStyle::radius - 0.5,
                            SheetStyle::radius - 0.5);
    painter.restore();
}

PillButton::PillButton(const QString &title, bool prominent, bool large, QWidget *parent)
    : QAbstractButton(parent), m_prominent(prominent), m_large(large) {
    setText(title);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// darker(106) divides the colour's value by 1.06, a small step.
QColor PillButton::fill() const {
    if (m_prominent) {
        QColor c = Theme::text();
        // Hovering darkens the whole button a little instead of changing its fill.
        return m_hovering ? c.darker(106) : c;
    }
    if (m_large)
        return m_hovering ? Theme::buttonHover() : Theme::button();
    return Theme::ink(m_hovering ? 0.14 : 0.08);
}

QSize PillButton::sizeHint() const {
    const QFontMetrics fm(Theme::font(11.5, QFont::DemiBold));
    // Width is the text's advance plus padding on each side: a 60-px title gives 96 when large or
    // 90 otherwise. Height is always the control height.
    return {fm.horizontalAdvance(text()) + 2 * (m_large ? 18 : 15), SheetStyle::controlHeight};
}

void PillButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A disabled button draws every part at 0.4 opacity instead of using a separate colour set.
    p.setOpacity(isEnabled() ? 1.0 : 0.4);
    const QRectF r = QRectF(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(fill());
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    if (!m_prominent)
        paintCapsuleBorder(p, r, Theme::ink(0.05));
    p.setFont(Theme::font(11.5, QFont::DemiBold));
    p.setPen(m_prominent ? Theme::onText() : Theme::text());
    p.drawText(r, Qt::AlignCenter, text());
}

// WA_Hover, set in the constructor, lets these events arrive; update repaints with the hover fill.
void PillButton::enterEvent(QEnterEvent *event) {
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PillButton::leaveEvent(QEvent *event) {
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

SheetMenu::SheetMenu(const QString &label, const QString &symbol, Content content, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol), m_content(std::move(content)) {
    setText(label);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(SheetStyle::controlHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Every click opens the menu; NoFocus keeps keyboard focus where it was.
    connect(this, &QAbstractButton::clicked, this, &SheetMenu::popUp);
}

void SheetMenu::setLabel(const QString &label) {
    // Only a changed label is set, so passing the current text does nothing.
    if (label != text())
        setText(label);
}

void SheetMenu::setSymbol(const QString &symbol) {
    m_symbol = symbol;
    update();
}

void SheetMenu::fill(QMenu &menu) const {
    if (m_content)
        m_content(menu);
}

QSize SheetMenu::sizeHint() const { return {160, SheetStyle::controlHeight}; }

void SheetMenu::popUp() {
    // The menu is built anew and lives only for this call; exec blocks until it closes. It opens 2
    // px below the control's bottom-left corner.
    QMenu menu(this);
    fill(menu);
    menu.exec(mapToGlobal(QPoint(0, height() + 2)));
}

void SheetMenu::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    paintSheetFieldChrome(p, r, m_hovering, false);
    // For a width of 160, the symbol centres at 18, the text starts at 33 and the chevron sits at
    // 144. The text then gets 144 − 9 − 33 = 102 px before it is elided at the right. Without a
    // symbol it starts at 11 and gets 124 px.
    double x = 11;
    const double cy = r.center().y();
    if (!m_symbol.isEmpty()) {
        Glyph{m_symbol, 12}.paint(p, QPointF(x + 7, cy), Theme::accent());
        x += 14 + 8;
    }
    const double chevronX = r.width() - 11 - 5;
    p.setFont(Theme::font(11.5, QFont::Medium));
    p.setPen(Theme::text());
    const QRectF textRect(x, 0, std::max(0.0, chevronX - 4 - 5 - x), r.height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(text(), Qt::ElideRight, int(textRect.width())));
    QColor chevron = Theme::text();
    chevron.setAlphaF(0.85);
    Glyph{QStringLiteral("chevron.down"), 8.5, QFont::Bold}.paint(p, QPointF(chevronX, cy),
                                                                  chevron);
}

void SheetMenu::enterEvent(QEnterEvent *event) {
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SheetMenu::leaveEvent(QEvent *event) {
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

FolderButton::FolderButton(QWidget *parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(SheetStyle::controlHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(QStringLiteral("Choose where exports are saved"));
}

void FolderButton::setFolder(const QString &folder) {
    m_folder = folder;
    update();
}

QString FolderButton::shownPath() const {
    return ExportSheetModel::abbreviatedPath(m_folder, QDir::homePath());
}

QSize FolderButton::sizeHint() const { return {160, SheetStyle::controlHeight}; }

void FolderButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    paintSheetFieldChrome(p, r, m_hovering, false);
    // For a width of 160, the icon centres at 142 and the path gets 142 − 22 = 120 px. max keeps
    // the width from going negative in a narrow button.
    const double iconX = r.width() - 11 - 7;
    p.setFont(Theme::font(11.5, QFont::Medium));
    p.setPen(Theme::text());
    const QRectF textRect(11, 0, std::max(0.0, iconX - 7 - 4 - 11), r.height());
    // Cut at the head so the end of the path stays in view.
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(shownPath(), Qt::ElideLeft, int(textRect.width())));
    // The icon takes the text colour under the pointer and the palette's sheet label colour
    // otherwise.
    Glyph{QStringLiteral("folder"), 12}.paint(p, QPointF(iconX, r.center().y()),
                                              m_hovering ? Theme::text()
                                                         : Theme::hex(Theme::palette().sheetLabel));
}

void FolderButton::enterEvent(QEnterEvent *event) {
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void FolderButton::leaveEvent(QEvent *event) {
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}
