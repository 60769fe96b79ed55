// List helpers of the main run: sound-alignment lags at points of two level curves, ids of
// chosen clips and assets, whether assets' files exist or are loaded. Pure, main thread.
#pragma once

#include "model/Clip.h"
#include "model/MediaAsset.h"

#include <QList>
#include <QUuid>

class EditorModel;

namespace SelfTest {

// Per fraction p: bestLag of the 600 levels of each list from Int(p × count(a)) when they fit
// in both, else 99 (not measured).
QList<int> lags(const QList<double> &fractions, const QList<double> &a, const QList<double> &b);
// The ids of the clips at those indices; an index outside the list gives a null id.
QList<QUuid> clipIDs(const QList<int> &indices, const QList<Clip> &clips);
QList<QUuid> assetIDs(const QList<MediaAsset> &assets);
bool allFilesExist(const QList<MediaAsset> &assets);
// No asset still waits for its first read in the model's media store.
bool allLoaded(const QList<MediaAsset> &assets, EditorModel &model);

} // namespace SelfTest
