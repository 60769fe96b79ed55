/*
 * Creates a QLabel forced to plain text, with the given font and its text colour set through the
 * palette's WindowText role.
 */
#include "ui/kit/PlainLabel.h"

#include <QLabel>
#include <QPalette>

QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}
