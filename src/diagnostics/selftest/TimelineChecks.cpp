/*
 * Lists the timeline checks as name and coroutine entries, in the order given here. Most entries
 * wrap a synchronous probe with verdictCheck. VIEW LIMITS and TIMECODE write their own lines, and
 * RAMP, LOUDNESS and DUCK await checks that use the run's media store and output directory. Each
 * entry except DUCK ANDs its result into run.ok; DUCK is handed no flag, so its entry never
 * changes run.ok.
 */
#include "diagnostics/selftest/SelfTestChecks.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/selftest/LevelsCheck.h"
#include "diagnostics/selftest/LoudnessCheck.h"
#include "diagnostics/selftest/SpeedCheck.h"
#include "diagnostics/selftest/SpeedRampCheck.h"
#include "diagnostics/selftest/TimelineEditCheck.h"
#include "diagnostics/selftest/TimelineViewCheck.h"
#include "diagnostics/selftest/TimelineZoomCheck.h"
#include "diagnostics/selftest/TransitionCheck.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// A check that only writes its verdict's line and folds it into the run's flag.
template <class Probe>
std::function<QCoro::Task<>(SelfTest::RunState &)> verdictCheck(Probe probe) {
    // The probe is captured by value, so the returned callable keeps its own copy.
    return [probe](SelfTest::RunState &run) -> QCoro::Task<> {
        const auto verdict = probe(run);
        writeLineToStandardError(verdict.text());
        // Once a check fails, run.ok stays false whatever later checks report.
        run.ok = run.ok && verdict.passed();
        co_return;
    };
}

} // namespace

namespace SelfTest {

QList<CheckEntry> timelineChecks() {
    using Run = RunState;
    return {
        {{u"LEVELS MIDTONES"_s}, verdictCheck([](Run &) { return probeLevels(); })},
        {{u"CUBE FILES"_s}, verdictCheck([](Run &run) { return probeCubeFiles(run.outDir); })},
        {{u"TRANSITION SHORT HANDLES"_s}, verdictCheck([](Run &run) {
             // Dereferences run.media, so the run must have its media store set before this entry
             // runs.
             return probeShortHandles(shortHandlesFixture(run.base, run.videoAsset), *run.media);
         })},
        {{u"SPEED GROUP"_s},
         verdictCheck([](Run &run) { return probeSpeedGroup(run.base, run.videoAsset); })},
        {{u"VIEW LIMITS"_s},
         [](Run &run) -> QCoro::Task<> {
             const ViewLimitsVerdict verdict = probeViewLimits(run.base);
             for (const QString &line : verdict.lines)
                 writeLineToStandardError(line);
             // VIEW LIMITS can write several lines but still gives one verdict.
             run.ok = run.ok && verdict.passed;
             co_return;
         }},
        {{u"STICKY"_s}, verdictCheck([](Run &) { return probeSticky(); })},
        {{u"TRACKS"_s}, verdictCheck([](Run &) { return probeTracks(); })},
        {{u"ZOOM"_s}, verdictCheck([](Run &) { return probeZoom(); })},
        {{u"TIMECODE"_s},
         [](Run &run) -> QCoro::Task<> {
             const bool passed = timecodeReadsPass();
             writeLineToStandardError(timecodeText(passed));
             run.ok = run.ok && passed;
             co_return;
         }},
        {{u"TRANSITIONS"_s}, verdictCheck([](Run &) { return probeTransitions(); })},
        // Awaited tasks are named: GCC 12 frees temporaries of a co_await full-expression twice.
        {{u"RAMP"_s},
         [](Run &run) -> QCoro::Task<> {
             // Starts true because checkRamp only ANDs its verdict into it.
             bool passed = true;
             auto ramp = checkRamp(run.base, run.videoAsset, *run.media, run.outDir, passed);
             co_await ramp;
             run.ok = run.ok && passed;
         }},
        {{u"LOUDNESS"_s},
         [](Run &run) -> QCoro::Task<> {
             bool passed = true;
             auto loudness = checkLoudness(run.base, *run.media, run.outDir, passed);
             co_await loudness;
             run.ok = run.ok && passed;
         }},
        {{u"DUCK"_s},
         [](Run &run) -> QCoro::Task<> {
             // checkDuck gets no flag, so this entry leaves run.ok unchanged.
             auto duck = checkDuck(run.base, *run.media, run.outDir);
             co_await duck;
         }},
        {{u"SPEED MANY STICKY"_s}, verdictCheck([](Run &) { return probeSpeedManySticky(); })},
        {{u"SPEED MIXED"_s}, verdictCheck([](Run &) { return probeSpeedMixed(); })},
        {{u"TRANSITIONS MANY"_s}, verdictCheck([](Run &) { return probeTransitionsMany(); })},
        {{u"TRANSITION ROOM"_s}, verdictCheck([](Run &) { return probeTransitionRoom(); })},
    };
}

} // namespace SelfTest
