/*
 * Implements the input lock's one rule and a name for each verdict. The lock is active only when
 * geometry is known and the event hit the editor. Left presses stop the run inside the Magic
 * button; keys stop on Escape and pass for exactly Ctrl+Q, Ctrl+H or Ctrl+M, or bare Space when
 * allowed; every other kind is swallowed.
 */
#include "magic/MagicLock.h"

#include <Qt>

namespace MagicLock {

const char *verdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::pass:
        return "pass";
    case Verdict::stop:
        return "stop";
    case Verdict::blocked:
        return "blocked";
    }
    // A value outside the enum is named like verdict's own fallback.
    return "blocked";
}

Verdict verdict(const Event &event, const std::optional<Geometry> &geometry, bool allowSpace) {
    if (!geometry || !event.inEditor)
        return Verdict::pass;
    using Kind = Event::Kind;
    switch (event.kind) {
    case Kind::leftPress:
        if (geometry->magicButton && geometry->magicButton->contains(event.point))
            return Verdict::stop;
        return Verdict::blocked;
    case Kind::key: {
        if (event.key == Qt::Key_Escape)
            return Verdict::stop;
        // The modifiers must match exactly, so Ctrl+Shift+Q is swallowed.
        const bool onlyCtrl = event.ctrl && !event.shift && !event.alt && !event.meta;
        // Letter keys arrive upper-case whatever Caps Lock says.
        if (onlyCtrl &&
            (event.key == Qt::Key_Q || event.key == Qt::Key_H || event.key == Qt::Key_M))
            return Verdict::pass;
        const bool none = !event.ctrl && !event.shift && !event.alt && !event.meta;
        if (allowSpace && none && event.key == Qt::Key_Space)
            return Verdict::pass;
        return Verdict::blocked;
    }
    case Kind::otherPress:
    case Kind::wheel:
    case Kind::gesture:
    case Kind::drop:
        return Verdict::blocked;
    }
    return Verdict::blocked;
}

} // namespace MagicLock
