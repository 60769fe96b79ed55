// "--bench FOLDER" and "--bench-files FILE…": how fast a built timeline's frames come when
// pulled as fast as they render, at the viewer's playback size. The folder run picks a clip
// above and one below 50 fps and measures a single 4K60 clip and a graded picture-in-picture
// project with a title; the file run measures each file alone and with a picture-in-picture
// copy of itself. "BENCH" lines, figures only. Main thread only.
#pragma once

#include "model/Project.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class MediaStore;
struct BuiltTimeline;

namespace SelfTest {

// The first asset above 50 fps and the first below (exactly 50 is neither).
struct BenchPicks {
    std::optional<MediaAsset> fast;
    std::optional<MediaAsset> slow;
};
BenchPicks pickBenchClips(const QList<MediaAsset> &assets);

// 3840×2160 at 60 fps: the base clip for 10 s; with picture in picture it is graded, the
// overlay sits scaled on the second track fading in over 1 s, and a title on a third track.
Project playbackBenchProject(bool pictureInPicture, const QList<MediaAsset> &assets,
                             const QUuid &base, const QUuid &overlay);

// One file's case: the asset at its own size and rate (30 when its rate reads 1 or less),
// min(duration, 8) s long, with a copy from min(duration / 4, 1) s in on top when `copies`
// is 2.
Project fileBenchProject(const MediaAsset &asset, int copies);

struct PulledFrames {
    int frames = 0;
    double seconds = 0;
};
// Pulls every frame of the first `duration` seconds; none when no frame source can be made.
std::optional<PulledFrames> pullFrames(const BuiltTimeline &built, double duration);

QCoro::Task<> bench(QString folder);
QCoro::Task<> benchFiles(QStringList paths);

} // namespace SelfTest
