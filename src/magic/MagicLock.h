// The input lock while a Magic run works on the project: one rule deciding, for each watched
// event of the application, whether it goes on, stops the run or is swallowed. The thinking
// overlay lets Space through (it plays the viewer), a show does not. Pure; any thread.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace MagicLock {

enum class Verdict { pass, stop, blocked };

const char *verdictName(Verdict verdict);

// One watched event, as the filter reads it.
struct Event {
    enum class Kind {
        leftPress,  // a left button press or double-click
        otherPress, // right or middle button
        key,        // a key press, or the shortcut check that precedes it
        wheel,
        gesture, // pinch, rotate, swipe, touch
        drop,    // a drag entering or dropping
    };
    Kind kind = Kind::key;
    // The editor window or one of its popups received it; any other window's events pass.
    bool inEditor = true;
    QPointF point; // window coordinates, top-left origin (left presses)
    int key = 0;   // Qt::Key (keys)
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool meta = false;
};

// Where the editor window's Magic button lies (window coordinates), when it is shown.
struct Geometry {
    QSizeF window;
    std::optional<QRectF> magicButton;
};

// Escape or a click on the Magic button stops the run; Ctrl+Q, Ctrl+H and Ctrl+M (quit, hide,
// minimise) pass, and Space with no modifier passes when `allowSpace`; everything else on the
// editor window is swallowed. The window's top strip holds the tab strip and the Export pill,
// so a click there is swallowed like any other. No window: everything passes.
Verdict verdict(const Event &event, const std::optional<Geometry> &geometry, bool allowSpace);

} // namespace MagicLock
