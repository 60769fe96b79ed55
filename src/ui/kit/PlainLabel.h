// A label of plain text (never read as rich text: names and messages come from outside) in a
// given font and colour. Main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color,
                   QWidget *parent = nullptr);
