/*
 * Keeps a rendered copy of the project's audio mix for scrubbing. load fingerprints the project's
 * audio and, when it changed, builds a composition and reads its mix on a background thread as
 * 16-bit interleaved stereo. The result is posted to the main loop and installed only if its
 * generation is still current. scrub then aims a short burst at a time, which the output's render
 * callback plays from the installed samples with a fade in and out.
 */
#include "playback/AudioScrubber.h"

#include "media/MediaStore.h"
#include "platform/av/CompositionAudioReader.h"
#include "render/BuildHasher.h"
#include "render/CompositionBuilder.h"

#include <QJsonDocument>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace {

constexpr int channelCount = 2;

// Whole frames at `seconds`, toward zero; negative times are 0, and times far beyond any
// render are held where they still fit (they play silence).
qint64 frameAt(double seconds) {
    // Example: 1.5 s gives 1.5 × sampleRate frames, truncated; -2 s gives 0.
    return qint64(std::min(std::max(seconds, 0.0), 1e9) * AudioScrubber::sampleRate);
}

void addJson(BuildHasher &h, const QJsonObject &value) {
    const QByteArray bytes = QJsonDocument(value).toJson(QJsonDocument::Compact);
    // Adds the compact JSON's length and hash.
    h.add(qint64(bytes.size()));
    h.add(qint64(qHash(bytes, QHashSeed::globalSeed())));
}

void addString(BuildHasher &h, const QString &value) {
    h.add(qint64(value.size()));
    h.add(qint64(qHash(value, QHashSeed::globalSeed())));
}

} // namespace

// Shared with the output's render function.
struct AudioScrubber::State {
    // Guards every field here; the render callback only tries it.
    std::mutex lock;
    // Installed as const and never changed afterwards, so holders can read it without the lock.
    std::shared_ptr<const std::vector<qint16>> samples; // interleaved stereo; none when empty
    qint64 readFrame = 0;
    qint64 remaining = 0; // frames left in the burst
    qint64 fadeIn = 0;    // frames played since the burst began, up to fadeInFrames
};

// One background render and what it reads.
struct AudioScrubber::Render {
    // Compared with m_generation in finishRender, which drops results of older renders.
    quint64 generation = 0;
    std::shared_ptr<const Composition> composition;
    std::optional<AudioMix> mix;
    float boost = 1;

    std::atomic<bool> cancelled{false};
    // Set as the thread's last step, so reapRenders joins only threads that are done.
    std::atomic<bool> finished{false};
    std::mutex readerLock;
    CompositionAudioReader *reader = nullptr; // while reading
    std::thread thread;

    // The flag is set before the lock is taken, so readMix either sees it when registering its
    // reader or has that reader's reading cancelled here.
    void cancel() {
        cancelled = true;
        std::lock_guard guard(readerLock);
        if (reader)
            reader->cancelReading();
    }
};

AudioScrubber::AudioScrubber() : AudioScrubber(AudioDevice::system()) {}

AudioScrubber::AudioScrubber(std::shared_ptr<AudioDevice> device, MainLoop &loop)
    : m_device(std::move(device)), m_loop(loop), m_state(std::make_shared<State>()) {}

// The output is stopped first, then every render is cancelled and joined before the members go.
AudioScrubber::~AudioScrubber() {
    if (m_device)
        m_device->stop();
    for (const auto &job : m_renderJobs)
        job->cancel();
    for (const auto &job : m_renderJobs)
        job->thread.join();
}

void AudioScrubber::start() {
    // Does nothing without a device or when it is already running.
    if (!m_device || m_device->isRunning())
        return;
    m_device->start({sampleRate, channelCount},
                    [state = m_state](float *out, qsizetype frames, double) {
                        renderBursts(*state, out, frames);
                    });
}

void AudioScrubber::pause() {
    {
        std::lock_guard guard(m_state->lock);
        // Clears the burst so a later start does not play the rest of it.
        m_state->remaining = 0;
    }
    if (m_device)
        m_device->stop();
}

