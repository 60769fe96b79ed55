/*
 * Plays one take, or two takes side by side, on a shared clock. load() checks that the files are
 * readable and opens them on a pool thread. finishLoad() runs on the main thread: it builds one
 * composition per file, cut to the shorter length, gives each file a CompositionPlayer driven by
 * the same clock, and loads only the primary's sound into an AudioStream. Decks implements
 * K5TakeDecks for K5TakeTransport. A tick timer steps the transport and refreshes the controls,
 * while a 15 ms frame timer copies frames into the K5TakePicture widgets. Each picture's painted
 * signal feeds skip counting and holdWhenBehind, which restarts both players at the next frame
 * when either one falls behind.
 */
#include "ui/board/K5TakePlayer.h"

#include "platform/audio/AudioDevice.h"
#include "platform/av/AvAsset.h"
#include "platform/av/CompositionPlayer.h"
#include "platform/av/PlayerItem.h"
#include "platform/av/VideoOutput.h"
#include "playback/AudioStream.h"
#include "ui/board/K5BoardStyle.h"
#include "ui/kit/Theme.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// All media times use 60000 units per second. For example, 1/24 s is 2500 units, the fallback
// frame duration used below.
constexpr qint32 takeTimescale = 60000;
// Sound and pictures start together this far ahead, so the sound's first buffers are queued.
constexpr double takeStartLead = 0.05;
// Frames each player draws ahead of its clock: a third of a second at 24 fps carries the
// pictures over a busy moment of the cores (two 1080p frames take about 16 MB).
constexpr int takeFramesAhead = 8;
// The longest the clocks wait for both players to draw ahead; a cold start of two 1080p takes
// on two busy cores takes about one second.
constexpr int prerollPatienceMs = 3000;

// The whole picture of one file, as decoded.
class TakeInstruction final : public VideoCompositionInstruction {
  public:
    // One instruction covering the whole range of a single track, passed through as it is.
    TakeInstruction(MediaRange range, qint32 track) : m_range(range), m_track(track) {}
    MediaRange timeRange() const override { return m_range; }
    bool containsTweening() const override { return false; }
    QList<qint32> requiredSourceTrackIDs() const override { return {m_track}; }
    qint32 passthroughTrackID() const override { return m_track; }

  private:
    MediaRange m_range;
    qint32 m_track;
};

// Hands each decoded frame on as it is; the view fits it into the picture.
class TakeCompositor final : public VideoCompositor {
  public:
    PixelBufferAttributes sourcePixelBufferAttributes() const override {
        // The same format is asked for on input and output, so most frames need no conversion.
        return {{QImage::Format_RGBA8888}};
    }
    PixelBufferAttributes requiredPixelBufferAttributesForRenderContext() const override {
        return {{QImage::Format_RGBA8888}};
    }
    void startVideoCompositionRequest(RequestPtr request) override {
        // Without an instruction or a source frame, the request finishes with error code 1 instead
        // of a picture.
        const auto *instruction = request->videoCompositionInstruction().get();
        const QImage source =
            instruction ? request->sourceFrame(instruction->passthroughTrackID()) : QImage();
        if (source.isNull()) {
            request->finishWithError(u"K5TakeCompositor"_s, 1);
            return;
        }
        PixelBuffer buffer;
        // Converts only when the decoder delivered a different format.
        buffer.image = source.format() == QImage::Format_RGBA8888
                           ? source
                           : source.convertToFormat(QImage::Format_RGBA8888);
        request->finishWithComposedVideoFrame(std::move(buffer));
    }
    // Each request finishes inside startVideoCompositionRequest, so nothing is ever pending to
    // cancel.
    void cancelAllPendingVideoCompositionRequests() override {}
};

struct TakeComposition {
    Composition composition;
    VideoComposition video;
    // Set only when the sound track was added and filled.
    std::optional<qint32> soundTrack;
};

