/*
 * Turns export settings, a project and the queue's items into the strings, menu choices, sizes and
 * rectangles that the export sheet and its progress pill display. The labels share a few local
 * formatters: whole-number rounding, printf-style formatting, a × between sizes and a · between
 * facts. The movie sizes shown in the resolution menu, the detail line, the upscale badge and the
 * list rows all come from ExportSettings::outputSize, so they agree on one frame size. The crop
 * helpers map a reframe point between fractions of the picture and box coordinates.
 */
#include "export/ExportSheetModel.h"

#include "model/Timecode.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace ExportSheetModel {

namespace {

const QString times = u" \u00D7 "_s;
const QString dot = u" \u00B7 "_s;

// Formats one number through snprintf into a 64-byte buffer; longer output is cut off.
QString cFormat(const char *format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return QString::fromUtf8(buffer);
}

// llround rounds halves away from zero, so 2.5 gives 3.
QString whole(double value) { return QString::number(qint64(std::llround(value))); }

QString sizeText(QSizeF size) { return whole(size.width()) + times + whole(size.height()); }

// Replaces every ASCII hyphen in the text, not only a leading one.
QString withMinus(QString text) { return text.replace(u'-', u'\u2212'); }

} // namespace

QString durationLabel(double seconds) {
    // Below 10 s a tenth is kept. %.1f rounds, so 9.96 prints as "10.0s" because the test saw
    // 9.96; 59.6 likewise prints as "60s".
    if (seconds < 10)
        return cFormat("%.1fs", seconds);
    if (seconds < 60)
        return whole(seconds) + u"s"_s;
    return Timecode::clock(seconds);
}

QString fpsLabel(double fps) {
    // 29.97 stays "29.97 fps"; 30.0004 is within 0.001 of a whole rate and prints "30 fps".
    if (std::fabs(fps - std::round(fps)) < 0.001)
        return whole(fps) + u" fps"_s;
    return cFormat("%.2f", fps) + u" fps"_s;
}

QList<ResolutionOption> resolutionOptions(const ExportSettings &settings, const Project &project) {
    ExportSettings source = settings;
    // The Source entry ignores any chosen height, so its label shows the default output size.
    source.height.reset();
    QList<ResolutionOption> options{
        {u"Source ("_s + sizeText(source.outputSize(project)) + u")"_s, std::nullopt}};
    const std::pair<QString, qint64> bases[] = {
        {u"4K"_s, 2160}, {u"1440p"_s, 1440}, {u"1080p"_s, 1080}, {u"720p"_s, 720}};
    const bool portrait = project.width < project.height;
    for (const auto &[name, base] : bases) {
        qint64 height = base;
        // For a portrait project in its own shape the preset names the short side, but outputSize
        // reads height as the output height, so the base is scaled up. A 1080×1920 project at
        // 1080p asks for 1080 × 1920 ÷ 1080 = 1920, which comes out as 1080×1920. Other shapes
        // already read height as the short side.
        if (settings.shape == ExportSettings::Shape::original && portrait)
            height = std::llround(double(base) * double(project.height) / double(project.width));
        ExportSettings entry = settings;
        entry.height = height;
        options.append({name + u" ("_s + sizeText(entry.outputSize(project)) + u")"_s, height});
    }
    return options;
}

QString resolutionLabel(const ExportSettings &settings, const Project &project) {
    const QList<ResolutionOption> options = resolutionOptions(settings, project);
    // A height that matches no preset, or no height at all, falls back to Source's label, which is
    // always first.
    if (settings.height)
        for (const ResolutionOption &option : options)
            if (option.height == settings.height)
                return option.label;
    return options.first().label;
}

const QList<LoudnessChoice> &loudnessChoices() {
    static const QList<LoudnessChoice> choices{
        {u"As mixed"_s, std::nullopt},
        {u"\u221214 LUFS \u00B7 web, YouTube"_s, -14.0},
        {u"\u221216 LUFS \u00B7 podcasts"_s, -16.0},
        {u"\u221223 LUFS \u00B7 broadcast"_s, -23.0},
    };
    return choices;
}

QString loudnessLabel(std::optional<double> target) {
    if (!target || !std::isfinite(*target))
        return u"As mixed"_s;
    // trunc cuts toward zero, so −14.7 gives "−14 LUFS"; NaN or infinity counts as As mixed.
    return withMinus(QString::number(qint64(std::trunc(*target))) + u" LUFS"_s);
}

