// The frame grabber of sources that are not plain SDR: reads the frame with a video reader,
// tone-maps HDR and decodes log to display colour, and delivers BT.709 images fitted into a
// box. One request at a time, in order, on its own serial worker ("lumo.grab"). The
// reader stays open for the next request, which reads on from it when it asks for a later
// time nearby; like the SDR grabber's decoder it closes after `idleSeconds` without a request
// and when more than twelve decoders are open, and a few thumbnails decode at a time.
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
    ~ColorFrameGrabber() override; // answers what is queued, then stops its worker
    ColorFrameGrabber(const ColorFrameGrabber &) = delete;
    ColorFrameGrabber &operator=(const ColorFrameGrabber &) = delete;

    void grabFrame(double seconds, Completion completion) override;
    void cancelPending() override;
    // Whether the worker (and with it the open reader) exists now.
    bool isActive() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