// One file laid from 0 for `length` seconds: its picture, and its sound when asked and present.
std::optional<TakeComposition> takeComposition(const AvAsset &asset, double length, bool sound) {
    const AvAsset::Stream *picture = asset.videoStream();
    const auto duration = MediaTime::fromSeconds(length, takeTimescale);
    // No video stream, a length that does not convert, or a length that is not positive all give
    // no composition.
    if (!picture || !duration || !duration->isPositive())
        return std::nullopt;
    TakeComposition made;
    const std::optional<qint32> track = made.composition.addMutableTrack(MediaType::video);
    // The source is read from the stream's own start time and placed at 0 in the composition.
    const auto start = MediaTime::fromSeconds(picture->startTime, takeTimescale);
    if (!track || !start ||
        !made.composition.insertTimeRange(*track, {*start, *duration}, asset, *picture,
                                          MediaTime(0, takeTimescale)))
        return std::nullopt;
    if (const AvAsset::Stream *audio = asset.audioStream(); sound && audio) {
        const auto audioStart = MediaTime::fromSeconds(audio->startTime, takeTimescale);
        // The sound runs for the shorter of its own duration and `length`, or for `length` when
        // its duration is unknown (0 or less). Example: sound of 9.5 s with length 10 gives 9.5.
        const double audioLength = audio->duration > 0 ? std::min(audio->duration, length) : length;
        const auto audioDuration = MediaTime::fromSeconds(audioLength, takeTimescale);
        const std::optional<qint32> soundTrack = made.composition.addMutableTrack(MediaType::audio);
        // If the sound cannot be added, the composition is still returned, only without a
        // soundTrack.
        if (soundTrack && audioStart && audioDuration && audioDuration->isPositive() &&
            made.composition.insertTimeRange(*soundTrack, {*audioStart, *audioDuration}, asset,
                                             *audio, MediaTime(0, takeTimescale)))
            made.soundTrack = soundTrack;
    }
    // Falls back to 24 fps. For example, 25 fps gives a frame duration of 2400 units.
    const double fps = picture->frameRate > 0 ? picture->frameRate : 24;
    made.video.frameDuration =
        MediaTime::fromSeconds(1 / fps, takeTimescale).value_or(MediaTime(2500, takeTimescale));
    made.video.renderSize = QSize(picture->naturalWidth, picture->naturalHeight);
    made.video.customVideoCompositorClass = u"K5TakeCompositor"_s;
    made.video.makeCompositor = [] { return std::make_unique<TakeCompositor>(); };
    // A single instruction from 0 for the whole duration, reading the one video track.
    made.video.instructions = {std::make_shared<TakeInstruction>(
        MediaRange{MediaTime(0, takeTimescale), *duration}, *track)};
    return made;
}

} // namespace

// ---- the two players ----

struct K5TakePlayer::Decks final : K5TakeDecks {
    explicit Decks(std::shared_ptr<AudioDevice> device)
        : audio(std::make_unique<AudioStream>(device ? std::move(device) : AudioDevice::system())) {
        std::shared_ptr<PlayerClock> source = audio->sourceClock();
        clock = source ? source : PlayerClock::steady();
    }
    ~Decks() override {
        // Resetting `life` first expires every weak_ptr the callbacks captured, so a late preroll,
        // seek or timer callback does not touch this object.
        life.reset();
        if (a)
            a->pause();
        if (b)
            b->pause();
        audio->stop();
    }

