/*
 * Plays one video file for the review sheet as a single-track composition and paints its frames in
 * a small view. The constructor opens the file on the global thread pool, builds a composition
 * covering the whole video stream, a video composition whose compositor copies each source frame
 * scaled to the render size, and a player item, then posts the item back to the main thread, where
 * install() attaches a frame output and starts a timer of about 30 Hz. Until then seek() only
 * records the wanted time and currentTime() returns it. Each tick copies a new frame when one is
 * due and emits frameChanged, which makes the view repaint; clicking the view toggles playback.
 */
#include "ui/k5/K5ReviewPlayer.h"

#include "platform/av/AvAsset.h"
#include "platform/av/Composition.h"
#include "platform/av/CompositionPlayer.h"
#include "platform/av/PlayerItem.h"
#include "platform/av/VideoComposition.h"
#include "platform/av/VideoOutput.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace {

// One instruction spans the whole composition and names the single video track the compositor
// reads.
class ReviewInstruction final : public VideoCompositionInstruction {
  public:
    ReviewInstruction(MediaRange range, qint32 track) : m_range(range), m_track(track) {}
    MediaRange timeRange() const override { return m_range; }
    QList<qint32> requiredSourceTrackIDs() const override { return {m_track}; }
    qint32 track() const { return m_track; }

  private:
    MediaRange m_range;
    qint32 m_track;
};

// Hands the file's own picture on, scaled to the render size.
class ReviewCompositor final : public VideoCompositor {
  public:
    PixelBufferAttributes sourcePixelBufferAttributes() const override {
        return {{QImage::Format_RGBA8888}};
    }
    PixelBufferAttributes requiredPixelBufferAttributesForRenderContext() const override {
        return {{QImage::Format_RGBA8888}};
    }
    // A missing source frame renders black; otherwise the frame is scaled, ignoring aspect, only
    // when its size differs from the render size, which the constructor already derives from the
    // video's shape.
    void startVideoCompositionRequest(RequestPtr request) override {
        PixelBuffer buffer = request->renderContext().newPixelBuffer();
        const auto &instruction =
            static_cast<const ReviewInstruction &>(*request->videoCompositionInstruction());
        const QImage source = request->sourceFrame(instruction.track());
        if (source.isNull()) {
            buffer.image.fill(Qt::black);
        } else {
            QImage scaled = source.size() == buffer.image.size()
                                ? source
                                : source.scaled(buffer.image.size(), Qt::IgnoreAspectRatio,
                                                Qt::SmoothTransformation);
            buffer.image = scaled.convertToFormat(QImage::Format_RGBA8888);
        }
        request->finishWithComposedVideoFrame(std::move(buffer));
    }
    // Nothing is ever queued, since each request finishes inside startVideoCompositionRequest.
    void cancelAllPendingVideoCompositionRequests() override {}
};

} // namespace

K5ReviewPlayer::K5ReviewPlayer(const QString &path, QObject *parent)
    : QObject(parent), m_player(std::make_unique<CompositionPlayer>()) {
    // Integer division gives 33 ms.
    m_ticks.setInterval(1000 / 30);
    connect(&m_ticks, &QTimer::timeout, this, &K5ReviewPlayer::tick);
    // The callback touches m_playing only while the weak pointer can still be locked, that is
    // while m_alive is still owned by this object.
    m_player->setOnPlayedToEnd([this, alive = std::weak_ptr<bool>(m_alive)](auto) {
        if (alive.lock())
            m_playing = false;
    });
    // The worker only carries the QPointer; it is checked on the main thread after the queued
    // call.
    QPointer<K5ReviewPlayer> self(this);
    QThreadPool::globalInstance()->start([self, path] {
        AvAsset::Opened opened = AvAsset::open(path);
        std::shared_ptr<PlayerItem> item;
        double duration = 0;
        if (opened.asset && opened.asset->videoStream()) {
            const AvAsset &asset = *opened.asset;
            const AvAsset::Stream &stream = *asset.videoStream();
            duration = asset.duration();
            // All times use a 60000 timescale; if the duration cannot be expressed, or the track
            // or insert fails, no item is built.
            const std::optional<MediaTime> length = MediaTime::fromSeconds(duration, 60000);
            Composition composition;
            const std::optional<qint32> track = composition.addMutableTrack(MediaType::video);
            if (length && track &&
                composition.insertTimeRange(*track, {MediaTime(0, 60000), *length}, asset, stream,
                                            MediaTime(0, 60000))) {
                VideoComposition video;
                // Unknown frame rates fall back to 25. Example: 30 fps gives 2000/60000; 29.97
                // gives llround(2002.0) = 2002; the result is never below 1.
                const double fps = asset.frameRate() > 0 ? asset.frameRate() : 25;
                video.frameDuration =
                    MediaTime(std::max<qint64>(1, std::llround(60000 / fps)), 60000);
                // Fits the display size within 640×360 without enlarging it: 1920×1080 becomes
                // 640×360, 320×240 stays 320×240, and an empty size ends up 640×360.
                QSize size(asset.displayWidth(), asset.displayHeight());
                size.scale(QSize(640, 360).boundedTo(size.isEmpty() ? QSize(640, 360) : size),
                           Qt::KeepAspectRatio);
                video.renderSize = size.isEmpty() ? QSize(640, 360) : size;
                video.customVideoCompositorClass = QStringLiteral("ReviewCompositor");
                video.makeCompositor = [] { return std::make_unique<ReviewCompositor>(); };
                video.instructions = {std::make_shared<ReviewInstruction>(
                    MediaRange{MediaTime(0, 60000), *length}, *track)};
                item = std::make_shared<PlayerItem>(std::move(composition), std::move(video));
            }
        }
        // Queued to the application object so install() runs on the main thread; if the player is
        // gone or no item was built, nothing happens and the player stays without an item.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, item, duration] {
                if (self && item)
                    self->install(item, duration);
            },
            Qt::QueuedConnection);
    });
}