QString audioLabel(const ExportSettings &settings) {
    // Only a movie can drop its sound; WAV and FCPXML show the loudness whatever includeAudio
    // holds.
    if (settings.format == ExportSettings::Format::mp4 && !settings.includeAudio)
        return u"No audio"_s;
    return loudnessLabel(settings.loudness);
}

QString formatLabel(ExportSettings::Format format) {
    switch (format) {
    case ExportSettings::Format::mp4:
        return u"MP4 Video"_s;
    case ExportSettings::Format::wav:
        return u"WAV Audio"_s;
    case ExportSettings::Format::fcpxml:
        return u"FCPXML Timeline"_s;
    }
    return {};
}

QString formatSymbol(ExportSettings::Format format) {
    switch (format) {
    case ExportSettings::Format::mp4:
        return u"film"_s;
    case ExportSettings::Format::wav:
        return u"waveform"_s;
    case ExportSettings::Format::fcpxml:
        return u"chevron.left.forwardslash.chevron.right"_s;
    }
    return {};
}

QString codecLabel(const ExportSettings &settings, const Project &project) {
    // An HDR project is labelled HEVC with HLG whatever codec the settings hold.
    if (project.isHDR())
        return u"HEVC \u00B7 HDR (HLG)"_s;
    return rawValue(settings.codec);
}

QString qualityLabel(ExportSettings::Quality quality) {
    return quality == ExportSettings::Quality::high ? u"High"_s : u"Web"_s;
}

QString rangeItemLabel(const Project &project) {
    const std::optional<TimeRange> range = project.inOutRange();
    // Without a range the length reads 0 and shows as "0.0s".
    return u"In to out \u00B7 "_s + durationLabel(range ? range->upper - range->lower : 0);
}

std::optional<QString> rangeLabel(const ExportSettings &settings, const Project &project) {
    if (!project.inOutRange())
        return std::nullopt;
    return settings.rangeOnly ? rangeItemLabel(project) : u"Whole timeline"_s;
}

std::optional<double> estimatedBitRate(const ExportSettings &settings, const Project &project) {
    // WAV uses a fixed rate. A movie adds a flat 256,000 bit/s of sound to its video rate when
    // audio is included. FCPXML writes no media and has no rate.
    switch (settings.format) {
    case ExportSettings::Format::wav:
        return 2304000.0;
    case ExportSettings::Format::mp4: {
        const QSizeF size = settings.outputSize(project);
        double rate = double(settings.videoBitRate(size.width(), size.height(), project.fps));
        if (settings.includeAudio)
            rate += 256000;
        return rate;
    }
    case ExportSettings::Format::fcpxml:
        break;
    }
    return std::nullopt;
}

QString sizeEstimateLabel(double megabytes) {
    // Non-finite input shows as the 1 MB floor. %.0f rounds, so 999.6 MB still reads "~1000 MB"
    // because the GB test saw less than 1000; 1500 reads "~1.5 GB".
    if (!std::isfinite(megabytes))
        megabytes = 0;
    if (megabytes >= 1000)
        return cFormat("~%.1f GB", megabytes / 1000);
    return cFormat("~%.0f MB", std::max(megabytes, 1.0));
}

std::optional<QString> sizeEstimate(const ExportSettings &settings, const Project &project) {
    const std::optional<double> rate = estimatedBitRate(settings, project);
    if (!rate)
        return std::nullopt;
    const double duration = settings.exportProject(project).duration();
    // Bits per second × seconds × 0.125 gives bytes, and ÷ 1,000,000 gives decimal megabytes. The
    // duration is the exported project's, so a range-only export estimates just the range. 1080p30
    // high H.264 with sound runs at 12,697,600 bit/s; one minute gives 95.232 MB, shown as "~95
    // MB".
    return sizeEstimateLabel(*rate * duration * 0.125 / 1000000);
}

QList<DetailItem> detailItems(const ExportSettings &settings, const Project &project) {
    switch (settings.format) {
    case ExportSettings::Format::fcpxml: {
        // FCPXML references media instead of rendering it, so its facts are the trimmed project's
        // own size, rate and clip count.
        const Project out = settings.exportProject(project);
        return {{u"chevron.left.forwardslash.chevron.right"_s, u"FCPXML 1.10"_s},
                {{},
                 QString::number(out.width) + times + QString::number(out.height) + dot +
                     fpsLabel(out.fps)},
                {u"doc"_s, QString::number(out.clips.size()) + u" clips"_s}};
    }
    case ExportSettings::Format::mp4:
        // An empty symbol draws no icon. estimatedBitRate always has a value for MP4 and WAV, so
        // the size text is never empty here.
        return {{u"display"_s, sizeText(settings.outputSize(project))},
                {{}, fpsLabel(project.fps)},
                {u"doc"_s, sizeEstimate(settings, project).value_or(QString())}};
    case ExportSettings::Format::wav:
        return {{u"waveform"_s, u"48 kHz \u00B7 24-bit"_s},
                {u"doc"_s, sizeEstimate(settings, project).value_or(QString())}};
    }
    return {};
}