    bool hasSecondary() const override { return b != nullptr; }
    // The clocks wait until both players have drawn the frames ahead of `at`, then start on
    // one host time: a clock started before the decoders were ready (on a first play they
    // open and warm up together) ran past frames that were never drawn.
    void start(double at) override {
        // Every start gets a new serial. Callbacks from earlier starts carry older serials and are
        // ignored by go().
        const quint64 serial = ++starting;
        audio->stop();
        a->pause();
        if (b)
            b->pause();
        // Both players seek to the same time before prerolling, so both clocks start from one
        // frame.
        a->seek(at, 0, 0);
        if (b)
            b->seek(at, 0, 0);
        // Shared by both ready callbacks, so each answer counts down one counter. Example with two
        // players: 2 → 1, then 1 → 0, which calls go.
        const auto waiting = std::make_shared<int>(b ? 2 : 1);
        const auto ready = [this, serial, at, waiting, alive = std::weak_ptr<int>(life)](bool) {
            // A player whose preroll gave way to a newer move starts anyway: the clock must
            // not wait for ever, and that move restarts both when it means to.
            if (alive.lock() && --*waiting == 0)
                go(at, serial);
        };
        // Each ready callback checks the liveness token before touching `waiting` or calling go.
        a->preroll(1, ready);
        if (b)
            b->preroll(1, ready);
        // Nor does it wait for a preroll that never answers.
        QTimer::singleShot(prerollPatienceMs, [this, serial, at, alive = std::weak_ptr<int>(life)] {
            if (alive.lock())
                go(at, serial);
        });
    }
    // Starts both clocks and the sound for the start numbered `serial`, once, unless a newer
    // start or a pause came since.
    void go(double at, quint64 serial) {
        // Runs at most once per serial. A serial older than `starting` (after a newer start or a
        // pause) or already equal to `going` returns. Example: start 3 → a preroll answers and
        // sets going = 3 → the timeout later calls go(at, 3) and returns.
        if (serial != starting || serial == going)
            return;
        going = serial;
        // The sound and both players share one host time, set slightly in the future.
        const double host = clock->hostTime() + takeStartLead;
        pending = false;
        if (hasSound)
            audio->play(at, host);
        a->setRate(1, at, host);
        if (b)
            b->setRate(1, at, host);
    }
    void pause() override {
        // Raising the serial voids any preroll or timeout still pending from the last start.
        ++starting;
        a->pause();
        if (b)
            b->pause();
        audio->stop();
    }
    void seekBoth(double at) override {
        // The primary seeks directly; the secondary goes through seekSecondary so its pending
        // state is tracked.
        a->seek(at, 0, 0);
        if (b)
            seekSecondary(at);
    }
    void seekSecondary(double at) override {
        // Pending stays true until the secondary's seek answers. Callers must have a secondary
        // player: seekBoth checks, and finishLoad calls this only when there is one.
        pending = true;
        b->seek(at, 0, 0, [this, alive = std::weak_ptr<int>(life)](bool) {
            if (alive.lock())
                pending = false;
        });
    }
    bool secondarySeekPending() const override { return pending; }
    double primaryTime() const override { return a->currentTime(); }
    double secondaryTime() const override { return b ? b->currentTime() : 0; }
    bool primaryFailed() const override {
        // Reports a failure only once the primary item exists.
        return itemA && itemA->status() == PlayerItem::Status::failed;
    }
    void setAudible(bool audible) override {
        // Without sound there is no lane to change, so the call does nothing.
        if (hasSound)
            audio->setAudible({{lane, audible}});
    }

    std::unique_ptr<AudioStream> audio;
    std::shared_ptr<PlayerClock> clock;
    std::unique_ptr<CompositionPlayer> a;
    std::unique_ptr<CompositionPlayer> b;
    std::shared_ptr<PlayerItem> itemA;
    std::shared_ptr<PlayerItem> itemB;
    std::shared_ptr<VideoOutput> outA;
    std::shared_ptr<VideoOutput> outB;
    // A default until finishLoad sets the primary's real frame duration.
    double frameSeconds = 1.0 / 24;
    bool hasSound = false;
    bool pending = false;
    quint64 starting = 0; // raised by every start and pause; a preroll of an older one is void
    quint64 going = 0;    // the start whose clocks run
    // The id of the single audio lane. Its hash also serves as the lane's signature.
    const QUuid lane = QUuid::createUuid();
    // Only a liveness token: callbacks hold weak_ptrs to it and the destructor resets it.
    std::shared_ptr<int> life = std::make_shared<int>(0);
};

