/*
 * Provides the building blocks the settings pages are made from: styled labels, a scrolling titled
 * page, dividers, rounded cards, titled sections, rows with a detail line, a drawn switch, a
 * toggle row and a segmented choice. A section holds a card whose content layout takes rows, and
 * each row places its control on the right. Pages add sections to the column layout that page
 * returns. The painted widgets draw themselves with QPainter in Theme colours, and SegmentedChoice
 * reports clicks through its picked signal.
 */
#include "app/settings/SettingsPieces.h"

#include "ui/kit/Theme.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace SettingsPieces {

QLabel *label(const QString &text, const QFont &font, const QColor &color, QWidget *parent,
              bool wrap) {
    auto *l = new QLabel(text, parent);
    // Plain text format keeps label text from being read as rich text.
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    l->setPalette(p);
    l->setWordWrap(wrap);
    return l;
}

QLabel *pageTitle(const QString &text, QWidget *parent) {
    QLabel *l = label(text, Theme::semibold(20), Theme::text(), parent);
    l->setContentsMargins(0, 4, 0, 16);
    return l;
}

QLabel *sectionLabel(const QString &text, QWidget *parent) {
    QFont font = Theme::semibold(10);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
    return label(text.toUpper(), font, Theme::textFaint(), parent);
}

QScrollArea *page(const QString &title, QWidget *parent, QVBoxLayout **column) {
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // A resizable widget makes the inner column follow the viewport's width, and with the
    // horizontal bar off, content has to fit that width.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *inner = new QWidget(scroll);
    inner->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(inner);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(0);
    layout->addWidget(pageTitle(title, inner));
    scroll->setWidget(inner);
    // `column` may be null when the caller does not need the layout.
    if (column)
        *column = layout;
    return scroll;
}

QWidget *divider(QWidget *parent) {
    // A divider is a radius-0 card filled with the stroke colour, so paintEvent fills its single
    // pixel row with that colour.
    auto *line = new SettingsCard(0, Theme::stroke(), {}, parent);
    line->setFixedHeight(1);
    return line;
}

} // namespace SettingsPieces

SettingsCard::SettingsCard(double radius, QColor fill, QColor stroke, QWidget *parent)
    : QWidget(parent), m_radius(radius), m_fill(fill), m_stroke(stroke) {}

void SettingsCard::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px stroke on whole pixels instead of blurring it across two.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(m_stroke.isValid() ? QPen(m_stroke, 1) : Qt::NoPen);
    p.setBrush(m_fill);
    // With radius 0 the stroke is not drawn and the whole rect is filled.
    if (m_radius > 0)
        p.drawRoundedRect(box, m_radius, m_radius);
    else
        p.fillRect(rect(), m_fill);
}

SettingsSection::SettingsSection(const QString &title, QWidget *parent) : QWidget(parent) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    QFont font = Theme::semibold(10);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    QLabel *heading = SettingsPieces::label(title.toUpper(), font, Theme::textFaint(), this);
    heading->setContentsMargins(2, 0, 0, 0);
    column->addWidget(heading);
    m_card = new SettingsCard(10, Theme::field(), Theme::stroke(), this);
    m_content = new QVBoxLayout(m_card);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(0);
    column->addWidget(m_card);
}

SettingsRow::SettingsRow(const QString &title, const QString &detail, QWidget *control,
                         QWidget *parent)
    : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(14);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(SettingsPieces::label(title, Theme::font(13), Theme::text(), this));
    m_detail = SettingsPieces::label(detail, Theme::font(11), Theme::textDim(), this, true);
    // An empty detail hides the label so the row has no blank second line; setDetail keeps the
    // same rule.
    m_detail->setVisible(!detail.isEmpty());
    texts->addWidget(m_detail);
    row->addLayout(texts, 1);
    if (control)
        row->addWidget(control, 0, Qt::AlignVCenter);
}

