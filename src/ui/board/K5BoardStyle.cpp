#include "ui/board/K5BoardStyle.h"

#include "ui/kit/IconSet.h"
#include "ui/kit/Theme.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTextLayout>

QColor K5BoardStyle::accent() { return QColor::fromRgb(0xDB, 0xB4, 0x79); }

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

QLabel *K5BoardStyle::label(const QString &text, const QFont &font, const QColor &color,
                            QWidget *parent, int maxLines) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    label->setWordWrap(maxLines != 1);
    label->setText(text);
    if (maxLines > 1)
        label->setMaximumHeight(QFontMetrics(font).lineSpacing() * maxLines + 2);
    return label;
}

QString K5BoardStyle::clampLines(const QString &text, const QFont &font, int width, int lines) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QString out;
    for (int count = 1;; ++count) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (count == lines) {
            const QString rest = text.mid(line.textStart()).simplified();
            out += QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        out += text.mid(line.textStart(), line.textLength());
        if (!out.endsWith(QLatin1Char('\n')))
            out += QLatin1Char('\n');
    }
    layout.endLayout();
    while (out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    return out;
}

QFont K5BoardStyle::title2() { return Theme::font(17, QFont::Bold); }
QFont K5BoardStyle::headline() { return Theme::font(13, QFont::DemiBold); }
QFont K5BoardStyle::callout() { return Theme::font(12); }
QFont K5BoardStyle::caption() { return Theme::font(10); }
QFont K5BoardStyle::body() { return Theme::font(13); }

QPushButton *K5BoardStyle::button(const QString &text, const QString &symbolName, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    if (!symbolName.isEmpty())
        button->setIcon(symbol(symbolName, button->palette().color(QPalette::ButtonText)));
    button->setAutoDefault(false);
    return button;
}