bool showsUpscaleBadge(const ExportSettings &settings, const Project &project, bool upscalerOn) {
    if (settings.format != ExportSettings::Format::mp4 || !upscalerOn)
        return false;
    const QSizeF out = settings.outputSize(project);
    // Compares the longer sides with one pixel of slack: a 1920×1080 project at 4K gives 3840,
    // which is over 1921, so the badge shows.
    return double(std::max(project.width, project.height)) + 1 <
           std::max(out.width(), out.height());
}

QString upscaleBadgeText(const Project &project) {
    // Names the project's shorter side, so 1920×1080 reads "Upscaled from 1080p".
    return u"Upscaled from "_s + QString::number(std::min(project.width, project.height)) + u"p"_s;
}

const QString fcpxmlCardNote = u"lumo-k5-only effects (color grades, voice isolation, speed "
                               "ramps) don't transfer via XML."_s;
const QString fcpxmlFormNote = u"For Final Cut Pro and DaVinci Resolve. References original "
                               "media files on disk without rendering."_s;

FcpxmlCard fcpxmlCard(const Project &exportProject) {
    qsizetype visual = 0;
    qsizetype sound = 0;
    for (const Clip &clip : exportProject.clips)
        (clip.kind == ClipKind::audio ? sound : visual) += 1;
    // A project without a marker list counts 0 markers and gets no markers suffix.
    const qsizetype markers = exportProject.markers ? exportProject.markers->size() : 0;
    FcpxmlCard card;
    card.duration = durationLabel(exportProject.duration());
    card.videoLine = QString::number(exportProject.videoTracks.size()) +
                     u" video tracks \u00B7 "_s + QString::number(visual) + u" clips"_s;
    card.audioLine = QString::number(exportProject.audioTracks.size()) +
                     u" audio tracks \u00B7 "_s + QString::number(sound) + u" clips"_s;
    card.effectsLine = u"Cuts, transforms, speed, dissolves, audio levels"_s;
    if (markers > 0)
        card.effectsLine += u", "_s + QString::number(markers) + u" markers"_s;
    return card;
}

QString cleanName(const QString &name, const QString &documentName, ExportSettings::Format format) {
    // A name typed with its extension would otherwise get it twice ("clip.mp4.mp4"); a name
    // that is nothing but the extension (".mp4") has no stem left and takes the document's.
    const QString suffix = u"."_s + fileExtension(format);
    const auto stem = [&suffix](QString text) {
        text = text.trimmed();
        text.replace(u'/', u'-');
        // Loops so that repeated extensions all go, trimming between them: "a.MP4 .mp4" becomes
        // "a".
        while (text.endsWith(suffix, Qt::CaseInsensitive))
            text = text.chopped(suffix.size()).trimmed();
        return text;
    };
    QString cleaned = stem(name);
    if (cleaned.isEmpty())
        cleaned = stem(documentName);
    return cleaned.isEmpty() ? u"Untitled"_s : cleaned;
}

QString destinationPath(const QString &folder, const QString &cleanedName,
                        ExportSettings::Format format) {
    return QDir(folder).filePath(cleanedName + u"."_s + fileExtension(format));
}

QString replaceMessage(const QString &destination) {
    return u"Replace \u201C"_s + QFileInfo(destination).fileName() + u"\u201D?"_s;
}

QString replaceInformative(const QString &folder) {
    return u"A file with this name already exists in "_s + QDir(folder).dirName() + u"."_s;
}

std::optional<QString> timelineCheck(const ExportSettings &settings, const Project &project) {
    // MP4 passes this check even with an empty timeline. WAV needs at least one audio clip, and
    // FCPXML needs any clip.
    if (settings.format == ExportSettings::Format::wav &&
        std::none_of(project.clips.begin(), project.clips.end(),
                     [](const Clip &clip) { return clip.kind == ClipKind::audio; }))
        return u"There's no audio on the timeline."_s;
    if (settings.format == ExportSettings::Format::fcpxml && project.clips.isEmpty())
        return u"There's nothing on the timeline."_s;
    return std::nullopt;
}

