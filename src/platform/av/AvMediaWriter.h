// Writes a movie (MP4: H.264 or HEVC video, AAC sound, the index moved to the front) or a sound
// file (WAV, 24-bit PCM) from frames and samples handed in order. Each stream is fed by one
// thread (the video and the sound may be fed by two at once); packets go to one muxer under a
// lock. Pictures are converted on the feeding thread and encoded on the writer's own thread, at
// most a few frames behind. abandon() and the destructor close without finishing; they never
// remove the file.
#pragma once

#include "platform/av/MediaTime.h"

#include <QImage>
#include <QString>

#include <memory>
#include <optional>

class AvMediaWriter {
  public:
    enum class Container { mp4, wav };
    enum class VideoCodec { h264, hevc };

    struct Video {
        VideoCodec codec = VideoCodec::h264;
        int width = 0;
        int height = 0;
        MediaTime frameDuration{1, 30};
        qint64 bitRate = 0;
        int keyFrameInterval = 60; // frames between key frames, at most
        // HEVC Main 10, BT.2020 primaries and matrix with the HLG transfer; else BT.709 SDR.
        bool hdr = false;
    };
    struct Audio {
        int bitRate = 256000; // AAC only
    };
    struct Settings {
        Container container = Container::mp4;
        std::optional<Video> video; // mp4 only
        std::optional<Audio> audio; // 48 kHz stereo
    };

    static constexpr int sampleRate = 48000;

    AvMediaWriter();
    ~AvMediaWriter();
    AvMediaWriter(const AvMediaWriter &) = delete;
    AvMediaWriter &operator=(const AvMediaWriter &) = delete;

    // Creates `path` (an absolute local path) and writes the header. False with errorString();
    // `encoderRefused` tells a frame size or setting the video encoder would not take.
    bool open(const QString &path, const Settings &settings);
    bool encoderRefused() const;

    // The next frame, at exactly the video size: RGBA8888 for SDR, RGBA64 for HDR (others are
    // converted). The video thread only. Returns once the picture is converted; an encoding
    // failure shows in a later call or in finish().
    bool appendVideo(const QImage &frame);
    // Interleaved stereo samples, -1 ... 1. The sound thread only.
    bool appendAudio(const float *samples, qsizetype frames);
    // After the last append of every stream: drains the encoders and completes the file.
    bool finish();
    // Stops writing; the file is left incomplete.
    void abandon();

    qint64 videoFramesWritten() const; // encoded so far
    qint64 audioFramesWritten() const;
    QString errorString() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
