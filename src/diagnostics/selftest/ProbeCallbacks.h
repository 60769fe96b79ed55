// Small callbacks the checks hand to the editor's operations and to searches, each holding
// only the values it was made with. Main thread, inside the check that made it.
#pragma once

#include "model/Project.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

namespace SelfTest {

using ClipTest = std::function<bool(const Clip &)>;
using ProjectEdit = std::function<void(Project &)>;

// A video asset other than `asset`.
std::function<bool(const MediaAsset &)> isOtherVideo(const QUuid &asset);
// A (track, start) placement on `track` at exactly `start`.
std::function<bool(const std::pair<QUuid, double> &)> isPlacedAt(const QUuid &track, double start);
// `value` for `id`, a default value for every other id.
template <class T> std::function<T(const QUuid &)> answerFor(const QUuid &id, T value) {
    return [id, value = std::move(value)](const QUuid &asked) { return asked == id ? value : T{}; };
}
// The table's value for an id, none without an entry.
template <class T> std::function<std::optional<T>(const QUuid &)> lookupIn(QHash<QUuid, T> table) {
    return [table = std::move(table)](const QUuid &id) -> std::optional<T> {
        const auto it = table.constFind(id);
        return it == table.cend() ? std::nullopt : std::optional<T>(*it);
    };
}

ClipTest hasID(const QUuid &id);
ClipTest isVideoOf(const QUuid &asset);
// Ends within 0.05 s of `other`'s end (−1 without one) and reads "Title".
ClipTest isTitleEndingWith(const std::optional<Clip> &other);
ClipTest usesAssetOf(const QUuid &asset); // has an asset, and it is this one
// On the track of the list's first clip with another asset; false for an empty list.
ClipTest isOtherAssetOnTrackOf(const QList<Clip> &clips, const QUuid &asset);
ClipTest isOtherMonoClip(const QUuid &id); // another clip graded "Mono"
ClipTest isOnTrack(const QUuid &track);
// The lag in 10 ms windows of the captured file's sound against the given file's; 999 when
// either is too short to measure.
std::function<int(const QString &)> lagAgainst(const QString &capturedPath);

ProjectEdit appending(const Clip &clip);
ProjectEdit captionsOn(const QUuid &clipID);
// A new video clip of the asset on V1 at 0 lasting `duration` (1 s or 2 s in the checks).
ProjectEdit appendingVideoOf(const QUuid &asset, double duration);

// "<name> %+.1f dB" of the samples' level against the reference samples' mean square
// (10·log10(mean square + 1e-12) each; [] counts as 0).
std::function<QString(const QString &, const QList<float> &)>
levelText(const QList<float> &reference);

} // namespace SelfTest
