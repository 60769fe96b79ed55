// Decoded pictures of one video stream outside composition playback, scaled to the size the
// caller draws at: reversed clips read short forward chunks and take the frame just before the
// requested time while the two chunks before are decoded ahead; decoded layers read in order
// from a few open forward streams. Instances idle for 2 s drop their frames when another one
// needs memory. Any thread; requests may block while chunks decode.
#pragma once

#include "platform/av/AvVideoReader.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class ReverseFrames : public std::enable_shared_from_this<ReverseFrames> {
  public:
    // Ten-bit frames keep every bit of the source (RGBA64), else 8-bit; `output` says how the
    // colour is read (AvVideoReader::Output::rgba8 and rgba64 read it as decoded).
    static std::shared_ptr<ReverseFrames> make(const QString &path, bool tenBit,
                                               AvVideoReader::Output output, QSize naturalSize,
                                               double nominalFrameRate);
    ~ReverseFrames();

    // The frame just before `t` for a reversed layer drawn at `size` pixels on its long side.
    // A chunk still decoding after 3 s is not waited for: the answer is then a neighbour's
    // frame or none, and counts as late.
    std::optional<QImage> frame(int size, double t);
    // How many answers of frame() so far were late. Offline users (checks that measure a frame)
    // compare it before and after, so a late frame is never measured as the picture.
    int lateAnswers() const;
    // The frame shown at `t` for a decoded layer, read forward on the calling thread.
    std::optional<QImage> decodedFrame(int size, double t);

    // Chunk length in seconds for a size at a frame rate.
    static double chunkLength(int size, double fps);
    // The size frames are scaled to; QSize() when they keep the decoder's size. Each side is at
    // least `minimumSide`, so a tiny size may give a side of 0 (such frames are left out).
    static QSize scaledSize(QSize naturalSize, int size, int minimumSide = 0);

    // For tests: every chunk decode first waits `decodeDelay`, as on a loaded machine, and
    // frame() waits at most `chunkWait` for a chunk; (0, 3 s) restores the real behaviour and
    // lets the decodes still waiting go on at once.
    static void setSlowDecodesForTesting(std::chrono::milliseconds decodeDelay,
                                         std::chrono::milliseconds chunkWait);
    // For tests: the cached chunks as (index, size), and the open forward streams by the
    // number each was opened with (1, 2, ...), in list order.
    QList<std::pair<qint64, int>> cachedChunksForTesting() const;
    QList<int> openStreamsForTesting() const;

  private:
    ReverseFrames() = default;
    struct Impl;
    std::unique_ptr<Impl> d;
};
