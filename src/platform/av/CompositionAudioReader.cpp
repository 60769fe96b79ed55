#include "platform/av/CompositionAudioReader.h"

#include "platform/av/AvAudioReader.h"

#include <QFileInfo>
#include <QSet>

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace {

constexpr int outChannels = 2;

// Speeds this close to 1 play unstretched: the pitch moves by less than a fifth of a cent.
constexpr double unitSpeedTolerance = 1e-4;

// Decoded frames kept before the interpolation point (the cubic looks one back).
constexpr int interpolationContext = 2;

double catmullRom(float p0, float p1, float p2, float p3, double x) {
    return p1 + 0.5 * x *
                    (p2 - p0 +
                     x * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + x * (3.0 * (p1 - p2) + p3 - p0)));
}

} // namespace

// Named, not anonymous: Impl holds them, and in a unity batch GCC warns of that.
namespace CompositionAudioReaderDetail {

// One sound stream of a file as interleaved stereo from a chosen source time at a chosen rate:
// frame i lies at that time + i ÷ rate, silence before the stream's first sample and after its
// last. Mono is copied to both sides; more channels are mixed down.
class SourceDecoder {
  public:
    explicit SourceDecoder(ReadCancelPtr cancel) : m_cancel(std::move(cancel)) {}

    // A negative index takes the file's first sound stream.
    bool open(const QString &path, int streamIndex, int rate) {
        m_path = path;
        m_streamIndex = streamIndex;
        AvAudioReader::Options options;
        options.streamIndex = streamIndex;
        options.streamTimeline = true;
        options.silenceBeforeStart = true;
        options.seekPastEndIsEnd = true;
        options.seekPrerollTime = 0.1;
        options.cancel = m_cancel;
        m_failed = !m_reader.open(path, rate, outChannels, options);
        return !m_failed;
    }

    bool isFor(const QString &path, int streamIndex) const {
        return !m_failed && path == m_path && streamIndex == m_streamIndex;
    }

    // The next fill() starts at `sourceTime` (seconds on the stream's timeline).
    bool start(double sourceTime, int rate) {
        m_failed = m_failed || !m_reader.seek(sourceTime, rate);
        return !m_failed;
    }

    // Appends `frames` frames to `out`. False on a read error.
    bool fill(std::vector<float> &out, qsizetype frames) {
        const size_t before = out.size();
        out.resize(before + size_t(frames) * outChannels); // silence past the end of the sound
        m_failed = m_failed || m_reader.read(out.data() + before, frames) < 0;
        return !m_failed;
    }

  private:
    ReadCancelPtr m_cancel;
    AvAudioReader m_reader;
    QString m_path;
    int m_streamIndex = -1;
    bool m_failed = true;
};

// A segment's share of the output: frames [first, end) counted from the range start.
struct Piece {
    qint64 first = 0;
    qint64 end = 0;
    double timeOffset = 0;   // seconds from the segment's target start to the range start
    double sourceOffset = 0; // seconds from the run's source start to the segment's source start
    double speed = 1;

    // Seconds from the run's source start at output frame f.
    double sourceAt(qint64 f, double rate) const {
        return sourceOffset + (timeOffset + double(f) / rate) * speed;
    }
};

// Segments that follow one another on the timeline and in the same source stream: one decode
// plays them all, so a speed ramp cut into many short segments plays without seams.
struct Run {
    QString path;
    int streamIndex = -1;
    qint64 first = 0;
    qint64 end = 0;
    MediaTime sourceStart; // at `first`
    QList<Piece> pieces;
    bool stretched = false; // pitch kept through Rubber Band
    double fastest = 1;
};

// One sound track's samples on the output grid, produced in time order.
class TrackRenderer {
  public:
    TrackRenderer(QList<Run> runs, std::optional<AudioMixInputParameters> parameters, int rate,
                  ReadCancelPtr cancel)
        : m_runs(std::move(runs)), m_parameters(std::move(parameters)), m_rate(rate),
          m_cancel(std::move(cancel)) {}

    const QList<Run> &runs() const { return m_runs; }
    const std::optional<AudioMixInputParameters> &parameters() const { return m_parameters; }

    bool openFirst() { return m_runs.isEmpty() || decoderFor(m_runs.first()); }

