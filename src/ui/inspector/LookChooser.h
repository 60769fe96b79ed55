// The open panel behind the Look menu's "Load .cube…": a .cube file chosen by the user, or an
// empty path when the panel is cancelled. Tests put a chooser of their own in its place.
// Main thread only.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace LookChooser {

using Chooser = std::function<QString(QWidget *parent)>;

QString choose(QWidget *parent);
// None restores the open panel.
void setForTesting(Chooser chooser);

} // namespace LookChooser
