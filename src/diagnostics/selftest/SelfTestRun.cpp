/*
 * Runs the whole self-test in order. It asks on the work pool whether the base track loaded,
 * imports every media entry into one store, builds and saves the base project, writes the opening
 * exports and runs the crossfade check. It then walks laterSteps tag by tag and finds, for each
 * tag, the first CheckEntry in allChecks whose tags contain it. A missing entry writes a SKIP line
 * and clears ok; a found check runs only at its first tag, so a multi-tag check runs once.
 * RunState carries the store, base project, latest settings and the ok flag that exports and
 * checks may clear.
 */
#include "diagnostics/selftest/SelfTestRun.h"

#include "diagnostics/MeasureWaits.h"
#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/AudioCrossfadeCheck.h"
#include "diagnostics/selftest/BaseProject.h"
#include "diagnostics/selftest/SelfTestChecks.h"
#include "diagnostics/selftest/SelfTestExport.h"
#include "media/MediaStore.h"
#include "model/SavedDocument.h"
#include "platform/WorkPool.h"
#include "render/CompositionBuilder.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

// kind is written through rawValue, and converted is yes exactly when the asset carries a
// playablePath.
QString importLine(const QString &name, const MediaAsset &asset) {
    return u"IMPORT OK %1 kind=%2 dur=%3 %4x%5 fps=%6 audio=%7 converted=%8"_s.arg(
        name, rawValue(asset.kind), ReportText::number(asset.duration),
        QString::number(asset.width), QString::number(asset.height), ReportText::number(asset.fps),
        ReportText::flag(asset.hasAudio), ReportText::flag(asset.playablePath.has_value()));
}

// The document is only a by-product: a failure to write it is not reported.
void writeDocument(const Project &project, const QString &path) {
    // If encode gives nothing, no file is written; a file that can't be opened is left as it is.
    SavedDocument document{1, project};
    if (const std::optional<QByteArray> bytes = document.encode(SavedDocument::Layout::compact)) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(*bytes);
    }
}

QCoro::Task<> exportInto(SelfTest::RunState &run, const Project &project,
                         const ExportSettings &settings, const QString &name) {
    const bool exported = co_await SelfTest::exportAndWait(project, *run.media, settings,
                                                           QDir(run.outDir).filePath(name));
    // ok only ever goes from true to false here, so one failed export fails the run while the
    // remaining exports still run.
    run.ok = run.ok && exported;
}

// The base project four ways, then the first sound file at three gains.
QCoro::Task<> openingExports(SelfTest::RunState &run) {
    co_await exportInto(run, run.base, ExportSettings(), u"edit_h264.mp4"_s);

    ExportSettings hevc;
    hevc.height = 2160;
    hevc.codec = ExportSettings::Codec::hevc;
    hevc.quality = ExportSettings::Quality::web;
    // run.settings is set before each export, so after the last one it holds the wav settings,
    // which the tone exports reuse and later checks read.
    run.settings = hevc;
    co_await exportInto(run, run.base, hevc, u"edit_hevc_4k_web.mp4"_s);

    ExportSettings silent;
    silent.height = 360;
    silent.includeAudio = false;
    run.settings = silent;
    co_await exportInto(run, run.base, silent, u"edit_noaudio.mp4"_s);

    ExportSettings wav;
    wav.format = ExportSettings::Format::wav;
    run.settings = wav;
    co_await exportInto(run, run.base, wav, u"edit.wav"_s);

    // Copies the base project's assets into a list for firstAudioAsset and toneProject; with no
    // sound asset the three tone files are not written.
    const QList<MediaAsset> assets(run.base.assets.begin(), run.base.assets.end());
    if (const std::optional<MediaAsset> audio = SelfTest::firstAudioAsset(assets)) {
        const struct {
            const char *name;
            double gainDB;
        } tones[] = {{"tone_0db.wav", 0}, {"tone_plus6.wav", 6}, {"tone_minus12.wav", -12}};
        for (const auto &tone : tones)
            co_await exportInto(run, SelfTest::toneProject(assets, *audio, tone.gainDB),
                                run.settings, QString::fromLatin1(tone.name));
    }
}

} // namespace

