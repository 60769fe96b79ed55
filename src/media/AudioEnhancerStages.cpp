/*
 * Moves audio between stage files on disk through libsndfile: StageFile owns one open handle,
 * reading 48 kHz stereo files of any format and writing float CAF stages or 16-bit WAV stems.
 * decode fills the first stage from a media file through Decoder, which patches gaps in time
 * stamps and non-finite samples; render, shift and level each read one stage and write the next,
 * keeping its length. writeStems converts the final voice and rest stages to WAV parts beside the
 * stems and renames them into place only after both are complete.
 */
#include "media/AudioEnhancer.h"

#include "media/LoudnessMeter.h"
#include "media/PeakLimiter.h"
#include "platform/av/AvAudioReader.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

using namespace AudioEnhancer;

namespace {

SNDFILE *handle(void *file) { return static_cast<SNDFILE *>(file); }

// With a null handle, sf_strerror reports the most recent libsndfile error, which is how failed
// opens and reads get a message.
Failure fileFailure(const QString &path, SNDFILE *file) {
    return {QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(),
                                         QString::fromUtf8(sf_strerror(file)))};
}

// Pairs a failure with an empty, closed StageFile so every Outcome carries a value.
Outcome<StageFile> failed(Failure failure) { return {StageFile(), std::move(failure)}; }

// Part files older than this belong to no running write.
constexpr qint64 stalePartSeconds = 3600;

// Opens for writing with the fixed sample rate and channel count; returns null on failure, leaving
// the error for sf_strerror(nullptr).
SNDFILE *openForWriting(const QString &path, int format) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channelCount;
    info.format = format;
    return sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
}

// A stage read from and the stage written from it.
struct Passage {
    StageFile in, out;
};

// Opens `input` and creates `output` with `create`, which defaults to the float CAF stage format;
// if creating fails the opened input is closed as its StageFile goes out of scope.
Outcome<Passage> openPassage(const QString &input, const QString &output,
                             Outcome<StageFile> (*create)(const QString &) = &StageFile::create) {
    auto in = StageFile::openForReading(input);
    if (in.failure)
        return {Passage(), in.failure};
    auto out = create(output);
    if (out.failure)
        return {Passage(), out.failure};
    return {Passage{std::move(in.value), std::move(out.value)}, std::nullopt};
}

// Reads `in` (at `path`) in pieces of at most `piece` frames, `limit` frames in all, handing
// each to `use` (interleaved samples, frames) until the stage ends or `use` fails.
template <class Use>
std::optional<Failure> readPieces(StageFile &in, const QString &path, qsizetype piece, qint64 limit,
                                  Use &&use) {
    // One buffer reused for every piece; `use` may modify it in place.
    std::vector<float> buffer(size_t(piece) * channelCount);
    for (qint64 done = 0; done < limit;) {
        // Never asks for more than `limit` frames in total, so `toTheEnd` simply reads until the
        // file ends.
        const auto got = in.read(buffer.data(), std::min<qint64>(piece, limit - done));
        if (!got)
            return fileFailure(path, nullptr);
        // A read of zero frames without error is the end of the file.
        if (*got == 0)
            break;
        if (auto failure = use(buffer.data(), *got))
            return failure;
        done += *got;
    }
    return std::nullopt;
}

constexpr qint64 toTheEnd = std::numeric_limits<qint64>::max();

} // namespace

// Moves take the handle and null it in the source so only one StageFile ever closes it.
StageFile::StageFile(StageFile &&other) noexcept
    : m_file(std::exchange(other.m_file, nullptr)), m_path(std::move(other.m_path)),
      m_frames(other.m_frames) {}

// Closes any handle this object already owns before taking the other's; self-move is a no-op.
StageFile &StageFile::operator=(StageFile &&other) noexcept {
    if (this != &other) {
        if (m_file)
            sf_close(handle(m_file));
        m_file = std::exchange(other.m_file, nullptr);
        m_path = std::move(other.m_path);
        m_frames = other.m_frames;
    }
    return *this;
}

