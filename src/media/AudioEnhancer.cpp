/*
 * Implements the Speex voice isolator and the enhancement driver. runStages takes a media file
 * through decode, isolation with realignment, separation into voice and rest, levelling, tone and
 * dynamics with realignment, air restoration, a final level and stem writing. Each stage works on
 * files in a private working folder that is removed however the run ends. enhance wraps runStages.
 * run chooses a test runner or enhance and, given a task, writes to part files of its own and
 * moves them onto the stem names inside the task's commit. Cancellation is checked between stages
 * through cancelledFailure.
 */
#include "media/AudioEnhancer.h"

#include "media/CacheNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QUuid>

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>

// One Speex state per channel. Input is buffered until a whole 10 ms frame is present, and
// processed output is queued until process hands it out.
struct SpeexVoiceIsolator::Impl {
    int frameSize = 0;
    SpeexPreprocessState *states[AudioEnhancer::channelCount] = {};
    std::vector<float> input;  // interleaved frames not yet a whole preprocessor frame
    std::vector<float> output; // interleaved voice frames not yet handed out
    // Index into output of the next float to hand out. The floats before it are already handed out
    // and are erased in bulk.
    size_t outputHead = 0;     // in floats
    std::vector<spx_int16_t> channel;

    // Takes the oldest frameSize interleaved frames and runs each channel through its own state in
    // place as 16-bit samples. NaN becomes 0 and values are clamped, so 0.5 becomes 16384 and 1.2
    // becomes 32767. The result is written into the region just appended to output, scaled back by
    // 1/32768, and the consumed input is then erased.
    void runFrame() {
        const int channels = AudioEnhancer::channelCount;
        const size_t at = output.size();
        output.resize(at + size_t(frameSize) * channels);
        for (int c = 0; c < channels; ++c) {
            for (int i = 0; i < frameSize; ++i) {
                const float x = input[size_t(i) * channels + c];
                const float scaled =
                    std::isnan(x) ? 0 : std::clamp(x * 32768.0f, -32768.0f, 32767.0f);
                channel[size_t(i)] = spx_int16_t(std::lround(scaled));
            }
            speex_preprocess_run(states[c], channel.data());
            for (int i = 0; i < frameSize; ++i)
                output[at + size_t(i) * channels + c] = float(channel[size_t(i)]) / 32768.0f;
        }
        input.erase(input.begin(), input.begin() + ptrdiff_t(frameSize) * channels);
    }
};

SpeexVoiceIsolator::SpeexVoiceIsolator(int sampleRate) : d(std::make_unique<Impl>()) {
    // At 48000 Hz this gives 480 frames. The max keeps it at least 1 for rates below 100 Hz.
    d->frameSize = std::max(1, sampleRate / 100); // 10 ms
    d->channel.resize(size_t(d->frameSize));
    for (auto &state : d->states) {
        state = speex_preprocess_state_init(d->frameSize, sampleRate);
        int on = 1;
        speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DENOISE, &on);
        // Speex's default of -15 dB leaves too much noise in the voice stem; at -30 dB the noise
        // drops well over 15 dB while the speech keeps its level.
        int suppressDB = -30;
        speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppressDB);
    }
    // One frame of silence first, so every call can answer with as many frames as it got.
    d->output.assign(size_t(d->frameSize) * AudioEnhancer::channelCount, 0.0f);
}

SpeexVoiceIsolator::~SpeexVoiceIsolator() {
    for (auto *state : d->states)
        if (state)
            speex_preprocess_state_destroy(state);
}

// Appends the input, runs every whole frame now buffered, then copies exactly frames × channels
// floats from outputHead. The output queue is erased once the head passes half its size, so it
// does not grow without bound. Example: with 480-frame blocks, a first call of 100 frames runs no
// block and hands out 100 of the 480 primed silent frames; the head is then at 200 floats of 960,
// so nothing is erased.
void SpeexVoiceIsolator::process(const float *input, float *voice, qsizetype frames) {
    const int channels = AudioEnhancer::channelCount;
    d->input.insert(d->input.end(), input, input + frames * channels);
    while (d->input.size() >= size_t(d->frameSize) * channels)
        d->runFrame();
    const size_t count = size_t(frames) * channels;
    std::copy_n(d->output.begin() + ptrdiff_t(d->outputHead), count, voice);
    d->outputHead += count;
    if (d->outputHead >= d->output.size() / 2) {
        d->output.erase(d->output.begin(), d->output.begin() + ptrdiff_t(d->outputHead));
        d->outputHead = 0;
    }
}

// Equals the single silent frame primed in the constructor, by which the output trails the input.
qsizetype SpeexVoiceIsolator::latencyFrames() const { return d->frameSize; }