bool AudioScrubber::isRunning() const { return m_device && m_device->isRunning(); }

void AudioScrubber::renderBursts(State &state, float *out, qsizetype frames) {
    if (!out || frames <= 0)
        return;
    // The real-time thread never waits: a busy lock gives one silent cycle, and the burst
    // goes on from where it was in the next.
    std::unique_lock guard(state.lock, std::try_to_lock);
    if (!guard.owns_lock()) {
        std::fill(out, out + frames * channelCount, 0.0f);
        return;
    }
    const qint16 *samples = state.samples ? state.samples->data() : nullptr;
    // Frames, two samples each.
    const qint64 count = state.samples ? qint64(state.samples->size()) / 2 : 0;
    qint64 readFrame = state.readFrame;
    qint64 remaining = state.remaining;
    qint64 fadeIn = state.fadeIn;
    for (qsizetype i = 0; i < frames; ++i) {
        float *frame = out + i * channelCount;
        // Past the burst or past the installed samples the frame is silent, and nothing is used
        // up.
        if (remaining <= 0 || readFrame >= count) {
            frame[0] = 0;
            frame[1] = 0;
            continue;
        }
        float gain = 1;
        if (fadeIn < fadeInFrames) {
            // The first frame of a burst plays at 0 and the gain rises by 1/fadeInFrames per
            // frame.
            gain = float(fadeIn) / float(fadeInFrames);
            ++fadeIn;
        }
        // `remaining` before this frame's decrement: the last frame plays at 1/160.
        if (remaining < fadeOutFrames)
            gain *= float(remaining) / float(fadeOutFrames);
        // Dividing by 32768 maps the 16-bit range to -1 up to just under 1.
        frame[0] = gain * float(samples[2 * readFrame]) / 32768.0f;
        frame[1] = gain * float(samples[2 * readFrame + 1]) / 32768.0f;
        ++readFrame;
        --remaining;
    }
    // Working copies are written back once, so the next cycle carries on the same burst.
    state.readFrame = readFrame;
    state.remaining = remaining;
    state.fadeIn = fadeIn;
}

void AudioScrubber::scrub(double at) {
    // Non-finite times are ignored and leave the burst as it was.
    if (!std::isfinite(at))
        return;
    m_lastScrub = at;
    const qint64 frame = frameAt(at);
    std::lock_guard guard(m_state->lock);
    m_state->readFrame = frame;
    m_state->remaining = burstFrames;
    // A new scrub restarts the burst and its fade in from the new frame.
    m_state->fadeIn = 0;
}

// Largest absolute sample over frames [at, at + length), capped at the end of the samples, as 0 up
// to 32767/32768; -32768 counts as 32767, and no samples or a span past the end give 0.
float AudioScrubber::peak(double at, double length) const {
    if (!std::isfinite(at) || !std::isfinite(length))
        return 0;
    std::shared_ptr<const std::vector<qint16>> samples;
    {
        std::lock_guard guard(m_state->lock);
        samples = m_state->samples;
    }
    if (!samples)
        return 0;
    // The samples never change once installed, so the scan runs outside the lock.
    const qint64 begin = 2 * frameAt(at);
    const qint64 end = std::min(begin + 2 * frameAt(length), qint64(samples->size()));
    int largest = 0;
    for (qint64 i = begin; i < end; ++i) {
        const int s = (*samples)[size_t(i)];
        largest = std::max(largest, s == -32768 ? 32767 : std::abs(s));
    }
    return float(largest) / 32768.0f;
}