// The timer stops and the composition player is released before the remaining members go.
K5ReviewPlayer::~K5ReviewPlayer() {
    *m_alive = false;
    m_ticks.stop();
    m_player.reset();
}

void K5ReviewPlayer::install(const std::shared_ptr<PlayerItem> &item, double duration) {
    m_item = item;
    m_duration = duration;
    m_output = std::make_shared<VideoOutput>(QImage::Format_RGBA8888);
    m_item->addOutput(m_output);
    // Starts at the time a seek asked for before loading, clamped into 0..duration.
    m_player->replaceCurrentItem(m_item, std::clamp(m_time, 0.0, duration));
    m_player->seek(std::clamp(m_time, 0.0, duration), 0, 0);
    m_ticks.start();
    emit readyChanged();
}

void K5ReviewPlayer::pause() {
    m_playing = false;
    m_player->pause();
}

// Non-finite times are ignored and negatives become 0; m_time keeps the unclamped value while the
// player seeks no further than the duration.
void K5ReviewPlayer::seek(double seconds) {
    if (!std::isfinite(seconds))
        return;
    m_time = std::max(0.0, seconds);
    if (m_item)
        m_player->seek(std::min(m_time, m_duration), 0, 0);
}

// Before install this is the remembered seek time.
double K5ReviewPlayer::currentTime() const { return m_item ? m_player->currentTime() : m_time; }

// Ignored before install; the played-to-end callback clears m_playing, so the next toggle plays
// again.
void K5ReviewPlayer::togglePlayback() {
    if (!m_item)
        return;
    m_playing = !m_playing;
    if (m_playing)
        m_player->setRate(1);
    else
        m_player->pause();
}

// The frame time comes from the output's item time for the player's clock, falling back to the
// player's current time; a frame is also copied when none is shown yet.
void K5ReviewPlayer::tick() {
    if (!m_output)
        return;
    const double at =
        m_output->itemTime(m_player->sourceClock()->hostTime()).value_or(m_player->currentTime());
    if (m_output->hasNewFrame(at) || m_frame.isNull()) {
        if (std::optional<VideoOutput::Frame> frame = m_output->copyFrame(at)) {
            m_frame = frame->buffer.image;
            emit frameChanged();
        }
    }
}

K5ReviewPlayerView::K5ReviewPlayerView(QWidget *parent) : QWidget(parent) {
    setMinimumHeight(140);
    setMaximumHeight(220);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void K5ReviewPlayerView::setPlayer(K5ReviewPlayer *player) {
    // The old connection is dropped first, so only the current player triggers repaints.
    disconnect(m_connection);
    m_player = player;
    if (player)
        m_connection =
            connect(player, &K5ReviewPlayer::frameChanged, this, qOverload<>(&QWidget::update));
    update();
}

// Letterboxes the frame: a 640×360 frame in a 400×200 view scales to 355×200 and is drawn at x =
// 22, y = 0.
void K5ReviewPlayerView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!m_player || m_player->frame().isNull())
        return;
    const QImage &frame = m_player->frame();
    QSize size = frame.size();
    size.scale(this->size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, frame);
}

// Any mouse press toggles playback, even before a player is set... only when a player is set.
void K5ReviewPlayerView::mousePressEvent(QMouseEvent *) {
    if (m_player)
        m_player->togglePlayback();
}
