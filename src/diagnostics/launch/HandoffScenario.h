// The measures of the playback-handoff scenario: the samples it takes while playback runs under
// timeline edits, and the one HANDOFF line made of them. Pure functions, any thread.
#pragma once

#include <QList>
#include <QString>

namespace Launch {

struct HandoffSample {
    double time = 0;     // seconds on the scenario's clock
    double playhead = 0; // timeline seconds
};

// The longest time the playhead stood still between samples, in seconds; 0 for fewer than two.
double handoffLongestStill(const QList<HandoffSample> &samples);
// How far the playhead ran ahead of the clock from the first sample to the last, in seconds;
// 0 for fewer than two.
double handoffDrift(const QList<HandoffSample> &samples);

struct HandoffReport {
    QList<HandoffSample> samples;
    bool playing = false;
    double length = 0;
    int moves = 0;
    double longestViewerGap = 0; // seconds
    int backward = 0;
};

// "HANDOFF longest still 12 ms, drift -3 ms, playing=yes len=4.0, moves 3, longest between
// viewer frames 40 ms, backward 0"; never "-0", and 0 where there were no samples.
QString handoffLine(const HandoffReport &report);

} // namespace Launch