// ---- a picture ----

K5TakePicture::K5TakePicture(const QString &caption, const QUrl &file, QWidget *parent)
    : QWidget(parent), m_caption(caption) {
    // The accessible name joins the caption and the file's name.
    setAccessibleName(caption + u"："_s + QFileInfo(file.toLocalFile()).fileName());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(120, 68);
}

void K5TakePicture::setFrame(const QImage &frame, double time) {
    // The frame's time is kept so paintEvent can report it once the frame is actually drawn.
    m_frame = frame;
    m_frameTime = time;
    update();
}

void K5TakePicture::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!m_frame.isNull()) {
        // Fits the frame inside the widget, keeping its aspect ratio, with black bars. Example:
        // 1920×1080 in a 400×300 picture gives 400×225, placed 37.5 px from the top.
        QSizeF fitted = QSizeF(m_frame.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF box(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                         fitted);
        // Nearest-pixel scaling: a smooth one of two 1080p frames each refresh costs more
        // than the frame interval on a loaded machine.
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(box, m_frame);
        // Reports each distinct frame time once, when it reaches the screen rather than just the
        // decoder. A negative time is never reported.
        if (m_frameTime >= 0 && m_frameTime != m_paintedTime) {
            m_paintedTime = m_frameTime;
            emit painted(m_frameTime);
        }
    }
    if (m_caption.isEmpty())
        return;
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = K5BoardStyle::caption();
    p.setFont(font);
    const QFontMetrics metrics(font);
    // The caption sits at 11,11 on a rounded plate 5 px larger on each side, filled at 72% black.
    const QRectF text(11, 11, metrics.horizontalAdvance(m_caption), metrics.height());
    QPainterPath plate;
    plate.addRoundedRect(text.adjusted(-5, -5, 5, 5), 3, 3);
    p.fillPath(plate, QColor(0, 0, 0, int(0.72 * 255)));
    p.setPen(Qt::white);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, m_caption);
}

// ---- the player ----

