/*
 * List helpers for the main self-test run. lags cuts matching 600-level windows out of two level
 * curves and asks bestLag for each one. The id helpers map clips and assets to their ids. The two
 * predicates test every asset against the file system or against the model's media store.
 */
#include "diagnostics/selftest/ListUtil.h"

#include "diagnostics/selftest/ProbeSound.h"
#include "editor/EditorModel.h"
#include "media/MediaStore.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace SelfTest {

QList<int> lags(const QList<double> &fractions, const QList<double> &a, const QList<double> &b) {
    constexpr qsizetype stretch = 600;
    QList<int> out;
    out.reserve(fractions.size());
    const qsizetype fit = std::min(a.size(), b.size());
    for (const double p : fractions) {
        // The start is truncated from p times a's length. For example, p = 0.5 over 2000 levels
        // starts at 1000 and needs 1600 < the shorter list's length. A negative or NaN start, or a
        // window that reaches that end, gives 99.
        const double from = std::trunc(p * double(a.size()));
        if (!(from >= 0) || from + stretch >= double(fit)) {
            out.append(99);
            continue;
        }
        const qsizetype start = qsizetype(from);
        out.append(bestLag(a.mid(start, stretch), b.mid(start, stretch)));
    }
    return out;
}

QList<QUuid> clipIDs(const QList<int> &indices, const QList<Clip> &clips) {
    QList<QUuid> ids;
    ids.reserve(indices.size());
    for (const int i : indices)
        ids.append(i >= 0 && i < clips.size() ? clips[i].id : QUuid());
    return ids;
}

QList<QUuid> assetIDs(const QList<MediaAsset> &assets) {
    QList<QUuid> ids;
    ids.reserve(assets.size());
    for (const MediaAsset &asset : assets)
        ids.append(asset.id);
    return ids;
}

bool allFilesExist(const QList<MediaAsset> &assets) {
    return std::all_of(assets.begin(), assets.end(),
                       [](const MediaAsset &a) { return QFileInfo::exists(a.path); });
}

// All true for an empty list.
bool allLoaded(const QList<MediaAsset> &assets, EditorModel &model) {
    return std::all_of(assets.begin(), assets.end(),
                       [&](const MediaAsset &a) { return !model.media().isUnloaded(a); });
}

} // namespace SelfTest
