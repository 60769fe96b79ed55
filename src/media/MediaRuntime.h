// One opened video or sound asset: the file as probed, the one video and one audio stream the
// editor plays, their ranges, the picture's size, orientation and colour, the derived sound
// once made, and the frame sources drawn from it. Made by the probe; shared by the store and
// the work started for it; never re-used for another file.
#pragma once

#include "platform/av/AvAsset.h"
#include "platform/av/FrameGrabber.h"
#include "platform/av/SourceColor.h"

#include <QList>
#include <QSize>

#include <memory>
#include <mutex>
#include <optional>

class ReverseFrames;

struct MediaTimeRange {
    double start = 0; // seconds
    double duration = 0;
    double end() const { return start + duration; }
    friend bool operator==(const MediaTimeRange &, const MediaTimeRange &) = default;
};

class MediaRuntime {
  public:
    // A derived sound file opened for playback: reversed sound, a voice-isolation stem.
    struct Sound {
        AvAsset asset;
        AvAsset::Stream track;
        MediaTimeRange range;
    };

    explicit MediaRuntime(AvAsset asset) : asset(std::move(asset)), serial(nextSerial()) {}
    // Its frame sources go away on a background thread: a grabber waits for the frame it is
    // decoding before it ends, which the main thread must not sit through.
    ~MediaRuntime();
    MediaRuntime(const MediaRuntime &) = delete;
    MediaRuntime &operator=(const MediaRuntime &) = delete;

    const AvAsset asset; // the opened file; asset.path() names its caches
    // Unique in the process: keys and signatures tell runtimes apart by it, since a runtime
    // opened after another was freed may get the same address.
    const quint64 serial;
    std::optional<AvAsset::Stream> videoTrack;
    std::optional<AvAsset::Stream> audioTrack;
    MediaTimeRange videoRange;
    MediaTimeRange audioRange;
    double audioRate = 0; // the audio stream's own sample rate
    int orientation = 1;  // EXIF orientation of the display matrix
    QSize naturalSize;    // before the display matrix
    SourceColor sourceColor;
    // Main thread.
    std::optional<Sound> reversedAudio;
    std::optional<QList<Sound>> enhancedAudio; // voice first, then the rest

    // The thumbnail grabber, set when the runtime is registered with a video track.
    std::shared_ptr<FrameGrabber> generator;

    // A new grabber of this file: tolerance in seconds (none: exact frames), images fitted
    // into maxSize.
    std::shared_ptr<FrameGrabber> makeGrabber(std::optional<double> tolerance, QSize maxSize) const;

    // Made on first use and kept, also when none could be made. Any thread.
    std::shared_ptr<FrameGrabber> scrubGenerator();
    std::shared_ptr<FrameGrabber> viewerGenerator();
    std::shared_ptr<ReverseFrames> reverseFrames();
    std::shared_ptr<ReverseFrames> hdrFrames();

  private:
    static quint64 nextSerial();
    std::mutex m_lazyLock;
    std::optional<std::shared_ptr<FrameGrabber>> m_scrubGenerator;
    std::optional<std::shared_ptr<FrameGrabber>> m_viewerGenerator;
    std::optional<std::shared_ptr<ReverseFrames>> m_reverseFrames;
    std::optional<std::shared_ptr<ReverseFrames>> m_hdrFrames;
};

using MediaRuntimePtr = std::shared_ptr<MediaRuntime>;

// Drops `object` on a background thread, where its destructor may wait. Any thread.
void releaseInBackground(std::shared_ptr<void> object);