namespace {

// Guards testRunner; run copies it under the lock and setRunnerForTesting replaces it under the
// lock.
QMutex runnerLock;
AudioEnhancer::Runner testRunner;

using namespace AudioEnhancer;

// Removes the working folder however the run ends.
struct WorkingFolder {
    // Stays empty until mkdir succeeds, so a failed creation leaves the destructor nothing to
    // remove.
    QString path;
    ~WorkingFolder() {
        if (!path.isEmpty())
            QDir(path).removeRecursively();
    }
    QString file(const char *name) const { return path + u'/' + QLatin1StringView(name); }
};

// The UUID name makes a clash unlikely; if the folder does exist, mkdir fails and the run reports
// the failure.
std::optional<Failure> makeWorkingFolder(WorkingFolder &folder) {
    const QString path = QDir::tempPath() + QStringLiteral("/lumo-enhance-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Private from the start: the stage files hold the user's own voice.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        return Failure{QStringLiteral("Couldn't make a working folder: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(errno)))};
    folder.path = path;
    ::chmod(QFile::encodeName(path).constData(), 0700);
    return std::nullopt;
}

// Renders `input` through `effects` into `unaligned`, then writes that into `output` moved back
// in line with `input`.
std::optional<Failure> renderAligned(const QString &input, const QString &unaligned,
                                     const QString &output,
                                     const std::vector<SoundEffect *> &effects,
                                     const Progress &progress, const Cancelled &cancelled) {
    // The chain may not give output in line with its input. offset measures how far the rendered
    // file lags the input, and shift moves it back, so later stages can subtract and compare
    // sample by sample.
    if (auto failure = render(input, unaligned, effects, progress, cancelled))
        return failure;
    if (auto failure = cancelledFailure(cancelled))
        return failure;
    const Outcome<qint64> lag = offset(unaligned, input);
    if (lag.failure)
        return lag.failure;
    return shift(unaligned, lag.value, output);
}

std::optional<Failure> runStages(const WorkingFolder &work, const QString &mediaPath,
                                 const Stems &stems, const Progress &progress,
                                 const Options &options) {
    auto report = [&progress](double fraction) {
        if (progress)
            progress(fraction);
    };
    const Cancelled &cancelled = options.cancelled;
    const QString original = work.file("original.caf");
    const QString unaligned = work.file("voice-unaligned.caf");
    const QString isolated = work.file("voice-isolated.caf");
    const QString rest = work.file("rest.caf");
    const QString leveled = work.file("voice-leveled.caf");
    const QString roughUnaligned = work.file("rough-unaligned.caf");
    const QString roughLined = work.file("rough-lined.caf");
    const QString rough = work.file("rough.caf");
    const QString polished = work.file("polished.caf");

    if (auto failure = decode(mediaPath, original, cancelled))
        return failure;
    if (auto failure = cancelledFailure(cancelled))
        return failure;
    report(0.1);

    std::unique_ptr<VoiceIsolator> isolator =
        options.makeIsolator ? options.makeIsolator()
                             : std::make_unique<SpeexVoiceIsolator>(sampleRate);
    // A custom factory may return null, which is reported as a processing failure.
    if (!isolator)
        return Failure{QString::fromUtf8(processFailure)};
    if (auto failure = renderAligned(
            original, unaligned, isolated, {isolator.get()},
            [&](double done) { report(0.1 + 0.4 * done); }, cancelled))
        return failure;
    if (auto failure = cancelledFailure(cancelled))
        return failure;

    const Outcome<BandProfile> profile = separate(original, isolated, rest);
    if (profile.failure)
        return profile.failure;
    if (auto failure = cancelledFailure(cancelled))
        return failure;
    report(0.55);

    // When the isolated voice has no measurable loudness, it and the rest are written as they are,
    // and progress ends at 0.55.
    const std::optional<double> voiceLUFS = loudness(isolated);
    if (!voiceLUFS)
        return writeStems(isolated, rest, stems);
    const double w = *voiceLUFS;
    // The voice is brought to the original's loudness, or left unchanged when the original cannot
    // be measured. A voice at −30 LUFS with an original at −20 LUFS gets +10 dB.
    const double target = loudness(original).value_or(w);
    if (auto failure = level(isolated, leveled, target - w))
        return failure;
    if (auto failure = cancelledFailure(cancelled))
        return failure;

    const std::unique_ptr<SoundEffect> tone = equalizer(profile.value);
    // The dynamics are set from the voice's loudness before levelling, w, not from the levelled
    // file.
    const std::unique_ptr<SoundEffect> compressor = dynamics(dynamicsSettings(w));
    if (auto failure = renderAligned(
            leveled, roughUnaligned, roughLined, {tone.get(), compressor.get()},
            [&](double done) { report(0.6 + 0.3 * done); }, cancelled))
        return failure;
    if (auto failure = cancelledFailure(cancelled))
        return failure;

    if (auto failure = restoreAir(roughLined, original, isolated, rough, w))
        return failure;
    if (auto failure = cancelledFailure(cancelled))
        return failure;

    // The tone chain and air restoration change the loudness, so a second level brings the result
    // back to the target: rough at −22 with a target of −20 gets +2 dB.
    const double roughLUFS = loudness(rough).value_or(w);
    if (auto failure = level(rough, polished, target - roughLUFS))
        return failure;
    report(0.98);

    if (auto failure = writeStems(polished, rest, stems))
        return failure;
    report(1.0);
    return std::nullopt;
}

} // namespace

// An empty function counts as never cancelled. The true flag marks the failure as a cancellation
// rather than an error.
std::optional<AudioEnhancer::Failure> AudioEnhancer::cancelledFailure(const Cancelled &cancelled) {
    if (cancelled && cancelled())
        return Failure{QString::fromUtf8(cancelledMessage), true};
    return std::nullopt;
}

bool AudioEnhancer::Stems::exists() const {
    return QFileInfo::exists(voice) && QFileInfo::exists(rest);
}

// The folder is set to owner-only on each call, before the two names are derived from the media
// path.
AudioEnhancer::Stems AudioEnhancer::stems(const QString &mediaPath) {
    const QString kind = QStringLiteral("Enhanced");
    // The stems carry the user's own voice: nobody else may read them.
    ::chmod(QFile::encodeName(CacheNames::cacheFolder(kind)).constData(), 0700);
    return {CacheNames::cacheFile(kind, mediaPath, QStringLiteral("-v1-voice.wav")),
            CacheNames::cacheFile(kind, mediaPath, QStringLiteral("-v1-rest.wav"))};
}

// `work` is declared before the stages run, so its destructor deletes every stage file after
// runStages returns, on success and failure alike.
std::optional<QString> AudioEnhancer::enhance(const QString &mediaPath, const Stems &stems,
                                              const Progress &progress, const Options &options) {
    WorkingFolder work;
    if (auto failure = makeWorkingFolder(work))
        return failure->message;
    if (auto failure = runStages(work, mediaPath, stems, progress, options))
        return failure->message;
    return std::nullopt;
}

std::optional<QString> AudioEnhancer::run(const QString &mediaPath, const Stems &stems,
                                          const Progress &progress, MediaTask *task) {
    // Copied under the lock, so the runner is called without holding it, and a concurrent
    // setRunnerForTesting does not change this run.
    Runner runner;
    {
        QMutexLocker lock(&runnerLock);
        runner = testRunner;
    }
    // Without a task, the output goes straight to the stem names and there is no cancellation.
    if (!task)
        return runner ? runner(mediaPath, stems, progress) : enhance(mediaPath, stems, progress);

    // Written under names of this run, so a cancelled run leaves nothing under the stems' names.
    const auto partBeside = [](const QString &stem) {
        return QFileInfo(stem).absolutePath() + QStringLiteral("/part-") +
               QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".wav");
    };
    // The parts are placed in the stems' own folder, so std::rename stays within one filesystem.
    const Stems parts{partBeside(stems.voice), partBeside(stems.rest)};
    const auto removeParts = [&] {
        QFile::remove(parts.voice);
        QFile::remove(parts.rest);
    };
    Options options;
    options.cancelled = [task] { return task->isCancelled(); };
    std::optional<QString> failure =
        runner ? runner(mediaPath, parts, progress) : enhance(mediaPath, parts, progress, options);
    if (failure) {
        removeParts();
        return failure;
    }
    const auto move = [](const QString &from, const QString &to) {
        return std::rename(QFile::encodeName(from).constData(),
                           QFile::encodeName(to).constData()) == 0;
    };
    // The rest is moved first and the voice last. If the voice move fails, the new rest is removed
    // so no mismatched pair is left.
    const bool placed = task->commit([&] {
        if (!move(parts.rest, stems.rest))
            return false;
        if (move(parts.voice, stems.voice))
            return true;
        // A new rest beside an old voice would pass for a finished pair.
        QFile::remove(stems.rest);
        return false;
    });
    // The message is chosen by asking the task whether it was cancelled; otherwise the move
    // failure counts as a processing failure.
    if (!placed) {
        removeParts();
        return task->isCancelled() ? QString::fromUtf8(cancelledMessage)
                                   : QString::fromUtf8(processFailure);
    }
    return std::nullopt;
}

// An empty runner makes run call enhance again.
void AudioEnhancer::setRunnerForTesting(Runner runner) {
    QMutexLocker lock(&runnerLock);
    testRunner = std::move(runner);
}
