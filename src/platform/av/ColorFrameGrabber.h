// The frame grabber of sources that are not plain SDR: reads the frame with a video reader,
// tone-maps HDR and decodes log to display colour, and delivers BT.709 images fitted into a
// box. One request at a time, in order, on its own serial worker ("framewick.grab").
#pragma once

#include "platform/av/FrameGrabber.h"
#include "platform/av/SourceColor.h"

#include <QSize>
#include <QString>

#include <memory>

class ColorFrameGrabber final : public FrameGrabber {
  public:
    ColorFrameGrabber(const QString &path, int orientation, SourceColor color, QSize maximumSize);
    ~ColorFrameGrabber() override; // answers what is queued, then stops its worker
    void grabFrame(double seconds, Completion completion) override;
    void cancelPending() override;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
