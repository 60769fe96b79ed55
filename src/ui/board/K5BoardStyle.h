// What the board's views share: its accent colour, plain-text labels in the board's type
// sizes, buttons with a symbol of the icon set. Main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

class QLabel;
class QPushButton;
class QToolButton;
class QWidget;

namespace K5BoardStyle {
// sRGB 0xDBB479.
QColor accent();
// Text and symbols on the accent.
QColor accentInk();
QIcon symbol(const QString &name, const QColor &color);
// Plain text always: titles, prompts and messages come from agents and other windows.
QLabel *label(const QString &text, const QFont &font, const QColor &color, QWidget *parent,
              int maxLines = 0);
// Cuts `text` to `lines` lines of `width` in `font`, the last one elided.
QString clampLines(const QString &text, const QFont &font, int width, int lines);
QFont title2();
QFont headline();
QFont callout();
QFont caption();
QFont body();
QPushButton *button(const QString &text, const QString &symbolName, QWidget *parent);
// A prominent button on the accent with a menu part ("+ 新增镜头"), painted whole.
QToolButton *accentMenuButton(const QString &text, const QString &symbolName, QWidget *parent);
} // namespace K5BoardStyle
