// The AUTO PLAN check: the best-cut planner cuts to the music. It writes a drum track of exactly
// 128 beats a minute ("beat128.caf" in the output folder, its hi-hat noise drawn from a seeded
// source so every run writes the same file and finds the same tempo), lets the music analysis
// find its beats, asks the planner for a whole edit of the run's videos to it, stages that edit
// as a Magic plan, plays it onto a copy of the project and measures the cut. Main thread; the
// analyses run on workers and are awaited one at a time.
#pragma once

#include "magic/EditDecision.h"
#include "magic/SeededRandom.h"
#include "media/AnalysisRecords.h"
#include "model/Project.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUuid>

namespace SelfTest {

struct RunState;

inline constexpr double beat128 = 0.46875; // seconds per beat at 128 bpm
inline constexpr int beatTrackRate = 22050;
inline constexpr qint64 beatTrackFrames = 882000; // 40 s

// Sample i of the drum track: a decaying 55 Hz kick on every beat (louder on the first of each
// bar of four) and a noise hat from the half beat on, drawn from `random`.
float beatTrackSample(qint64 i, SeededRandom &random);
// Writes the whole track as 32-bit float CAF, replacing an earlier file; false when it cannot.
bool writeBeatTrack(const QString &path);

// Every gap within 0.03 s of a beat and every beat within 0.04 s of the 128 bpm grid.
bool beatsSteady(const QList<double> &beats);
// Each cut (music start + the shots' running length) lies within 0.002 s of a beat.
bool cutsOnBeat(const QList<double> &beats, double musicStart,
                const QList<EditDecision::Shot> &shots);
// The edit starts on a bar start of the analysis and lasts whole bars; false when the bar phase
// names no beat.
bool editOnBars(const MusicAnalysis &music, double musicStart,
                const QList<EditDecision::Shot> &shots);
// Two shots of the same media share source time (touching spans do not).
bool shotsClash(const QList<EditDecision::Shot> &shots);
// The seven title-phrase rules of the request language.
bool titleRulesHold();
// The decision staged on `planned` and played at its end: one abutting clip per shot on the
// first video track, each wearing the decision's look, the decision's title (or no text clip),
// the title rules, and the music asset somewhere on the timeline.
bool playsAsPlanned(const EditDecision &decision, const Project &planned, const QUuid &musicAsset);

struct AutoPlanFigures {
    double bpm = 0;
    int beats = 0;
    bool steady = false;
    int shots = 0;
    bool onBeat = false;
    bool onBar = false;
    bool inside = false;
    bool clash = false;
    bool built = false;

    bool passed() const;
    QString line() const; // "AUTO PLAN OK bpm=128.0 beats=…"
};
AutoPlanFigures measureAutoPlan(const MusicAnalysis &music, const EditDecision &decision,
                                const Project &planned, const QUuid &musicAsset);

// Writes one line and ANDs its verdict into the run.
QCoro::Task<> checkAutoPlan(RunState &run);

} // namespace SelfTest
