// The icon set: one SVG per symbol name in resources/icons/ (beside the program, else in the
// source tree), drawn in black on a 16 × 16 square and tinted when painted. Main thread only.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

class QPainter;
class QRectF;

namespace IconSet {

// The folder the icons are read from; empty when none was found.
QString folder();
bool has(const QString &name);
// Every icon name of the set, sorted.
QStringList names();
// Draws the named icon filling `box`, in `color`. False (nothing drawn) for an unknown name.
bool paint(QPainter &painter, const QRectF &box, const QString &name, const QColor &color);

} // namespace IconSet