    // Frames [from, from + frames) into `out` (interleaved stereo), silence where nothing
    // plays. False on a read error.
    bool render(qint64 from, qsizetype frames, float *out) {
        std::fill(out, out + frames * outChannels, 0.0f);
        const qint64 until = from + frames;
        while (m_next < m_runs.size() && m_runs[m_next].first < until) {
            const Run &run = m_runs[m_next];
            const qint64 a = std::max(from, run.first);
            const qint64 b = std::min(until, run.end);
            if (b > a) {
                if (!m_started && !startRun(run))
                    return false;
                float *into = out + (a - from) * outChannels;
                if (!(run.stretched ? stretch(run, b - a, into) : resample(run, a, b, into)))
                    return false;
            }
            if (b < run.end)
                break;
            finishRun();
            ++m_next;
        }
        return true;
    }

  private:
    SourceDecoder *decoderFor(const Run &run) {
        if (m_decoder && m_decoder->isFor(run.path, run.streamIndex))
            return m_decoder.get();
        m_decoder = std::make_unique<SourceDecoder>(m_cancel);
        if (!m_decoder->open(run.path, run.streamIndex, m_rate)) {
            m_decoder.reset();
            return nullptr;
        }
        return m_decoder.get();
    }

    bool startRun(const Run &run) {
        SourceDecoder *decoder = decoderFor(run);
        if (!decoder)
            return false;
        m_started = true;
        m_piece = 0;
        if (run.stretched)
            return startStretch(run, decoder);
        // Decoding at the rate the fastest piece plays the source band-limits it before the
        // interpolation steps through it, so speeding up never aliases.
        m_decodeRate =
            std::abs(run.fastest - 1) < 1e-9
                ? m_rate
                : int(std::clamp<double>(std::lround(m_rate / run.fastest), 100, 1'000'000));
        m_decoded.clear();
        m_decodedStart = 0;
        return decoder->start(
            run.sourceStart.seconds() - double(interpolationContext) / m_decodeRate, m_decodeRate);
    }

    void finishRun() {
        m_started = false;
        m_stretcher.reset();
        m_stretched.clear();
        m_stretchedHead = 0;
        m_decoded.clear();
    }

    // Makes sure decoded frames up to `last` (inclusive) are held.
    bool decodeThrough(qint64 last) {
        const qint64 held = m_decodedStart + qint64(m_decoded.size()) / outChannels;
        if (last < held)
            return true;
        return m_decoder->fill(m_decoded, std::max<qint64>(last + 1 - held, 4096));
    }

    void dropDecodedBefore(qint64 frame) {
        const qint64 drop = frame - m_decodedStart;
        if (drop < 65536 || drop * outChannels > qint64(m_decoded.size()))
            return;
        m_decoded.erase(m_decoded.begin(), m_decoded.begin() + drop * outChannels);
        m_decodedStart = frame;
    }

    // Pitch follows speed: the decoded sound is read at the source time of every output frame.
    bool resample(const Run &run, qint64 a, qint64 b, float *out) {
        for (qint64 f = a; f < b; ++f) {
            while (m_piece + 1 < run.pieces.size() && f >= run.pieces[m_piece].end)
                ++m_piece;
            const Piece &piece = run.pieces[m_piece];
            double position = piece.sourceAt(f, m_rate) * m_decodeRate + interpolationContext;
            double whole = std::floor(position);
            double x = position - whole;
            if (x > 1 - 1e-7) {
                whole += 1;
                x = 0;
            } else if (x < 1e-7) {
                x = 0;
            }
            const qint64 i = std::max<qint64>(qint64(whole), m_decodedStart + 1);
            if (!decodeThrough(i + 2))
                return false;
            const float *p = m_decoded.data() + (i - 1 - m_decodedStart) * outChannels;
            float *o = out + (f - a) * outChannels;
            for (int c = 0; c < outChannels; ++c) {
                o[c] = x == 0 ? p[outChannels + c]
                              : float(catmullRom(p[c], p[outChannels + c], p[2 * outChannels + c],
                                                 p[3 * outChannels + c], x));
            }
            // A margin, as the first frame of the next piece may round a frame back.
            dropDecodedBefore(i - 16);
        }
        return true;
    }

