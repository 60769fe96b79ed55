// Timelines and library records the checks build from code, so every check starts from a
// known layout. Clips take the default values of a new clip (sourceStart 0, speed 1, no
// fades, link or effects) unless said otherwise. Main thread for the model; values elsewhere.
#pragma once

#include "media/AnalysisRecords.h"
#include "media/SceneTags.h"
#include "model/Project.h"

#include <QList>
#include <QUuid>

#include <memory>
#include <utility>

class EditorModel;

namespace SelfTest {

// A new file-less model (not a tab) holding V1: 0–4 video, 4–8 video; A1: 0–4 audio linked to
// the first video; A3 (added): 0–8 audio. The ids of clips 1, 3 and 4 come back.
std::unique_ptr<EditorModel> makeFourClipModel(QUuid *firstID, QUuid *thirdID, QUuid *fourthID);

// A video and an audio clip of 2 s at `start`, without asset, sharing a new link; video first.
std::pair<Clip, Clip> linkedPair(const QUuid &videoTrack, const QUuid &audioTrack, double start);

// Project edits for EditorModel::commitEdit. Without the video tracks they need, they change
// nothing.
void appendVideoClip(const QUuid &asset, double duration, Project &project); // on V1 at 0
void appendClip(const Clip &clip, Project &project);
void clearClips(Project &project); // the clips only: tracks, assets and markers stay
// A red solid on V1 and the asset on V2 at half scale with a rounded mask, both 0–2 s.
void layerFixture(Project &project, const QUuid &asset);

// Changes for Project::retimeClips and EditorModel::updateClips.
void setSpeedOne(Clip &clip);
void setSpeedOneNoRamp(Clip &clip);
void setSpeedHalf(Clip &clip);
void halfSecondDissolve(std::optional<Transition> &transitionIn);

// Made-up video records (1920 × 1080, 30 fps, no file, no sound unless `hasAudio`); the stub is
// 5 s at `path`, the movie 10 s at "/tmp/<letter>.mov" named by the letter.
MediaAsset madeUpVideo(const QString &path, const QString &name, double duration,
                       bool hasAudio = false);
MediaAsset stubAsset(const QString &path);
MediaAsset movieAsset(const QString &letter);

// "/tmp/m<n>.mov" (6 s) and its analysis: created n × 100 s after the epoch, 12 samples every
// 0.5 s, luma 0.4 + 0.1·(n mod 3), sharpness 50 + i, motion 0.01·(i mod 4).
std::pair<MediaAsset, ClipAnalysis> analysedAsset(int n);
QList<std::pair<MediaAsset, ClipAnalysis>> analysedAssets(int a, int b);
// 10 s, samples every 0.25 s through 10 with the sharpest moment at 5 s.
ClipAnalysis tenSecondAnalysis();
SceneTags::Tag sceneTag(const QString &name);

} // namespace SelfTest
