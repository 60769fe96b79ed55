/*
 * Puts the engine's frames on screen from a display timer: each tick pulls the newest frame, hands
 * a conversion job to a serial worker and then runs the model's per-frame tick. Each job carries a
 * generation number, and a new frame, a resize or blanking raises it, so a finished conversion is
 * shown only when nothing newer has been asked for since. One job runs at a time and at most one
 * waits, with each newer job replacing the waiting one. Step and paint times can be recorded for
 * the benchmark.
 */
#include "ui/viewer/PreviewSurface.h"

#include "editor/EditorModel.h"
#include "platform/SerialQueue.h"
#include "platform/av/SourceColor.h"
#include "playback/PlaybackEngine.h"
#include "ui/viewer/ViewerGeometry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {

// CPU time of the calling thread only, in nanoseconds, so the worker's conversions are not counted
// in the stats.
qint64 threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

PreviewSurface::PreviewSurface(EditorModel &model, QWidget *parent)
    : QWidget(parent), m_model(model), m_clock(new QTimer(this)),
      m_worker(std::make_unique<SerialQueue>("viewer frames")) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_clock->setTimerType(Qt::PreciseTimer);
    connect(m_clock, &QTimer::timeout, this, &PreviewSurface::step);
}

// Resetting the life token first makes any result still queued for the main thread find it expired
// and skip the surface.
PreviewSurface::~PreviewSurface() {
    m_life.reset();
    m_worker.reset(); // finishes a conversion in flight; its answer is dropped
}

bool PreviewSurface::isTicking() const { return m_clock->isActive(); }

int PreviewSurface::refreshInterval() const {
    const QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
    // No screen, or a rate under 1 Hz, falls back to 60 Hz; 60 Hz gives lround(16.67) = 17 ms, and
    // the max keeps the interval at least 1 ms.
    const double hz = s && s->refreshRate() >= 1 ? s->refreshRate() : 60.0;
    return std::max(1, int(std::lround(1000.0 / hz)));
}

double PreviewSurface::pixelRatio() const {
    const QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? s->devicePixelRatio() : 2.0;
}

QSize PreviewSurface::targetSize() const {
    const double dpr = pixelRatio();
    // A 400×225-point surface at ratio 2 asks for an 800×450 image.
    return {int(std::lround(width() * dpr)), int(std::lround(height() * dpr))};
}

bool PreviewSurface::isHLG(const PixelBuffer &frame) {
    return frame.attachments.value(ColorTag::transfer) == ColorTag::hlg;
}

QImage PreviewSurface::prepare(const PixelBuffer &frame, QSize size) {
    const QImage &source = frame.image;
    if (source.isNull())
        return {};
    // An invalid or empty size, or the source's own size, leaves the pixels unscaled.
    const bool scale = size.isValid() && !size.isEmpty() && size != source.size();
    if (isHLG(frame)) {
        // Scaled first, so the tone mapping runs over the pixels that are shown.
        QImage wide = source.convertToFormat(QImage::Format_RGBA64);
        if (scale)
            wide = wide.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return SourceColor::toneMapToSdr(wide, SourceColor(SourceColor::hlg))
            .convertToFormat(QImage::Format_RGB32);
    }
    QImage out =
        scale ? source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : source;
    return out.convertToFormat(QImage::Format_RGB32);
}

void PreviewSurface::step() {
    QElapsedTimer timer;
    timer.start();
    const qint64 cpuStart = threadCpuNs();
    // The sample belongs to the previous refresh: its step plus every paint since. The -1 set by
    // setRecording makes the first step after it record nothing.
    if (m_recording && m_lastStepNs >= 0) {
        m_stats.refreshWallNs.push_back(double(m_lastStepNs + m_paintNs));
        m_stats.refreshCpuNs.push_back(double(m_lastStepCpuNs + m_paintCpuNs));
    }
    m_paintNs = 0;
    m_paintCpuNs = 0;

    PlaybackEngine &engine = m_model.engine();
    // With no item the held frame is dropped and the picture blanked once; when the engine has no
    // new frame, the picture stays as it is.
    if (engine.hasNoItem()) {
        if (m_current) {
            m_current.reset();
            blank();
        }
    } else if (std::optional<PixelBuffer> frame = engine.frameForDisplay()) {
        if (m_recording)
            ++m_stats.framesPulled;
        showFrame(*frame, engine.shownTime());
    }
    m_model.displayTick();
    m_lastStepNs = timer.nsecsElapsed();
    m_lastStepCpuNs = threadCpuNs() - cpuStart;
}

