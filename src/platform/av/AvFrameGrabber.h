// The frame grabber of plain SDR sources: decodes single video frames of one media file,
// turned upright and fitted into a box, on the grab workers the process shares (`GrabQueue`).
// Any thread may call it; answers come on a worker thread, one request at a time, in order.
// The file and the decoder stay open only while requests come: after `idleSeconds` without
// one, or when the shared limit of open decoders needs the room, they close, and the next
// request opens them again.
#pragma once

#include "platform/av/FrameGrabber.h"

#include <QSize>
#include <QString>

#include <memory>
#include <optional>

class AvFrameGrabber final : public FrameGrabber {
  public:
    // The file is opened on the worker at the first request. With a tolerance (seconds) any
    // frame within it of the requested time may answer, so nearby requests skip decoding;
    // without one the frame shown at the requested time answers. An empty maxSize keeps the
    // display size.
    static constexpr double defaultIdleSeconds = 2.0;

    explicit AvFrameGrabber(const QString &path, std::optional<double> tolerance = std::nullopt,
                            QSize maxSize = {}, double idleSeconds = defaultIdleSeconds);
    // Cancels what is queued (each completion is still called once) and waits for the request
    // in progress. Never destroy a grabber from inside its own completion.
    ~AvFrameGrabber() override;
    AvFrameGrabber(const AvFrameGrabber &) = delete;
    AvFrameGrabber &operator=(const AvFrameGrabber &) = delete;

    // Images are Format_RGB32.
    void grabFrame(double seconds, Completion completion) override;
    void cancelPending() override;
    // Whether it has requests in hand or holds its decoder open.
    bool isActive() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> d;
};
