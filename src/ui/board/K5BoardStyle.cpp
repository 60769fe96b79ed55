/*
 * Supplies what the board's views share: the accent colour and its ink, icons drawn from the icon
 * set, plain-text labels in the board's type sizes, ordinary buttons, and an accent button with a
 * menu part that paints itself whole. A label asked for more than one line becomes a LinesLabel,
 * which cuts its text through clampLines and caches the result by width and text, so
 * height-for-width and painting use the same cut. clampLines lays out only a bounded head of the
 * text, so a very long prompt costs no more than a short one.
 */
#include "ui/board/K5BoardStyle.h"

#include "ui/kit/IconSet.h"
#include "ui/kit/Theme.h"

#include <QLabel>

using namespace Qt::Literals::StringLiterals;
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QTextLayout>
#include <QToolButton>

#include <algorithm>

QColor K5BoardStyle::accent() { return QColor::fromRgb(0xDB, 0xB4, 0x79); }

// Each symbol is drawn into a 16 px pixmap and a 32 px one marked with device pixel ratio 2; both
// have the same logical size, so the icon takes the sharp one on a high-density screen.
QIcon K5BoardStyle::symbol(const QString &name, const QColor &color) {
    QIcon icon;
    for (int scale : {1, 2}) {
        QPixmap pixmap(16 * scale, 16 * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        IconSet::paint(painter, QRectF(0, 0, 16 * scale, 16 * scale), name, color);
        painter.end();
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}

namespace {

// A label of at most `lines` lines: the text is cut to whole lines at the label's width, the
// last one elided with "…", and the label asks for exactly the lines it shows. text() stays
// the whole text (accessibility, tooltips, tests); a long prompt is never cut through a line.
class LinesLabel : public QLabel {
  public:
    LinesLabel(int lines, QWidget *parent) : QLabel(parent), m_lines(lines) {}

    // The box handed to boundingRect is made very tall so only the width limits the layout; the
    // height is at least one line spacing, so an empty label still keeps one line. Example: width
    // 200 with margins of 4 on each side lays the text out at 192.
    int heightForWidth(int width) const override {
        const QMargins m = contentsMargins();
        const int inner = std::max(1, width - m.left() - m.right());
        // Measured as drawn: a fallback face for CJK may stand taller than the label's own.
        const QRect drawn = fontMetrics().boundingRect(
            QRect(0, 0, inner, 1 << 20), int(Qt::AlignLeft | Qt::AlignTop), clamped(inner));
        return std::max(drawn.height(), fontMetrics().lineSpacing()) + m.top() + m.bottom();
    }
    // Example: if the first 60 characters measure 420 px, the width is capped at 300 plus the
    // margins; a short text of 80 px asks for 82.
    QSize sizeHint() const override {
        // As wide as the first words would like, never more than a column.
        const int width = std::min(300, fontMetrics().horizontalAdvance(text().left(60)) + 2) +
                          contentsMargins().left() + contentsMargins().right();
        return {width, heightForWidth(width)};
    }
    // Four average characters wide and one line tall, so a layout can squeeze the label a long way
    // without it vanishing.
    QSize minimumSizeHint() const override {
        const QMargins m = contentsMargins();
        return {fontMetrics().averageCharWidth() * 4 + m.left() + m.right(),
                fontMetrics().lineSpacing() + m.top() + m.bottom()};
    }

  protected:
    // Painting here, not in QLabel, shows the cut text while text() keeps the whole; the text is
    // always top-aligned, only the horizontal alignment is taken from the label.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(
            palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
        const QRect box = contentsRect();
        const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
        p.drawText(box, int(horizontal | Qt::AlignTop), clamped(box.width()));
    }

  private:
    // Called from const methods, hence the mutable cache; heightForWidth and paintEvent often ask
    // at the same width, and only a new width or a new text lays the text out again.
    QString clamped(int width) const {
        const QString &now = text();
        if (width != m_cachedWidth || now != m_cachedText) {
            m_cachedWidth = width;
            m_cachedText = now;
            m_cached = K5BoardStyle::clampLines(now, font(), std::max(1, width), m_lines);
        }
        return m_cached;
    }

    int m_lines;
    // Starts at -1 so the first call always computes.
    mutable int m_cachedWidth = -1;
    mutable QString m_cachedText;
    mutable QString m_cached;
};

// "+ 新增镜头": the accent's rounded face, the dark symbol and title, and the menu part behind a
// thin divider with its chevron, where the style puts the menu's hit area.
class AccentMenuButton : public QToolButton {
  public:
    AccentMenuButton(const QString &symbol, QWidget *parent)
        : QToolButton(parent), m_symbol(symbol) {
        // Hover attributes make the widget repaint on entering and leaving, which is what lets
        // underMouse() change the fill.
        setAttribute(Qt::WA_Hover);
    }

    // Eight pixels wider than the style asks and at least the text height plus 12, room for the
    // rounded face and the divider.
    QSize sizeHint() const override {
        const QSize base = QToolButton::sizeHint();
        return {base.width() + 8, std::max(base.height(), fontMetrics().height() + 12)};
    }

  protected:
    // Pressed darkens the accent, hovering lightens it, and a disabled button keeps its colour at
    // half opacity.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = K5BoardStyle::accent();
        if (isDown())
            fill = fill.darker(112);
        else if (underMouse())
            fill = fill.lighter(106);
        if (!isEnabled())
            fill.setAlphaF(0.5);
        QPainterPath face;
        face.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        p.fillPath(face, fill);
        const QColor ink = K5BoardStyle::accentInk();
        QStyleOptionToolButton option;
        initStyleOption(&option);
        const QRect menu = style()->subControlRect(QStyle::CC_ToolButton, &option,
                                                   QStyle::SC_ToolButtonMenu, this);
        // With no valid menu area the whole width is the face; otherwise the symbol and title are
        // centred in the part left of the menu, never nearer than 6 px to the edge. Example: menu
        // starting at 120, title 60 px wide: content 13 + 5 + 60 = 78, left (120 − 78) / 2 = 21.
        const int right = menu.isValid() ? menu.left() : width();
        const int symbol = 13;
        const int textWidth = fontMetrics().horizontalAdvance(text());
        const int content = symbol + 5 + textWidth;
        const int left = std::max(6, (right - content) / 2);
        IconSet::paint(p, QRectF(left, (height() - symbol) / 2.0, symbol, symbol), m_symbol, ink);
        p.setPen(ink);
        p.setFont(font());
        p.drawText(QRect(left + symbol + 5, 0, right - left - symbol - 5, height()),
                   int(Qt::AlignLeft | Qt::AlignVCenter), text());
        if (menu.isValid()) {
            QColor divider = ink;
            divider.setAlphaF(0.25);
            p.setPen(QPen(divider, 1));
            // The divider is inset 6 px at top and bottom and sits on a half pixel so the 1 px
            // line stays sharp.
            p.drawLine(QPointF(menu.left() + 0.5, 6), QPointF(menu.left() + 0.5, height() - 6));
            const double chevron = 9;
            IconSet::paint(p,
                           QRectF(menu.center().x() - chevron / 2 + 1, (height() - chevron) / 2.0,
                                  chevron, chevron),
                           u"chevron.down"_s, ink);
        }
    }

  private:
    QString m_symbol;
};

} // namespace