StageFile::~StageFile() {
    if (m_file)
        sf_close(handle(m_file));
}

// Opens any format libsndfile reads but accepts only the fixed sample rate and channel count; a
// rejected file is closed when the local stage is destroyed.
Outcome<StageFile> StageFile::openForReading(const QString &path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return failed(fileFailure(path, nullptr));
    StageFile stage;
    stage.m_file = file;
    stage.m_path = path;
    stage.m_frames = info.frames;
    if (info.samplerate != sampleRate || info.channels != channelCount)
        return failed({QStringLiteral("%1: not 48 kHz stereo").arg(QFileInfo(path).fileName())});
    return {std::move(stage), std::nullopt};
}

// Creates a 32-bit float CAF stage; its frame count grows only through write.
Outcome<StageFile> StageFile::create(const QString &path) {
    StageFile stage;
    stage.m_file = openForWriting(path, SF_FORMAT_CAF | SF_FORMAT_FLOAT);
    if (!stage.m_file)
        return failed(fileFailure(path, nullptr));
    stage.m_path = path;
    return {std::move(stage), std::nullopt};
}

// Creates a 16-bit PCM WAV stem, clipping out-of-range floats when they are written.
Outcome<StageFile> StageFile::createStem(const QString &path) {
    StageFile stage;
    stage.m_file = openForWriting(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    if (!stage.m_file)
        return failed(fileFailure(path, nullptr));
    // Out-of-range floats would wrap around in 16-bit samples.
    sf_command(handle(stage.m_file), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    stage.m_path = path;
    return {std::move(stage), std::nullopt};
}

qint64 StageFile::frames() const { return m_frames; }

// True only when the handle exists and lands exactly on the requested frame.
bool StageFile::seek(qint64 frame) {
    return m_file && sf_seek(handle(m_file), frame, SEEK_SET) == frame;
}

// Returns the frames read, fewer than asked at the end of the file; nullopt when there is no
// handle or libsndfile reports an error after a short read.
std::optional<qsizetype> StageFile::read(float *interleaved, qsizetype frames) {
    if (!m_file)
        return std::nullopt;
    const sf_count_t got = sf_readf_float(handle(m_file), interleaved, frames);
    if (got < frames && sf_error(handle(m_file)) != SF_ERR_NO_ERROR)
        return std::nullopt;
    return qsizetype(got);
}

// Writing zero or fewer frames succeeds without touching the file; anything short of a full write
// is a failure, and only full writes add to the frame count.
std::optional<Failure> StageFile::write(const float *interleaved, qsizetype frames) {
    if (frames <= 0)
        return std::nullopt;
    if (!m_file || sf_writef_float(handle(m_file), interleaved, frames) != frames)
        return fileFailure(m_path, handle(m_file));
    m_frames += frames;
    return std::nullopt;
}

std::optional<Failure> StageFile::writeSilence(qint64 frames) {
    constexpr qint64 piece = 32768;
    // A single zeroed buffer shared by every call, written in 32768-frame pieces.
    static const std::vector<float> zeros(size_t(piece) * channelCount, 0.0f);
    while (frames > 0) {
        const qint64 count = std::min(frames, piece);
        if (auto failure = write(zeros.data(), count))
            return failure;
        frames -= count;
    }
    return std::nullopt;
}

// Safe to call twice: the handle is cleared before reporting, so the destructor never closes it
// again.
std::optional<Failure> StageFile::close() {
    if (!m_file)
        return std::nullopt;
    const int error = sf_close(handle(m_file));
    m_file = nullptr;
    if (error != 0)
        return Failure{QStringLiteral("%1: %2").arg(QFileInfo(m_path).fileName(),
                                                    QString::fromUtf8(sf_error_number(error)))};
    return std::nullopt;
}

// Appends one decoded packet at its presentation time, filling any gap since the last frame
// written with silence.
std::optional<Failure> Decoder::append(double presentationTime, const float *interleaved,
                                       qsizetype floats) {
    // Further ahead than this is a broken time stamp, not a gap: its silence would fill the disk.
    constexpr double longestGapFrames = 3600.0 * sampleRate;
    const double at = presentationTime * sampleRate;
    // Non-finite or implausibly far-ahead times skip gap filling and the samples are simply
    // appended.
    if (std::isfinite(at) && at - double(m_written) <= longestGapFrames) {
        // Halves away from zero.
        const qint64 frame = qint64(std::round(std::max(at, -1.0)));
        // A lead of a single frame is tolerated as rounding; e.g. a packet at 1.0 s with 47000
        // frames written starts at frame 48000 and gets 1000 frames of silence first, while a
        // packet behind the written position is appended without trimming.
        if (frame > m_written + 1) {
            if (auto failure = m_output.writeSilence(frame - m_written))
                return failure;
            m_written = frame;
        }
    }
    // A trailing partial frame in `floats` is dropped.
    const qsizetype frames = floats / channelCount;
    if (frames > 0) {
        // One NaN would stay in every filter's state downstream and silence the rest of the voice.
        m_clean.assign(interleaved, interleaved + frames * channelCount);
        for (float &x : m_clean)
            x = std::isfinite(x) ? x : 0.0f;
        if (auto failure = m_output.write(m_clean.data(), frames))
            return failure;
        m_written += frames;
    }
    return std::nullopt;
}

// Decodes the media's audio at the stage rate and channel count into a new float stage, checking
// for cancellation after each 16384-frame piece; an empty read ends the stream.
std::optional<Failure> AudioEnhancer::decode(const QString &mediaPath, const QString &output,
                                             const Cancelled &cancelled) {
    AvAudioReader reader;
    if (!reader.open(mediaPath, sampleRate, channelCount))
        return Failure{QString::fromUtf8(readFailure)};
    auto file = StageFile::create(output);
    if (file.failure)
        return file.failure;
    Decoder decoder(file.value);
    constexpr qsizetype piece = 16384;
    for (;;) {
        // The reader hands out the sound without gaps, so each piece follows on.
        const double time = double(decoder.framesWritten()) / sampleRate;
        const std::optional<QList<float>> samples = reader.read(piece);
        if (!samples)
            return Failure{QString::fromUtf8(readFailure)};
        if (samples->isEmpty())
            break;
        if (auto failure = decoder.append(time, samples->constData(), samples->size()))
            return failure;
        if (auto failure = cancelledFailure(cancelled))
            return failure;
    }
    return file.value.close();
}

// Runs `input` through `effects` in order, one 4096-frame slice at a time, and writes an output of
// the same length with the effects' summed latency removed from its start.
std::optional<Failure> AudioEnhancer::render(const QString &input, const QString &output,
                                             const std::vector<SoundEffect *> &effects,
                                             const Progress &progress, const Cancelled &cancelled) {
    auto passage = openPassage(input, output);
    if (passage.failure)
        return passage.failure;
    StageFile &in = passage.value.in;
    StageFile &out = passage.value.out;
    const qint64 length = in.frames();
    qint64 latency = 0;
    for (const SoundEffect *effect : effects)
        latency += effect->latencyFrames();

    constexpr qsizetype slice = 4096;
    constexpr qint64 reportEvery = 262144;
    // Each effect reads one buffer and writes the other; the swap after each makes its output the
    // next effect's input, so `a` holds the final result.
    std::vector<float> a(size_t(slice) * channelCount);
    std::vector<float> b(a.size());
    qint64 readAt = 0;
    qint64 rendered = 0;
    qint64 written = 0;
    // Slices continue past the end of the input, fed with zeros, until the delayed tail has been
    // flushed out and the output is as long as the input.
    while (written < length) {
        qsizetype got = 0;
        if (readAt < length) {
            const auto read = in.read(a.data(), std::min<qint64>(slice, length - readAt));
            if (!read)
                return fileFailure(input, nullptr);
            got = *read;
            // A file shorter than it said counts as ending here.
            readAt = got > 0 ? readAt + got : length;
        }
        // Effects always see a full slice; frames beyond what was read are zero.
        std::fill(a.begin() + got * channelCount, a.end(), 0.0f);
        for (SoundEffect *effect : effects) {
            effect->process(a.data(), b.data(), slice);
            std::swap(a, b);
        }
        // Output frames still inside the total latency are dropped; e.g. with latency 5000 the
        // first slice writes nothing and the second skips 904 frames and writes 3192.
        const qint64 skipped = std::clamp<qint64>(latency - rendered, 0, slice);
        const qint64 count = std::min(length - written, slice - skipped);
        if (auto failure = out.write(a.data() + skipped * channelCount, count))
            return failure;
        written += count;
        rendered += slice;
        // Every 64 slices (262144 frames) progress is reported and cancellation checked.
        if (rendered % reportEvery == 0) {
            if (progress)
                progress(double(written) / double(length));
            if (auto failure = cancelledFailure(cancelled))
                return failure;
        }
    }
    return out.close();
}

// Writes a copy of `input` moved by `frames` with the same length: a positive shift drops that
// many leading frames and pads the end with silence, a negative one prepends silence and cuts the
// end.
std::optional<Failure> AudioEnhancer::shift(const QString &input, qint64 frames,
                                            const QString &output) {
    auto passage = openPassage(input, output);
    if (passage.failure)
        return passage.failure;
    StageFile &in = passage.value.in;
    StageFile &out = passage.value.out;
    const qint64 length = in.frames();
    qint64 done = 0;
    bool readable = true;
    // E.g. length 1000 and frames -100: 100 frames of silence, then up to 900 frames of input.
    if (frames < 0) {
        done = std::min(-frames, length);
        if (auto failure = out.writeSilence(done))
            return failure;
    } else if (frames >= length) {
        readable = false;
    } else if (!in.seek(frames)) {
        return fileFailure(input, nullptr);
    }
    if (readable) {
        if (auto failure = readPieces(in, input, 32768, length - done,
                                      [&](const float *samples, qsizetype got) {
                                          done += got;
                                          return out.write(samples, got);
                                      }))
            return failure;
    }
    // Pads whatever the reading left short; e.g. frames 100 on 1000 frames reads 900 and adds 100
    // frames of silence.
    if (auto failure = out.writeSilence(length - done))
        return failure;
    return out.close();
}

// Integrated loudness of a stage in LUFS via LoudnessMeter; any open or read failure, missing
// result or non-finite value gives nullopt.
std::optional<double> AudioEnhancer::loudness(const QString &path) {
    auto in = StageFile::openForReading(path);
    if (in.failure)
        return std::nullopt;
    LoudnessMeter::Measurement measurement;
    if (readPieces(in.value, path, 32768, toTheEnd,
                   [&](const float *samples, qsizetype got) -> std::optional<Failure> {
                       measurement.add(samples, got * channelCount);
                       return std::nullopt;
                   }))
        return std::nullopt;
    const auto result = measurement.finish();
    if (!result || !std::isfinite(result->lufs))
        return std::nullopt;
    return result->lufs;
}

// Scales `input` by `gainDB` and passes it through a PeakLimiter into `output`; e.g. +6 dB
// multiplies each sample by about 1.995.
std::optional<Failure> AudioEnhancer::level(const QString &input, const QString &output,
                                            double gainDB) {
    auto passage = openPassage(input, output);
    if (passage.failure)
        return passage.failure;
    StageFile &out = passage.value.out;
    const float gain = float(std::pow(10.0, gainDB / 20));
    PeakLimiter limiter(-1);
    // The limiter's first latency() output frames are dropped so the result lines up with the
    // input.
    qint64 toSkip = limiter.latency();
    auto writeLimited = [&](const float *samples, qsizetype frames) -> std::optional<Failure> {
        const qint64 skipped = std::min<qint64>(toSkip, frames);
        toSkip -= skipped;
        return out.write(samples + skipped * channelCount, frames - skipped);
    };
    if (auto failure = readPieces(passage.value.in, input, 32768, toTheEnd,
                                  [&](float *samples, qsizetype got) {
                                      const qsizetype count = got * channelCount;
                                      for (qsizetype i = 0; i < count; ++i)
                                          samples[i] *= gain;
                                      limiter.process(samples, count);
                                      return writeLimited(samples, got);
                                  }))
        return failure;
    // Whatever the limiter still holds is written after the last piece.
    const QList<float> tail = limiter.flush();
    if (auto failure = writeLimited(tail.constData(), tail.size() / channelCount))
        return failure;
    return out.close();
}

namespace {

// Deletes part-*.wav files, hidden ones included, whose last change is more than an hour old;
// newer parts may belong to a write still running.
void sweepStaleParts(const QString &folder) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QFileInfoList parts =
        QDir(folder).entryInfoList({QStringLiteral("part-*.wav")}, QDir::Files | QDir::Hidden);
    for (const QFileInfo &part : parts) {
        if (part.lastModified().secsTo(now) > stalePartSeconds)
            QFile::remove(part.filePath());
    }
}

// Converts a float stage to a 16-bit WAV at `destination` in 65536-frame pieces.
std::optional<Failure> copyToStem(const QString &source, const QString &destination) {
    auto passage = openPassage(source, destination, &StageFile::createStem);
    if (passage.failure)
        return passage.failure;
    StageFile &out = passage.value.out;
    if (auto failure = readPieces(
            passage.value.in, source, 65536, toTheEnd,
            [&](const float *samples, qsizetype got) { return out.write(samples, got); }))
        return failure;
    return out.close();
}

// Renames with std::rename, reporting failure as the destination's file name and the errno text.
std::optional<Failure> moveOnto(const QString &from, const QString &to) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return Failure{QStringLiteral("%1: %2").arg(QFileInfo(to).fileName(),
                                                    QString::fromLocal8Bit(std::strerror(errno)))};
    return std::nullopt;
}

} // namespace

