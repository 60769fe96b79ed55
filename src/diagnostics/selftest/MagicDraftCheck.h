// The MAGIC DRAFT check: an outside agent's Magic run played through the tool dispatcher with
// a draft: seventeen calls that must reach the draft and never the live project, a plan of
// the recorded edits that replays to the draft's project in all 21 orders, the expected shape,
// a speed change replaced by a ramp, saving refused and a frame still given. Main thread; the
// model and draft live only for the check.
#pragma once

#include "magic/MagicPlan.h"
#include "model/Project.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace SelfTest {

struct MagicDraftVerdict {
    bool started = false; // a sounding video of 4 s or more was there
    bool speedOK = false;
    bool rampOK = false;
    std::optional<QString> rampError;
    bool untouched = false;
    QList<int> failing;
    bool shape = false;
    int taskCount = 0;
    int startFree = 0;
    bool refused = false;
    std::optional<QString> frameError;
    // What the replay compared, kept for a look afterwards (benchmarks replay it again).
    Project base;
    MagicPlan plan;
    Project final;
    bool passed() const;
    QString text() const;
};

QCoro::Task<MagicDraftVerdict> probeMagicDraft(Project run, bool verbose);
// `verbose`: every differing replay order writes its line, not only the first three.
QCoro::Task<> checkMagicDraft(const Project &run, bool verbose, bool &ok);

} // namespace SelfTest
