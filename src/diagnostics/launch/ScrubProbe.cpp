/*
 * Measures how the editor's viewer follows the playhead. It runs a 240-step scrub sweep, times how
 * long the exact frame takes to settle, compares the exact frame's colour with a scrub-cache frame
 * in fast mode, and then times 24 seeks. A separate routine times the filmstrip frame lookups.
 * Each awaiting probe drives the EditorModel through seek or scrub and polls the engine's shown
 * time between short coroutine sleeps, so the main loop keeps running. The model is held as a
 * QPointer and checked after each await; once it is gone the probe ends without printing its line.
 */
#include "diagnostics/ReportLine.h"
#include "diagnostics/launch/LaunchSteps.h"
#include "diagnostics/launch/ProbeFigures.h"
#include "editor/EditorModel.h"
#include "media/MediaStore.h"
#include "playback/PlaybackEngine.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QSet>
#include <QUuid>

#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace Launch {

namespace {

double secondsOf(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e9; }

// A set, so several clips of the same video ask the scrub cache about that asset only once.
QSet<QUuid> videoAssetIDs(const Project &project) {
    QSet<QUuid> ids;
    for (const Clip &clip : project.clips)
        if (clip.kind == ClipKind::video && clip.assetID)
            ids.insert(*clip.assetID);
    return ids;
}

// True for an empty set, so a project without video clips never waits for proxies.
bool proxiesReady(EditorModel &model, const QSet<QUuid> &ids) {
    for (const QUuid &id : ids)
        if (!model.media().scrubCache().has(id))
            return false;
    return true;
}

void moveTo(EditorModel &model, bool exact, double t) {
    if (exact)
        model.seek(t);
    else
        model.scrub(t);
}

double offsetOf(EditorModel &model) {
    return std::abs(model.engine().shownTime() - model.playhead());
}

double frameOf(const EditorModel &model) {
    // One frame's length in seconds, falling back to 30 fps when the project rate is not positive.
    // At 25 fps this gives 0.04 s.
    return model.project().fps > 0 ? 1.0 / model.project().fps : 1.0 / 30;
}

QString scrubLine(const QString &mode, double rate, double settleMs, double shown,
                  double playhead) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer,
                  ": viewer updated %.0f times a second, exact frame %.0f ms after stopping "
                  "(shown %.3f, playhead %.3f)",
                  rate, settleMs, shown, playhead);
    return u"SCRUB "_s + mode + QString::fromLatin1(buffer);
}

QString colourLine(const std::array<double, 3> &exact, const std::array<double, 3> &proxy) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer,
                  "SCRUB colour exact RGB %.1f %.1f %.1f, scrub frame %.1f %.1f %.1f", exact[0],
                  exact[1], exact[2], proxy[0], proxy[1], proxy[2]);
    return QString::fromLatin1(buffer);
}

// 24 jumps over the timeline, each timed until the viewer shows a frame within the tolerance.
QCoro::Task<> runSeekProbe(QPointer<EditorModel> model, bool exact, double duration) {
    const QString mode = exact ? u"exact"_s : u"fast"_s;
    QList<double> times;
    for (int jump = 0; jump < 24 && model; ++jump) {
        // The tolerance is recomputed each jump: 1.5 frames in exact mode (0.05 s at 30 fps), or a
        // flat 0.8 s in fast mode.
        const double tolerance = exact ? 1.5 * frameOf(*model) : 0.8;
        QElapsedTimer started;
        started.start();
        moveTo(*model, exact, seekPosition(jump, duration));
        // Polls every millisecond and gives up after 2 s, so a jump that never lands is recorded
        // as about 2000 ms instead of hanging.
        while (model && offsetOf(*model) > tolerance && started.elapsed() < 2000) {
            auto wait = QCoro::sleepFor(1ms);
            co_await wait;
        }
        times.append(double(started.nsecsElapsed()) / 1e6);
        // The 200 ms rest between jumps falls outside the timed span.
        auto rest = QCoro::sleepFor(200ms);
        co_await rest;
    }
    if (!model)
        co_return;
    // Sorted, so index size/2 is the upper median and last() is the slowest. The guards print 0
    // for an empty list.
    std::sort(times.begin(), times.end());
    char buffer[256];
    std::snprintf(
        buffer, sizeof buffer, ": median %.0f ms, slowest %.0f ms (shown vs asked: %.3f / %.3f)",
        times.isEmpty() ? 0.0 : times[times.size() / 2], times.isEmpty() ? 0.0 : times.last(),
        model->engine().shownTime(), model->playhead());
    writeLineToStandardError(u"SEEK "_s + mode + QString::fromLatin1(buffer));
}

} // namespace

