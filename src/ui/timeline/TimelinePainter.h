// One full draw of a timeline canvas, in the order the layers overlap: background, rows,
// caption lane, hint, drop targets, clips, transitions, crossfades, cut preview, snap line,
// Magic marks, marquee, range dimming, marker lines, ruler, value bubble, time readout.
// Everything is read at draw time (theme colours included); nothing outlives the draw but the
// canvas's layout.
#pragma once

#include "ui/timeline/TimelineCanvas.h"
#include "ui/timeline/TimelineSprites.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QRegion>

#include <memory>

class EditorModel;
class QPainter;
struct MediaAsset;

class TimelinePainter {
  public:
    // Bodies narrower than this are drawn as plain bars.
    static constexpr double narrowClipWidth = 8;

    // With an area, only what touches it is drawn: outside it the picture is incomplete.
    TimelinePainter(TimelineCanvas &canvas, QPainter &painter, const QRegion *area = nullptr);
    ~TimelinePainter();
    void paint();

    // Extra room around a clip's rectangle that its drawing may cover (outline, handles).
    static constexpr double clipMargin = 8;
    // Where a clip's drawing may reach: sideways a margin past its rectangle; up and down no
    // further than its rectangle, whose body is inset from it, so a row's clips never reach
    // into the rows beside it (they are a gap apart).
    static QRectF clipReach(const QRectF &rect) {
        return rect.adjusted(-clipMargin, 0, clipMargin, 0);
    }
    // Where a value bubble and the time readout are drawn.
    static QRectF bubbleBox(const CanvasPreview::Bubble &bubble, double width);
    static QRectF readoutBox(double x, const QString &text, double width);

    // A clip's name as shown on it.
    static QString clipLabel(const Clip &clip, bool ghost, const MediaAsset *asset,
                             const std::optional<QString> &fileGhostLabel);
    // Text drawn with its top-left corner at a point.
    static void drawText(QPainter &p, QPointF topLeft, const QString &text, const QFont &font,
                         const QColor &color);

    // How often a draw took the cheaper ways of drawing that stand in for plainer ones: bodies
    // cut to their outline through a picture of their own, and blended fills laid in bands.
    // With plain drawing (for tests comparing the two) neither is taken.
    struct Shortcuts {
        int bodyLayers = 0;
        int bandedFills = 0;
        int sliverRuns = 0; // runs of clips under a pixel wide drawn as one bar
    };
    static Shortcuts &shortcuts();
    static void setPlainDrawingForTesting(bool plain);

    // A clip's time on its row, among the others by start.
    struct RowSpan {
        double start;
        double end;
        double reach;    // the latest end of this span and all before it
        qsizetype index; // the project clip's, for the project's spans
    };

  private:
    void rows();
    void captionLane();
    void captionBlocks(const QRectF &lane, bool hidden);
    void emptyHint();
    void dropTargets();
    void clips();
    // What a clip's body is filled with, and its outline's colour when nothing marks it.
    QColor fillColour(ClipKind kind) const;
    QColor edgeColour(ClipKind kind) const;
    // The outline colour of a clip under a pixel wide drawn as nothing but its body and outline:
    // its outline covers its body, so neighbours of the same colour make one band (see
    // clips()). None for a clip that shows more (selected, hovered, a ghost, a trim or a mark).
    std::optional<QRgb> sliverEdge(const Clip &clip) const;
    void drawSliverRun(const QRectF &k, QRgb edge, double alpha);
    void transitions();
    void crossfades();
    void cutPreview();
    void snapLine();
    void magicMarks();
    void marquee();
    void outsideRange();
    void markerLines();
    void ruler();
    void bubble();
    void readout();

