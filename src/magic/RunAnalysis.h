// The analysis step of a local Magic run: every candidate picture or video gets a clip analysis
// and the run's music, if any, a beat analysis, at most three files at a time with the music
// started first. Progress goes to the Magic status line ("Analyzing 2 of 6") while the run's
// generation holds; results are merged on the main thread and handed back in candidate order.
// A stop does not cancel the files under way: the step still ends, and the caller drops it.
#pragma once

#include "magic/AutoPlanner.h"
#include "media/AnalysisRecords.h"
#include "model/MediaAsset.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class MagicState;
class MainLoop;

namespace RunAnalysis {

struct Item {
    QUuid asset;
    QString path; // the playable file
    MediaKind kind = MediaKind::video;
    bool music = false;
};

struct Result {
    std::optional<ClipAnalysis> clip;
    std::optional<MusicAnalysis> music;
};

struct Output {
    QList<AutoPlanner::Footage> clips; // candidate order, analysed ones only
    std::optional<AutoPlanner::Song> music;
};

// Starts one file's analysis somewhere and calls `done` once, on the main thread.
using Analyser = std::function<void(const Item &item, std::function<void(Result)> done)>;

// Runs MediaAnalyzer on a pool of three threads and answers through `loop`.
Analyser poolAnalyser(MainLoop &loop);

// Main thread. `then` runs once, on the main thread, when every file has an answer (at once,
// inside the call, when every answer comes at once).
void analyze(const QList<MediaAsset> &candidates, const std::optional<MediaAsset> &music,
             quint64 generation, MagicState &state, const Analyser &analyser,
             std::function<void(Output)> then);

} // namespace RunAnalysis