QCoro::Task<> runScrubProbe(QPointer<EditorModel> model, QStringList arguments) {
    if (!model)
        co_return;
    // Only an argument exactly equal to "exact" selects exact mode; anything else runs fast.
    const bool exact = arguments.contains(u"exact"_s);
    const QString mode = exact ? u"exact"_s : u"fast"_s;
    QElapsedTimer started;
    started.start();
    const QSet<QUuid> videoAssets = videoAssetIDs(model->project());
    // Only fast mode waits for proxies of every video asset, polling every 100 ms for up to two
    // minutes. In exact mode the ready line prints at once.
    while (!exact && model && !proxiesReady(*model, videoAssets) && started.elapsed() < 120'000) {
        auto wait = QCoro::sleepFor(100ms);
        co_await wait;
    }
    if (!model)
        co_return;
    writeLineToStandardError(u"SCRUB frames ready after "_s +
                             printedNumber("%.1fs", secondsOf(started)));

    const double duration = model->project().duration();
    QElapsedTimer sweep;
    sweep.start();
    int updates = 0;
    // Starting at −1 makes the first tick count as an update unless the engine happens to show −1.
    double lastShown = -1;
    moveTo(*model, exact, sweepPosition(0, duration));
    // Step 0 is issued before the loop. Each 16 ms tick counts a change in shown time and then
    // issues the next step, so 240 ticks cover steps 0…239 in at least 3.84 s.
    for (int step = 0; model;) {
        auto tick = QCoro::sleepFor(16ms);
        co_await tick;
        if (!model)
            co_return;
        if (model->engine().shownTime() != lastShown) {
            ++updates;
            lastShown = model->engine().shownTime();
        }
        if (++step == 240)
            break;
        moveTo(*model, exact, sweepPosition(step, duration));
    }
    const double sweepElapsed = secondsOf(sweep);
    QElapsedTimer stopped;
    stopped.start();
    // After the last step, waits up to 3 s for the shown time to come within 1.5 frames of the
    // playhead. That wait is the figure printed as the exact-frame time.
    while (model && offsetOf(*model) > 1.5 * frameOf(*model) && stopped.elapsed() < 3000) {
        auto wait = QCoro::sleepFor(2ms);
        co_await wait;
    }
    if (!model)
        co_return;
    // The rate guards against a zero elapsed time. For example, 180 updates over 4.0 s prints 45.
    writeLineToStandardError(scrubLine(mode, sweepElapsed > 0 ? updates / sweepElapsed : 0,
                                       double(stopped.nsecsElapsed()) / 1e6,
                                       model->engine().shownTime(), model->playhead()));

    // Runs in fast mode only, and only when the engine holds a frame. That frame is kept as the
    // exact one, then a frame is drawn from the scrub cache at the same playhead and given 300 ms
    // to appear.
    if (!exact && model->engine().lastFrame()) {
        const QImage exactFrame = model->engine().lastFrame()->image;
        const std::optional<std::array<double, 3>> exactRGB = meanRGB(exactFrame);
        model->engine().scrubFromCache(model->playhead(), model->media().scrubCache());
        auto wait = QCoro::sleepFor(300ms);
        co_await wait;
        if (!model)
            co_return;
        const std::optional<PixelBuffer> &shown = model->engine().lastFrame();
        // The proxy frame must be a new picture, not the exact frame still on screen.
        if (shown && shown->image.cacheKey() != exactFrame.cacheKey()) {
            const std::optional<std::array<double, 3>> proxyRGB = meanRGB(shown->image);
            if (exactRGB && proxyRGB)
                writeLineToStandardError(colourLine(*exactRGB, *proxyRGB));
        }
        // cancelScrub runs whether or not the colour line printed, and always before the seeks
        // begin.
        model->engine().cancelScrub();
    }
    // The seek probe uses the same mode and duration as the sweep.
    auto seeks = runSeekProbe(model, exact, duration);
    co_await seeks;
}

QCoro::Task<> countFilmstripFrames(QPointer<EditorModel> model) {
    if (!model)
        co_return;
    for (const MediaAsset &asset : model->project().assets) {
        if (asset.kind != MediaKind::video)
            continue;
        QElapsedTimer timer;
        timer.start();
        int ready = 0;
        // Makes 101 lookups at fractions 0.00, 0.01, …, 1.00 of the asset. A lookup is counted as
        // ready when its returned value tests true.
        for (int j = 0; j <= 100; ++j)
            if (model->media().filmstripFrame(asset, j / 100.0))
                ++ready;
        // The mean time per lookup in milliseconds, taken over all 101 lookups whether ready or
        // not.
        const double each = double(timer.nsecsElapsed()) / 1e6 / 101;
        writeLineToStandardError(u"SCRUB "_s + asset.name + u' ' + QString::number(ready) +
                                 u"/101 frames ready, "_s + printedNumber("%.2f", each) +
                                 u" ms each"_s);
    }
}

} // namespace Launch