void PreviewSurface::showFrame(const PixelBuffer &frame, double time) {
    m_current = frame;
    m_currentTime = time;
    const bool hlg = isHLG(frame);
    if (hlg != m_hlg) {
        m_hlg = hlg;
        emit hlgChanged();
    }
    if (!ViewerGeometry::aspectMatches(frame.image.size(), size())) {
        blank();
        return;
    }
    // The raised generation makes any conversion in flight for an older frame arrive stale.
    submit(Job{frame, targetSize(), time, ++m_generation});
}

void PreviewSurface::blank() {
    // A conversion already running is ignored when it arrives, so an older frame cannot reappear
    // over the black.
    ++m_generation;
    m_waiting.reset();
    if (!m_shown.isNull()) {
        m_shown = QImage();
        update();
    }
}

void PreviewSurface::submit(Job job) {
    if (m_busy) {
        // A skip is counted only when a waiting job is overwritten, not when the first one starts
        // waiting.
        if (m_waiting && m_recording)
            ++m_stats.framesSkipped;
        m_waiting = std::move(job);
        return;
    }
    m_busy = true;
    // prepare is static and touches no member, so it runs on the worker; its image is posted to
    // the main thread through the application object, and the weak life token tells whether the
    // surface still exists.
    m_worker->async([life = std::weak_ptr<int>(m_life), self = this, job = std::move(job)] {
        QImage image = prepare(job.frame, job.size);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [life, self, job, image = std::move(image)] {
                if (life.lock())
                    self->converted(job, image);
            },
            Qt::QueuedConnection);
    });
}

void PreviewSurface::converted(const Job &job, const QImage &image) {
    // The worker is free whatever the generation, so the flag clears first and the waiting job
    // starts at once.
    m_busy = false;
    if (job.generation == m_generation) {
        m_shown = image;
        m_shown.setDevicePixelRatio(pixelRatio());
        if (m_recording)
            ++m_stats.framesShown;
        update();
        emit frameShown(job.time);
    }
    if (m_waiting) {
        Job next = std::move(*m_waiting);
        m_waiting.reset();
        submit(std::move(next));
    }
}

void PreviewSurface::paintEvent(QPaintEvent *event) {
    QElapsedTimer timer;
    timer.start();
    const qint64 cpuStart = threadCpuNs();
    QPainter painter(this);
    if (m_shown.isNull()) {
        painter.fillRect(event->rect(), Qt::black);
    } else if (m_shown.size() == targetSize()) {
        painter.drawImage(QPointF(0, 0), m_shown);
    } else {
        // Between a resize and the frame converted for it.
        painter.drawImage(QRectF(rect()), m_shown);
    }
    painter.end();
    m_paintNs += timer.nsecsElapsed();
    m_paintCpuNs += threadCpuNs() - cpuStart;
}

void PreviewSurface::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (!m_current)
        return;
    // A resize that breaks the aspect blanks; otherwise the held frame is converted again for the
    // new device size.
    if (!ViewerGeometry::aspectMatches(m_current->image.size(), size()))
        blank();
    else if (targetSize() != m_shown.size())
        submit(Job{*m_current, targetSize(), m_currentTime, ++m_generation});
}

void PreviewSurface::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // A viewer coming on screen shows a picture before its first refresh.
    if (!m_current) {
        if (const std::optional<PixelBuffer> &last = m_model.engine().lastFrame())
            showFrame(*last, m_model.engine().shownTime());
    }
    // The clock runs only while shown, so a hidden viewer pulls no frames and runs no per-frame
    // tick.
    m_clock->start(refreshInterval());
}

void PreviewSurface::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    m_clock->stop();
}

void PreviewSurface::setRecording(bool on) {
    m_recording = on;
    // -1 means no previous step to attribute paints to.
    m_lastStepNs = -1;
    m_paintNs = 0;
    m_lastStepCpuNs = -1;
    m_paintCpuNs = 0;
}

PreviewSurface::Stats PreviewSurface::takeStats() { return std::exchange(m_stats, Stats{}); }
