/*
 * Sound checks, run as coroutines on the main thread: each export goes through exportAfresh, then
 * its loudness is measured on the work pool and its length read back before loudnessPasses judges
 * it. checkLoudness chains the base export and, when the base holds an audio asset, the burst
 * exports, folding each verdict into the caller's ok flag. checkDuck only exports and reports
 * spans and never touches ok.
 */
#include "diagnostics/selftest/LoudnessCheck.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"
#include "media/AudioLevels.h"
#include "media/MediaStore.h"
#include "platform/WorkPool.h"
#include "render/CompositionBuilder.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Every loudness export asks for normalisation to -14 LUFS; the other settings keep their
// defaults.
ExportSettings loudnessSettings(ExportSettings::Format format) {
    ExportSettings settings;
    settings.format = format;
    settings.loudness = -14.0;
    return settings;
}

} // namespace

namespace SelfTest {

bool loudnessPasses(const std::optional<LoudnessMeter::Result> &measured, bool limited,
                    ExportSettings::Format format, double seconds, double expected) {
    // The slack keeps a reading of exactly 0.6 LU off (-14.6 gives 0.5999… in binary) failing.
    constexpr double kLoudnessBound = 0.6 - 1e-9;
    // Example: -14.5 LUFS with a true peak of -1.2 passes whether limited or not, while a peak of
    // -3.0 fails only the limited case; no measurement at all fails.
    const bool loud = measured && std::fabs(measured->lufs + 14) < kLoudnessBound &&
                      measured->truePeakDB <= -0.95 && (!limited || measured->truePeakDB > -2.5);
    const double tolerance = format == ExportSettings::Format::wav ? 0.002 : 0.05;
    return loud && std::fabs(seconds - expected) < tolerance;
}

double expectedExportSeconds(const Project &project, ExportSettings::Format format) {
    // Only wav is held to the sound and picture clips; other formats are held to the whole
    // timeline.
    if (format != ExportSettings::Format::wav)
        return project.duration();
    std::optional<double> last;
    // Titles, solids and other kinds are ignored, so a wav from audio ending at 4.0 with a title
    // running to 6.0 must last 4.0; with no audio or video clip the project's length is used.
    for (const Clip &c : project.clips)
        if (c.kind == ClipKind::audio || c.kind == ClipKind::video)
            last = std::max(last.value_or(c.end()), c.end());
    return last.value_or(project.duration());
}

Project burstProject(const Project &base, const MediaAsset &audio) {
    // A fresh project holding only the base's assets and these two clips.
    Project p;
    p.assets = base.assets;
    // With a 2.5 s asset the bed runs 0–2.5 and the burst 2.0–2.1 overlaps its end; a 10 s asset
    // is cut to a 4 s bed.
    Clip bed(p.audioTracks[0].id, ClipKind::audio, 0, std::min(audio.duration, 4.0));
    bed.assetID = audio.id;
    bed.gainDB = -24;
    Clip burst(p.audioTracks[1].id, ClipKind::audio, 2.0, 0.1);
    burst.assetID = audio.id;
    p.clips = SharedList<Clip>{bed, burst};
    return p;
}

QCoro::Task<bool> checkLoudnessExport(QString name, Project project, ExportSettings::Format format,
                                      bool limited, MediaStore &media, QString outDir,
                                      ExportRoutine exporter) {
    const QString target = QDir(outDir).filePath(name);
    // Its result is left unused: a failed export is a file that cannot be measured.
    // Awaited tasks are named: GCC 12 frees temporaries of a co_await full-expression twice.
    auto exporting = exportAfresh(exporter, project, media, loudnessSettings(format), target);
    co_await exporting;
    QFuture<std::optional<LoudnessMeter::Result>> measuring =
        QtConcurrent::run(&workPool(), [target] { return LoudnessMeter::measureFile(target); });
    const std::optional<LoudnessMeter::Result> measured = co_await measuring;
    auto reading = fileSeconds(target);
    const double seconds = co_await reading;
    // The length is judged against expectedExportSeconds, though the line prints
    // project.duration() after the slash.
    const bool passed =
        loudnessPasses(measured, limited, format, seconds, expectedExportSeconds(project, format));
    writeLineToStandardError(
        u"LOUDNESS "_s + name + (passed ? u" OK"_s : u" FAIL"_s) + u" lufs="_s +
        (measured ? ReportText::format("%.2f", measured->lufs) : u"-"_s) + u" truePeak="_s +
        (measured ? ReportText::format("%.2f", measured->truePeakDB) : u"-"_s) + u" length="_s +
        ReportText::format("%.3f", seconds) + u'/' +
        ReportText::format("%.3f", project.duration()));
    co_return passed;
}

QCoro::Task<> checkLoudness(Project base, MediaStore &media, QString outDir, bool &ok,
                            ExportRoutine exporter) {
    auto wholeCheck = checkLoudnessExport(u"loud_14.wav"_s, base, ExportSettings::Format::wav,
                                          false, media, outDir, exporter);
    const bool whole = co_await wholeCheck;
    ok = ok && whole;
    // Without an audio asset there is nothing to build a burst from, so only loud_14.wav counts.
    const auto audio = std::find_if(base.assets.begin(), base.assets.end(),
                                    [](const MediaAsset &a) { return a.kind == MediaKind::audio; });
    if (audio == base.assets.end())
        co_return;
    const Project burst = burstProject(base, *audio);

    // An audio-only 16x16 composition is built just to measure the burst before export; the result
    // is only printed and never affects ok.
    CompositionBuilder::Options options;
    options.video = false;
    options.size = QSizeF(16, 16);
    if (std::optional<BuiltTimeline> built = CompositionBuilder::build(burst, media, options)) {
        // The lambda run on the work pool copies this pointer rather than the composition itself.
        auto composition = std::make_shared<const Composition>(std::move(built->composition));
        const std::optional<AudioMix> mix = built->audioMix;
        QFuture<std::optional<LoudnessMeter::Result>> measuring = QtConcurrent::run(
            &workPool(), [composition, mix] { return LoudnessMeter::measure(composition, mix); });
        const std::optional<LoudnessMeter::Result> before = co_await measuring;
        // Example: -30 LUFS with a peak of -3.0 needs +16 dB of plain gain, so the line reports
        // +13.00, far above the -0.95 ceiling.
        if (before)
            writeLineToStandardError(
                u"LOUDNESS burst before: "_s +
                ReportText::format("%.2f LUFS, true peak %.2f (plain gain to -14 would peak at "
                                   "%+.2f)",
                                   before->lufs, before->truePeakDB,
                                   before->truePeakDB + (-14 - before->lufs)));
    }

    // Both burst files are judged as limited, so their true peak must also stay above -2.5.
    auto wavCheck = checkLoudnessExport(u"loud_burst.wav"_s, burst, ExportSettings::Format::wav,
                                        true, media, outDir, exporter);
    const bool wav = co_await wavCheck;
    ok = ok && wav;
    auto mp4Check = checkLoudnessExport(u"loud_burst.mp4"_s, burst, ExportSettings::Format::mp4,
                                        true, media, outDir, exporter);
    const bool mp4 = co_await mp4Check;
    ok = ok && mp4;
}

// Ducks the second audio track by -18 dB under the first when there are at least two; with fewer
// the base is exported as it is.
QCoro::Task<> checkDuck(Project base, MediaStore &media, QString outDir, ExportRoutine exporter) {
    Project ducked = base;
    if (ducked.audioTracks.size() >= 2) {
        const QUuid under = ducked.audioTracks[0].id;
        ducked.updateTrack(ducked.audioTracks[1].id, [&](Track &t) {
            t.duckUnder = under;
            t.duckDB = -18;
        });
    }
    ExportSettings wav;
    wav.format = ExportSettings::Format::wav;
    auto exporting =
        exportAfresh(exporter, ducked, media, wav, QDir(outDir).filePath(u"ducked.wav"_s));
    // The export's result is not checked, and the spans below come from base, not from the ducked
    // copy.
    co_await exporting;
    QStringList spans;
    if (!base.audioTracks.isEmpty())
        for (const auto &[start, end] :
             AudioLevels::activeSpans(base.audioTracks[0].id, base, media))
            spans.append(u'"' + ReportText::format("%.2f-%.2f", start, end) + u'"');
    writeLineToStandardError(u"DUCK spans="_s + ReportText::list(spans));
}

} // namespace SelfTest