K5TakePlayer::K5TakePlayer(QUrl primary, std::optional<QUrl> secondary, QString primaryLabel,
                           QString secondaryLabel, QWidget *parent,
                           std::shared_ptr<AudioDevice> device)
    : QWidget(parent), m_primary(std::move(primary)), m_secondary(std::move(secondary)),
      m_primaryLabel(std::move(primaryLabel)), m_secondaryLabel(std::move(secondaryLabel)),
      m_device(std::move(device)), m_decks(std::make_unique<Decks>(m_device)),
      m_transport(*m_decks) {
    setObjectName(u"takePlayer"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *pictures = new QHBoxLayout;
    pictures->setSpacing(5);
    // With a second take, that take is on the left labelled "A · " and the primary on the right
    // labelled "B · ". A single take shows its label as it is.
    if (m_secondary) {
        m_secondaryPicture = new K5TakePicture(u"A · "_s + m_secondaryLabel, *m_secondary, this);
        m_primaryPicture = new K5TakePicture(u"B · "_s + m_primaryLabel, m_primary, this);
        pictures->addWidget(m_secondaryPicture);
    } else {
        m_primaryPicture = new K5TakePicture(m_primaryLabel, m_primary, this);
    }
    pictures->addWidget(m_primaryPicture);
    column->addLayout(pictures, 1);
    // Both pictures report to painted(); the flag tells which one drew.
    connect(m_primaryPicture, &K5TakePicture::painted, this,
            [this](double time) { painted(time, true); });
    if (m_secondaryPicture)
        connect(m_secondaryPicture, &K5TakePicture::painted, this,
                [this](double time) { painted(time, false); });
    m_problemLabel = K5BoardStyle::label({}, K5BoardStyle::caption(), Theme::textDim(), this);
    m_problemLabel->setObjectName(u"takeProblem"_s);
    m_problemLabel->setVisible(false);
    column->addWidget(m_problemLabel);

    auto *controls = new QHBoxLayout;
    m_play = new QPushButton(this);
    m_play->setAutoDefault(false);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setAccessibleName(u"候选播放位置"_s);
    m_sound = new QToolButton(this);
    m_sound->setAutoRaise(true);
    m_readout = new QLabel(this);
    m_readout->setTextFormat(Qt::PlainText);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(K5BoardStyle::caption().pointSizeF());
    m_readout->setFont(mono);
    QPalette dim = m_readout->palette();
    dim.setColor(QPalette::WindowText, Theme::textDim());
    m_readout->setPalette(dim);
    controls->addWidget(m_play);
    controls->addWidget(m_slider, 1);
    controls->addWidget(m_sound);
    controls->addWidget(m_readout);
    column->addLayout(controls);

    connect(m_play, &QPushButton::clicked, this, &K5TakePlayer::togglePlayback);
    connect(m_sound, &QToolButton::clicked, this, &K5TakePlayer::toggleSound);
    // Only the user's moves seek; the tick's updates of the value do not.
    connect(m_slider, &QSlider::sliderMoved, this, [this](int ms) { seek(ms / 1000.0); });
    // actionTriggered fires before the slider's value moves, so the seek is queued to read the new
    // value afterwards. Drags are left out because sliderMoved already handles them.
    connect(m_slider, &QSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderMove)
            QTimer::singleShot(0, this, [this] { seek(m_slider->value() / 1000.0); });
    });
    m_tick.setInterval(int(K5TakeTransport::tickSeconds * 1000));
    m_tick.setTimerType(Qt::PreciseTimer);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        // stateChanged is emitted only when a step flipped the playing state, such as when
        // playback stops at the end.
        const bool was = m_transport.playing();
        m_transport.step();
        refreshControls();
        if (was != m_transport.playing())
            emit stateChanged();
    });
    // Frames are polled about every 15 ms.
    m_frameTimer.setInterval(15);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, &K5TakePlayer::pullFrames);
    refreshControls();
    load();
}

K5TakePlayer::~K5TakePlayer() {
    // Resetting m_life first makes a load result still in the queue find `alive` expired. The
    // timers stop before the transport, so neither fires during teardown.
    m_life.reset();
    m_tick.stop();
    m_frameTimer.stop();
    m_transport.stop();
}

void K5TakePlayer::load() {
    const bool readable =
        K5BoardTakes::readableRegularFile(m_primary.toLocalFile()) &&
        (!m_secondary || K5BoardTakes::readableRegularFile(m_secondary->toLocalFile()));
    // An unreadable file fails at once, without opening anything on a thread.
    if (!readable) {
        fail(K5BoardTakes::unreadableText);
        return;
    }
    // Measuring opens the files; that waits on the disk, so it runs off the main thread.
    const QString first = m_primary.toLocalFile();
    const std::optional<QString> second =
        m_secondary ? std::optional<QString>(m_secondary->toLocalFile()) : std::nullopt;
    // The queued lambda checks both the QPointer and the liveness token on the main thread before
    // touching the player.
    QPointer<K5TakePlayer> self(this);
    std::weak_ptr<int> alive = m_life;
    QThreadPool::globalInstance()->start([self, alive, first, second] {
        // Both files are opened on the pool thread, and the results go into shared_ptrs for the
        // queued call.
        auto opened = std::make_shared<AvAsset::Opened>(AvAsset::open(first));
        std::shared_ptr<AvAsset::Opened> other =
            second ? std::make_shared<AvAsset::Opened>(AvAsset::open(*second)) : nullptr;
        // Posted to qApp, so it always runs on the main thread, even if the player is gone by
        // then.
        QMetaObject::invokeMethod(
            qApp,
            [self, alive, opened, other] {
                if (!self || !alive.lock())
                    return; // the view went away while loading: nothing changes
                self->m_primaryAsset = opened;
                self->m_secondaryAsset = other;
                self->finishLoad();
            },
            Qt::QueuedConnection);
    });
}