QString startingFolder(const std::optional<QString> &exportDir,
                       const std::optional<QString> &documentPath, const QString &desktop,
                       const QString &home) {
    // The remembered folder must still exist and the Desktop must be a directory. The document's
    // folder is taken unchecked, and home is the last resort whatever it holds.
    if (exportDir && !exportDir->isEmpty() && QFileInfo::exists(*exportDir))
        return *exportDir;
    if (documentPath && !documentPath->isEmpty())
        return QFileInfo(*documentPath).absolutePath();
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir())
        return desktop;
    return home;
}

QString abbreviatedPath(const QString &path, const QString &home) {
    const QString clean = QDir::cleanPath(path);
    const QString h = QDir::cleanPath(home);
    // An empty or root home is not abbreviated, since every absolute path would otherwise gain a
    // "~".
    if (h.isEmpty() || h == u"/"_s)
        return clean;
    if (clean == h)
        return u"~"_s;
    // The trailing "/" keeps "/home/abc" from counting as inside "/home/ab".
    if (clean.startsWith(h + u"/"_s))
        return u"~"_s + clean.mid(h.size());
    return clean;
}

CropFrame cropFrame(QSizeF box, double aspect, QSizeF cropSize, QPointF reframe) {
    const double W = box.width();
    const double H = box.height();
    const double A = aspect > 0 && std::isfinite(aspect) ? aspect : 1;
    // The video rect is the largest rect of aspect A that fits the box, centred; a non-positive or
    // non-finite aspect counts as 1. A 400×300 box with A = 16/9 gives vw = min(533.3, 400) = 400,
    // vh = 225 and vy = 37.5.
    const double vw = std::min(H * A, W);
    const double vh = vw / A;
    const double vx = (W - vw) / 2;
    const double vy = (H - vh) / 2;
    // A crop size with zero height takes the video's own aspect.
    const double c = cropSize.height() > 0 ? cropSize.width() / cropSize.height() : A;
    double cw = vw;
    double ch = vw / c;
    // A crop narrower than the video fills the video's height, otherwise its width: a 9:16 crop in
    // that 400×225 video is 126.6×225.
    if (c < A) {
        ch = vh;
        cw = c * vh;
    }
    // reframe is a fraction of the video, clamped so the crop stays inside it: x = 0.5 puts the
    // crop's centre at 200, which lies between 63.3 and 336.7.
    const double cx = std::min(vx + vw - cw / 2, std::max(vx + cw / 2, vx + reframe.x() * vw));
    const double cy = std::min(vy + vh - ch / 2, std::max(vy + ch / 2, vy + reframe.y() * vh));
    return {QRectF(vx, vy, vw, vh), QRectF(cx - cw / 2, cy - ch / 2, cw, ch)};
}

QPointF draggedReframe(QSizeF box, double aspect, QSizeF cropSize, QPointF start,
                       QPointF translation) {
    const CropFrame frame = cropFrame(box, aspect, cropSize, start);
    // The 1e-9 floor keeps an empty box from dividing by zero.
    const double vw = std::max(frame.video.width(), 1e-9);
    const double vh = std::max(frame.video.height(), 1e-9);
    const double hx = frame.crop.width() / 2 / vw;
    const double hy = frame.crop.height() / 2 / vh;
    // The drag is turned into video fractions and clamped to half the crop from each edge, the
    // same limits that cropFrame applies.
    const double x = std::min(1 - hx, std::max(hx, start.x() + translation.x() / vw));
    const double y = std::min(1 - hy, std::max(hy, start.y() + translation.y() / vh));
    return {x, y};
}

QSize previewSize(const Project &project) {
    const double w = double(project.width);
    const double h = double(project.height);
    const double longer = std::max(w, h);
    // Scales the longer side down to 960 without enlarging: 3840×2160 gives 960×540, while
    // 1280×720 stays as it is. A zero-sized project keeps scale 1 and gives 2×2.
    const double s = longer > 0 ? std::min(960 / longer, 1.0) : 1.0;
    const auto side = [s](double length) {
        return int(std::max(2 * std::round(s * length / 2), 2.0));
    };
    return {side(w), side(h)};
}

