// What the reference file itself says about one reviewed shot, measured on this machine: a
// decoded keyframe and the text read on it, the file's own timed text, and the level of its
// first audio track. Nothing here leaves the machine.
//
// The readers block on the file: call them from a worker thread, never the main one. Each takes
// the cancel token of its caller; every time counts from the start of the file's container.
#pragma once

#include "k5/reference/K5ReferenceCancel.h"
#include "model/JsonCoding.h"
#include "model/K5ReferenceREAShot.h"

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class AvFrameGrabber;
class TextRecognizer;

struct K5OCRLine {
    QString text; // as read, not trimmed
    float confidence = 0;
    double x = 0, y = 0; // top left, fractions of the picture, from its top
    double width = 0, height = 0;

    bool operator==(const K5OCRLine &) const = default;
    static K5OCRLine fromJson(const json::Reader &in);
    QJsonObject toJson() const;
};

struct K5OCRResult {
    static inline const QString engine = QStringLiteral("Tesseract 5");

    QString source = engine;
    QString status; // "measured" or "unavailable"
    QList<K5OCRLine> lines;

    bool operator==(const K5OCRResult &) const = default;
    static K5OCRResult fromJson(const json::Reader &in);
    QJsonObject toJson() const;
};

struct K5TextCue {
    int track = 0;    // among the file's text streams, from 0
    double start = 0; // seconds
    double end = 0;
    QString text;

    bool operator==(const K5TextCue &) const = default;
    static K5TextCue fromJson(const json::Reader &in);
    QJsonObject toJson() const;
};

struct K5TextTracks {
    int count = 0;
    QString status;        // "no_text_tracks", "measured" or "partially_supported"
    QList<K5TextCue> cues; // by start; among equal starts track order, then sample order
    bool operator==(const K5TextTracks &) const = default;
};

struct K5PCMLevel {
    QString status; // "measured", "no_samples_in_range", "no_audio_track", "decode_unavailable"
    std::optional<int> trackIndex;
    qint64 measuredFrames = 0;
    std::optional<double> sampleRate;
    std::optional<int> channels;
    std::optional<double> peakDBFS;
    std::optional<double> rmsDBFS;
    std::optional<bool> digitalSilence;

    K5PCMLevel() = default;
    explicit K5PCMLevel(QString status) : status(std::move(status)) {}
    bool operator==(const K5PCMLevel &) const = default;
    static K5PCMLevel fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    // One line for people.
    QString summary() const;
};

// A run of pictures read by one warm recognition worker. Blocking; one thread at a time.
class K5ReferenceTextReader {
  public:
    K5ReferenceTextReader();
    ~K5ReferenceTextReader();
    K5ReferenceTextReader(const K5ReferenceTextReader &) = delete;
    K5ReferenceTextReader &operator=(const K5ReferenceTextReader &) = delete;

    // Never fails: "unavailable" when recognition could not run or was cancelled.
    K5OCRResult read(const QImage &image, const K5ReferenceCancelPtr &cancel = {});
    TextRecognizer &recognizer();

  private:
    std::unique_ptr<TextRecognizer> m_recognizer;
};

namespace K5ReferenceEvidence {

struct Keyframe {
    QImage image;    // upright, within 1280 × 1280
    double time = 0; // seconds: when the decoded picture is shown
};

// The picture shown near the middle of the row, really decoded from `path`; refused when the
// frame found lies outside the row.
K5ReferenceOutcome<Keyframe> keyframe(const QString &path, const K5REAShot &row, double fps,
                                      const K5ReferenceCancelPtr &cancel = {});
// Keyframes of rows in plan order from one file: one grabber serves every row whose tolerance
// is the same, decoding on from the frame in hand rather than seeking for each (each answer is
// the frame keyframe() gives). One thread at a time.
class KeyframeReader {
  public:
    explicit KeyframeReader(QString path);
    ~KeyframeReader();
    KeyframeReader(const KeyframeReader &) = delete;
    KeyframeReader &operator=(const KeyframeReader &) = delete;

    K5ReferenceOutcome<Keyframe> read(const K5REAShot &row, double fps,
                                      const K5ReferenceCancelPtr &cancel = {});

  private:
    QString m_path;
    double m_tolerance = -1;
    std::shared_ptr<AvFrameGrabber> m_grabber;
};

// One frame period (0.04 s when the rate is unknown), at most 0.48 of the row's length.
double keyframeTolerance(double start, double end, double fps);
// A frame shown at `time` belongs to [start, end): a hair early still counts, the end does not.
bool keyframeInRow(double time, double start, double end);

// Text read on one picture by a worker of its own.
K5OCRResult recognizeText(const QImage &image, const K5ReferenceCancelPtr &cancel = {});

// Every cue of every text stream; only 3GPP timed text ("tx3g") is decoded.
K5ReferenceOutcome<K5TextTracks> textTracks(const QString &path,
                                            const K5ReferenceCancelPtr &cancel = {});

enum class TextSample { cue, empty, damaged };
// One stored tx3g sample: a 16-bit big-endian length, the text (UTF-8, or UTF-16 after a
// byte-order mark), then boxes that are ignored.
TextSample decodeTextSample(const QByteArray &bytes, QString *text);

// The first audio stream's level within each row; rows in time order, not overlapping.
K5ReferenceOutcome<QList<K5PCMLevel>> levels(const QString &path, const QList<K5REAShot> &rows,
                                             const K5ReferenceCancelPtr &cancel = {});

// The running sums of one row.
struct Energy {
    qint64 frames = 0;
    qint64 values = 0;
    int channels = 0;
    double peak = 0;
    double squares = 0;
    double rate = 0;
    bool operator==(const Energy &) const = default;
};
// Adds one buffer of interleaved samples that starts at `time` (seconds) to the rows it
// overlaps; false for a buffer nothing can be measured from (no channels, no rate).
bool accumulate(QList<Energy> &energy, const QList<K5REAShot> &rows, const float *values,
                qint64 frames, int channels, double rate, double time);
K5PCMLevel levelOf(const Energy &energy);

} // namespace K5ReferenceEvidence