void K5TakePlayer::fail(const QString &text) {
    // A failure still emits loaded, so callers waiting for the load learn that it ended. Without
    // players, the sound button stays disabled.
    m_problem = text;
    m_problemLabel->setText(text);
    m_problemLabel->setVisible(true);
    refreshControls();
    emit loaded();
}

void K5TakePlayer::finishLoad() {
    const auto opened = [](const std::shared_ptr<AvAsset::Opened> &o) -> std::optional<QString> {
        // No error when the asset has video and a positive duration. Otherwise the opener's error
        // is used, or a default text when that is empty.
        if (o->asset && o->asset->hasVideo() && o->asset->duration() > 0)
            return std::nullopt;
        return o->error.isEmpty() ? u"没有可播放的画面。"_s : o->error;
    };
    if (const auto error = opened(m_primaryAsset)) {
        fail(u"无法打开原片："_s + *error);
        return;
    }
    double length = m_primaryAsset->asset->duration();
    if (m_secondaryAsset) {
        if (const auto error = opened(m_secondaryAsset)) {
            fail(u"无法打开原片："_s + *error);
            return;
        }
        // Both compositions are cut to the shorter take. Example: 12.0 s and 10.5 s give 10.5 s.
        length = std::min(length, m_secondaryAsset->asset->duration());
    }
    // Rejects a length that is NaN, infinite or not positive.
    if (!std::isfinite(length) || length <= 0) {
        fail(u"无法读取影片时长。"_s);
        return;
    }
    // Only the primary asks for sound, so the second take plays silent.
    std::optional<TakeComposition> first = takeComposition(*m_primaryAsset->asset, length, true);
    std::optional<TakeComposition> second =
        m_secondaryAsset ? takeComposition(*m_secondaryAsset->asset, length, false) : std::nullopt;
    if (!first || (m_secondaryAsset && !second)) {
        fail(u"无法读取影片时长。"_s);
        return;
    }
    Decks &d = *m_decks;
    // The primary's frame duration is what skip counting and holdWhenBehind measure against.
    d.frameSeconds = first->video.frameDuration.seconds();
    // Both players take d.clock, so their times advance together.
    d.a = std::make_unique<CompositionPlayer>(d.clock);
    d.itemA = std::make_shared<PlayerItem>(first->composition, first->video);
    d.outA = std::make_shared<VideoOutput>(QImage::Format_RGBA8888);
    d.itemA->addOutput(d.outA);
    // Keeps every frame and draws up to takeFramesAhead frames ahead of the clock.
    d.a->setKeepsEveryFrame(true, takeFramesAhead);
    d.a->replaceCurrentItem(d.itemA, 0);
    d.a->seek(0, 0, 0);
    if (first->soundTrack) {
        d.hasSound = true;
        AudioStream::LaneConfig lane;
        lane.tracks = {*first->soundTrack};
        lane.signature = qint64(qHash(d.lane));
        // The audio stream gets its own shared copy of the primary composition, with one lane over
        // the whole length.
        d.audio->load(std::make_shared<const Composition>(first->composition), std::nullopt,
                      {{d.lane, lane}}, length);
    }
    if (second) {
        d.b = std::make_unique<CompositionPlayer>(d.clock);
        d.itemB = std::make_shared<PlayerItem>(second->composition, second->video);
        d.outB = std::make_shared<VideoOutput>(QImage::Format_RGBA8888);
        d.itemB->addOutput(d.outB);
        d.b->setKeepsEveryFrame(true, takeFramesAhead);
        d.b->replaceCurrentItem(d.itemB, 0);
        // The secondary seeks through seekSecondary, so secondarySeekPending reports the seek
        // until it answers.
        d.seekSecondary(0);
    }
    // Only now do the transport learn the length and the timers start. Before this, the tick and
    // frame pulls never run.
    m_transport.setLoaded(length);
    m_tick.start();
    m_frameTimer.start();
    refreshControls();
    emit loaded();
    emit stateChanged();
}

