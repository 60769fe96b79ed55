/*
 * Holds the frame sources of one runtime. Each is built lazily and cached under one mutex, with
 * the colour grabber chosen for video that is not in standard colour. On destruction, every source
 * that was made is handed to a single background thread to be released. Runtime serials come from
 * one process-wide atomic counter.
 */
#include "MediaRuntime.h"

#include <QRunnable>
#include <QThreadPool>

#include <atomic>

#include "media/ReverseFrames.h"
#include "platform/HeapPolicy.h"
#include "platform/av/AvFrameGrabber.h"
#include "platform/av/ColorFrameGrabber.h"

std::shared_ptr<FrameGrabber> MediaRuntime::makeGrabber(std::optional<double> tolerance,
                                                        QSize maxSize) const {
    // Only the colour grabber turns HDR and log pictures into display colour.
    if (!sourceColor.isStandard() && videoTrack)
        return std::make_shared<ColorFrameGrabber>(asset.path(), orientation, sourceColor, maxSize,
                                                   tolerance);
    return std::make_shared<AvFrameGrabber>(asset.path(), tolerance, maxSize);
}

std::shared_ptr<FrameGrabber> MediaRuntime::scrubGenerator() {
    // The optional tells "not yet tried" apart from "tried and got null", so a failed make is
    // never retried.
    std::lock_guard lock(m_lazyLock);
    if (!m_scrubGenerator)
        m_scrubGenerator = makeGrabber(1.0 / 10, QSize(400, 240));
    return *m_scrubGenerator;
}

std::shared_ptr<FrameGrabber> MediaRuntime::viewerGenerator() {
    std::lock_guard lock(m_lazyLock);
    if (!m_viewerGenerator)
        m_viewerGenerator = makeGrabber(1.0 / 30, QSize(1920, 1920));
    return *m_viewerGenerator;
}

std::shared_ptr<ReverseFrames> MediaRuntime::reverseFrames() {
    std::lock_guard lock(m_lazyLock);
    if (!m_reverseFrames)
        m_reverseFrames = videoTrack ? ReverseFrames::make(asset.path(), !sourceColor.isStandard(),
                                                           sourceColor.sdrReadOutput(), naturalSize,
                                                           videoTrack->frameRate)
                                     : nullptr;
    return *m_reverseFrames;
}

std::shared_ptr<ReverseFrames> MediaRuntime::hdrFrames() {
    std::lock_guard lock(m_lazyLock);
    if (!m_hdrFrames)
        m_hdrFrames = videoTrack && sourceColor.isHDR()
                          ? ReverseFrames::make(asset.path(), true, SourceColor::hdrReadOutput(),
                                                naturalSize, videoTrack->frameRate)
                          : nullptr;
    return *m_hdrFrames;
}

void releaseInBackground(std::shared_ptr<void> object) {
    if (!object)
        return;
    // One thread is enough: releases are short, and it ends when there are none.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(2000);
        return p;
    }();
    // The object's destructor runs here only if no other holder remains, and it runs inside the
    // `MediaWork` heap scope.
    pool->start([object = std::move(object)]() mutable {
        const HeapPolicy::MediaWork releasing;
        object.reset();
    });
}

MediaRuntime::~MediaRuntime() {
    // A source slot that was never tried is skipped. A slot that holds null is passed on, and
    // `releaseInBackground` returns early for it.
    releaseInBackground(std::move(generator));
    for (auto *grabber : {&m_scrubGenerator, &m_viewerGenerator})
        if (*grabber)
            releaseInBackground(std::move(**grabber));
    for (auto *frames : {&m_reverseFrames, &m_hdrFrames})
        if (*frames)
            releaseInBackground(std::move(**frames));
}

quint64 MediaRuntime::nextSerial() {
    static std::atomic<quint64> last{0};
    // The counter is atomic, so runtimes built at the same moment on different threads still get
    // distinct serials. The first serial is 1.
    return ++last;
}