// Publishes the voice and rest stages as the stems at `stems.voice` and `stems.rest`, first
// writing uniquely named part files in each stem's folder and then renaming them onto the stems.
std::optional<Failure> AudioEnhancer::writeStems(const QString &voice, const QString &rest,
                                                 const Stems &stems) {
    QSet<QString> folders;
    for (const QString &stem : stems.urls())
        folders.insert(QFileInfo(stem).absolutePath());
    for (const QString &folder : folders)
        sweepStaleParts(folder);

    // Parts sit beside their stems so each rename stays within one folder; the UUID keeps
    // concurrent writes apart.
    auto partBeside = [](const QString &stem) {
        return QFileInfo(stem).absolutePath() + QStringLiteral("/part-") +
               QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".wav");
    };
    const QString restPart = partBeside(stems.rest);
    const QString voicePart = partBeside(stems.voice);
    auto removeParts = [&] {
        QFile::remove(restPart);
        QFile::remove(voicePart);
    };
    // Both complete before either replaces a stem: a failed write leaves the old pair whole.
    for (const auto &[source, part] : {std::pair{rest, restPart}, std::pair{voice, voicePart}}) {
        if (auto failure = copyToStem(source, part)) {
            removeParts();
            return failure;
        }
    }
    // The rest is renamed first; if that fails no stem has been replaced yet.
    if (auto failure = moveOnto(restPart, stems.rest)) {
        removeParts();
        return failure;
    }
    if (auto failure = moveOnto(voicePart, stems.voice)) {
        // A new rest beside an old voice would pass for a finished pair.
        QFile::remove(stems.rest);
        removeParts();
        return failure;
    }
    return std::nullopt;
}
