/*
 * Library helpers: a linear asset lookup by id, an upward walk to a folder the tree still shows,
 * and a sequencer that runs callback-driven steps without nesting calls.
 */
#include "LibrarySteps.h"

namespace LibrarySteps {

std::optional<qsizetype> assetIndex(const Project &p, const QUuid &id) {
    for (qsizetype i = 0; i < p.assets.size(); ++i)
        if (p.assets[i].id == id)
            return i;
    return std::nullopt;
}

std::optional<QString> nearestShownFolder(const MediaTree &tree, const QString &from) {
    QString path = from;
    // Climbs one path component per pass while the path is still under a root: /a/b/c tries /a/b,
    // then /a; at "/" the parent equals the path and the walk stops.
    while (tree.root(path)) {
        const qsizetype slash = path.lastIndexOf(u'/');
        const QString parent = slash > 0 ? path.left(slash) : QStringLiteral("/");
        if (parent == path)
            break;
        path = parent;
        if (tree.hasFolder(path))
            return path;
    }
    return std::nullopt;
}

void InTurn::run() {
    enum class Wait { inCall, ended, returned };
    while (index < count) {
        // Records whether next was called while step was still running (ended: this loop carries
        // on) or after step returned (returned: next restarts run).
        auto wait = std::make_shared<Wait>(Wait::inCall);
        auto self = shared_from_this();
        step(index++, [self, wait] {
            if (*wait == Wait::returned)
                self->run();
            else
                *wait = Wait::ended;
        });
        if (*wait == Wait::ended)
            continue;
        *wait = Wait::returned;
        return;
    }
    if (finished)
        std::exchange(finished, {})();
}

} // namespace LibrarySteps