// Covers what the rendered mix depends on: audio tracks, audio clips and every non-image asset's
// paths and runtime audio state, so a change in any of these makes load render again.
qint64 AudioScrubber::fingerprint(const Project &project, const MediaStore &media) {
    BuildHasher h;
    h.add(qint64(project.audioTracks.size()));
    for (const Track &track : project.audioTracks)
        addJson(h, track.toJson());
    for (const Clip &clip : project.clips)
        if (clip.kind == ClipKind::audio)
            addJson(h, clip.toJson());
    for (const MediaAsset &asset : project.assets) {
        if (asset.kind == MediaKind::image)
            continue;
        h.add(asset.id);
        // A relinked asset reads another file under the same id.
        addString(h, asset.path);
        h.add(asset.playablePath.has_value());
        if (asset.playablePath)
            addString(h, *asset.playablePath);
        const MediaRuntimePtr runtime = media.runtimes.value(asset.id);
        h.add(runtime != nullptr);
        h.add(runtime && runtime->reversedAudio.has_value());
        h.add(runtime && runtime->enhancedAudio.has_value());
        h.add(runtime ? qint64(runtime->serial) : qint64(0));
    }
    return h.finalize();
}

void AudioScrubber::applyBoost(qint16 *samples, qsizetype count, float boost) {
    // A boost at or below 1.0001, or NaN, leaves the samples as they are.
    if (!(boost > 1.0001f))
        return;
    const double factor = boost;
    for (qsizetype i = 0; i < count; ++i) {
        const double scaled = std::round(factor * samples[i]); // halves away from zero
        // Example: boost 2 takes 20000 to 40000, held at 32767; boost 1.5 takes -3 to -4.5,
        // rounded to -5.
        samples[i] = qint16(std::clamp(scaled, -32768.0, 32767.0));
    }
}

void AudioScrubber::load(const Project &project, MediaStore &media) {
    ++m_loads;
    // Finished render threads are joined first so the job list does not grow.
    reapRenders();
    const qint64 print = fingerprint(project, media);
    // That state is already being rendered; its result will install.
    if (m_renderingFingerprint == print)
        return;
    if (m_fingerprint == print) {
        // What is installed is current; a render of another state would replace it.
        cancelRenders();
        return;
    }
    const double duration = project.duration();
    // While a new render runs, the samples already installed keep playing for scrubs.
    if (duration > 0 && duration < maxDuration) {
        CompositionBuilder::Options options;
        // Only the built composition's audio is read, so it is built at 16 × 16.
        options.size = QSizeF(16, 16);
        if (std::optional<BuiltTimeline> built = CompositionBuilder::build(project, media, options);
            built && built->hasAudio) {
            cancelRenders();
            startRender(print, *built);
            return;
        }
    }
    clear();
    // Recording the fingerprint makes a repeated load of the same state return without trying
    // again.
    m_fingerprint = print;
}

void AudioScrubber::startRender(qint64 print, BuiltTimeline &built) {
    auto job = std::make_shared<Render>();
    job->generation = ++m_generation;
    job->composition = std::make_shared<const Composition>(std::move(built.composition));
    job->mix = std::move(built.audioMix);
    job->boost = built.audioBoost;
    m_renderingFingerprint = print;
    ++m_renders;
    MainLoop *loop = &m_loop;
    const std::weak_ptr<bool> alive = m_alive;
    // The thread holds its own reference to the job, so the Render lives until the thread ends
    // even after it leaves the list.
    job->thread = std::thread([job, loop, alive, this] {
        pthread_setname_np(pthread_self(), "scrub-render");
        std::shared_ptr<std::vector<qint16>> samples = readMix(*job);
        if (!job->cancelled) {
            // Only the main thread touches the scrubber, and only while it exists.
            loop->post([alive, this, generation = job->generation, samples] {
                if (alive.lock())
                    finishRender(generation, samples);
            });
        }
        job->finished = true;
    });
    m_renderJobs.push_back(std::move(job));
}