void SettingsRow::setDetail(const QString &detail) {
    m_detail->setText(detail);
    m_detail->setVisible(!detail.isEmpty());
}

QString SettingsRow::detail() const { return m_detail->text(); }

SettingsSwitch::SettingsSwitch(QWidget *parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // The size is fixed at whatever sizeHint returns at construction.
    setFixedSize(sizeHint());
}

void SettingsSwitch::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double r = track.height() / 2;
    p.setPen(Qt::NoPen);
    QColor on = Theme::accent();
    // A disabled switch draws its accent and knob partly transparent.
    if (!isEnabled())
        on.setAlphaF(0.4);
    p.setBrush(isChecked() ? on : Theme::ink(0.18));
    p.drawRoundedRect(track, r, r);
    // The knob is 4 px shorter than the track with a 2 px inset: a 20 px tall widget gives a 19 px
    // track and a 15 px knob, at the right end when checked and the left when not.
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setBrush(QColor(255, 255, 255, isEnabled() ? 255 : 150));
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

ToggleRow::ToggleRow(const QString &title, const QString &note, bool boxed, QWidget *parent)
    : QWidget(parent) {
    auto *card = new SettingsCard(9, boxed ? Theme::field() : QColor(Qt::transparent), {}, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(16);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(SettingsPieces::label(title, Theme::semibold(13), Theme::text(), card));
    texts->addWidget(SettingsPieces::label(note, Theme::font(11.5), Theme::textDim(), card, true));
    row->addLayout(texts, 1);
    row->addSpacing(12);
    m_switch = new SettingsSwitch(card);
    row->addWidget(m_switch, 0, Qt::AlignTop);
}

SegmentedChoice::SegmentedChoice(QList<Option> options, bool mono, QWidget *parent)
    : QWidget(parent), m_options(std::move(options)), m_mono(mono) {
    const QFontMetrics metrics(font());
    for (const Option &option : m_options)
        m_widths.append(metrics.horizontalAdvance(option.second) + 22);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QFont SegmentedChoice::font() const { return m_mono ? Theme::mono(11.5) : Theme::font(12); }

// 2 px of padding on each side plus every segment width; the height of 26 holds 22 px segments
// with 2 px above and below.
QSize SegmentedChoice::sizeHint() const {
    int width = 4;
    for (int w : m_widths)
        width += w;
    return {width, 26};
}

// A segment starts at 2 px plus the widths before it: widths 80 and 60 put segment 1 at x = 82
// with width 60. An index past the end gets width 0 from value().
QRect SegmentedChoice::segmentRect(int index) const {
    int x = 2;
    for (int i = 0; i < index && i < m_widths.size(); ++i)
        x += m_widths[i];
    return {x, 2, m_widths.value(index), 22};
}

void SegmentedChoice::setValue(const QVariant &value) {
    // Setting the current value again skips the repaint, and setValue never emits picked.
    if (value == m_value)
        return;
    m_value = value;
    update();
}

void SegmentedChoice::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::ink(0.06));
    p.drawRoundedRect(QRectF(rect()), 7, 7);
    p.setFont(font());
    for (int i = 0; i < m_options.size(); ++i) {
        const QRect box = segmentRect(i);
        const bool selected = m_options[i].first == m_value;
        if (selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(Theme::ink(0.16));
            p.drawRoundedRect(QRectF(box), 5, 5);
        }
        p.setPen(selected ? Theme::text() : Theme::textDim());
        p.drawText(box, Qt::AlignCenter, m_options[i].second);
    }
}

// Clicks in the padding hit no segment and do nothing; a click on the segment already selected
// still emits picked.
void SegmentedChoice::mousePressEvent(QMouseEvent *event) {
    for (int i = 0; i < m_options.size(); ++i)
        if (segmentRect(i).contains(event->position().toPoint())) {
            setValue(m_options[i].first);
            emit picked(m_options[i].first);
            return;
        }
}