double previewStart(double previewedDuration, double editorDuration, double playhead,
                    double builtDuration, double fps) {
    // The playhead is used only when both lengths are equal and the playhead is finite; a negative
    // playhead counts as 0.
    const double p = previewedDuration == editorDuration && std::isfinite(playhead) ? playhead : 0;
    const double frame = fps > 0 && std::isfinite(fps) ? 1 / fps : 1.0 / 30;
    // The start is held one frame before the built end, using 1/30 s when fps is unusable; a build
    // shorter than one frame starts at 0.
    return std::min(std::max(builtDuration - frame, 0.0), std::max(p, 0.0));
}

PillOutcome pillOutcome(const QList<ExportQueue::Item> &items, bool running) {
    // Precedence is running, then failed, then done, then cancelled; an empty list reads as
    // cancelled.
    if (running)
        return PillOutcome::running;
    const auto any = [&items](ExportQueue::Status status) {
        return std::any_of(items.begin(), items.end(), [status](const ExportQueue::Item &item) {
            return item.status == status;
        });
    };
    if (any(ExportQueue::Status::failed))
        return PillOutcome::failed;
    if (any(ExportQueue::Status::done))
        return PillOutcome::done;
    return PillOutcome::cancelled;
}

QString pillOutcomeText(PillOutcome outcome) {
    switch (outcome) {
    case PillOutcome::failed:
        return u"Export failed"_s;
    case PillOutcome::done:
        return u"Exported"_s;
    case PillOutcome::cancelled:
        return u"Cancelled"_s;
    case PillOutcome::running:
        break;
    }
    return {};
}

QString pillOutcomeSymbol(PillOutcome outcome) {
    switch (outcome) {
    case PillOutcome::failed:
        return u"exclamationmark.triangle.fill"_s;
    case PillOutcome::done:
        return u"checkmark.circle.fill"_s;
    case PillOutcome::cancelled:
        return u"xmark.circle"_s;
    case PillOutcome::running:
        break;
    }
    return {};
}

namespace {
QString percent(double progress) {
    // Truncates, so 0.999 shows "99%"; a non-finite progress shows "0%".
    const double p = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0;
    return QString::number(qint64(p * 100)) + u"%"_s;
}
} // namespace

QString pillProgressText(double progress, std::optional<double> timeLeft) {
    QString text = percent(progress);
    if (timeLeft && std::isfinite(*timeLeft))
        text += u"  \u00B7  "_s + Timecode::clock(*timeLeft) + u" left"_s;
    return text;
}

double pillBarWidth(double progress) {
    const double p = std::isfinite(progress) ? progress : 0;
    // A progress of 0.5 fills 36 of the 72; the floor of 4 keeps a sliver visible at 0.
    return std::max(p * 72, 4.0);
}

QString pillWaitingText(int waiting) {
    // Zero or fewer waiting items show nothing.
    return waiting >= 1 ? u"+"_s + QString::number(waiting) : QString();
}

QString listDetail(const ExportQueue::Item &item, double progress) {
    // A failed row shows only the exporter's message, without the format.
    if (item.status == ExportQueue::Status::failed)
        return item.failure;
    QString format;
    switch (item.settings.format) {
    case ExportSettings::Format::mp4:
        // Shows the chosen codec and the output height, so a 1920×1080 project at 720p reads
        // "H.264 · 720p".
        format = rawValue(item.settings.codec) + dot +
                 whole(item.settings.outputSize(item.project).height()) + u"p"_s;
        break;
    case ExportSettings::Format::wav:
        format = u"WAV"_s;
        break;
    case ExportSettings::Format::fcpxml:
        format = u"FCPXML"_s;
        break;
    }
    switch (item.status) {
    case ExportQueue::Status::waiting:
        return format + u" \u00B7 waiting"_s;
    case ExportQueue::Status::running:
        return format + dot + percent(progress);
    case ExportQueue::Status::done:
        // A finished item with a measured loudness shows that loudness instead of "done".
        return format + dot + item.loudnessText().value_or(u"done"_s);
    case ExportQueue::Status::cancelled:
        return format + u" \u00B7 cancelled"_s;
    case ExportQueue::Status::failed:
        break;
    }
    return format;
}

QString listSymbol(ExportQueue::Status status) {
    switch (status) {
    case ExportQueue::Status::waiting:
        return u"clock"_s;
    case ExportQueue::Status::running:
        // A running row has no symbol.
        return {};
    case ExportQueue::Status::done:
        return u"checkmark.circle.fill"_s;
    case ExportQueue::Status::cancelled:
        return u"xmark.circle"_s;
    case ExportQueue::Status::failed:
        return u"exclamationmark.triangle.fill"_s;
    }
    return {};
}

} // namespace ExportSheetModel
