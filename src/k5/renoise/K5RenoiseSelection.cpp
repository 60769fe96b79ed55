#include "K5RenoiseSelection.h"

#include "k5/reference/K5ReferenceIdentity.h"
#include "media/FFmpeg.h"
#include "platform/av/AvAsset.h"

#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

K5ReferenceOutcome<K5RenoiseSelection>
K5RenoiseSelection::make(const QUrl &projectURL, const std::optional<QUuid> &projectID,
                         const QUrl &source, const std::optional<K5ReferenceFile> &reviewed,
                         double start, double end, const QString &notes) {
    if (!projectURL.isLocalFile() || !std::isfinite(start) || !std::isfinite(end) || start < 0 ||
        start >= end)
        return K5Problem{invalidRange};
    K5RenoiseSelection selection;
    const QFileInfo project(projectURL.toLocalFile());
    const QString resolved = project.canonicalFilePath();
    selection.projectURL = resolved.isEmpty() ? project.absoluteFilePath() : resolved;
    selection.projectID = projectID;
    selection.notes = notes;
    K5ReferenceOutcome<K5ReferenceFile> read = K5ReferenceIdentity::read(source, false);
    if (!read.ok()) {
        if (read.isCancelled())
            return K5Cancelled{};
        return *read.problem();
    }
    if (reviewed) {
        if (reviewed->path != read.value().path || reviewed->bytes != read.value().bytes)
            return K5Problem{mismatch};
        selection.file = *reviewed;
    } else {
        selection.file = read.value();
    }
    selection.start = start;
    selection.end = end;
    return selection;
}

QStringList K5RenoiseSelection::clipArguments(const QString &source, double start, double length,
                                              const QString &target, int threads) {
    const QString seconds = QStringLiteral("%1");
    // As many decoding and encoding threads as there are cores to run them: the defaults (one
    // and a half per core, and as many again for the decoder) crowd two cores with threads that
    // only wait for each other.
    const QString threadCount = QString::number(std::max(1, threads));
    return {QStringLiteral("-threads"), threadCount, QStringLiteral("-ss"),
            seconds.arg(start, 0, 'f', 6), QStringLiteral("-i"), QStringLiteral("file:") + source,
            QStringLiteral("-t"), seconds.arg(length, 0, 'f', 6), QStringLiteral("-map"),
            QStringLiteral("0:v:0"), QStringLiteral("-map"), QStringLiteral("0:a:0?"),
            // Fitted within 1280 × 720 and never enlarged; even sides for 4:2:0. Bilinear:
            // bicubic's wider taps cost about a sixth of the cut's CPU time and a quarter more
            // bytes to upload.
            QStringLiteral("-vf"),
            QStringLiteral("scale=w='min(1280,iw)':h='min(720,ih)':force_original_aspect_ratio="
                           "decrease:force_divisible_by=2:flags=bilinear,format=yuv420p"),
            QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
            QStringLiteral("veryfast"), QStringLiteral("-crf"), QStringLiteral("20"),
            QStringLiteral("-threads"), threadCount, QStringLiteral("-c:a"), QStringLiteral("aac"),
            QStringLiteral("-sn"), QStringLiteral("-dn"), QStringLiteral("-map_metadata"),
            QStringLiteral("-1"), QStringLiteral("-map_chapters"), QStringLiteral("-1"),
            QStringLiteral("-fflags"), QStringLiteral("+bitexact"), QStringLiteral("-flags:v"),
            QStringLiteral("+bitexact"), QStringLiteral("-flags:a"), QStringLiteral("+bitexact"),
            QStringLiteral("-f"), QStringLiteral("mp4"), QStringLiteral("-y"),
            QStringLiteral("file:") + target};
}

K5ReferenceOutcome<K5Done>
K5RenoiseSelection::exportClip(const QString &target, const K5ReferenceCancelPtr &cancel) const {
    const auto checkIdentity = [&]() -> std::optional<K5ReferenceOutcome<K5Done>> {
        if (isCancelled(cancel))
            return K5ReferenceOutcome<K5Done>(K5Cancelled{});
        K5ReferenceOutcome<K5Done> verified = K5ReferenceIdentity::verify(file);
        if (isCancelled(cancel))
            return K5ReferenceOutcome<K5Done>(K5Cancelled{});
        if (!verified.ok())
            return verified;
        return std::nullopt;
    };
    if (auto failed = checkIdentity())
        return *failed;

    // The range against the source's duration and tracks; a problem when it does not fit.
    const auto rangeProblem = [this]() -> std::optional<K5Problem> {
        const AvAsset::Opened opened = AvAsset::open(file.path);
        if (!opened.asset)
            return K5Problem{outOfRange};
        double last = 0;
        bool video = false;
        for (const AvAsset::Stream &s : opened.asset->streams()) {
            video = video || s.kind == AvAsset::StreamKind::video;
            last = std::max(last, s.endTime());
        }
        const double duration = last - opened.asset->startTime();
        if (!std::isfinite(duration) || duration <= 0 || end > duration + 0.0001 || !video ||
            std::min(end, duration) - start <= 0)
            return K5Problem{outOfRange};
        return std::nullopt;
    };
    const std::optional<QString> ffmpeg = FFmpeg::executablePath();
    if (!ffmpeg) {
        if (std::optional<K5Problem> refused = rangeProblem())
            return *refused;
        return K5Problem{exportFailed};
    }

    // The program starts while the source is read here: loading its libraries is a good part of
    // a short export. A range that does not fit stops it again. Cutting at `end` rather than at
    // the duration gives the same clip, since the picture and sound end with the file.
    std::atomic<bool> stop = false;
    K5ReferenceCancel::Subscription watching =
        K5ReferenceCancel::onCancel(cancel, [&stop] { stop = true; });
    bool ran = false;
    const QStringList arguments =
        clipArguments(file.path, start, end - start, target, QThread::idealThreadCount());
    std::thread exporting([&] { ran = FFmpeg::run(*ffmpeg, arguments, &stop); });
    const std::optional<K5Problem> refused = rangeProblem();
    if (refused)
        stop = true;
    exporting.join();
    watching.reset();
    if (isCancelled(cancel))
        return K5Cancelled{};
    if (refused)
        return *refused;
    if (!ran)
        return K5Problem{exportFailed};
    if (auto failed = checkIdentity())
        return *failed;
    return K5Done{};
}
