// Single frames of one media file on request, answered off the calling thread.
#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <optional>

class FrameGrabber {
  public:
    // The image (absent when none came), the time of the delivered image (the requested time
    // when none), and an error sentence (empty for none, and for every cancelled request).
    using Completion =
        std::function<void(std::optional<QImage> image, double actualTime, QString error)>;

    virtual ~FrameGrabber() = default;
    // Called exactly once per request, on a background thread.
    virtual void grabFrame(double seconds, Completion completion) = 0;
    // Requests not yet started end with no image when their turn comes.
    virtual void cancelPending() = 0;
};
