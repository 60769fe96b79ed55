/*
 * Lists the clip-related checks as tagged steps of the run. Each step passes its result lines
 * through report, which writes them to standard error and ANDs each verdict into run.ok. This file
 * also holds the audio scrub check: it loads a project into an AudioScrubber, polls until it is
 * ready, then measures the peak inside the project and past its end.
 */
#include "diagnostics/selftest/ClipChecks.h"
#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/CaptionsCheck.h"
#include "diagnostics/selftest/ClipLayerEffectsCheck.h"
#include "diagnostics/selftest/ClipModelChecks.h"
#include "diagnostics/selftest/ClipPictureChecks.h"
#include "diagnostics/selftest/SelfTestChecks.h"
#include "diagnostics/selftest/ShortcutStoreCheck.h"
#include "playback/AudioScrubber.h"

#include <QCoro/QCoroTimer>

#include <chrono>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// The AND keeps a failure: once run.ok is false, later passes cannot set it back.
void report(SelfTest::RunState &run, const SelfTest::CheckLine &result) {
    writeLineToStandardError(result.line);
    run.ok = run.ok && result.passed;
}

// A check that needs no wait, as a step of the run.
SelfTest::CheckEntry clipEntry(QStringList tags, SelfTest::CheckLine (*check)()) {
    // Captures the function pointer by value. The task runs the check without suspending;
    // co_return only makes the lambda a coroutine.
    return {std::move(tags), [check](SelfTest::RunState &run) -> QCoro::Task<> {
                report(run, check());
                co_return;
            }};
}

// Three checks run in order in one step; the meters check gets a fresh MeterState.
QCoro::Task<> placementScrubMeters(SelfTest::RunState &run) {
    report(run, SelfTest::placementCheck());
    report(run, co_await SelfTest::audioScrubCheck(run.base, *run.media));
    MeterState meters;
    report(run, SelfTest::metersCheck(run.base, *run.media, SelfTest::meterStateUpdate(meters)));
}

} // namespace

namespace SelfTest {

// Polls every 50 ms, at most 100 times (about 5 s). It returns the number of waits, 0 when ready
// on the first call. After the 100th wait it stops without knowing the state, so callers ask
// `ready` again.
QCoro::Task<int> waitsUntilReady(std::function<bool()> ready) {
    int waits = 0;
    while (!ready() && waits < 100) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        ++waits;
    }
    co_return waits;
}

CheckLine audioScrubLine(bool ready, int waits, float inside, float after) {
    // Passes only when the scrubber loaded, some sound above 0.01 is found at 1.5 s, and there is
    // exact silence past the end. The reported delay is waits × 50 ms.
    const bool passed = inside > 0.01f && ready && after == 0.0f;
    return {passed, u"AUDIO SCRUB "_s + (passed ? u"OK"_s : u"FAIL"_s) + u" ready="_s +
                        ReportText::flag(ready) + u" after="_s + QString::number(waits * 50) +
                        u"ms peak="_s + ReportText::number(inside) + u" end="_s +
                        ReportText::number(after)};
}

QCoro::Task<CheckLine> audioScrubCheck(Project base, MediaStore &media,
                                       std::shared_ptr<AudioDevice> device) {
    // The scrubber cancels and joins its render when it goes, so nothing of the render
    // outlives the check.
    const auto scrubber = device ? std::make_unique<AudioScrubber>(std::move(device))
                                 : std::make_unique<AudioScrubber>();
    scrubber->load(base, media);
    const int waits = co_await waitsUntilReady([&scrubber] { return scrubber->ready(); });
    const float inside = scrubber->peak(1.5, 0.05);
    // A point one second past the project's duration must read exactly zero.
    const float after = scrubber->peak(base.duration() + 1, 0.05);
    co_return audioScrubLine(scrubber->ready(), waits, inside, after);
}

QList<CheckEntry> clipChecks() {
    return {
        {{u"PLACEMENT"_s, u"AUDIO SCRUB"_s, u"METERS"_s}, placementScrubMeters},
        clipEntry({u"GAPS+PASTE"_s}, gapsPasteCheck),
        clipEntry({u"EFFECTS"_s}, effectsCheck),
        clipEntry({u"PROPERTIES"_s}, propertiesCheck),
        {{u"EFFECTS PIP"_s},
         [](RunState &run) -> QCoro::Task<> {
             // When no check comes back, the step writes nothing and leaves run.ok as it was.
             const LayerEffectsResult result = co_await layerEffectsCheck(run.mediaDir);
             if (result.check)
                 report(run, *result.check);
         }},
        clipEntry({u"TITLE STYLE"_s}, [] { return titleStyleCheck().check; }),
        clipEntry({u"PASTE ACROSS"_s}, pasteAcrossCheck),
        clipEntry({u"GRADE LEVELS"_s}, gradeLevelsCheck),
        clipEntry({u"OVERWRITE LINKS"_s}, overwriteLinksCheck),
        {{u"STICKY EDGE"_s, u"FILM PRINT"_s, u"GRADE PASTE"_s},
         [](RunState &run) -> QCoro::Task<> {
             report(run, stickyEdgeCheck());
             report(run, filmPrintCheck());
             report(run, gradePasteCheck());
             co_return;
         }},
        {{u"MEDIA DELETE"_s},
         [](RunState &run) -> QCoro::Task<> {
             report(run, mediaDeleteCheck(run.base.assets));
             co_return;
         }},
        clipEntry({u"SHORTCUTS"_s}, [] { return shortcutsCheck(); }),
        {{u"CAPTIONS"_s},
         [](RunState &run) -> QCoro::Task<> {
             const CaptionsResult result = captionsCheck(run.videoAsset);
             // The draw line exists only when a frame was drawn, so it is written only then.
             if (!result.drawLine.isEmpty())
                 writeLineToStandardError(result.drawLine);
             report(run, {result.passed, result.line});
             co_return;
         }},
    };
}

} // namespace SelfTest