    void drawClip(const Clip &clip, double alpha);
    // What a clip's body shows besides its kind's content.
    struct BodyLook {
        QColor colour;
        const MediaAsset *asset = nullptr;
        bool ghost = false;
        QRectF visible; // the part of the body on the canvas
        std::optional<TimelineZone> zone;
        bool blocked = false;
        bool blockedAtEnd = false;
    };
    // Fills the body and draws its pictures, sound, label, fades, level line and edge marks,
    // within whatever clip the painter has.
    void drawBody(const Clip &clip, const QRectF &body, const BodyLook &look, double alpha);
    void edgeMarks(const QRectF &body, const BodyLook &look);
    // Draws an opaque body clipped to its rounded outline through a small picture: false
    // when it can't (the painter rotates, or the body's shown part is too large).
    bool drawBodyInLayer(const Clip &clip, const QRectF &body, double radius, const BodyLook &look);
    static constexpr int maxLayerSide = 512;
    void drawLabel(const Clip &clip, const QRectF &body, const MediaAsset *asset, bool ghost);
    void drawFades(const Clip &clip, const QRectF &body);
    void drawFadeHandles(const Clip &clip, const QRectF &body, std::optional<TimelineZone> zone);
    void drawFilmstrip(const Clip &clip, const MediaAsset &asset, const QRectF &body,
                       const QRectF &visible);
    void drawWaveform(const Clip &clip, const QRectF &body, const QRectF &visible);
    void drawStill(const Clip &clip, const QRectF &body, const QRectF &visible, double alpha);
    static void drawGradeBadge(QPainter &p, QPointF centre);
    // The picture aspect-filled into the tile, from its copy at the view's scale; false when
    // none is made yet (`ask` asks for it, else only a made one is taken).
    bool drawImageFilling(const QImage &image, const QRectF &tile, const QRectF &visible, bool ask);
    QImage gradedOrSource(const QImage &image, const Clip &clip);
    // A transition's box: filled, hatched and outlined.
    void hatchedBox(const QRectF &box, const QColor &fill, const QColor &hatch, const QColor &edge,
                    double edgeWidth);
    // Kinds of the sprites the canvas draws.
    enum SpriteKind : quint32 {
        spriteHatchedBox = 1,
        spriteFade,
        spriteFadeHandle,
        spriteNarrowClip,
        spriteClipOutline,
        spriteCaptionBlock,
        spriteClipCorner,
        spriteLabel,
        spriteCaptionText,
        spriteBubble,
        spriteBodyMask
    };
    // Lays the lane under a clip's body back over the body's four corners, outside its rounded
    // outline: a body drawn under a plain rectangular clip then looks clipped to the outline,
    // at a fraction of what clipping every drawing to the outline costs.
    void drawCorners(const Clip &clip, const QRectF &body, double radius);
    // Whether drawCorners can stand in for clipping a body to its outline.
    bool cornersFit(const Clip &clip, const QRectF &body, double radius, double alpha) const;
    // Whether a previewed clip shares no time with any other clip drawn on its row, so only the
    // row's lane shows around its corners.
    void noteRowSpans();
    // The project's clips of each row by start, kept on the canvas while the clips are.
    const TimelineCanvas::RowClips &rowClips();
    // Sorted by start (ties as they come), each with its reach.
    static void byStart(std::vector<RowSpan> &spans);
    bool aloneInRow(const Clip &clip) const;
    std::optional<QRectF> rectOf(const Clip &clip) const;
    bool touches(const QRectF &r) const;
    // A fill across the canvas cut to the area: inside it the same pixels, outside none.
    void fillWithin(const QRectF &r, const QColor &colour);
    // A fill laid in bands of rows when blended without antialiasing (RasterBands).
    void fillRows(const QRectF &r, const QColor &colour);
    // Draws what `paint` draws within `bounds` in bands of `drawBand` device rows (directly
    // when the painter rotates or the bounds are tall): for pictures of many short runs.
    static void inBands(QPainter &painter, const QRectF &bounds,
                        const TimelineSprites::Paint &paint);
    static constexpr int drawBand = 16;
    static bool s_plain;
    // Clips to a rectangle in place of the clip clips have, within any clip of the painter's own.
    void clipTo(const QRectF &r);
    bool clipSelected(const QUuid &id) const;
    QString captionNote() const;

    TimelineCanvas &m_canvas;
    QPainter &p;
    EditorModel &m_model;
    const Project &m_project;
    const CanvasPreview &m_preview;
    TimelineViewport v;
    double W;
    double H;
    const TimelineLayout *L = nullptr;
    bool m_thumbnails;
    bool m_outerClip = false; // the painter came with a clip of its own
    const QRegion *m_area = nullptr;
    IDSet m_locked;
    QHash<QUuid, QColor> m_laneColours; // what rows() fills each track's row with
    IDSet m_targetRows;                 // rows dropTargets() lit
    IDSet m_ghostIDs;
    IDSet m_hiddenOverrides; // clips drawn only as previews
    // How many of the spans share time with [start, end), up to `limit`; project spans of
    // hidden clips are not counted.
    int sharing(const std::vector<RowSpan> &spans, double start, double end, int limit,
                bool project) const;
    QHash<QUuid, std::vector<RowSpan>> m_rowSpans; // rows with previews: previews by start
    QHash<QUuid, const MediaAsset *> m_assets;
    QFont m_labelFont;
    QFontMetricsF m_labelMetrics;
    quint32 m_labelFontId; // the label font's in sprite keys
    // A body's own picture and a painter like this one drawing on it (drawBodyInLayer).
    std::unique_ptr<QPainter> m_layerPainter;
    std::unique_ptr<TimelinePainter> m_layerBody;
    // The same state as `parent`, drawing with another painter.
    TimelinePainter(const TimelinePainter &parent, QPainter &painter);
};

// The project's clips of each row by start, with their reach: made again only when the clips
// change, as the previews over them change on every pointer event.
struct TimelineCanvas::RowClips {
    SharedList<Clip> clips;
    QHash<QUuid, std::vector<TimelinePainter::RowSpan>> rows;
};
