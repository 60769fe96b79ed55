// What the builder hands the compositor: each clip's picture as a render layer (where its
// pixels come from, when it shows, how it fades, its effects), and timeline instructions
// carrying the layers of one span with the captions and canvas geometry.
#pragma once

#include "model/Clip.h"
#include "platform/av/SourceColor.h"
#include "platform/av/VideoComposition.h"
#include "render/CaptionRenderer.h"
#include "render/CubeData.h"
#include "render/Image.h"

#include <QPointF>
#include <QSizeF>
#include <QUuid>

#include <memory>
#include <optional>
#include <variant>

class ReverseFrames;

// What the scrub path needs to find a layer's proxy frame.
struct ScrubSource {
    QUuid asset;
    SourceClock clock;
    std::optional<double> reversedLength; // source length mirrored by a reversed clip

    // Source seconds shown at composition time t: the clock at t − 0.0001, mirrored when
    // reversed.
    double sourceTime(double t) const;
    friend bool operator==(const ScrubSource &, const ScrubSource &) = default;
};

// Where a layer's picture comes from (declared outside RenderLayer so the variant of them is
// default-constructible inside it).
namespace LayerSource {
struct Track {
    qint32 trackID = 0;
    int orientation = 1; // EXIF orientation
};
struct Picture { // a ready picture (title, still), drawn as it is
    Image image;
};
struct Color { // a solid colour filling the canvas (straight sRGB components)
    RGBA color;
};
struct Reversed {
    std::shared_ptr<ReverseFrames> frames;
    int orientation = 1;
    int limit = 0; // largest pixel size asked of the decoder
    SourceClock clock;
    double length = 0; // source length being mirrored
};
struct Decoded {
    std::shared_ptr<ReverseFrames> frames;
    int orientation = 1;
    int limit = 0;
    SourceClock clock;
};
} // namespace LayerSource

struct RenderLayer {
    using Track = LayerSource::Track;
    using Picture = LayerSource::Picture;
    using Color = LayerSource::Color;
    using Reversed = LayerSource::Reversed;
    using Decoded = LayerSource::Decoded;
    using Source = std::variant<Track, Picture, Color, Reversed, Decoded>;

    double start = 0;     // clip start − lead-in
    double end = 0;       // clip end + tail-out (exclusive)
    double fadeStart = 0; // the clip's own start
    double fadeEnd = 0;   // the clip's own end
    std::optional<TransitionEdge> reveal;
    std::optional<TransitionEdge> conceal;
    double fadeIn = 0;
    double fadeOut = 0;
    FadeCurve inCurve = FadeCurve::linear;
    FadeCurve outCurve = FadeCurve::linear;
    Source source;
    CubeData cube; // the clip's grade, 32³; null for none
    SourceColor color;
    std::optional<ClipTransform> transform;
    std::optional<ClipMask> mask;
    std::optional<ChromaKey> greenScreen;
    std::optional<TextShadow> dropShadow;
    CubeData adjust; // hue/saturation and levels, 32³; null for none
    std::optional<ScrubSource> scrub;
    bool fillsCanvas = false;

    RenderLayer() = default;
    RenderLayer(const Clip &clip, Source source, CubeData cube, SourceColor color,
                const TransitionPlan &plan = {}, std::optional<ScrubSource> scrub = {},
                bool fillsCanvas = false);

    double opacity(double t) const;
    // The visible fraction of a wipe under way (smoothstep of its progress); none otherwise.
    std::optional<double> wipeProgress(double t) const;
    // True when the layer hides everything beneath it at t, given its opacity there.
    bool coversCanvas(double t, double opacity) const;
    bool readsTrack() const { return std::holds_alternative<Track>(source); }
};

class TimelineInstruction : public VideoCompositionInstruction {
  public:
    TimelineInstruction(const MediaRange &timeRange, QList<RenderLayer> layers,
                        const QList<qint32> &trackIDs, QList<CaptionLayer> captions, bool upscale,
                        bool hdr, QSizeF canvas, QPointF offset = {});

    MediaRange timeRange() const override { return m_timeRange; }
    QList<qint32> requiredSourceTrackIDs() const override { return m_trackIDs; }

    const QList<RenderLayer> &layers() const { return m_layers; }
    const QList<CaptionLayer> &captions() const { return m_captions; }
    QSizeF canvas() const { return m_canvas; }
    QPointF offset() const { return m_offset; } // lower-left of the render window on the canvas
    bool upscale() const { return m_upscale; }
    bool hdr() const { return m_hdr; }

  private:
    MediaRange m_timeRange;
    QList<RenderLayer> m_layers;
    QList<qint32> m_trackIDs;
    QList<CaptionLayer> m_captions;
    bool m_upscale = false;
    bool m_hdr = false;
    QSizeF m_canvas;
    QPointF m_offset;
};
using TimelineInstructionPtr = std::shared_ptr<const TimelineInstruction>;
