// Decodes the video stream a probe would choose (AvAsset) forward through a time range, one
// frame after another, as images. Not thread-safe: one thread reads; any thread may cancel.
#pragma once

#include "platform/av/ReadCancel.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>

class SourceColor;

struct VideoFrame {
    double pts = 0; // seconds on the file's timeline
    QImage image;
};

class AvVideoReader {
  public:
    enum class Output {
        // 8-bit RGBA (QImage::Format_RGBA8888), colour as decoded.
        rgba8,
        // QImage::Format_RGBA64 keeping every bit of 10-bit sources (v << 6 | v >> 4), colour
        // as decoded: log sources stay log, HDR stays in its own transfer.
        rgba64,
        // 8-bit BT.709 SDR: HLG and PQ sources tone-mapped, every other source as rgba8.
        sdr709,
        // RGBA64 BT.2020 HLG: PQ sources re-encoded to HLG, HLG as decoded.
        hlg2020,
    };

    enum class Status { idle, reading, completed, failed, cancelled };

    struct Settings {
        Output output = Output::rgba8;
        // Frames delivered at exactly this size (any aspect; the size after any turn); empty
        // keeps the decoded size.
        QSize scaleTo;
        // Turn frames upright by the stream's display matrix.
        bool applyRotation = false;
        // Decoder threads; 0 takes up to four, never more than the cores allowed.
        int threads = 0;
    };

    AvVideoReader();
    ~AvVideoReader();
    AvVideoReader(const AvVideoReader &) = delete;
    AvVideoReader &operator=(const AvVideoReader &) = delete;

    // Opens a local file's chosen video stream; false with errorString() on failure.
    bool open(const QString &path, const Settings &settings);

    // Limits reading to frames shown in [start, start + duration): frames whose display
    // interval ends after `start` and which start before the end. Call before the first next().
    void setTimeRange(double start, double duration = std::numeric_limits<double>::infinity());

    // While `*when` holds, opening and decoding go in small steps, each waiting while a playing
    // picture is short of frames (PlaybackPacing); kept when reopening.
    void setGivesWay(std::shared_ptr<const std::atomic<bool>> when);

    // The next frame in presentation order, or nothing once the range is over (status
    // completed), on a decode error (failed) or after cancelReading() (cancelled).
    std::optional<VideoFrame> next();

    // The frame shown at `time` (the last one starting at or before it) when it comes after
    // the last frame returned; nothing while that one is still shown, and once reading ends
    // (see status()). Frames passed on the way are decoded but never converted, which is most
    // of what a skipped frame would cost. The first frame after it stays decoded for the next
    // call or next().
    std::optional<VideoFrame> advanceTo(double time);

    Status status() const;
    // Any thread: the next or current read returns nothing and status() becomes cancelled. The
    // flag stays set, reopening included: a reader is cancelled once for good.
    void cancelReading();
    ReadCancelPtr canceller() const;

    // The stream as the file declares it.
    QSize naturalSize() const; // before rotation
    double rotationDegrees() const;
    double frameRate() const; // nominal; 0 when unknown
    double startTime() const;
    double duration() const;
    QString errorString() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
