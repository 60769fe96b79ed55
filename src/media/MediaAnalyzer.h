// Clip and music analysis of media files and their cache: one JSON file per media file and kind
// ("clip" or "beat") in the cache folder "Analysis", named from the file's name and a hash of its
// path, size and modification second. The analyses read the cache first, compute on a miss and
// write only a usable fresh result. No state of its own; any thread, but the analyses block:
// run them off the main thread.
#pragma once

#include "media/AnalysisRecords.h"
#include "media/MediaStore.h"
#include "model/MediaAsset.h"
#include "platform/av/ReadCancel.h"

#include <QImage>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace MediaAnalyzer {

inline constexpr QLatin1StringView clipKind{"clip"};
inline constexpr QLatin1StringView beatKind{"beat"};

// "path|size|date" with the date as "2024-05-01 09:30:00 +0000" (UTC, whole seconds); a missing
// stamp gives size 0 and 0001-01-01 00:00:00 +0000. Unlike the other caches, no file number.
QString cacheKey(const QString &path, const std::optional<MediaStore::FileStamp> &stamp);
// "<name without extension>-<base-36 FNV-1a of the key>-<kind>-v2.json"; the name part is cut
// on a character boundary so that the whole name fits in one path component.
QString cacheFileName(const QString &path, const std::optional<MediaStore::FileStamp> &stamp,
                      QLatin1StringView kind);

// The analysis cache folder; made on every call (a failure shows later as a failed write).
QString cacheFolder();
// The cache file of `path` for `kind`, from the file's current attributes.
QString cacheFile(const QString &path, QLatin1StringView kind);

// A cached record that decodes and is usable; none otherwise (missing, unreadable, not JSON, a
// required key missing or of the wrong type, numbers out of range).
std::optional<ClipAnalysis> cachedClip(const QString &path);
std::optional<MusicAnalysis> cachedMusic(const QString &path);
// Writes atomically; false (nothing written) for an unusable record or a failed write.
bool storeClip(const QString &path, const ClipAnalysis &analysis);
bool storeMusic(const QString &path, const MusicAnalysis &analysis);
// Replaces `file` atomically with the compact JSON; false when it cannot be written.
bool writeCacheFile(const QString &file, const QJsonObject &json);

// --- Clip analysis ---

// The cached record, else a fresh analysis of a still (kind image) or of up to 60 frames of a
// video, written to the cache when usable. None when nothing could be measured or `cancel` was
// raised; a cancelled run writes nothing.
std::optional<ClipAnalysis> clip(const QString &path, MediaKind kind,
                                 const ReadCancelPtr &cancel = {});

// Seconds between sampled frames: duration / 60, at least 0.25.
double frameStep(double duration);
// step / 2 + k * step while before duration - 0.04; none for 0.2 s or less.
QList<double> frameTimes(double duration);
// The aesthetic score is taken on every n-th sample: 1 / step rounded, 1 below 2.
int aestheticInterval(double step);

// Brightness, sharpness, motion against `previous` (which then holds this frame's 160 x 90 grey
// bitmap) and colourfulness of a picture; faces 0, no aesthetic. None for a null picture.
std::optional<ClipAnalysis::Sample> measure(const QImage &image, double time,
                                            std::optional<QImage> *previous);
// Faces covering more than 0.4% of the picture.
int faces(const QImage &image);
struct Aesthetics {
    std::optional<double> score;
    std::optional<bool> utility;
};
// Always absent here: no scorer exists on this platform.
Aesthetics aesthetics(const QImage &image);
// Mean and population standard deviation; both NaN for an empty list.
std::pair<double, double> meanAndDeviation(const QList<double> &values);

// The container's "creation_time"; none when missing or not a date.
std::optional<QDateTime> containerCreated(const QMap<QString, QString> &tags);
// The file system's birth time of the file; none where it is not kept.
std::optional<QDateTime> fileCreated(const QString &path);

// --- Music analysis ---

inline constexpr int musicRate = 22050;

// The per-frame curves of a sound (1,024-sample frames every 512 samples), which is all the
// analysis keeps of it: a 3-hour sound is a few megabytes of curves instead of a gigabyte of
// samples.
struct MusicCurves {
    qint64 sampleCount = 0;
    int rate = musicRate;
    QList<float> rms;  // loudness of each windowed frame
    QList<float> flux; // rise of the log spectrum over all bins
    QList<float> low;  // the same below 150 Hz
};

// Builds MusicCurves from samples handed in piece by piece; non-finite samples count as 0.
// One thread at a time.
class MusicCurveBuilder {
  public:
    explicit MusicCurveBuilder(int rate = musicRate);
    ~MusicCurveBuilder();
    MusicCurveBuilder(const MusicCurveBuilder &) = delete;
    MusicCurveBuilder &operator=(const MusicCurveBuilder &) = delete;

    void add(const float *samples, qsizetype count);
    // The curves of frames 0 ... floor((n - 1024) / 512) - 1; the builder is spent.
    MusicCurves finish();

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The cached record, else the first audio track decoded at 22,050 Hz mono and analysed, written
// to the cache when usable. None for six seconds of sound or less, an unreadable or stalled
// read, or a raised `cancel` (nothing is written then).
std::optional<MusicAnalysis> music(const QString &path, const ReadCancelPtr &cancel = {});
// Curves of the whole file, decoded under the stall guard; none when nothing was read or the
// read was cancelled. A read error keeps what was read before it.
std::optional<MusicCurves> curves(const QString &path, int rate = musicRate,
                                  const ReadCancelPtr &cancel = {});
// Tempo, beat grid, bar phase and energies; none unless n > 8192 and n > 6 * rate.
std::optional<MusicAnalysis> analyzeCurves(const MusicCurves &curves);
std::optional<MusicAnalysis> analyzeMusic(const QList<float> &samples, int rate);
// Each value less the mean of its neighbourhood (a quarter second each side), 0 where negative.
QList<float> onsets(const QList<float> &curve, double framesPerSecond);

} // namespace MediaAnalyzer