void K5TakePlayer::togglePlayback() {
    m_transport.togglePlayback();
    // Clears the last painted times, so neither holdWhenBehind nor skip counting compares against
    // frames from before the toggle.
    m_lastFrameTime = -1;
    m_lastSecondaryTime = -1;
    refreshControls();
    emit stateChanged();
}

void K5TakePlayer::toggleSound() {
    // Ignored until the players exist.
    if (!m_decks->a)
        return;
    m_transport.toggleSound();
    refreshControls();
}

void K5TakePlayer::seek(double seconds) {
    m_transport.seek(seconds);
    // The same reset as for toggling, so a jump is not counted as skipped frames.
    m_lastFrameTime = -1;
    m_lastSecondaryTime = -1;
    refreshControls();
}

void K5TakePlayer::stop() {
    m_transport.stop();
    refreshControls();
    emit stateChanged();
}

std::optional<double> K5TakePlayer::primaryTime() const {
    // Empty until loading succeeds.
    return m_decks->a ? std::optional<double>(m_decks->a->currentTime()) : std::nullopt;
}

std::optional<double> K5TakePlayer::secondaryTime() const {
    return m_decks->b ? std::optional<double>(m_decks->b->currentTime()) : std::nullopt;
}

bool K5TakePlayer::readyForDisplay() const {
    // False before loading. With two takes, both players must be ready.
    return m_decks->a && m_decks->a->isReadyForDisplay() &&
           (!m_decks->b || m_decks->b->isReadyForDisplay());
}

void K5TakePlayer::refreshControls() {
    const bool playing = m_transport.playing();
    const bool enabled = m_transport.controlsEnabled();
    m_play->setEnabled(enabled);
    // Icons are drawn only when what they show changes: the tick runs this while the pictures
    // play, and drawing two icons every time held the main thread between frames.
    if (m_shownPlaying != playing) {
        m_shownPlaying = playing;
        m_play->setIcon(K5BoardStyle::symbol(playing ? u"pause.fill"_s : u"play.fill"_s,
                                             m_play->palette().color(QPalette::ButtonText)));
        m_play->setAccessibleName(playing ? u"暂停候选播放"_s : u"播放候选"_s);
        m_play->setToolTip(m_play->accessibleName());
    }
    m_slider->setEnabled(enabled);
    // Keeps setRange and setValue from emitting the slider's change signals.
    const QSignalBlocker quiet(m_slider);
    // The slider counts milliseconds: 12.345 s is 12345.
    m_slider->setRange(0, int(std::lround(m_transport.sliderMaximum() * 1000)));
    // While the user holds the handle, its value is left alone. The position is clamped to the
    // slider's maximum.
    if (!m_slider->isSliderDown())
        m_slider->setValue(
            int(std::lround(std::min(m_transport.position(), m_transport.sliderMaximum()) * 1000)));
    const bool audible = m_transport.audible();
    // The sound button is enabled only once the players exist.
    m_sound->setEnabled(m_decks->a != nullptr);
    if (m_shownAudible != audible) {
        m_shownAudible = audible;
        m_sound->setIcon(K5BoardStyle::symbol(
            audible ? u"speaker.wave.2.fill"_s : u"speaker.slash.fill"_s, Theme::text()));
        m_sound->setAccessibleName(audible ? u"关闭当前原片声音"_s : u"监听当前原片声音"_s);
        m_sound->setToolTip(m_sound->accessibleName());
    }
    // The readout changes ten times a second; a label set to the same text lays out anew.
    const QString readout = K5BoardTakes::readout(m_transport.position(), m_transport.length());
    if (readout != m_readout->text()) {
        m_readout->setText(readout);
        m_readout->setAccessibleName(readout);
    }
}

