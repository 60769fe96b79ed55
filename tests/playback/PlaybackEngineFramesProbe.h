// Shared set-up of the engine's frame and scrub tests: the engine's state set by hand, a test
// clock moved by hand, and player items whose compositor paints each frame's number, so that a
// test scripts exactly what the players and their outputs deliver.
#pragma once

#include "platform/MainLoop.h"
#include "platform/SerialQueue.h"
#include "platform/audio/AudioDevice.h"
#include "platform/av/CompositionPlayer.h"
#include "platform/av/VideoOutput.h"
#include "playback/PlaybackEngine.h"

#include "../platform/ManualClock.h"
#include "../platform/MediaFixtures.h"

#include <QColor>
#include <QLoggingCategory>

#include <mutex>
#include <vector>

// Declares a static accessor returning a reference to the engine's member m_<name>, so a test can
// read or set that state directly; it compiles only where this struct can reach those members.
#define LUMO_ENGINE_FIELD(name)                                                                    \
    static auto &name(PlaybackEngine &e) { return e.m_##name; }

// Each listed field gets its accessor; the macro is undefined right after the struct so it does
// not spread to files that include this header.
struct PlaybackEngineFramesProbe {
    LUMO_ENGINE_FIELD(player)
    LUMO_ENGINE_FIELD(videoOutput)
    LUMO_ENGINE_FIELD(duration)
    LUMO_ENGINE_FIELD(fps)
    LUMO_ENGINE_FIELD(targetTime)
    LUMO_ENGINE_FIELD(seekingExact)
    LUMO_ENGINE_FIELD(isSeeking)
    LUMO_ENGINE_FIELD(seekStartedAt)
    LUMO_ENGINE_FIELD(seekLanded)
    LUMO_ENGINE_FIELD(afterSeek)
    LUMO_ENGINE_FIELD(awaitingAudioStart)
    LUMO_ENGINE_FIELD(scheduledStart)
    LUMO_ENGINE_FIELD(lastTaken)
    LUMO_ENGINE_FIELD(lastHeal)
    LUMO_ENGINE_FIELD(lastPlayerFrame)
    LUMO_ENGINE_FIELD(lastPlayerFrameTime)
    LUMO_ENGINE_FIELD(lastFrame)
    LUMO_ENGINE_FIELD(instruction)
    LUMO_ENGINE_FIELD(renderSize)
    LUMO_ENGINE_FIELD(stillShowing)
    LUMO_ENGINE_FIELD(scrubActive)
    LUMO_ENGINE_FIELD(scrubBusy)
    LUMO_ENGINE_FIELD(scrubNext)
    LUMO_ENGINE_FIELD(scrubReady)
    LUMO_ENGINE_FIELD(restorePlayerFrame)
    LUMO_ENGINE_FIELD(releaseScrubOnSeek)
    LUMO_ENGINE_FIELD(handingOff)

    static bool hasRetiring(PlaybackEngine &e) { return e.m_retiring.has_value(); }
    // Stages a player and output as the engine's retiring pair, which the tests expect to serve
    // frames until host time `until` or until the new player delivers.
    static void retire(PlaybackEngine &e, std::shared_ptr<CompositionPlayer> player,
                       std::shared_ptr<VideoOutput> output, double until) {
        e.m_retiring = PlaybackEngine::Retiring{std::move(player), std::move(output), until};
    }
    // The engine's own current time, used to stamp when a seek started.
    static double now(PlaybackEngine &e) { return e.now(); }
};

#undef LUMO_ENGINE_FIELD

namespace enginetest {

// One frame at 30 fps; frame numbers are times divided by it.
constexpr double kFrame = 1.0 / 30;

// Covers the whole item and names no source tracks, so the compositor is given no decoded input.
class NumberedInstruction final : public VideoCompositionInstruction {
  public:
    explicit NumberedInstruction(MediaRange range) : m_range(range) {}
    MediaRange timeRange() const override { return m_range; }
    QList<qint32> requiredSourceTrackIDs() const override { return {}; }

  private:
    MediaRange m_range;
};

// Paints each frame's number (time × 30) into its red and green channels; holds its requests
// unanswered while `hold` is set.
struct NumberedCompositorState {
    std::mutex lock;
    bool hold = false;
    // Requests parked while `hold` is set, answered later by a test or cancelled with the
    // compositor.
    std::vector<RequestPtr> held;
    int offset = 0; // added to every number, to tell players apart
};

inline void paintNumber(const RequestPtr &request, int offset = 0) {
    PixelBuffer buffer = request->renderContext().newPixelBuffer();
    // Rounds time/kFrame to the nearest frame: 1.0 s is 30, and with an offset of 1000 it is 1030.
    const int number = offset + int(std::lround(request->compositionTime().seconds() / kFrame));
    // The number is split over two channels, red taking number % 256 and green number / 256: 1030
    // gives red 6, green 4.
    buffer.image.fill(QColor(number % 256, number / 256, 0));
    request->finishWithComposedVideoFrame(std::move(buffer));
}

class NumberedCompositor final : public VideoCompositor {
  public:
    explicit NumberedCompositor(std::shared_ptr<NumberedCompositorState> state)
        : m_state(std::move(state)), m_queue("test.numbered") {}
    // Cancels any still-held requests when the compositor goes away, so none stays unanswered.
    ~NumberedCompositor() override { cancelAllPendingVideoCompositionRequests(); }
    PixelBufferAttributes sourcePixelBufferAttributes() const override {
        return {{QImage::Format_RGBA8888}};
    }
    PixelBufferAttributes requiredPixelBufferAttributesForRenderContext() const override {
        return {{QImage::Format_RGBA8888}};
    }
    void startVideoCompositionRequest(RequestPtr request) override {
        {
            std::lock_guard guard(m_state->lock);
            // The check and the push happen under the lock, so a test swapping `held` out never
            // misses a request.
            if (m_state->hold) {
                m_state->held.push_back(std::move(request));
                return;
            }
        }
        // Otherwise the request is painted on the compositor's serial queue, with the offset read
        // at request time.
        m_queue.async([request, offset = m_state->offset] { paintNumber(request, offset); });
    }
    void cancelAllPendingVideoCompositionRequests() override {
        std::vector<RequestPtr> held;
        {
            std::lock_guard guard(m_state->lock);
            // Held requests are taken out under the lock and finished after it is released, so
            // finishing never runs with the state locked.
            held.swap(m_state->held);
        }
        for (const RequestPtr &request : held)
            request->finishCancelledRequest();
    }

  private:
    std::shared_ptr<NumberedCompositorState> m_state;
    SerialQueue m_queue;
};

// Reverses paintNumber from the top-left pixel: red 6, green 4 reads back as 1030.
inline int frameNumber(const PixelBuffer &buffer) {
    const QRgb p = buffer.image.pixel(0, 0);
    return qRed(p) + 256 * qGreen(p);
}

// An item of `seconds` whose one track names a file that is not there: frames are drawn from
// their time alone.
inline std::shared_ptr<PlayerItem> numberedItem(double seconds,
                                                std::shared_ptr<NumberedCompositorState> state) {
    // Seconds to MediaTime on a 600 timescale.
    const auto T = [](double s) { return *MediaTime::fromSeconds(s, 600); };
    AvAsset::Stream stream;
    stream.index = 0;
    stream.duration = seconds;
    // The file is never opened: the compositor draws every frame from its time alone.
    const AvAsset asset = AvAsset::describing("/nowhere/clip.mp4", {stream}, seconds);
    Composition composition;
    const qint32 track = *composition.addMutableTrack(MediaType::video);
    composition.insertTimeRange(track, {T(0), T(seconds)}, asset, stream, T(0));
    VideoComposition video;
    // 30 fps at a tiny 8×6 render size, enough for the top-left pixel that carries the number.
    video.frameDuration = MediaTime(1, 30);
    video.renderSize = QSize(8, 6);
    video.customVideoCompositorClass = QStringLiteral("NumberedCompositor");
    // Each compositor the item makes shares `state`, so the test can hold or release its requests.
    video.makeCompositor = [state] { return std::make_unique<NumberedCompositor>(state); };
    video.instructions = {std::make_shared<NumberedInstruction>(MediaRange{T(0), T(seconds)})};
    return std::make_shared<PlayerItem>(std::move(composition), std::move(video));
}

// Collects the engine's log lines while it lives.
class LogCapture {
  public:
    LogCapture() {
        // Turns on debug output for playback categories so the engine's debug lines reach the
        // handler.
        QLoggingCategory::setFilterRules(QStringLiteral("*.playback.debug=true"));
        std::lock_guard guard(lock());
        // The list is emptied before the handler goes in, so lines from an earlier capture do not
        // show.
        lines() = {};
        // Keeps the previous handler to put back on destruction.
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    QStringList taken() {
        std::lock_guard guard(lock());
        // Returns the lines so far and empties the list, so each call sees only what came after
        // the last.
        return std::exchange(lines(), {});
    }

  private:
    // Function-local statics, since the handler is a plain function and must reach them without an
    // instance.
    static std::mutex &lock() {
        static std::mutex mutex;
        return mutex;
    }
    static QStringList &lines() {
        static QStringList list;
        return list;
    }
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message) {
        // Only messages from categories ending in ".playback" are kept; all others, including
        // messages with no category, are dropped and not passed on.
        if (!context.category || !QByteArray(context.category).endsWith(".playback"))
            return;
        std::lock_guard guard(lock());
        lines().append(message);
    }
    QtMessageHandler m_previous = nullptr;
};

} // namespace enginetest