    bool startStretch(const Run &run, SourceDecoder *decoder) {
        m_decodeRate = m_rate;
        m_inputEnds.clear();
        qint64 previous = 0;
        for (qsizetype k = 0; k < run.pieces.size(); ++k) {
            const bool last = k + 1 == run.pieces.size();
            const double sourceEnd =
                last ? run.pieces[k].sourceAt(run.pieces[k].end, m_rate)
                     : run.pieces[k + 1].sourceAt(run.pieces[k + 1].first, m_rate);
            previous = std::max(previous, qint64(std::llround(sourceEnd * m_rate)));
            m_inputEnds.append(previous);
        }
        m_inputPosition = 0;
        m_finalSent = false;
        m_tailLeft = m_rate / 2;
        m_stretchEnded = false;
        m_stretched.clear();
        m_stretchedHead = 0;
        using RB = RubberBand::RubberBandStretcher;
        m_timeRatio = 1 / run.pieces.first().speed;
        // The short window is about four times faster than the standard one; whole-project
        // renders (skimming sound, export) of sped-up clips depend on it.
        m_stretcher = std::make_unique<RB>(size_t(m_rate), size_t(outChannels),
                                           RB::OptionProcessRealTime | RB::OptionEngineFiner |
                                               RB::OptionWindowShort | RB::OptionThreadingNever |
                                               RB::OptionChannelsTogether,
                                           m_timeRatio, 1.0);
        m_stretcher->setMaxProcessSize(stretchBlock);
        if (!decoder->start(run.sourceStart.seconds(), m_decodeRate))
            return false;
        // Real-time stretching neither pads nor compensates its delay: silence goes in first
        // and the delay is dropped from what comes out, so the sound stays on the timeline.
        size_t pad = m_stretcher->getPreferredStartPad();
        m_dropOut = qint64(m_stretcher->getStartDelay());
        std::fill(m_left.begin(), m_left.end(), 0.0f);
        std::fill(m_right.begin(), m_right.end(), 0.0f);
        while (pad > 0) {
            const size_t n = std::min(pad, stretchBlock);
            const float *in[outChannels] = {m_left.data(), m_right.data()};
            m_stretcher->process(in, n, false);
            pad -= n;
        }
        return true;
    }

    bool stretchStep(const Run &run) {
        const qint64 total = m_inputEnds.last();
        if (m_inputPosition < total) {
            while (m_piece + 1 < run.pieces.size() && m_inputPosition >= m_inputEnds[m_piece])
                ++m_piece;
            const double ratio = 1 / run.pieces[m_piece].speed;
            if (ratio != m_timeRatio) {
                m_timeRatio = ratio;
                m_stretcher->setTimeRatio(ratio);
            }
            const qint64 n =
                std::min<qint64>(qint64(stretchBlock), m_inputEnds[m_piece] - m_inputPosition);
            m_interleaved.clear();
            if (!m_decoder->fill(m_interleaved, n))
                return false;
            for (qint64 i = 0; i < n; ++i) {
                m_left[i] = m_interleaved[i * outChannels];
                m_right[i] = m_interleaved[i * outChannels + 1];
            }
            m_inputPosition += n;
            const float *in[outChannels] = {m_left.data(), m_right.data()};
            m_stretcher->process(in, size_t(n), false);
        } else if (!m_finalSent) {
            // The last input comes out only once more follows it: silence goes in until the
            // run's end has come out (the caller stops asking then), within a limit.
            std::fill(m_left.begin(), m_left.end(), 0.0f);
            std::fill(m_right.begin(), m_right.end(), 0.0f);
            const qint64 n = std::min<qint64>(qint64(stretchBlock), m_tailLeft);
            m_tailLeft -= n;
            m_finalSent = m_tailLeft <= 0;
            const float *in[outChannels] = {m_left.data(), m_right.data()};
            m_stretcher->process(in, size_t(n), m_finalSent);
        }
        int available;
        while ((available = m_stretcher->available()) > 0) {
            const size_t n = std::min<size_t>(size_t(available), stretchBlock);
            float *outs[outChannels] = {m_left.data(), m_right.data()};
            const size_t got = m_stretcher->retrieve(outs, n);
            const qint64 dropped = std::min<qint64>(m_dropOut, qint64(got));
            m_dropOut -= dropped;
            for (size_t i = size_t(dropped); i < got; ++i) {
                m_stretched.push_back(m_left[i]);
                m_stretched.push_back(m_right[i]);
            }
            if (got == 0)
                break;
        }
        if (m_finalSent && m_stretcher->available() <= 0)
            m_stretchEnded = true;
        return true;
    }

