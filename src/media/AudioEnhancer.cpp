#include "media/AudioEnhancer.h"

#include "media/CacheNames.h"
#include "platform/av/AvAudioReader.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryFile>

#include <sndfile.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>

struct SpeexVoiceIsolator::Impl {
    int frameSize = 0;
    SpeexPreprocessState *states[AudioEnhancer::channelCount] = {};
    std::vector<float> input;  // interleaved frames not yet a whole preprocessor frame
    std::vector<float> output; // interleaved voice frames not yet handed out
    size_t outputHead = 0;     // in floats
    std::vector<spx_int16_t> channel;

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
    d->frameSize = std::max(1, sampleRate / 100); // 10 ms
    d->channel.resize(size_t(d->frameSize));
    for (auto &state : d->states) {
        state = speex_preprocess_state_init(d->frameSize, sampleRate);
        int on = 1;
        speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DENOISE, &on);
    }
    // One frame of silence first, so every call can answer with as many frames as it got.
    d->output.assign(size_t(d->frameSize) * AudioEnhancer::channelCount, 0.0f);
}

SpeexVoiceIsolator::~SpeexVoiceIsolator() {
    for (auto *state : d->states)
        if (state)
            speex_preprocess_state_destroy(state);
}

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

qsizetype SpeexVoiceIsolator::latencyFrames() const { return d->frameSize; }

namespace {

const QString readFailure = QStringLiteral("Couldn't read the sound.");

// Frames decoded at a time: 0.1 s.
constexpr qsizetype readFrames = 4800;

struct SoundFile {
    SNDFILE *file = nullptr;
    ~SoundFile() {
        if (file)
            sf_close(file);
    }
    // The close error, if any.
    std::optional<QString> close() {
        const int error = sf_close(file);
        file = nullptr;
        if (error != 0)
            return QString::fromUtf8(sf_error_number(error));
        return std::nullopt;
    }
};

QMutex runnerLock;
AudioEnhancer::Runner testRunner;

bool renameOnto(const QString &from, const QString &to) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

bool AudioEnhancer::Stems::exists() const {
    return QFileInfo::exists(voice) && QFileInfo::exists(rest);
}

AudioEnhancer::Stems AudioEnhancer::stems(const QString &mediaPath) {
    const QString kind = QStringLiteral("Enhanced");
    // The stems carry the user's own voice: nobody else may read them.
    ::chmod(QFile::encodeName(CacheNames::cacheFolder(kind)).constData(), 0700);
    return {CacheNames::cacheFile(kind, mediaPath, QStringLiteral("-v1-voice.wav")),
            CacheNames::cacheFile(kind, mediaPath, QStringLiteral("-v1-rest.wav"))};
}

std::optional<QString>
AudioEnhancer::enhance(const QString &mediaPath, const Stems &stems,
                       const std::function<void(double)> &progress,
                       const std::function<std::unique_ptr<VoiceIsolator>()> &makeIsolator) {
    AvAudioReader reader;
    if (!reader.open(mediaPath, sampleRate, channelCount))
        return readFailure;
    const double expectedFrames = reader.duration() * sampleRate;

    std::unique_ptr<VoiceIsolator> isolator =
        makeIsolator ? makeIsolator() : std::make_unique<SpeexVoiceIsolator>(sampleRate);
    if (!isolator)
        return readFailure;

    // Names of this write alone; both are removed unless both are complete and moved.
    QTemporaryFile voiceTemp(stems.voice + QStringLiteral(".XXXXXX.part"));
    QTemporaryFile restTemp(stems.rest + QStringLiteral(".XXXXXX.part"));
    if (!voiceTemp.open())
        return voiceTemp.errorString();
    if (!restTemp.open())
        return restTemp.errorString();

    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channelCount;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SoundFile voiceFile{sf_open_fd(voiceTemp.handle(), SFM_WRITE, &info, SF_FALSE)};
    if (!voiceFile.file)
        return QString::fromUtf8(sf_strerror(nullptr));
    SoundFile restFile{sf_open_fd(restTemp.handle(), SFM_WRITE, &info, SF_FALSE)};
    if (!restFile.file)
        return QString::fromUtf8(sf_strerror(nullptr));

    // The isolator's first latencyFrames() frames come before any input; the originals wait
    // here until their voice comes out.
    qsizetype skip = isolator->latencyFrames();
    std::vector<float> originals;
    std::vector<float> voice;
    std::vector<float> rest;
    std::optional<QString> writeError;

    auto push = [&](const float *input, qsizetype frames) {
        voice.resize(size_t(frames) * channelCount);
        isolator->process(input, voice.data(), frames);
        const qsizetype dropped = std::min(skip, frames);
        skip -= dropped;
        const qsizetype count = frames - dropped;
        if (count == 0)
            return true;
        const float *v = voice.data() + dropped * channelCount;
        rest.resize(size_t(count) * channelCount);
        for (size_t i = 0; i < rest.size(); ++i)
            rest[i] = originals[i] - v[i];
        originals.erase(originals.begin(), originals.begin() + ptrdiff_t(rest.size()));
        if (sf_writef_float(voiceFile.file, v, count) != count) {
            writeError = QString::fromUtf8(sf_strerror(voiceFile.file));
            return false;
        }
        if (sf_writef_float(restFile.file, rest.data(), count) != count) {
            writeError = QString::fromUtf8(sf_strerror(restFile.file));
            return false;
        }
        return true;
    };

    qint64 framesRead = 0;
    double reported = 0;
    for (;;) {
        const std::optional<QList<float>> samples = reader.read(readFrames);
        if (!samples)
            return readFailure;
        if (samples->isEmpty())
            break;
        const qsizetype frames = samples->size() / channelCount;
        originals.insert(originals.end(), samples->begin(), samples->end());
        if (!push(samples->constData(), frames))
            return writeError;
        framesRead += frames;
        if (progress && expectedFrames > 0) {
            // The last step belongs to the files being finished.
            const double fraction = std::min(0.99, double(framesRead) / expectedFrames);
            if (fraction > reported) {
                reported = fraction;
                progress(fraction);
            }
        }
    }
    // Silence pushes out the voice of the last frames.
    const std::vector<float> silence(size_t(isolator->latencyFrames()) * channelCount, 0.0f);
    if (!silence.empty() && !push(silence.data(), isolator->latencyFrames()))
        return writeError;

    if (auto error = voiceFile.close())
        return error;
    if (auto error = restFile.close())
        return error;
    if (!voiceTemp.flush())
        return voiceTemp.errorString();
    if (!restTemp.flush())
        return restTemp.errorString();
    voiceTemp.close();
    restTemp.close();

    if (!renameOnto(voiceTemp.fileName(), stems.voice))
        return QString::fromLocal8Bit(std::strerror(errno));
    if (!renameOnto(restTemp.fileName(), stems.rest)) {
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        // A voice without its rest would pass for a finished pair.
        QFile::remove(stems.voice);
        return error;
    }
    voiceTemp.setAutoRemove(false);
    restTemp.setAutoRemove(false);
    if (progress)
        progress(1.0);
    return std::nullopt;
}

std::optional<QString> AudioEnhancer::run(const QString &mediaPath, const Stems &stems,
                                          const std::function<void(double)> &progress) {
    Runner runner;
    {
        QMutexLocker lock(&runnerLock);
        runner = testRunner;
    }
    if (runner)
        return runner(mediaPath, stems, progress);
    return enhance(mediaPath, stems, progress);
}

void AudioEnhancer::setRunnerForTesting(Runner runner) {
    QMutexLocker lock(&runnerLock);
    testRunner = std::move(runner);
}