namespace SelfTest {

const QList<Step> &laterSteps() {
    // Built once, by an immediately called lambda; each step's needs text is what follows "SKIP
    // needs" in the report.
    static const QList<Step> steps = [] {
        const auto s = [](QStringList tags, const char *needs) {
            return Step{std::move(tags), QString::fromLatin1(needs)};
        };
        return QList<Step>{
            s({u"VOICE ISOLATION"_s, u"VOICE ISOLATION THREE"_s}, "the voice isolation checks"),
            s({u"LEVELS MIDTONES"_s, u"CUBE FILES"_s}, "the levels and cube file checks"),
            s({u"TRANSITION SHORT HANDLES"_s, u"SPEED GROUP"_s, u"RAMP"_s},
              "the handle and speed checks"),
            s({u"VIEW LIMITS"_s}, "the view limits check"),
            s({u"RELINK"_s, u"RELOAD"_s}, "the relink and reload checks"),
            s({u"STICKY"_s, u"TRACKS"_s, u"HISTORY"_s},
              "the sticky edge, track and history checks"),
            s({u"AI RESULT SHOW"_s, u"SEARCH WORDS"_s}, "the result show and search word checks"),
            s({u"MARKER MENTIONS"_s}, "the marker mention check"),
            s({u"LOCAL TITLE"_s, u"LOCAL CAPTIONS"_s, u"CAPTION UNDO"_s},
              "the local title and caption checks"),
            s({u"LOCAL ADD"_s}, "the local add check"),
            s({u"LOCAL COMBINED"_s, u"OPENING"_s, u"RIPPLE TRIM"_s, u"ZOOM TOOL"_s},
              "the combined, opening, ripple trim and zoom tool checks"),
            s({u"LOCAL ZOOM"_s, u"IMPORT SHOWN"_s}, "the local zoom and import shown checks"),
            s({u"UPSCALE"_s, u"PROMISED FILES"_s}, "the upscale and promised files checks"),
            s({u"REPLACED FILE"_s, u"RELOAD ROTATED"_s, u"FOLDERS"_s},
              "the replaced file, rotated and folder checks"),
            s({u"ZOOM"_s}, "the zoom move check"),
            s({u"TIMECODE"_s, u"TRANSITIONS"_s, u"DUCK"_s, u"LOUDNESS"_s},
              "the timecode, transition, ducking and loudness checks"),
            s({u"PLACEMENT"_s, u"AUDIO SCRUB"_s, u"METERS"_s},
              "the placement, audio scrub and meter checks"),
            s({u"GAPS+PASTE"_s}, "the gaps and paste check"),
            s({u"EFFECTS"_s}, "the clip effects check"),
            s({u"SPEED MANY STICKY"_s, u"SPEED MIXED"_s}, "the speed change checks"),
            s({u"TRANSITIONS MANY"_s, u"TRANSITION ROOM"_s}, "the transition checks"),
            s({u"PROPERTIES"_s, u"EFFECTS PIP"_s}, "the property and layer effect checks"),
            s({u"TITLE STYLE"_s}, "the title style check"),
            s({u"MENTION FOLDER"_s}, "the folder mention check"),
            s({u"PASTE ACROSS"_s}, "the paste across tabs check"),
            s({u"GRADE LEVELS"_s, u"HDR"_s}, "the grade level and HDR checks"),
            s({u"SPEECH LANGUAGE"_s}, "the speech language check"),
            s({u"OVERWRITE LINKS"_s}, "the overwrite links check"),
            s({u"FREEZE"_s, u"REVERSE"_s, u"RANGE"_s}, "the freeze, reverse and range checks"),
            s({u"STICKY EDGE"_s, u"FILM PRINT"_s, u"GRADE PASTE"_s},
              "the sticky edge, film print and grade paste checks"),
            s({u"SHAPES"_s, u"AUTO PLAN"_s, u"MCP TOOLS"_s, u"MCP MORE"_s, u"MAGIC DRAFT"_s,
               u"AGENT CONNECT"_s, u"DOWNLOAD"_s},
              "the shapes, plan, tool server, draft, connect and download checks"),
            s({u"MEDIA DELETE"_s}, "the media delete check"),
            s({u"SHOWING"_s, u"MOMENTS"_s, u"MENTIONS"_s, u"LOCAL IMPROVE"_s},
              "the local planner checks"),
            s({u"SHORTCUTS"_s}, "the shortcut store check"),
            s({u"CAPTIONS"_s}, "the captions check"),
        };
    }();
    return steps;
}

QList<CheckEntry> allChecks() {
    return voiceChecks() + timelineChecks() + clipChecks() + diskChecks() + exportChecks() +
           requestChecks() + plannerChecks() + magicChecks() + connectChecks();
}

QStringList mediaEntries(const QString &mediaDir) {
    // Hidden and system entries and sub-folders are listed too, so each becomes an IMPORT OK or
    // IMPORT FAIL line.
    QStringList names = QDir(mediaDir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    // QString's operator< compares UTF-16 code units, which orders "B" before "a".
    std::sort(names.begin(), names.end());
    return names;
}

QCoro::Task<bool> run(QString mediaDir, QString outDir) {
    // The filler loads once per process, off the main thread.
    const bool baseTrack =
        (co_await QtConcurrent::run(&workPool(), [] { return BaseVideo::loaded().has_value(); }));
    // baseTrack is only reported; it does not change ok.
    writeLineToStandardError(u"base track: "_s + ReportText::flag(baseTrack));

    MediaStore store;
    RunState run;
    run.mediaDir = mediaDir;
    run.outDir = outDir;
    run.media = &store;
    QList<MediaAsset> assets;
    const QStringList names = mediaEntries(mediaDir);
    // Entries are read one at a time in sorted order, so the import lines and the asset order
    // repeat across runs over the same folder.
    for (const QString &name : names) {
        // A named task: GCC 12 destroys temporaries of a co_await expression twice.
        auto read = readMediaAsset(store, QDir(mediaDir).filePath(name));
        const std::optional<MediaAsset> asset = co_await read;
        if (asset) {
            assets.append(*asset);
            writeLineToStandardError(importLine(name, *asset));
        } else {
            writeLineToStandardError(u"IMPORT FAIL "_s + name);
        }
    }
    // Without a video asset that has audio, the run ends at once with false, and no export or
    // check runs.
    const std::optional<MediaAsset> videoAsset = firstVideoAssetWithAudio(assets);
    if (!videoAsset) {
        writeLineToStandardError(u"SELFTEST FAIL no video asset"_s);
        co_return false;
    }
    run.videoAsset = *videoAsset;
    run.base = baseProject(assets, run.videoAsset);
    writeLineToStandardError(u"project duration "_s + ReportText::number(run.base.duration()));
    writeDocument(run.base, QDir(outDir).filePath(u"selftest.wick"_s));
    // ok is first set to true only here; from now on, exports and checks may only clear it.
    run.ok = true;

    co_await openingExports(run);
    // The crossfade check gets run.ok by reference along with the latest opening export's
    // settings.
    co_await checkAudioCrossfade(run.base, run.videoAsset, store, run.ok, run.settings, outDir);

    const QList<CheckEntry> checks = allChecks();
    for (const Step &step : laterSteps()) {
        for (const QString &tag : step.tags) {
            // Takes the first entry listing the tag, so when two entries list the same tag, the
            // order of allChecks decides which one runs.
            const auto entry = std::find_if(checks.begin(), checks.end(), [&](const CheckEntry &e) {
                return e.tags.contains(tag);
            });
            if (entry == checks.end()) {
                writeLineToStandardError(tag + u" SKIP needs "_s + step.needs +
                                         u", not built yet"_s);
                run.ok = false;
            } else if (entry->tags.first() == tag && entry->check) {
                // Each check is awaited before the next starts, so report lines from different
                // checks never interleave.
                co_await entry->check(run);
            }
        }
    }
    writeLineToStandardError(run.ok ? u"SELFTEST OK"_s : u"SELFTEST FAIL"_s);
    co_return run.ok;
}

} // namespace SelfTest