void K5TakePlayer::pullFrames() {
    Decks &d = *m_decks;
    // Any restart happens before frames are picked. The host time is read once, so both pictures
    // pull for the same instant.
    holdWhenBehind();
    const double host = d.clock->hostTime();
    const auto pull = [host](CompositionPlayer *player, const std::shared_ptr<VideoOutput> &output,
                             K5TakePicture *picture) {
        if (!player || !output || !picture)
            return;
        // Uses the output's time for that host moment, or the player's current time when there is
        // none.
        const double at = output->itemTime(host).value_or(player->currentTime());
        // Copies a frame only when a new one is there; a picture that has never shown a frame
        // always tries.
        if (!output->hasNewFrame(at) && !picture->frame().isNull())
            return;
        if (std::optional<VideoOutput::Frame> frame = output->copyFrame(at))
            picture->setFrame(frame->buffer.image, frame->itemTime);
    };
    pull(d.a.get(), d.outA, m_primaryPicture);
    pull(d.b.get(), d.outB, m_secondaryPicture);
}

void K5TakePlayer::holdWhenBehind() {
    // The compared pictures are what the user judges: when either player lacks the frame of
    // the present time, or the clock went past the frame after the one painted (the main
    // thread was held up), both clocks and the sound go back to that next frame and start
    // again once both have drawn ahead, instead of either picture skipping frames.
    Decks &d = *m_decks;
    if (!d.a || !m_transport.playing())
        return;
    // The earlier of the two last painted times, or −1 until each player present has painted since
    // the last reset.
    const bool twoPainted = m_lastFrameTime >= 0 && (!d.b || m_lastSecondaryTime >= 0);
    const double painted =
        twoPainted ? std::min(m_lastFrameTime, d.b ? m_lastSecondaryTime : m_lastFrameTime) : -1;
    const bool short_ = d.a->isShortOfPresentFrame() || (d.b && d.b->isShortOfPresentFrame());
    // True when the clock has reached two frames past the painted one, less 1 ms. Example at 24
    // fps (0.0417 s): painted 1.000 means passed from 1.0823 on, when 1.0417 should already have
    // been painted.
    const bool passed = painted >= 0 && d.a->rate() > 0 &&
                        d.a->currentTime() >= painted + 2 * d.frameSeconds - 1e-3;
    if (!short_ && !passed)
        return;
    double shown = painted;
    // With nothing painted since the reset, the earlier of the pictures' own frame times is used.
    if (shown < 0) {
        shown = m_primaryPicture->frameTime();
        if (m_secondaryPicture && m_secondaryPicture->frameTime() >= 0)
            shown = shown < 0 ? m_secondaryPicture->frameTime()
                              : std::min(shown, m_secondaryPicture->frameTime());
    }
    // A little into the next frame, so rounding cannot land on the one shown.
    const double at = shown < 0 ? d.a->currentTime() : shown + d.frameSeconds + 1e-3;
    // m_holds counts these restarts.
    ++m_holds;
    d.start(std::clamp(at, 0.0, m_transport.length()));
}

void K5TakePlayer::painted(double time, bool primary) {
    Decks &d = *m_decks;
    double &last = primary ? m_lastFrameTime : m_lastSecondaryTime;
    // While paused, the time is only recorded.
    if (!m_transport.playing()) {
        last = time;
        return;
    }
    if (last >= 0) {
        const double steps = (time - last) / d.frameSeconds;
        // A gap over 1.5 frames counts the frames in between as skipped. Example at 24 fps: a gap
        // of 0.125 s is 3 steps, so 2 skipped.
        if (steps > 1.5)
            (primary ? m_skipped : m_secondarySkipped) += int(std::lround(steps)) - 1;
    }
    last = time;
    if (!primary || !d.a)
        return;
    ++m_shown;
    // Lateness is measured for the primary only: the time now less the host time the frame was
    // due, keeping the worst value.
    if (const std::optional<double> due = d.a->hostTime(time))
        m_worstLate = std::max(m_worstLate, d.clock->hostTime() - *due);
}
