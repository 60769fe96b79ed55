/*
 * Decides whether a project can be written out. The frame size and rate must be in range, the
 * optional times finite, and every record must encode without non-finite numbers. When a checked
 * project is given, anything equal to or shared with it is taken as already checked, so only what
 * differs is encoded again.
 */
#include "Project.h"

#include "JsonCoding.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

// Through the record's own coding, which refuses non-finite numbers in typed fields; the
// scan after it catches those in records kept as raw JSON.
template <class T> bool encodes(const T &record) {
    try {
        return !json::hasNonFinite(record.toJson());
    } catch (const json::CodingError &) {
        return false;
    }
}

// Elements shared at the same index are skipped first. The identity set of checked is built only
// when an element is not shared in place.
template <class T> bool listEncodes(const SharedList<T> &list, const SharedList<T> *checked) {
    QSet<const void *> known;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (checked) {
            if (i < checked->size() && list.sharesElement(*checked, i))
                continue;
            // Elements that moved (an insertion, a removal, a new order) are found by identity.
            if (known.isEmpty())
                for (qsizetype j = 0; j < checked->size(); ++j)
                    known.insert(checked->identity(j));
            if (known.contains(list.identity(i)))
                continue;
        }
        if (!encodes(list[i]))
            return false;
    }
    return true;
}

template <class T>
bool optListEncodes(const std::optional<SharedList<T>> &list,
                    const std::optional<SharedList<T>> *checked) {
    if (!list)
        return true;
    // A list absent from checked gives nothing to compare against, so every element is encoded.
    return listEncodes(*list, checked && *checked ? &**checked : nullptr);
}

template <class T>
bool optEncodes(const std::optional<T> &record, const std::optional<T> *checked) {
    if (!record || (checked && *checked == record))
        return true;
    return encodes(*record);
}

bool finite(const std::optional<double> &v) { return !v || std::isfinite(*v); }

} // namespace

bool Project::isSavable(const Project *checked) const {
    const Project *c = checked;
    const auto sideOK = [](qint64 side) { return side >= 1 && side <= maxFrameSide; };
    // The size passes when both sides equal checked's, or when each side lies within 1 to
    // maxFrameSide.
    if (!(c && c->width == width && c->height == height) && !(sideOK(width) && sideOK(height)))
        return false;
    // A NaN rate never equals itself, so checked never excuses it, and it then fails the
    // finiteness test.
    if (!(c && c->fps == fps) && !(std::isfinite(fps) && fps > 0))
        return false;
    if (!finite(inPoint) || !finite(outPoint))
        return false;
    if (!listEncodes(videoTracks, c ? &c->videoTracks : nullptr) ||
        !listEncodes(audioTracks, c ? &c->audioTracks : nullptr) ||
        !listEncodes(clips, c ? &c->clips : nullptr) ||
        !listEncodes(assets, c ? &c->assets : nullptr))
        return false;
    if (!optListEncodes(k5Shots, c ? &c->k5Shots : nullptr) ||
        !optListEncodes(markers, c ? &c->markers : nullptr) ||
        !optListEncodes(magicHistory, c ? &c->magicHistory : nullptr) ||
        !optListEncodes(folders, c ? &c->folders : nullptr))
        return false;
    if (!optEncodes(k5DirectorPlan, c ? &c->k5DirectorPlan : nullptr) ||
        !optEncodes(k5Archive, c ? &c->k5Archive : nullptr) ||
        !optEncodes(captions, c ? &c->captions : nullptr))
        return false;
    // Caption fixes are checked by start time only, and are skipped when they equal checked's.
    if (captionFixes && !(c && c->captionFixes == captionFixes))
        for (const QList<CaptionFix> &fixes : *captionFixes)
            for (const CaptionFix &fix : fixes)
                if (!std::isfinite(fix.start))
                    return false;
    return true;
}