QColor K5BoardStyle::accentInk() { return QColor(0x1E, 0x1A, 0x14); }

QToolButton *K5BoardStyle::accentMenuButton(const QString &text, const QString &symbolName,
                                            QWidget *parent) {
    auto *button = new AccentMenuButton(symbolName, parent);
    button->setText(text);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The painting depends on this mode: only with a menu part does the style return a valid
    // SC_ToolButtonMenu rect for the divider and chevron.
    button->setPopupMode(QToolButton::MenuButtonPopup);
    return button;
}

QLabel *K5BoardStyle::label(const QString &text, const QFont &font, const QColor &color,
                            QWidget *parent, int maxLines) {
    // maxLines above 1 gives a LinesLabel; exactly 1 gives a QLabel without wrapping; 0 or less
    // gives a wrapping QLabel with no line limit.
    QLabel *label = maxLines > 1 ? new LinesLabel(maxLines, parent) : new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    label->setWordWrap(maxLines != 1);
    label->setText(text);
    return label;
}

QString K5BoardStyle::clampLines(const QString &text, const QFont &font, int width, int lines) {
    // Only what the lines can hold is laid out: a prompt of 100,000 characters costs as much
    // as one of a few hundred. Line breaks in the text stay line breaks.
    const qsizetype room = qsizetype(lines) * (std::max(width, 1) + 1) * 2;
    QString head = text.left(room);
    // A cut between the two halves of a surrogate pair would leave half a character, so the lone
    // high surrogate is dropped.
    if (head.size() < text.size() && head.back().isHighSurrogate())
        head.chop(1);
    const bool cut = head.size() < text.size();
    // Line separators keep the breaks within a single paragraph, which is what QTextLayout needs
    // to handle them in one pass.
    head.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(head, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    const QFontMetrics metrics(font);
    QStringList out;
    // A lines value below 1 never matches count, so then every line of the head is kept and none
    // is elided.
    for (int count = 1;; ++count) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (count == lines) {
            // The last line gathers the whole rest of the head, flattened to one line with its
            // spaces simplified, and is elided at the width.
            QString rest = head.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            rest = rest.simplified();
            QString elided = metrics.elidedText(rest, Qt::ElideRight, width);
            // When the text was cut but what remains fits, elision adds nothing; appending an
            // ellipsis and eliding again marks that more text exists.
            if (cut && elided == rest)
                elided = metrics.elidedText(rest + QChar(0x2026), Qt::ElideRight, width);
            out.append(elided);
            break;
        }
        QString part = head.mid(line.textStart(), line.textLength());
        part.remove(QChar::LineSeparator);
        while (!part.isEmpty() && part.back().isSpace())
            part.chop(1);
        out.append(part);
    }
    layout.endLayout();
    // Trailing blank lines from blank lines in the text are dropped, keeping at least one line.
    while (out.size() > 1 && out.back().isEmpty())
        out.removeLast();
    return out.join(QLatin1Char('\n'));
}

QFont K5BoardStyle::title2() { return Theme::font(17, QFont::Bold); }
QFont K5BoardStyle::headline() { return Theme::font(13, QFont::DemiBold); }
QFont K5BoardStyle::callout() { return Theme::font(12); }
QFont K5BoardStyle::caption() { return Theme::font(10); }
QFont K5BoardStyle::body() { return Theme::font(13); }

QPushButton *K5BoardStyle::button(const QString &text, const QString &symbolName, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    // The symbol takes the button's own text colour.
    if (!symbolName.isEmpty())
        button->setIcon(symbol(symbolName, button->palette().color(QPalette::ButtonText)));
    // Without auto-default, Enter in a dialog does not press this button.
    button->setAutoDefault(false);
    return button;
}
