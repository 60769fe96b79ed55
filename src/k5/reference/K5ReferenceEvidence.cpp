/*
 * Gathers per-row evidence from a reference video: a keyframe near each row's middle, text
 * recognized in an image, the tx3g text tracks as timed cues, and per-row sound levels from the
 * first audio track. It also reads and writes these records as JSON, refusing integers beyond 32
 * bits and confidences beyond a float's range. Each long read registers a cancel Subscription that
 * stops its reader or worker. Audio and text packet reads also run under a StallGuard. Results
 * come back as K5ReferenceOutcome, or as a record with its own status.
 */
#include "K5ReferenceEvidence.h"

#include "k5/reference/K5OcrProgram.h"
#include "platform/WorkPool.h"
#include "platform/av/AvAsset.h"
#include "platform/av/AvAudioReader.h"
#include "platform/av/AvFrameGrabber.h"
#include "platform/av/AvPacketReader.h"
#include "platform/av/StallGuard.h"
#include "platform/vision/TextRecognizer.h"

#include <QJsonArray>
#include <QStringDecoder>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString noPictureText = u"该段内未取得可核对的真实视频画面。"_s;
// Keyframes are requested within a 1280×1280 box.
constexpr int keyframeBound = 1280;
// A decoder that has not answered by then is stuck.
constexpr auto keyframeWatchdog = std::chrono::seconds(15);
// The byte ceiling passed to the packet reader. Each tx3g packet is also checked against it.
constexpr qint64 largestTextSample = 1'000'000;
// Frames per audio read; the buffer holds this many frames times the channel count.
constexpr qsizetype levelChunkFrames = 8192;

// A whole number the record keeps as an int; a larger one is refused, never cut to another.
int evidenceRecordInt(const json::Reader &in, QLatin1StringView key) {
    // A value of 3000000000 is refused rather than wrapped.
    const qint64 value = in.integer(key);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        json::fail(u"“%1” must be a whole number within 32 bits."_s.arg(key));
    return int(value);
}

} // namespace

K5OCRLine K5OCRLine::fromJson(const json::Reader &in) {
    K5OCRLine l;
    l.text = in.string("text"_L1);
    // Kept in single precision: a number beyond a float's range is refused, not made infinite.
    const double confidence = in.number("confidence"_L1);
    // For example, 1e39 becomes infinite as a float and is refused.
    if (!std::isfinite(float(confidence)))
        json::fail(u"“confidence” must be a number within a float's range."_s);
    l.confidence = float(confidence);
    l.x = in.number("x"_L1);
    l.y = in.number("y"_L1);
    l.width = in.number("width"_L1);
    l.height = in.number("height"_L1);
    return l;
}

QJsonObject K5OCRLine::toJson() const {
    json::Writer out;
    out.string("text"_L1, text);
    out.number("confidence"_L1, double(confidence));
    out.number("x"_L1, x);
    out.number("y"_L1, y);
    out.number("width"_L1, width);
    out.number("height"_L1, height);
    return out.result();
}

K5OCRResult K5OCRResult::fromJson(const json::Reader &in) {
    K5OCRResult r;
    r.source = in.string("source"_L1);
    r.status = in.string("status"_L1);
    for (const QJsonValue &v : in.array("lines"_L1))
        r.lines.append(K5OCRLine::fromJson(json::Reader(v, "lines"_L1)));
    return r;
}

QJsonObject K5OCRResult::toJson() const {
    json::Writer out;
    out.string("source"_L1, source);
    out.string("status"_L1, status);
    QJsonArray array;
    for (const K5OCRLine &line : lines)
        array.append(line.toJson());
    out.value("lines"_L1, array);
    return out.result();
}

K5TextCue K5TextCue::fromJson(const json::Reader &in) {
    K5TextCue c;
    c.track = evidenceRecordInt(in, "track"_L1);
    c.start = in.number("start"_L1);
    c.end = in.number("end"_L1);
    c.text = in.string("text"_L1);
    return c;
}

QJsonObject K5TextCue::toJson() const {
    json::Writer out;
    out.integer("track"_L1, track);
    out.number("start"_L1, start);
    out.number("end"_L1, end);
    out.string("text"_L1, text);
    return out.result();
}