    // Pitch kept: the run's source goes through Rubber Band at each piece's time ratio.
    bool stretch(const Run &run, qint64 frames, float *out) {
        const qsizetype wanted = frames * outChannels;
        while (qsizetype(m_stretched.size()) - m_stretchedHead < wanted && !m_stretchEnded) {
            if (m_cancel->isCancelled() || !stretchStep(run))
                return false;
        }
        const qsizetype taken = std::min(wanted, qsizetype(m_stretched.size()) - m_stretchedHead);
        std::copy_n(m_stretched.begin() + m_stretchedHead, taken, out);
        m_stretchedHead += taken;
        if (m_stretchedHead > qsizetype(m_stretched.size()) / 2) {
            m_stretched.erase(m_stretched.begin(), m_stretched.begin() + m_stretchedHead);
            m_stretchedHead = 0;
        }
        return true;
    }

    static constexpr size_t stretchBlock = 1024;

    QList<Run> m_runs;
    std::optional<AudioMixInputParameters> m_parameters;
    int m_rate;
    ReadCancelPtr m_cancel;
    std::unique_ptr<SourceDecoder> m_decoder;
    qsizetype m_next = 0; // the run being read or next
    bool m_started = false;
    qsizetype m_piece = 0;
    int m_decodeRate = 48000;

    std::vector<float> m_decoded; // interleaved, frame m_decodedStart first
    qint64 m_decodedStart = 0;

    std::unique_ptr<RubberBand::RubberBandStretcher> m_stretcher;
    QList<qint64> m_inputEnds; // per piece, in decoded frames from the run's source start
    qint64 m_inputPosition = 0;
    double m_timeRatio = 1;
    qint64 m_dropOut = 0;
    qint64 m_tailLeft = 0; // silent input frames still allowed after the run's end
    bool m_finalSent = false;
    bool m_stretchEnded = false;
    std::vector<float> m_left = std::vector<float>(stretchBlock);
    std::vector<float> m_right = std::vector<float>(stretchBlock);
    std::vector<float> m_interleaved;
    std::vector<float> m_stretched;
    qsizetype m_stretchedHead = 0;
};

} // namespace CompositionAudioReaderDetail
using namespace CompositionAudioReaderDetail;

namespace {

qint16 toInt16(float v) {
    const double scaled = std::round(double(v) * 32768.0);
    if (!(scaled > -32768.0))
        return std::isnan(scaled) ? 0 : -32768;
    return qint16(std::min(scaled, 32767.0));
}

} // namespace

