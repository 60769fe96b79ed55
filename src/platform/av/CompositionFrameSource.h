// The frames of a video composition pulled in order, as an export writes them: each track read
// forward by its own reader (never a seek per frame), the composition's compositor drawing
// every frame. The sources are decoded on the source's own thread a few frames ahead of the
// puller, so decoding, composing and the puller's work on each frame overlap, with at most a
// few frames held.
//
// One thread pulls; cancel() from any thread.
#pragma once

#include "platform/av/Composition.h"
#include "platform/av/VideoComposition.h"

#include <QImage>
#include <QString>

#include <memory>
#include <optional>

class CompositionFrameSource {
  public:
    enum class Status { reading, completed, failed, cancelled };

    struct Frame {
        qint64 index = 0;
        MediaTime time;
        QImage image; // RGBA8888 BT.709, or RGBA64 BT.2020 HLG when the composition is HLG
    };

    // `duration`: seconds of the timeline; frames are drawn at whole frame durations from 0.
    CompositionFrameSource(std::shared_ptr<const Composition> composition,
                           std::shared_ptr<const VideoComposition> video, double duration);
    ~CompositionFrameSource();
    CompositionFrameSource(const CompositionFrameSource &) = delete;
    CompositionFrameSource &operator=(const CompositionFrameSource &) = delete;

    qint64 frameCount() const;
    bool isHDR() const;
    // The next frame; none at the end (completed), on a failure or after cancel().
    std::optional<Frame> next();
    void cancel();
    Status status() const;
    QString errorString() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
