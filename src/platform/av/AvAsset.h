// A media file opened once through FFmpeg and measured: its video and audio streams in file
// order and the one video and one audio stream the editor would play, chosen by the probe rules.
// Holds no FFmpeg state after open(): readers open the file again for themselves.
// Any thread; a value, cheap to copy.
#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

class AvAsset {
  public:
    enum class StreamKind { video, audio };

    struct Stream {
        int index = -1; // the stream's index in the file, counting every stream
        StreamKind kind = StreamKind::video;
        QString codecName;
        // The container's four-character code of the sample description ("avc1", "hev1",
        // "mp4a", "lpcm"); empty when the container names none.
        QString fourcc;
        bool decodable = false; // a decoder for the codec is present
        double startTime = 0;   // seconds on the file's timeline
        double duration = 0;    // seconds; 0 when the file does not tell

        // Video only.
        int naturalWidth = 0; // before rotation
        int naturalHeight = 0;
        double rotationDegrees = 0; // clockwise turn for display, in [0, 360)
        double frameRate = 0;       // nominal frames per second; 0 when unknown
        QString colorPrimaries;     // FFmpeg's names, e.g. "bt709", "bt2020"; empty when unknown
        QString colorTransfer;      // e.g. "bt709", "arib-std-b67", "smpte2084"
        QString colorMatrix;        // e.g. "bt709", "bt2020nc"
        QString pixelFormat;        // e.g. "yuv420p10le"
        int bitDepth = 0;
        QMap<QString, QString> tags; // the stream's metadata, keys as the file spells them

        // Audio only.
        int sampleRate = 0;
        int channelCount = 0;

        double endTime() const { return startTime + duration; }
        bool operator==(const Stream &) const = default;
    };

    // A subtitle, caption or timed text stream. Kept apart from the streams above, which the
    // player and the readers walk as pictures and sound.
    struct TextStream {
        int index = -1;   // the stream's index in the file
        QString codecTag; // the container's four letters ("tx3g", "text", "c608"); may be empty
        QString codecName;
        bool operator==(const TextStream &) const = default;
    };

    struct Opened;

    // Opens a local file only; a relative path is taken from the working directory.
    static Opened open(const QString &path);
    // An asset described without opening a file (a test seam of the layers above): the given
    // streams, the first of each kind chosen, lasting `duration` seconds.
    static AvAsset describing(const QString &path, QList<Stream> streams, double duration) {
        AvAsset asset;
        asset.m_path = path;
        asset.m_streams = std::move(streams);
        for (int i = 0; i < int(asset.m_streams.size()); ++i) {
            int &chosen =
                asset.m_streams[i].kind == StreamKind::video ? asset.m_video : asset.m_audio;
            if (chosen < 0)
                chosen = i;
        }
        asset.m_duration = duration > 0 ? duration : 0;
        return asset;
    }

    // EXIF orientation of a clockwise display turn: 6 a quarter clockwise, 8 a quarter
    // counter-clockwise, 3 a half turn, else 1.
    static int orientationOf(double rotationDegrees);
    // Size as shown: the bounding box of the turned picture, halves rounded away from zero.
    static void displaySize(int naturalWidth, int naturalHeight, double rotationDegrees, int *width,
                            int *height);

    QString path() const { return m_path; } // absolute
    const QList<Stream> &streams() const { return m_streams; }
    // The container's metadata (e.g. "creation_time"), keys as the file spells them.
    const QMap<QString, QString> &tags() const { return m_tags; }
    // Subtitle and text streams in file order.
    const QList<TextStream> &textStreams() const { return m_textStreams; }
    // Seconds on the file's timeline where the container starts (an MPEG-TS may start at 1.4);
    // times counted from the start of the file are measured from here.
    double startTime() const { return m_start; }

    // The chosen streams; null when none was taken.
    const Stream *videoStream() const;
    const Stream *audioStream() const;

    // The probe's verdict: there is something to play and it lasts longer than 0 s. A file with
    // video that cannot be played is not playable even when its sound is.
    bool isPlayable() const { return m_duration > 0; }
    // Seconds: the end of the chosen video stream, else of the chosen audio stream; 0 when
    // not playable.
    double duration() const { return m_duration; }

    bool hasVideo() const { return m_video >= 0; }
    bool hasAudio() const { return m_audio >= 0; }
    int displayWidth() const;  // 0 without video
    int displayHeight() const; // 0 without video
    int orientation() const;   // 1 without video
    double frameRate() const;  // 0 without video
    int sampleRate() const;    // 0 without audio
    int channelCount() const;  // 0 without audio

  private:
    QString m_path;
    QList<Stream> m_streams;
    QMap<QString, QString> m_tags;
    QList<TextStream> m_textStreams;
    double m_start = 0;
    int m_video = -1; // position in m_streams
    int m_audio = -1;
    double m_duration = 0;
};

struct AvAsset::Opened {
    std::optional<AvAsset> asset;
    QString error; // one sentence naming the file; empty on success
    // The file is of a format refused for reading other files or URLs it names (a playlist,
    // a concat list): no tool may be handed it either.
    bool refusedFormat = false;
};
