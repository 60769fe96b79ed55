// In-memory material of the benchmarks and planner checks: the 4K benchmark project,
// placeholder movies that stand for files that need not exist, analysis samples of a known
// shape and scene tags. Pure: they return new values and touch no file.
#pragma once

#include "media/AnalysisRecords.h"
#include "media/SceneTags.h"
#include "model/Project.h"

#include <QList>
#include <QStringList>
#include <QUuid>

namespace SelfTest {

// 3840 × 2160 at 60 fps: the base clip (10 s on V1); with picture in picture also a graded
// base, the overlay fading in on V2 at 0.45 scale and a "Benchmark" title on an added V3.
Project benchmarkProject(bool pictureInPicture, const QList<MediaAsset> &assets, const QUuid &base,
                         const QUuid &overlay);

// "/tmp/<name>.mov", named "<name>.mov": 8 s of 1920 × 1080 at 30 fps with sound. No file.
MediaAsset stubMovie(const QString &name);

// Samples i × 0.5 s for i in [a, b): sharpness 80 − 2i falls steadily.
QList<ClipAnalysis::Sample> fallingSamples(int a, int b);
// Samples at from, from + by, … through `through` (included when hit): sharpness
// 400 − 30·(t − 5)² peaks at 5 s. [] when `by` is not above 0.
QList<ClipAnalysis::Sample> peakSamples(double from, double through, double by);

QList<double> halfSeconds(int a, int b); // i × 0.5 for i in [a, b)
// first + k × step below `to` (computed, not summed); [] when `step` is not above 0.
QList<double> steps(double from, double to, double step);

// One tag per name: confidence 0.9 at the single time 1 s.
QList<SceneTags::Tag> sceneTags(const QStringList &names);
void setWidth1280(Project &project);

} // namespace SelfTest
