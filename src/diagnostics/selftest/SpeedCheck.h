// The speed checks of the self-test run: a group of adjacent clips sped up and slowed down
// without ripple (SPEED GROUP), four fast clips slowed at once with ripple (SPEED MANY STICKY),
// and picked clips of six linked pairs of mixed speeds set back to normal speed with and
// without ripple (SPEED MIXED). Pure values; any thread.
#pragma once

#include "model/Project.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace SelfTest {

// How the checks retime clips; the project's own operations by default.
struct RetimeRules {
    std::function<void(Project &, double speed, const IDSet &, bool ripple)> setSpeed;
    std::function<void(Project &, const IDSet &, bool ripple, const std::function<void(Clip &)> &)>
        retime;
    static RetimeRules ofProject();
};

struct SpeedGroupVerdict {
    QList<std::pair<double, double>> fast;
    QList<std::pair<double, double>> slow;
    bool passed() const;
    QString text() const;
};

SpeedGroupVerdict probeSpeedGroup(const Project &base, const MediaAsset &videoAsset,
                                  const RetimeRules &rules = RetimeRules::ofProject());

struct SpeedManyVerdict {
    bool noOverlap = false;
    bool grew = false;
    QStringList spans; // "%.1f-%.1f" of the retimed clips by start
    bool passed() const { return noOverlap && grew; }
    QString text() const;
};

SpeedManyVerdict probeSpeedManySticky(const RetimeRules &rules = RetimeRules::ofProject());

struct SpeedMixedVerdict {
    QStringList problems; // one per track left overlapping, in run order
    bool passed() const { return problems.isEmpty(); }
    QString text() const;
};

// Six linked pairs laid end to end: lengths 0.8 0.8 1.2 2.5 0.9 3.0 at speeds 1 6 4 2 6 1.5.
Project speedMixedFixture();
SpeedMixedVerdict probeSpeedMixed(const RetimeRules &rules = RetimeRules::ofProject());

} // namespace SelfTest