// Gives none with no audio tracks, a failed start or a cancel; a read that fails midway keeps what
// was read.
std::shared_ptr<std::vector<qint16>> AudioScrubber::readMix(Render &job) {
    QList<qint32> trackIDs;
    for (const CompositionTrack *track : job.composition->tracks(MediaType::audio))
        trackIDs.append(track->trackID);
    if (trackIDs.isEmpty())
        return nullptr;
    CompositionAudioReader reader(job.composition, trackIDs, job.mix, sampleRate,
                                  CompositionAudioReader::SampleFormat::int16);
    {
        std::lock_guard guard(job.readerLock);
        if (job.cancelled)
            return nullptr;
        job.reader = &reader;
    }
    const auto forget = qScopeGuard([&job] {
        std::lock_guard guard(job.readerLock);
        job.reader = nullptr;
    });
    if (!reader.startReading())
        return nullptr;

    auto samples = std::make_shared<std::vector<qint16>>();
    const double seconds = job.composition->duration().seconds();
    if (std::isfinite(seconds)) {
        // Reserves the expected samples, duration held to maxDuration, plus 4096 spare.
        const double wanted = std::min(seconds, maxDuration) * sampleRate * channelCount + 4096;
        samples->reserve(size_t(std::max(0.0, wanted)));
    }
    for (;;) {
        if (job.cancelled) {
            reader.cancelReading();
            return nullptr;
        }
        // None at the end or after a reading failure; what was read stays.
        const std::optional<AudioBuffer> buffer = reader.copyNextSampleBuffer();
        if (!buffer)
            break;
        const QList<qint16> &read = buffer->samples16;
        if (read.isEmpty())
            continue;
        const size_t at = samples->size();
        samples->insert(samples->end(), read.cbegin(), read.cend());
        // The boost is applied only to the samples just appended.
        applyBoost(samples->data() + at, read.size(), job.boost);
    }
    if (job.cancelled)
        return nullptr;
    return samples;
}

void AudioScrubber::finishRender(quint64 generation, std::shared_ptr<std::vector<qint16>> samples) {
    // The finishing thread has set finished by now or will shortly, so it is joined here or on a
    // later reap.
    reapRenders();
    // A render cancelled or superseded after it finished is never installed.
    if (generation != m_generation || !m_renderingFingerprint)
        return;
    const qint64 print = *m_renderingFingerprint;
    m_renderingFingerprint.reset();
    // A render that read nothing leaves the fingerprint unset, so the next load tries again.
    if (!samples)
        return;
    install(std::move(samples));
    m_fingerprint = print;
    ++m_installs;
}

// Bumping the generation makes any result already posted stale.
void AudioScrubber::cancelRenders() {
    for (const auto &job : m_renderJobs)
        job->cancel();
    ++m_generation;
    m_renderingFingerprint.reset();
}

void AudioScrubber::reapRenders() {
    std::erase_if(m_renderJobs, [](const std::shared_ptr<Render> &job) {
        if (!job->finished)
            return false;
        // finished is set as the thread's last statement, so this join does not wait long.
        job->thread.join(); // at its end already
        return true;
    });
}

void AudioScrubber::clear() {
    cancelRenders();
    std::shared_ptr<const std::vector<qint16>> old;
    {
        std::lock_guard guard(m_state->lock);
        // The old samples are moved out under the lock and freed when `old` leaves scope.
        old = std::move(m_state->samples);
        m_state->samples.reset();
        m_state->remaining = 0;
    }
    // m_ready is false until samples are installed again.
    m_ready = false;
}

void AudioScrubber::install(std::shared_ptr<const std::vector<qint16>> samples) {
    {
        std::lock_guard guard(m_state->lock);
        // Swapped so the previous buffer comes out in `samples` and is released after the lock.
        std::swap(m_state->samples, samples);
    }
    // The old samples are freed here, outside the lock.
    samples.reset();
    m_ready = true;
}

void AudioScrubber::setSamplesForTesting(std::vector<qint16> samples) {
    cancelRenders();
    install(std::make_shared<const std::vector<qint16>>(std::move(samples)));
    // Clearing the fingerprint makes the next load render the project again.
    m_fingerprint.reset();
}

// Counts cancelled renders too, until their threads end.
bool AudioScrubber::isRendering() const {
    return std::any_of(m_renderJobs.cbegin(), m_renderJobs.cend(),
                       [](const std::shared_ptr<Render> &job) { return !job->finished; });
}
