// The run's checks, grouped by what they exercise. Each group lists its checks with the tags
// whose lines they write; the run calls a check once, at the first of its tags in the step
// table, and a tag no check writes gets a "not built yet" SKIP line.
#pragma once

#include "diagnostics/selftest/SelfTestRun.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QStringList>

#include <functional>

namespace SelfTest {

struct CheckEntry {
    QStringList tags; // in the order the check writes them
    std::function<QCoro::Task<>(RunState &)> check;
};

QList<CheckEntry> voiceChecks();    // voice isolation
QList<CheckEntry> timelineChecks(); // levels, cubes, speed, transitions, view, sticky, sound
QList<CheckEntry> clipChecks();     // placement, paste, effects, titles, grades, captions
QList<CheckEntry> diskChecks();     // media on disk: relink, reload, replaced, folders
QList<CheckEntry> exportChecks();   // what exports write: HDR, range, shapes, upscale, freeze
QList<CheckEntry> requestChecks();  // local requests: history, mentions, titles, add, zoom
QList<CheckEntry> plannerChecks();  // the automatic planner, planner probes, speech language
QList<CheckEntry> magicChecks();    // the tool server in process and agents' drafts
QList<CheckEntry> connectChecks();  // installing into agents and the music download

// Every group's checks, in the order above.
QList<CheckEntry> allChecks();

} // namespace SelfTest
