// The timeline of one tab: ruler, caption lane, track rows, clips and markers, painted into a
// cached picture that is redrawn only when the model, the view state, the media's pictures or
// the canvas's own state change. The playhead and the skim line are small overlay widgets
// moved without a redraw. Pointer moves give hover, cursors and skimming; gestures (the next
// layer) store their previews in `preview()`.
//
// Main thread only. Graded thumbnails come back from a worker through GradedThumbCache.
#pragma once

#include "ui/timeline/GradedThumbCache.h"
#include "ui/timeline/MagicMarks.h"
#include "ui/timeline/TimelineGeometry.h"
#include "ui/timeline/TimelineLayout.h"
#include "ui/timeline/TransitionIndex.h"

#include <QImage>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class EditorModel;
class MediaStore;
class QPainter;

// What a gesture in progress shows on the canvas.
struct CanvasPreview {
    QMap<QUuid, Clip> overrides; // clips being moved or trimmed
    QList<Clip> ghosts;          // clips being dropped
    std::optional<QString> fileGhostLabel;
    std::optional<double> snapLine;
    std::optional<double> scrubReadout;
    bool duplicating = false;
    std::optional<QRectF> marquee;
    struct Bubble {
        QString text;
        QPointF point;
    };
    std::optional<Bubble> bubble;
    QHash<QUuid, bool> trimBlockers; // true: blocked at the blocking clip's end edge
    // A trim in progress: the clips it started from and which edge it moves.
    IDSet trimmed;
    bool trimLeading = false;
    // A transition edge being dragged: the incoming clip.
    std::optional<QUuid> transitionDrag;
};

class TimelineCanvas : public QWidget {
    Q_OBJECT
  public:
    using Hit = TimelineHit;
    using Zone = TimelineZone;
    using Lane = TimelineLane;

    static constexpr double playheadWidth = 16;
    static constexpr double skimLineWidth = 8;

    explicit TimelineCanvas(EditorModel &model, QWidget *parent = nullptr);
    ~TimelineCanvas() override;

    // The canvas of the active tab: the newest canvas, until the workspace names the active
    // model (every tab keeps its canvas alive).
    static TimelineCanvas *current();
    static void activateModel(const EditorModel *model);
    // While a Magic run reports a stage the canvas shows no hover and no skim.
    static void setMagicStageActive(bool active);
    static bool magicStageActive();
    // Where the workspace's text fields live: the canvas never takes focus from one.
    static bool isTextEditor(const QWidget *widget);

    EditorModel &model() const { return m_model; }
    TimelineViewport viewport() const;
    const TimelineLayout &layout() const { return m_layout; }

    // Questions about the place under a view point.
    std::optional<Hit> hit(QPointF point);
    std::optional<Hit> transitionEdgeHit(QPointF point);
    QList<TransitionRegion> transitionRects();
    Lane lane(double y) const;
    std::optional<CaptionBlock> captionBlock(QPointF point);
    // The snap search every gesture uses: snapping follows the model, inverted while Ctrl is
    // held now.
    std::optional<SnapResult> snap(const QList<double> &candidates, const QList<double> &targets,
                                   double distance) const;
    double x(double time) const;

    // Pointer state.
    void updateHover(QPointF point);
    void resetPointerState();
    const std::optional<Hover> &hover() const { return m_hover; }
    const std::optional<CutHover> &cutHover() const { return m_cutHover; }
    CanvasCursor cursorShape() const { return m_cursor; }

    // A gesture's previews; changing them redraws.
    const CanvasPreview &preview() const { return m_preview; }
    void setPreview(CanvasPreview preview);

    const MagicMarks &magicMarks() const { return m_magicMarks; }
    void setMagicMarks(const MagicMarks &marks);
    static std::optional<Zone> magicZone(const MagicMarks &marks, const QUuid &clip);
    // Geometry for the Magic show's overlay, in window coordinates.
    std::optional<QRectF> windowRect(const Clip &clip, const Project &project) const;
    QPointF windowPoint(double time) const;
    QRectF headerRectInWindow() const;

    // The caption blocks drawn now: the model's, or during a move those of the moved clips.
    // Kept while the project's clips, word fixes, transcripts and media stay the same.
    QList<CaptionBlock> displayedCaptionBlocks();
    // Lays out caption blocks for a previewed project; without one the blocks of moved clips
    // move with them.
    using CaptionSource = std::function<QList<CaptionBlock>(const Project &)>;
    static void setPreviewCaptionSource(CaptionSource source);

    // Overlays.
    void tick();
    void updateSkimLine();
    QWidget *playheadOverlay() const { return m_playhead; }
    QWidget *skimOverlay() const { return m_skim; }

    // Accessibility actions: select the clip before or after the selection.
    bool selectAdjacentClip(bool next);
    QString accessibleValue() const;

    // Draws the whole canvas (everything but the overlays) with the painter; rebuilds the
    // layout. Used by paintEvent through the cached picture, and by benchmarks.
    void paintCanvas(QPainter &painter);
    int redrawRequests() const { return m_redraws; }
    int paintedFrames() const { return m_painted; }
    GradedThumbCache &gradedThumbs() { return m_graded; }
    // Filmstrip pictures scaled to their tiles, so drawing them is a plain copy.
    QImage scaledThumbnail(const QImage &image, QSize size);
    const TransitionIndex &transitionIndex() const { return m_transitions; }

  public slots:
    void redraw();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    friend class TimelinePainter;
    void applyCursor();
    void claimFocus();
    void viewSizeChanged(double width, double height);
    void installHeaderMonitor();

    EditorModel &m_model;
    TimelineLayout m_layout;
    TransitionIndex m_transitions;
    CanvasPreview m_preview;
    std::optional<Hover> m_hover;
    std::optional<CutHover> m_cutHover;
    CanvasCursor m_cursor = CanvasCursor::arrow;
    std::optional<double> m_lastShownTime;
    MagicMarks m_magicMarks;
    GradedThumbCache m_graded;
    QWidget *m_playhead = nullptr;
    QWidget *m_skim = nullptr;
    QObject *m_headerMonitor = nullptr;
    QImage m_picture;
    bool m_dirty = true;
    int m_redraws = 0;
    int m_painted = 0;
    int m_mediaUpdates = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    struct CaptionCache;
    std::unique_ptr<CaptionCache> m_captions;
    QHash<std::pair<qint64, quint64>, QImage> m_scaled;
};
