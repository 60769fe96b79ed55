/*
 * Measures looped playback across the wrap point and then ends the process. It turns on looping,
 * optionally sets a 1.5 s in/out range, seeks near the loop's end and lets playback settle for 0.5
 * s. It then polls every 2 ms for 7.2 s, recording each change of the engine's shown frame as a
 * step with its gap, and each backward jump of the playhead as a wrap. Each wrap writes a line at
 * once. The summary lines come from upperMedian and longestGapTexts.
 */
#include "diagnostics/ReportLine.h"
#include "diagnostics/launch/LaunchSteps.h"
#include "diagnostics/launch/ProbeFigures.h"
#include "editor/EditorModel.h"
#include "playback/PlaybackEngine.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace Launch {

namespace {

// Four decimals each; the 160-byte buffer bounds the text.
QString wrapLine(double playhead, double shown, double loopStart) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer,
                  "LOOP wrap: playhead %.4f, first frame shown %.4f (loop start %.4f)", playhead,
                  shown, loopStart);
    return QString::fromLatin1(buffer);
}

} // namespace

// Plays across the loop's end for 7.2 s, noting every change of the shown frame and every
// wrap of the playhead, then ends the process.
QCoro::Task<> runLoopProbe(QPointer<EditorModel> model, QStringList arguments) {
    if (model) {
        const double duration = model->project().duration();
        const bool useInOut = arguments.contains(u"inout"_s);
        model->setLoop(true);
        // "inout" counts anywhere in the arguments, not only after a particular switch.
        if (useInOut) {
            const double in = 0.3 * duration;
            model->commitEdit([in](Project &p) {
                p.inPoint = in;
                p.outPoint = in + 1.5;
            });
        }
        // With duration 10, "inout" gives in 3, out 4.5 and a seek to 4.0, half a second before
        // the out point. Otherwise the seek goes to 8.0, clamped at 0 for short projects.
        model->seek(useInOut ? 0.3 * duration + 1.0 : std::max(duration - 2.0, 0.0));
        auto settle = QCoro::sleepFor(500ms);
        co_await settle;
    }
    QList<FrameStep> steps;
    QList<double> wraps;
    if (model) {
        QElapsedTimer clock;
        clock.start();
        const auto now = [&clock] { return double(clock.nsecsElapsed()) / 1e9; };
        model->play();
        double lastChangeAt = now();
        double lastPlayhead = model->playhead();
        const double samplingStart = now();
        // -1 stands for "nothing shown yet", so the first shown value only starts the timing and
        // adds no step.
        double lastShown = -1;
        while (model && now() - samplingStart < 7.2) {
            auto tick = QCoro::sleepFor(2ms);
            co_await tick;
            if (!model)
                break;
            const double at = now();
            const double shown = model->engine().shownTime();
            if (shown != lastShown) {
                if (lastShown >= 0)
                    steps.append({at, at - lastChangeAt});
                lastShown = shown;
                lastChangeAt = at;
            }
            const double p = model->playhead();
            // Only a drop of more than 0.5 s counts as a wrap, so 4.48 then 3.01 wraps but small
            // backward jitter just moves the reference.
            if (p >= lastPlayhead - 0.5) {
                lastPlayhead = p;
                continue;
            }
            wraps.append(at);
            const double q = model->playhead();
            double first = model->engine().shownTime();
            // Waits up to 50 × 1 ms for the shown frame to come within 0.5 s after the wrapped
            // playhead. If it never does, the stale frame is what gets reported.
            for (int i = 0; i < 50 && model && first > q + 0.5; ++i) {
                auto wait = QCoro::sleepFor(1ms);
                co_await wait;
                if (model)
                    first = model->engine().shownTime();
            }
            if (!model)
                break;
            // The loop start is the in-out range's lower bound, or 0 when there is no range.
            const std::optional<TimeRange> range = model->project().inOutRange();
            writeLineToStandardError(wrapLine(q, first, range ? range->lower : 0));
            // Re-read after the wait so the next poll does not count the same wrap again.
            lastPlayhead = model->playhead();
        }
    }
    QList<double> gaps;
    for (const FrameStep &step : steps)
        gaps.append(step.gap);
    // Gaps are in seconds, so multiplying by 1000 prints milliseconds.
    writeLineToStandardError(u"LOOP typical frame "_s +
                             printedNumber("%.0f ms", upperMedian(gaps) * 1000));
    if (model)
        model->pause();
    writeLineToStandardError(u"LOOP wraps="_s + QString::number(wraps.size()) +
                             u" longest gap at each: "_s +
                             longestGapTexts(wraps, steps).join(u", "_s));
    // Through the event loop, so the decoder and export pools stop before the process ends.
    QCoreApplication::exit(0);
}

} // namespace Launch
