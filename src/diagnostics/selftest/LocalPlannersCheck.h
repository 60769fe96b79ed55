// The run's check of the planners that work without an outside agent: the improver, the phrase
// and media rules, the pointed, ramp and speech commands, the mention and time readers, the
// transcript and scene-tag searches and the best-cut planner's moments. Everything is built in
// memory from fixed fixtures; nothing is read or written on disk. Main thread (the planners'
// own rule); one synchronous pass.
#pragma once

#include "model/Project.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace SelfTest {

// The four lines in the order they are written: SHOWING, MOMENTS, MENTIONS, LOCAL IMPROVE.
// Each verdict includes those before it, so `passed` is the LOCAL IMPROVE verdict.
struct LocalPlannerReport {
    QStringList lines;
    bool passed = false;
};
LocalPlannerReport probeLocalPlanners();

// Writes the four lines and clears `ok` when the report fails.
void checkLocalPlanners(bool &ok);

// The words longer than two characters that are no stop words, in order.
QStringList contentWords(const QStringList &words);

// The improver's fixture: A (0–5), B (5–10), A (10–15 from 0.5), B (15–17 from 6) on V1, the
// 30 s song on A1 and a "Hi" title on V2 and on an added V3.
struct ImproveFixture {
    Project project;
    MediaAsset a, b, song;
    QUuid v1;
};
ImproveFixture improveFixture();

// The sound-effect rule on a played project: at least one effect, one per cut between the main
// clips (`main` sorted by start), each cut inside its effect, all on one track that holds
// nothing else.
bool soundEffectsPlaced(const Project &played, const QList<Clip> &main, const QUuid &effect);

} // namespace SelfTest
