/*
 * Builds and runs the side-by-side comparison film. plan refuses an output name that is taken, two
 * paths naming the same file, undecodable or sizeless video, or no common length, and only then
 * builds the ffmpeg arguments, which write to a hidden temporary file in the output's directory.
 * exportFilm runs those arguments, deletes the temporary file when the run fails or is cancelled,
 * and then renames it to the output name with renameat2 and RENAME_NOREPLACE, so an existing file
 * is never overwritten.
 */
#include "k5/comparison/K5Comparison.h"

#include "media/FFmpeg.h"
#include "platform/av/AvAsset.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>

using namespace Qt::Literals::StringLiterals;

namespace K5Comparison {

namespace {

// Twelve significant digits with 'g', so 29.97 stays "29.97" and 5.0 is written as "5".
QString comparisonNumber(double value) { return QString::number(value, 'g', 12); }

// One side's picture: turned upright, fitted into its cell and centred there.
QString comparisonCell(int input) {
    // For input 1 this yields a chain ending in "[side1]". force_original_aspect_ratio=decrease
    // keeps the picture inside 960 x 1080, force_divisible_by=2 keeps both sides even, pad centres
    // the picture, and setsar=1 makes the pixels square so that hstack can join the two cells.
    return u"[%1:v:0]scale=960:1080:force_original_aspect_ratio=decrease:force_divisible_by=2,"
           "pad=960:1080:(ow-iw)/2:(oh-ih)/2,setsar=1[side%1]"_s.arg(input);
}

// The video stream's own length is used when it is positive, so a longer audio track does not
// stretch the compared span; otherwise the container's duration is used.
double videoSeconds(const AvAsset &asset) {
    const AvAsset::Stream *video = asset.videoStream();
    return video && video->duration > 0 ? video->duration : asset.duration();
}

} // namespace

// For example, NaN or 0.5 gives 30, 120 gives 60, and 23.976 is kept as it is.
double filmFrameRate(double nominal) {
    if (!std::isfinite(nominal) || nominal < 1)
        return 30;
    return std::min(nominal, 60.0);
}

K5Result<Plan> plan(const QString &reference, const QString &candidate, const QString &output) {
    // exists() follows links, so a dangling symlink would read as free; the isSymLink check
    // refuses it too.
    if (QFileInfo::exists(output) || QFileInfo(output).isSymLink())
        return K5Problem{Text::outputExists};
    // Both paths are made absolute and cleaned before they are compared, so "x/../a.mp4" and
    // "a.mp4" in the same directory count as the same video.
    const QString left = QDir::cleanPath(QFileInfo(reference).absoluteFilePath());
    const QString right = QDir::cleanPath(QFileInfo(candidate).absoluteFilePath());
    if (left == right)
        return K5Problem{Text::sameVideo};
    const AvAsset::Opened leftOpened = AvAsset::open(left);
    if (!leftOpened.asset)
        return K5PlatformError{leftOpened.error};
    const AvAsset::Opened rightOpened = AvAsset::open(right);
    if (!rightOpened.asset)
        return K5PlatformError{rightOpened.error};
    const AvAsset &leftAsset = *leftOpened.asset;
    const AvAsset &rightAsset = *rightOpened.asset;
    if (!leftAsset.hasVideo() || !rightAsset.hasVideo() || !leftAsset.videoStream()->decodable ||
        !rightAsset.videoStream()->decodable)
        return K5Problem{Text::needsVideo};
    const double duration = std::min(videoSeconds(leftAsset), videoSeconds(rightAsset));
    if (!std::isfinite(duration) || duration <= 0)
        return K5Problem{Text::nothingToCompare};
    if (leftAsset.displayWidth() <= 0 || leftAsset.displayHeight() <= 0 ||
        rightAsset.displayWidth() <= 0 || rightAsset.displayHeight() <= 0)
        return K5Problem{Text::unknownFrame};

    Plan made;
    made.duration = duration;
    // The rate comes from the right-hand (candidate) file and not from the reference.
    made.frameRate = filmFrameRate(rightAsset.frameRate());
    // The temporary file sits in the output's own directory, so the final rename stays on one
    // filesystem.
    made.temporary = QFileInfo(output).absolutePath() + u"/.lk5-compare-"_s +
                     QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u".mp4"_s;
    const QString graph = comparisonCell(0) + u';' + comparisonCell(1) +
                          u";[side0][side1]hstack=inputs=2,fps="_s +
                          comparisonNumber(made.frameRate) + u"[film]"_s;
    // Local files only, named so that no part of a name reads as an option or a protocol.
    made.arguments = {u"-nostdin"_s, u"-v"_s, u"error"_s, u"-protocol_whitelist"_s, u"file"_s,
                      u"-i"_s, u"file:"_s + left, u"-protocol_whitelist"_s, u"file"_s, u"-i"_s,
                      u"file:"_s + right, u"-filter_complex"_s, graph, u"-map"_s, u"[film]"_s,
                      // The new version's first sound, where it starts in its file.
                      u"-map"_s, u"1:a:0?"_s, u"-t"_s, comparisonNumber(duration), u"-c:v"_s,
                      u"libx264"_s, u"-preset"_s, u"veryfast"_s, u"-crf"_s, u"18"_s, u"-pix_fmt"_s,
                      u"yuv420p"_s, u"-c:a"_s, u"aac"_s, u"-movflags"_s, u"+faststart"_s, u"-f"_s,
                      u"mp4"_s, u"file:"_s + made.temporary};
    return made;
}

K5Result<K5Done> exportFilm(const QString &reference, const QString &candidate,
                            const QString &output, const std::atomic<bool> *cancel) {
    K5Result<Plan> planned = plan(reference, candidate, output);
    if (!planned)
        return planned.error();
    const std::optional<QString> ffmpeg = FFmpeg::executablePath();
    if (!ffmpeg)
        return K5Problem{Text::noFFmpeg};
    const QString temporary = planned.value().temporary;
    const bool ran = FFmpeg::run(*ffmpeg, planned.value().arguments, cancel);
    // The cancel flag is read even when the run succeeded, so a cancel that arrives as ffmpeg
    // finishes still discards the film.
    const bool stopped = cancel && cancel->load();
    if (!ran || stopped) {
        QFile::remove(temporary);
        return K5Problem{stopped ? Text::cancelled : Text::failed};
    }
    if (beforeMoveForTesting)
        beforeMoveForTesting();
    // The output was free when we looked; a file made there meanwhile is kept, never replaced.
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(QFileInfo(output).absoluteFilePath());
    // When the target exists, RENAME_NOREPLACE makes this fail with EEXIST. The temporary file is
    // removed on every failure path.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        QFile::remove(temporary);
        if (error == EEXIST)
            return K5Problem{Text::outputExists};
        return K5PlatformError{QString::fromLocal8Bit(std::strerror(error))};
    }
    return K5Done{};
}

} // namespace K5Comparison
