#include "diagnostics/selftest/SelfTestRun.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"
#include "media/MediaStore.h"
#include "render/CompositionBuilder.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>

#include <algorithm>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

std::optional<MediaAsset> importAndWait(MediaStore &store, const QString &path) {
    std::optional<MediaAsset> result;
    bool finished = false;
    QEventLoop loop;
    store.makeAsset(path, std::nullopt, [&](std::optional<MediaAsset> asset) {
        result = std::move(asset);
        finished = true;
        loop.quit();
    });
    if (!finished)
        loop.exec();
    return result;
}

QString importLine(const QString &name, const MediaAsset &asset) {
    return u"IMPORT OK %1 kind=%2 dur=%3 %4x%5 fps=%6 audio=%7 converted=%8"_s.arg(
        name, rawValue(asset.kind), ReportText::number(asset.duration),
        QString::number(asset.width), QString::number(asset.height), ReportText::number(asset.fps),
        ReportText::flag(asset.hasAudio), ReportText::flag(asset.playablePath.has_value()));
}

} // namespace

namespace SelfTest {

const QList<Step> &laterSteps() {
    static const QList<Step> steps = [] {
        const auto s = [](QStringList tags, const char *needs) {
            return Step{std::move(tags), QString::fromLatin1(needs)};
        };
        const char *exports = "the self-test export and wait";
        return QList<Step>{
            s({u"project duration"_s}, "the base project"),
            s({u"EXPORT"_s}, exports),
            s({u"AUDIO CROSSFADE"_s}, "the audio crossfade check"),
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

bool run(const QString &mediaDir, const QString &outDir) {
    Q_UNUSED(outDir);
    const bool baseTrack = BaseVideo::loaded().has_value();
    writeLineToStandardError(u"base track: "_s + ReportText::flag(baseTrack));

    MediaStore store;
    QList<MediaAsset> assets;
    // Hidden entries and sub-folders are listed too; names sort by code point, "B" before "a".
    QStringList names = QDir(mediaDir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    std::sort(names.begin(), names.end());
    for (const QString &name : names) {
        if (const auto asset = importAndWait(store, QDir(mediaDir).filePath(name))) {
            assets.append(*asset);
            writeLineToStandardError(importLine(name, *asset));
        } else {
            writeLineToStandardError(u"IMPORT FAIL "_s + name);
        }
    }
    const bool hasVideo = std::any_of(assets.begin(), assets.end(), [](const MediaAsset &a) {
        return a.kind == MediaKind::video && a.hasAudio;
    });
    if (!hasVideo) {
        writeLineToStandardError(u"SELFTEST FAIL no video asset"_s);
        return false;
    }
    bool ok = true;
    for (const Step &step : laterSteps()) {
        for (const QString &tag : step.tags)
            writeLineToStandardError(tag + u" SKIP needs "_s + step.needs + u", not built yet"_s);
        ok = false;
    }
    writeLineToStandardError(ok ? u"SELFTEST OK"_s : u"SELFTEST FAIL"_s);
    return ok;
}

} // namespace SelfTest
