// Decodes single video frames of one media file on a worker thread the grabber owns.
// Any thread may call it; answers come on the worker thread, one request at a time, in order.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AvFrameGrabber {
  public:
    // An image, or no image and a sentence naming the file. No image and an empty error means
    // the request was cancelled.
    using Callback = std::function<void(std::optional<QImage> image, QString error)>;

    // The file is opened on the worker at the first request.
    explicit AvFrameGrabber(const QString &path);
    // Cancels what is queued (each callback is still called once), waits for the request in
    // progress, then stops the worker. Never destroy a grabber from inside its own callback.
    ~AvFrameGrabber();
    AvFrameGrabber(const AvFrameGrabber &) = delete;
    AvFrameGrabber &operator=(const AvFrameGrabber &) = delete;

    // The frame shown at `seconds` from the start of the file, turned upright, in Format_RGB32,
    // scaled down to fit `maxSize` with its display aspect ratio (an empty maxSize keeps the
    // display size). The callback is called exactly once.
    void grabFrame(double seconds, Callback callback, QSize maxSize = {});

    // Queued requests not yet started are answered, on the worker and in order, with no image
    // and an empty error; the one being decoded finishes normally.
    void cancelPending();

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