MediaTime AudioBuffer::duration() const {
    const qint32 scale = qint32(std::clamp<double>(std::round(sampleRate), 1, 1'000'000'000));
    return MediaTime(frames, scale);
}

AudioBuffer AudioBuffer::range(qsizetype from, qsizetype count) const {
    from = std::clamp<qsizetype>(from, 0, frames);
    count = std::clamp<qsizetype>(count, 0, frames - from);
    AudioBuffer part;
    part.sampleRate = sampleRate;
    part.channels = channels;
    part.frames = count;
    part.presentationTime =
        from == 0 ? presentationTime : presentationTime + MediaTime(from, duration().timescale);
    if (samples.size() >= (from + count) * channels)
        part.samples = samples.mid(from * channels, count * channels);
    if (samples16.size() >= (from + count) * channels)
        part.samples16 = samples16.mid(from * channels, count * channels);
    return part;
}

struct CompositionAudioReader::Impl {
    std::shared_ptr<const Composition> composition;
    QList<qint32> trackIDs;
    std::optional<AudioMix> mix;
    double sampleRate = 48000;
    SampleFormat format = SampleFormat::float32;
    std::optional<MediaRange> timeRange;
    TimePitchAlgorithm algorithm = TimePitchAlgorithm::lowQualityZeroLatency;

    std::atomic<Status> status{Status::unknown};
    ReadCancelPtr cancel = std::make_shared<ReadCancel>();

    int rate = 48000;
    qint32 gridScale = 48000; // presentation times: a multiple of the rate and of the start's
    qint64 startTicks = 0;    // the range start on gridScale
    qint64 totalFrames = 0;
    qint64 position = 0;
    qsizetype bufferFrames = 4800;
    std::vector<std::unique_ptr<TrackRenderer>> renderers;
    std::vector<float> trackSamples;
    std::vector<float> mixed;

    bool setStatusFrom(Status from, Status to) { return status.compare_exchange_strong(from, to); }

    // Frames from the range start to `t`, rounded to the nearest frame, within [0, total].
    qint64 frameAt(const MediaTime &rangeStart, const MediaTime &t) const {
        const qint64 f = (t - rangeStart).convertedTo(rate).value;
        return std::clamp<qint64>(f, 0, totalFrames);
    }

    QList<Run> runsOf(const CompositionTrack &track, const MediaTime &rangeStart,
                      bool spectral) const {
        QList<Run> runs;
        const TrackSegment *previous = nullptr;
        for (const TrackSegment &segment : track.segments) {
            const TrackSegment *before = previous;
            previous = &segment;
            if (segment.isEmpty() || !segment.target.duration.isPositive() ||
                !segment.source.duration.isPositive())
                continue;
            const qint64 first = frameAt(rangeStart, segment.target.start);
            const qint64 end = frameAt(rangeStart, segment.target.end());
            if (end <= first) {
                previous = nullptr;
                continue;
            }
            Piece piece;
            piece.first = first;
            piece.end = end;
            piece.timeOffset = (rangeStart - segment.target.start).seconds();
            piece.speed = segment.source.duration.seconds() / segment.target.duration.seconds();
            if (!std::isfinite(piece.speed) || piece.speed <= 0)
                continue;
            const bool continues =
                before && !runs.isEmpty() && runs.last().end == first &&
                before->sourcePath == segment.sourcePath &&
                before->sourceStreamIndex == segment.sourceStreamIndex &&
                std::abs((segment.source.start - before->source.end()).seconds()) * rate < 0.5;
            if (!continues) {
                Run run;
                run.path = segment.sourcePath;
                run.streamIndex = segment.sourceStreamIndex;
                run.first = first;
                run.sourceStart = segment.sourceTime(rangeStart + MediaTime(first, rate));
                runs.append(run);
            }
            Run &run = runs.last();
            piece.sourceOffset = (segment.source.start - run.sourceStart).seconds();
            run.end = end;
            run.fastest = run.pieces.isEmpty() ? piece.speed : std::max(run.fastest, piece.speed);
            run.stretched =
                run.stretched || (spectral && std::abs(piece.speed - 1) > unitSpeedTolerance);
            run.pieces.append(piece);
        }
        return runs;
    }

    bool start() {
        if (!composition || !(sampleRate >= 1000 && sampleRate <= 768000))
            return false;
        rate = int(std::lround(sampleRate));
        bufferFrames = std::max<qsizetype>(1, std::lround(rate / 10.0));
        const MediaRange range =
            timeRange.value_or(MediaRange{MediaTime(0, 1), composition->duration()});
        const qint32 startScale = std::max<qint32>(range.start.timescale, 1);
        const qint64 common = std::lcm(qint64(startScale), qint64(rate));
        gridScale = common <= std::numeric_limits<qint32>::max() ? qint32(common) : rate;
        startTicks = range.start.convertedTo(gridScale).value;
        totalFrames = std::max<qint64>(0, (range.end() - range.start).convertedTo(rate).value);

        QList<qint32> taken;
        for (qint32 id : std::as_const(trackIDs)) {
            const CompositionTrack *track = composition->track(id);
            if (!track || track->mediaType != MediaType::audio || taken.contains(id))
                continue;
            taken.append(id);
            std::optional<AudioMixInputParameters> parameters;
            if (mix) {
                if (const AudioMixInputParameters *p = mix->parameters(id))
                    parameters = *p;
            }
            const bool spectral =
                algorithm == TimePitchAlgorithm::spectral ||
                (parameters && parameters->audioTimePitchAlgorithm == TimePitchAlgorithm::spectral);
            renderers.push_back(std::make_unique<TrackRenderer>(
                runsOf(*track, range.start, spectral), std::move(parameters), rate, cancel));
        }
        if (renderers.empty())
            return false;
        // Files are opened when their turn comes; a missing one fails here already.
        QSet<QString> checked;
        for (const std::unique_ptr<TrackRenderer> &renderer : renderers) {
            for (const Run &run : renderer->runs()) {
                if (!checked.contains(run.path) && !QFileInfo(run.path).isReadable())
                    return false;
                checked.insert(run.path);
            }
            if (!renderer->openFirst())
                return false;
        }
        return true;
    }

    // Scales a track's frames [from, from + frames) by its volume, interpolated over blocks.
    void applyVolume(const AudioMixInputParameters &parameters, qint64 from, qsizetype frames,
                     float *samples) const {
        if (parameters.ramps.isEmpty())
            return;
        constexpr qsizetype block = 32;
        const auto volumeAt = [&](qint64 f) {
            return parameters.volume(MediaTime(startTicks + f * (gridScale / rate), gridScale));
        };
        float v0 = volumeAt(from);
        for (qsizetype i = 0; i < frames; i += block) {
            const qsizetype n = std::min(block, frames - i);
            const float v1 = volumeAt(from + i + n);
            if (v0 == 1 && v1 == 1) {
                v0 = v1;
                continue;
            }
            for (qsizetype j = 0; j < n; ++j) {
                const float v = v0 + (v1 - v0) * float(j) / float(n);
                for (int c = 0; c < outChannels; ++c)
                    samples[(i + j) * outChannels + c] *= v;
            }
            v0 = v1;
        }
    }

    bool render(qsizetype frames) {
        mixed.assign(size_t(frames) * outChannels, 0.0f);
        trackSamples.resize(size_t(frames) * outChannels);
        for (const std::unique_ptr<TrackRenderer> &renderer : renderers) {
            if (!renderer->render(position, frames, trackSamples.data()))
                return false;
            if (renderer->parameters())
                applyVolume(*renderer->parameters(), position, frames, trackSamples.data());
            for (size_t i = 0; i < mixed.size(); ++i)
                mixed[i] += trackSamples[i];
        }
        return true;
    }
};

CompositionAudioReader::CompositionAudioReader(std::shared_ptr<const Composition> composition,
                                               QList<qint32> trackIDs, std::optional<AudioMix> mix,
                                               double sampleRate, SampleFormat format)
    : d(std::make_unique<Impl>()) {
    d->composition = std::move(composition);
    d->trackIDs = std::move(trackIDs);
    d->mix = std::move(mix);
    d->sampleRate = sampleRate;
    d->format = format;
}

CompositionAudioReader::~CompositionAudioReader() = default;

void CompositionAudioReader::setTimeRange(const MediaRange &range) {
    if (d->status.load() == Status::unknown)
        d->timeRange = range;
}

void CompositionAudioReader::setAudioTimePitchAlgorithm(TimePitchAlgorithm algorithm) {
    if (d->status.load() == Status::unknown)
        d->algorithm = algorithm;
}

bool CompositionAudioReader::startReading() {
    if (d->status.load() != Status::unknown)
        return false;
    if (!d->start()) {
        d->setStatusFrom(Status::unknown, Status::failed);
        return false;
    }
    return d->setStatusFrom(Status::unknown, Status::reading);
}

std::optional<AudioBuffer> CompositionAudioReader::copyNextSampleBuffer() {
    if (d->status.load() != Status::reading)
        return std::nullopt;
    if (d->position >= d->totalFrames) {
        d->setStatusFrom(Status::reading, Status::completed);
        return std::nullopt;
    }
    const qsizetype frames =
        qsizetype(std::min<qint64>(d->bufferFrames, d->totalFrames - d->position));
    if (!d->render(frames)) {
        d->setStatusFrom(Status::reading,
                         d->cancel->isCancelled() ? Status::cancelled : Status::failed);
        return std::nullopt;
    }
    if (d->status.load() != Status::reading)
        return std::nullopt;

    AudioBuffer buffer;
    buffer.presentationTime =
        MediaTime(d->startTicks + d->position * (d->gridScale / d->rate), d->gridScale);
    buffer.sampleRate = d->rate;
    buffer.channels = outChannels;
    buffer.frames = frames;
    if (d->format == SampleFormat::int16) {
        buffer.samples16.resize(frames * outChannels);
        for (qsizetype i = 0; i < buffer.samples16.size(); ++i)
            buffer.samples16[i] = toInt16(d->mixed[size_t(i)]);
    } else {
        buffer.samples = QList<float>(d->mixed.begin(), d->mixed.end());
    }
    d->position += frames;
    return buffer;
}

void CompositionAudioReader::cancelReading() {
    d->cancel->cancel();
    if (!d->setStatusFrom(Status::reading, Status::cancelled))
        d->setStatusFrom(Status::unknown, Status::cancelled);
}

CompositionAudioReader::Status CompositionAudioReader::status() const { return d->status.load(); }