K5PCMLevel K5PCMLevel::fromJson(const json::Reader &in) {
    // Status is required. trackIndex, channels and the optional numbers are set only when present,
    // matching what toJson() leaves out.
    K5PCMLevel l(in.string("status"_L1));
    l.measuredFrames = in.integer("measuredFrames"_L1);
    if (in.has("trackIndex"_L1))
        l.trackIndex = evidenceRecordInt(in, "trackIndex"_L1);
    l.sampleRate = in.optNumber("sampleRate"_L1);
    if (in.has("channels"_L1))
        l.channels = evidenceRecordInt(in, "channels"_L1);
    l.peakDBFS = in.optNumber("peakDBFS"_L1);
    l.rmsDBFS = in.optNumber("rmsDBFS"_L1);
    l.digitalSilence = in.optBool("digitalSilence"_L1);
    return l;
}

QJsonObject K5PCMLevel::toJson() const {
    json::Writer out;
    out.string("status"_L1, status);
    if (trackIndex)
        out.integer("trackIndex"_L1, *trackIndex);
    out.integer("measuredFrames"_L1, measuredFrames);
    out.optNumber("sampleRate"_L1, sampleRate);
    if (channels)
        out.integer("channels"_L1, *channels);
    out.optNumber("peakDBFS"_L1, peakDBFS);
    out.optNumber("rmsDBFS"_L1, rmsDBFS);
    out.optBool("digitalSilence"_L1, digitalSilence);
    return out.result();
}

QString K5PCMLevel::summary() const {
    // The sentence is chosen by status, and any status not named here gets the last one.
    if (status == "no_audio_track"_L1)
        return u"无音轨"_s;
    if (status == "measured"_L1) {
        if (digitalSilence.value_or(false))
            return u"第一音轨：测得数字静音（%1 帧）"_s.arg(measuredFrames);
        // Peak and RMS are shown to one decimal place, and an absent value is shown as 0.0.
        return u"第一音轨：峰值 %1 dBFS，RMS %2 dBFS（%3 帧）"_s.arg(
            QString::number(peakDBFS.value_or(0), 'f', 1),
            QString::number(rmsDBFS.value_or(0), 'f', 1), QString::number(measuredFrames));
    }
    if (status == "no_samples_in_range"_L1)
        return u"本时段未读到声音样本"_s;
    return u"本时段声音无法测量"_s;
}

K5ReferenceTextReader::K5ReferenceTextReader() {
    TextRecognizer::Options options;
    options.program = k5OcrProgram();
    m_recognizer = std::make_unique<TextRecognizer>(options);
}

K5ReferenceTextReader::~K5ReferenceTextReader() = default;

TextRecognizer &K5ReferenceTextReader::recognizer() { return *m_recognizer; }

K5OCRResult K5ReferenceTextReader::read(const QImage &image, const K5ReferenceCancelPtr &cancel) {
    K5OCRResult result;
    result.status = u"unavailable"_s;
    TextRecognizer *recognizer = m_recognizer.get();
    // A cancel calls the recognizer's cancel. The Subscription is removed on return, and removal
    // waits for a running action, so the action never outlives this call.
    const K5ReferenceCancel::Subscription stop =
        K5ReferenceCancel::onCancel(cancel, [recognizer] { recognizer->cancel(); });
    const std::optional<QList<TextRecognizer::Line>> lines = m_recognizer->recognize(image);
    // A failed or cancelled recognition leaves the status "unavailable" with no lines.
    if (!lines || isCancelled(cancel))
        return result;
    result.status = u"measured"_s;
    for (const TextRecognizer::Line &line : *lines)
        result.lines.append({line.text, line.confidence, line.x, line.y, line.width, line.height});
    return result;
}

