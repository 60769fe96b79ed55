// The frame grabber of sources that are not plain SDR: reads the frame with a video reader,
// tone-maps HDR and decodes log to display colour, and delivers BT.709 images fitted into a
// box. One request at a time, in order, on the grab workers the process shares ("lumo.grab",
// `GrabQueue`). The reader stays open for the next request, which reads on from it when it
// asks for a later time nearby; like the SDR grabber's decoder it closes after `idleSeconds`
// without a request and when the shared limit of open decoders needs the room.
#pragma once

#include "platform/av/FrameGrabber.h"
#include "platform/av/SourceColor.h"

#include <QSize>
#include <QString>

#include <memory>
#include <optional>

class ColorFrameGrabber final : public FrameGrabber {
  public:
    static constexpr double defaultIdleSeconds = 2.0;

    // With a tolerance (seconds), the frame last answered answers again for any time within it.
    ColorFrameGrabber(const QString &path, int orientation, SourceColor color, QSize maximumSize,
                      std::optional<double> tolerance = std::nullopt,
                      double idleSeconds = defaultIdleSeconds);
    ~ColorFrameGrabber() override; // answers what is queued and waits for the request in progress
    ColorFrameGrabber(const ColorFrameGrabber &) = delete;
    ColorFrameGrabber &operator=(const ColorFrameGrabber &) = delete;

    void grabFrame(double seconds, Completion completion) override;
    void cancelPending() override;
    // Whether it has requests in hand or holds its reader open.
    bool isActive() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
