// How a composition's pictures are made: a compositor asked for every output frame with the
// instruction in force at its time and the decoded frames of the tracks that instruction
// needs. The player and the exporter issue the requests; the compositor answers each once.
#pragma once

#include "platform/av/MediaTime.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// A frame with its colour tags. Keys: "ColorPrimaries", "TransferFunction", "YCbCrMatrix";
// values "ITU_R_709_2", "ITU_R_2020", "ITU_R_2100_HLG".
struct PixelBuffer {
    QImage image;
    QMap<QString, QString> attachments;
};

namespace ColorTag {
inline const QString primaries = QStringLiteral("ColorPrimaries");
inline const QString transfer = QStringLiteral("TransferFunction");
inline const QString matrix = QStringLiteral("YCbCrMatrix");
inline const QString itu709 = QStringLiteral("ITU_R_709_2");
inline const QString itu2020 = QStringLiteral("ITU_R_2020");
inline const QString hlg = QStringLiteral("ITU_R_2100_HLG");
} // namespace ColorTag

// One span of the timeline and what the compositor needs for it. Subclassed by the
// compositor's own instruction type; the player reads only these members.
class VideoCompositionInstruction {
  public:
    virtual ~VideoCompositionInstruction() = default;
    virtual MediaRange timeRange() const = 0;
    virtual bool enablePostProcessing() const { return false; }
    virtual bool containsTweening() const { return true; }
    // The composition video tracks whose frames each request must carry, in order.
    virtual QList<qint32> requiredSourceTrackIDs() const = 0;
    virtual qint32 passthroughTrackID() const { return 0; }
};
using InstructionPtr = std::shared_ptr<const VideoCompositionInstruction>;

// The output frames of one request: size and pixel format.
struct RenderContext {
    QSize size;
    QImage::Format format = QImage::Format_RGBA8888;
    // A new, uninitialised frame of the context's size and format.
    PixelBuffer newPixelBuffer() const;
};

// One output frame asked of a compositor. Answered exactly once, from any thread; later
// answers are ignored.
class VideoCompositionRequest {
  public:
    struct Answer {
        enum class Kind { frame, cancelled, failed };
        Kind kind = Kind::cancelled;
        PixelBuffer frame;
        QString errorDomain;
        int errorCode = 0;
    };
    using Completion = std::function<void(Answer)>;

    VideoCompositionRequest(MediaTime compositionTime, InstructionPtr instruction,
                            RenderContext context, QHash<qint32, QImage> sourceFrames,
                            Completion completion);
    ~VideoCompositionRequest(); // an unanswered request answers itself as cancelled

    MediaTime compositionTime() const { return m_time; }
    const InstructionPtr &videoCompositionInstruction() const { return m_instruction; }
    const RenderContext &renderContext() const { return m_context; }
    // The decoded frame of a required track at this time (colour as decoded); null when none.
    QImage sourceFrame(qint32 trackID) const { return m_frames.value(trackID); }

    void finishWithComposedVideoFrame(PixelBuffer frame);
    void finishCancelledRequest();
    void finishWithError(const QString &domain, int code);
    bool isFinished() const { return m_finished.load(); }

  private:
    void answer(Answer answer);
    MediaTime m_time;
    InstructionPtr m_instruction;
    RenderContext m_context;
    QHash<qint32, QImage> m_frames;
    Completion m_completion;
    std::atomic<bool> m_finished{false};
};
using RequestPtr = std::shared_ptr<VideoCompositionRequest>;

// What a compositor accepts and gives: source frame formats in order of preference, and the
// output format.
struct PixelBufferAttributes {
    QList<QImage::Format> pixelFormats;
    friend bool operator==(const PixelBufferAttributes &, const PixelBufferAttributes &) = default;
};

class VideoCompositor {
  public:
    virtual ~VideoCompositor() = default;
    virtual PixelBufferAttributes sourcePixelBufferAttributes() const = 0;
    virtual PixelBufferAttributes requiredPixelBufferAttributesForRenderContext() const = 0;
    virtual bool supportsHDRSourceFrames() const { return false; }
    virtual bool supportsWideColorSourceFrames() const { return false; }
    virtual void renderContextChanged(const RenderContext &) {}
    // Returns at once; the answer comes later from the compositor's own thread.
    virtual void startVideoCompositionRequest(RequestPtr request) = 0;
    virtual void cancelAllPendingVideoCompositionRequests() = 0;
};

struct VideoComposition {
    MediaTime frameDuration{1, 30};
    QSize renderSize;
    // Names the compositor for logs and tests ("TimelineCompositor", ...).
    QString customVideoCompositorClass;
    // Makes a new compositor instance; the player owns what it returns.
    std::function<std::unique_ptr<VideoCompositor>()> makeCompositor;
    QString colorPrimaries;
    QString colorTransferFunction;
    QString colorYCbCrMatrix;
    QList<InstructionPtr> instructions; // in time order, covering the timeline without gaps

    // The instruction in force at `t`; none outside every range.
    InstructionPtr instruction(const MediaTime &t) const;
};