namespace K5ReferenceEvidence {

double keyframeTolerance(double start, double end, double fps) {
    // One frame period, capped below half the row. At 25 fps a row from 2.00 to 2.05 gives
    // min(0.04, 0.024) = 0.024. With an unknown rate, 0.04 s is used.
    const double period = fps > 0 ? 1.0 / fps : 0.04;
    return std::min(period, 0.48 * (end - start));
}

bool keyframeInRow(double time, double start, double end) {
    // A frame 10 µs before the start still belongs to the row. One at the end belongs to the next
    // row.
    return std::isfinite(time) && time >= start - 0.00001 && time < end;
}

KeyframeReader::KeyframeReader(QString path) : m_path(std::move(path)) {}

KeyframeReader::~KeyframeReader() = default;

K5ReferenceOutcome<Keyframe> KeyframeReader::read(const K5REAShot &row, double fps,
                                                  const K5ReferenceCancelPtr &cancel) {
    if (isCancelled(cancel))
        return K5Cancelled{};
    struct Answer {
        std::mutex lock;
        std::condition_variable arrived;
        bool done = false;
        bool stopped = false;
        std::optional<QImage> image;
        double time = 0;
        QString error;
    };
    const double tolerance = keyframeTolerance(row.start, row.end, fps);
    // The grabber is reused while the tolerance stays the same. A new tolerance makes a new
    // grabber.
    if (!m_grabber || tolerance != m_tolerance) {
        m_grabber = std::make_shared<AvFrameGrabber>(m_path, tolerance,
                                                     QSize(keyframeBound, keyframeBound));
        m_tolerance = tolerance;
    }
    // The answer is shared with the callback, so a late callback after a timeout still writes to
    // live memory.
    const auto answer = std::make_shared<Answer>();
    // The frame is requested at the row's midpoint.
    m_grabber->grabFrame((row.start + row.end) / 2,
                         [answer](std::optional<QImage> image, double time, QString error) {
                             std::lock_guard guard(answer->lock);
                             answer->image = std::move(image);
                             answer->time = time;
                             answer->error = std::move(error);
                             answer->done = true;
                             answer->arrived.notify_all();
                         });
    // A cancel wakes the wait below without waiting for the decoder.
    const K5ReferenceCancel::Subscription wake = K5ReferenceCancel::onCancel(cancel, [answer] {
        std::lock_guard guard(answer->lock);
        answer->stopped = true;
        answer->arrived.notify_all();
    });
    std::unique_lock guard(answer->lock);
    // The wait lasts until the frame arrives, a cancel fires, or 15 s pass.
    const bool answered = answer->arrived.wait_for(guard, keyframeWatchdog,
                                                   [&] { return answer->done || answer->stopped; });
    // Not done means timed out or woken by a cancel. In both cases the grabber is dropped, so the
    // next read builds a new one.
    if (!answer->done) {
        guard.unlock();
        // The grabber waits for the decode in hand when it goes: let a pool thread wait.
        m_grabber->cancelPending();
        workPool().start([stuck = std::move(m_grabber)] {});
        m_grabber.reset();
        // Answered but not done means the cancel woke the wait. Only a wait that ran out reports
        // the timeout.
        if (answered && isCancelled(cancel))
            return K5Cancelled{};
        return K5Problem{u"读取参考画面超时。"_s};
    }
    // Without an image, the grabber's own error is used when it gave one.
    if (!answer->image)
        return K5Problem{answer->error.isEmpty() ? noPictureText : answer->error};
    // A frame that falls outside the row is refused rather than used.
    if (!keyframeInRow(answer->time, row.start, row.end))
        return K5Problem{noPictureText};
    return Keyframe{*answer->image, answer->time};
}

K5ReferenceOutcome<Keyframe> keyframe(const QString &path, const K5REAShot &row, double fps,
                                      const K5ReferenceCancelPtr &cancel) {
    // A reader for a single row. A KeyframeReader kept across rows reuses its grabber instead.
    KeyframeReader reader(path);
    return reader.read(row, fps, cancel);
}

K5OCRResult recognizeText(const QImage &image, const K5ReferenceCancelPtr &cancel) {
    K5ReferenceTextReader reader;
    return reader.read(image, cancel);
}

TextSample decodeTextSample(const QByteArray &bytes, QString *text) {
    if (bytes.size() < 2)
        return TextSample::damaged;
    // A two-byte big-endian length: bytes 0x01 0x02 give 258. Bytes past that length are ignored.
    const qsizetype length = qsizetype(uchar(bytes[0])) << 8 | uchar(bytes[1]);
    if (length == 0)
        return TextSample::empty;
    if (length > bytes.size() - 2)
        return TextSample::damaged;
    QByteArray body = bytes.mid(2, length);
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    // A byte-order mark selects UTF-16 in that order and is dropped. An odd number of bytes left
    // is damage. Without a mark the text is read as UTF-8.
    if (body.startsWith("\xFE\xFF") || body.startsWith("\xFF\xFE")) {
        encoding = body[0] == '\xFE' ? QStringConverter::Utf16BE : QStringConverter::Utf16LE;
        body.remove(0, 2);
        if (body.size() % 2 != 0)
            return TextSample::damaged;
    }
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString decoded = decoder.decode(body);
    // Invalid sequences count as damage rather than being replaced.
    if (decoder.hasError())
        return TextSample::damaged;
    *text = std::move(decoded);
    return TextSample::cue;
}

K5ReferenceOutcome<K5TextTracks> textTracks(const QString &path,
                                            const K5ReferenceCancelPtr &cancel) {
    if (isCancelled(cancel))
        return K5Cancelled{};
    const AvAsset::Opened opened = AvAsset::open(path);
    if (!opened.asset)
        return K5Problem{opened.error};
    const QList<AvAsset::TextStream> &streams = opened.asset->textStreams();
    K5TextTracks result;
    // The count covers every text stream, not only tx3g ones.
    result.count = int(streams.size());
    if (streams.isEmpty()) {
        result.status = u"no_text_tracks"_s;
        return result;
    }
    int decoded = 0;
    for (int i = 0; i < int(streams.size()); ++i) {
        if (isCancelled(cancel))
            return K5Cancelled{};
        // Streams that are not tx3g are skipped, so a file with any of them ends
        // partially_supported.
        if (streams[i].codecTag != "tx3g"_L1)
            continue;
        AvPacketReader reader;
        const K5ReferenceCancel::Subscription stop =
            K5ReferenceCancel::onCancel(cancel, [&reader] { reader.cancelReading(); });
        // A stream that fails to open is skipped and counts as not decoded.
        if (!reader.open(opened.asset->path(), streams[i].index, largestTextSample))
            continue;
        StallGuard guard(reader.canceller());
        bool damaged = false;
        while (const std::optional<AvPacketReader::Packet> packet = reader.next()) {
            // An empty packet is allowed only with zero duration.
            if (packet->size == 0)
                damaged = damaged || packet->duration != 0;
            else if (!std::isfinite(packet->time) || !std::isfinite(packet->duration) ||
                     packet->duration < 0 || packet->size < 2 || packet->size > largestTextSample)
                damaged = true;
            else {
                QString text;
                switch (decodeTextSample(packet->data, &text)) {
                case TextSample::cue:
                    // Each cue records the stream's position in the list as its track, and ends at
                    // its time plus its duration.
                    result.cues.append({i, packet->time, packet->time + packet->duration, text});
                    break;
                case TextSample::empty:
                    break;
                case TextSample::damaged:
                    damaged = true;
                    break;
                }
            }
        }
        guard.stop();
        if (isCancelled(cancel))
            return K5Cancelled{};
        // A stream counts as decoded only when no packet was damaged and the reader reached the
        // end.
        if (!damaged && reader.status() == AvPacketReader::Status::completed)
            ++decoded;
        reader.cancelReading();
    }
    // The sort is stable, so cues with equal starts keep their stream and packet order.
    std::stable_sort(result.cues.begin(), result.cues.end(),
                     [](const K5TextCue &a, const K5TextCue &b) { return a.start < b.start; });
    // The status is measured only when every text stream was decoded, and partially_supported
    // otherwise.
    result.status = decoded == result.count ? u"measured"_s : u"partially_supported"_s;
    return result;
}

bool accumulate(QList<Energy> &energy, const QList<K5REAShot> &rows, const float *values,
                qint64 frames, int channels, double rate, double time) {
    // Energy must run parallel to rows. Any bad input makes the caller report every row as
    // unavailable.
    if (frames < 1 || channels <= 0 || !std::isfinite(rate) || rate <= 0 || !std::isfinite(time) ||
        energy.size() != rows.size())
        return false;
    const double bufferEnd = time + double(frames) / rate;
    const auto bound = [&](double at) {
        // Turns a time into a frame index inside the buffer. At 48000 Hz with the buffer at 10 s,
        // a time of 10.5 gives frame 24000. The result is clamped to 0..frames, and the tiny
        // offset keeps a time on a sample boundary from rounding up a whole frame.
        const double index = std::ceil(rate * (at - time) - 0.0000001);
        return qint64(std::clamp(index, 0.0, double(frames)));
    };
    // This relies on rows in ascending order, as reaShots() makes them. Rows that end at or before
    // the buffer's start are skipped.
    auto first = std::partition_point(rows.begin(), rows.end(),
                                      [time](const K5REAShot &r) { return r.end <= time; });
    for (qsizetype i = first - rows.begin(); i < rows.size() && rows[i].start < bufferEnd; ++i) {
        const qint64 from = bound(rows[i].start);
        const qint64 to = bound(rows[i].end);
        if (from >= to)
            continue;
        Energy &e = energy[i];
        // The samples are interleaved, so frame f of channel c lies at f × channels + c.
        for (qint64 v = from * channels; v < to * channels; ++v) {
            const double value = values[v];
            // Non-finite samples are left out of the peak, squares and count. Their frames still
            // count in frames.
            if (!std::isfinite(value))
                continue;
            e.peak = std::max(e.peak, std::abs(value));
            e.squares += value * value;
            ++e.values;
        }
        e.frames += to - from;
        e.channels = channels;
        e.rate = rate;
    }
    return true;
}

K5PCMLevel levelOf(const Energy &e) {
    // A row that got no finite sample is reported as no_samples_in_range.
    if (e.values < 1)
        return K5PCMLevel(u"no_samples_in_range"_s);
    K5PCMLevel level(u"measured"_s);
    level.trackIndex = 0;
    level.measuredFrames = e.frames;
    level.sampleRate = e.rate;
    level.channels = e.channels;
    // A peak of 0.5 gives about −6.0 dBFS, and a mean square of 0.01 gives −20 dBFS.
    if (e.peak > 0)
        level.peakDBFS = 20 * std::log10(e.peak);
    if (e.squares > 0)
        level.rmsDBFS = 10 * std::log10(e.squares / double(e.values));
    // For silence the peak and RMS stay absent, because log10 of 0 has no value.
    level.digitalSilence = e.peak == 0;
    return level;
}

K5ReferenceOutcome<QList<K5PCMLevel>> levels(const QString &path, const QList<K5REAShot> &rows,
                                             const K5ReferenceCancelPtr &cancel) {
    // Empty rows return an empty list without opening the file.
    if (rows.isEmpty())
        return QList<K5PCMLevel>();
    if (isCancelled(cancel))
        return K5Cancelled{};
    const AvAsset::Opened opened = AvAsset::open(path);
    if (!opened.asset)
        return K5Problem{opened.error};
    const AvAsset::Stream *audio = nullptr;
    // Only the first audio stream is measured.
    for (const AvAsset::Stream &s : opened.asset->streams()) {
        if (s.kind == AvAsset::StreamKind::audio) {
            audio = &s;
            break;
        }
    }
    // Without audio, every row gets no_audio_track.
    if (!audio)
        return QList<K5PCMLevel>(rows.size(), K5PCMLevel(u"no_audio_track"_s));
    const QList<K5PCMLevel> unavailable(rows.size(), K5PCMLevel(u"decode_unavailable"_s));

    AvAudioReader reader;
    AvAudioReader::Options options;
    options.streamIndex = audio->index;
    const K5ReferenceCancel::Subscription stop =
        K5ReferenceCancel::onCancel(cancel, [&reader] { reader.cancelReading(); });
    // The read starts at the first row's start, clamped to 0, and ends at the last row's end.
    const double from = std::max(rows.front().start, 0.0);
    const double until = rows.back().end;
    // Seconds from the container's start where the sound's first sample lies.
    const double soundStart = audio->startTime - opened.asset->startTime();
    // A bad stream description, or a failed open or seek, is reported as cancelled when the token
    // is set, and otherwise gives every row decode_unavailable.
    if (audio->sampleRate <= 0 || audio->channelCount <= 0 ||
        !reader.open(opened.asset->path(), audio->sampleRate, audio->channelCount, options) ||
        !reader.seek(from))
        return isCancelled(cancel) ? K5ReferenceOutcome<QList<K5PCMLevel>>(K5Cancelled{})
                                   : unavailable;
    StallGuard guard(reader.canceller());
    const int channels = audio->channelCount;
    const double rate = audio->sampleRate;
    // The time of the first sample read. When the sound starts at 0.5 s and the rows at 0, it is
    // 0.5, so frames between 0 and 0.5 get no samples.
    const double first = std::max(from, soundStart);
    QList<Energy> energy(rows.size());
    std::vector<float> buffer(size_t(levelChunkFrames * channels));
    qint64 read = 0;
    // Reading stops once the next sample's time reaches until. The last chunk may run past it, and
    // accumulate() ignores frames beyond every row.
    while (first + double(read) / rate < until) {
        const qsizetype got = reader.read(buffer.data(), levelChunkFrames);
        if (isCancelled(cancel))
            return K5Cancelled{};
        // A read error gives every row decode_unavailable, discarding any levels measured so far.
        if (got < 0)
            return unavailable;
        // The stream ended early, so the levels come from what was read.
        if (got == 0)
            break;
        if (!accumulate(energy, rows, buffer.data(), got, channels, rate,
                        first + double(read) / rate))
            return unavailable;
        read += got;
    }
    guard.stop();
    reader.cancelReading();
    QList<K5PCMLevel> result;
    result.reserve(rows.size());
    for (const Energy &e : energy)
        result.append(levelOf(e));
    return result;
}

} // namespace K5ReferenceEvidence
