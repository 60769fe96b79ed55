// The timeline of one tab: ruler, caption lane, track rows, clips and markers, painted into a
// cached picture that is redrawn only when the model, the view state, the media's pictures or
// the canvas's own state change. The playhead and the skim line are small overlay widgets
// moved without a redraw. Pointer moves give hover, cursors and skimming; gestures (the next
// layer) store their previews in `preview()`.
//
// Main thread only. Graded thumbnails come back from a worker through GradedThumbCache.
#pragma once

#include "editor/MagicMarks.h"
#include "ui/timeline/GradedThumbCache.h"
#include "ui/timeline/TimelineGeometry.h"
#include "ui/timeline/TimelineGestures.h"
#include "ui/timeline/TimelineLayout.h"
#include "ui/timeline/TimelineSurface.h"
#include "ui/timeline/TransitionIndex.h"

#include <QImage>
#include <QMap>
#include <QPointer>
#include <QRegion>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class EditorModel;
class MediaStore;
class QMenu;
class QMimeData;
class QPainter;
class QTimer;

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

class TimelineCanvas : public QWidget, public TimelineSurface {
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

    QWidget *surfaceWidget() override { return this; }
    EditorModel &model() const override { return m_model; }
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
    void setMagicMarks(const MagicMarks &marks) override;
    static std::optional<Zone> magicZone(const MagicMarks &marks, const QUuid &clip);
    // Geometry for the Magic show's overlay, in window coordinates.
    std::optional<QRectF> windowRect(const Clip &clip, const Project &project) const override;
    QPointF windowPoint(double time) const override;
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
    // The cached picture brought up to date as the next paint would bring it: drawn afresh
    // after a redraw, or only where a gesture's preview or the selection changed.
    const QImage &picture();
    int redrawRequests() const { return m_redraws; }
    int paintedFrames() const { return m_painted; }
    // Paints that drew only the changed parts of the picture.
    int partialPaints() const { return m_partialPaints; }
    // Logical pixels drawn by partial draws so far.
    double partialArea() const { return m_partialArea; }
    GradedThumbCache &gradedThumbs() { return m_graded; }
    // Filmstrip pictures at the view's scale, so drawing one is a plain copy. `rung` counts
    // quarter octaves above the scale that fits the picture to `height` device pixels (rung 0
    // fits the height; wider tiles take a higher rung and crop). They are made on a worker,
    // never during a draw. Until the rung asked for is made, the nearest rung of the same
    // picture made so far stands in (none: the tile stays empty). With `ask` the rung is asked
    // for, with the others a zoom walks through, and `where`, the part of the canvas the tile
    // covers, is drawn again when it comes in.
    struct ScaledThumb {
        QImage image; // device pixels
        int rung = 0;
    };
    std::optional<ScaledThumb> scaledThumbnail(const QImage &image, int height, int rung,
                                               const QRectF &where, bool ask);
    static QSize rungSize(QSize image, int height, int rung);
    int pendingScales() const { return int(m_scaling.size()); }
    static constexpr int lastCommonRung = 4;
    static constexpr qint64 scaledBudgetBytes = 64 * 1024 * 1024;
    const TransitionIndex &transitionIndex() const { return m_transitions; }

    // Gestures (press, drag updates, release). The modifiers are those of the pointer event.
    const TimelineDrag &drag() const { return m_drag; }
    int moveTrackDelta() const { return m_moveTrackDelta; }
    void updateDrag(QPointF point);
    bool autoscrolling() const { return m_autoscroll != nullptr; }
    void autoscrollTick();

    // Scroll wheel and pinch, also for events over the track headers.
    void handleWheel(QPointF pixelDelta, QPoint angleDelta, Qt::KeyboardModifiers modifiers);
    void handleMagnify(double magnification);
    // The standard edit actions.
    void selectAllClips();
    void copyClips();
    void cutClips();
    void pasteClips();
    void deleteClips();
    bool canCopyClips() const;
    bool canPasteClips() const;

    // The context menu for a view point, built afresh.
    std::unique_ptr<QMenu> contextMenu(QPointF point);

    // Drops: what a drag would add, and taking it. A file drop places what the import
    // delivers; the target is resolved again then.
    struct DropTarget {
        QUuid video;
        QUuid audio;
        double start = 0;
    };
    bool updateDrop(const QMimeData *data, QPointF point, Qt::KeyboardModifiers modifiers) override;
    bool performDrop(const QMimeData *data, QPointF point,
                     Qt::KeyboardModifiers modifiers) override;
    void clearDrop() override;
    const std::optional<DropTarget> &dropInfo() const { return m_dropInfo; }
    QList<DragPayload> dragPayloads(const QMimeData *data) const;
    static QList<DragPayload> parsePayloadText(const QString &text, const Project &project);
    static QUuid dropTrack(const QUuid &track, TrackKind kind, const Project &project);
    static QString fileDropLabel(const QList<QUrl> &urls);
    static QList<QUrl> localFileURLs(const QMimeData *data);
    static void placeImported(const QList<MediaAsset> &assets, const DropTarget &target,
                              EditorModel &model);

  public slots:
    void redraw();
    // Asks for the parts that differ between the preview as drawn and the preview now: the
    // clips, rows and marks they cover. Falls back to a whole redraw when that is cheaper.
    void redrawPreview();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    void press(QPointF point, Qt::KeyboardModifiers modifiers, int clickCount);
    void release(QPointF point);
    void startMove();
    void previewMove(QPointF point);
    void previewTrim(QPointF point);
    // Whether the overrides held a clip to show the frame of.
    bool showTrimFrame(const QUuid &grabbed, const Placement &overrides);
    void updateMarquee(QPointF point, bool captionsOnly);
    void updateMarker(QPointF point);
    void updateRangeEdge(QPointF point);
    void updateTransitionEdge(QPointF point);
    void scrub(double x);
    void runAutoscroll(QPointF point);
    void stopAutoscroll();
    bool snappingNow() const;
    void noteSnap(std::optional<double> target);
    double labelWidth(const QString &name) const;
    IDSet linkedUnlocked(const IDSet &ids) const;
    QList<Clip> clipsIn(const IDSet &ids) const;
    void openMarkerPopover();

    friend class TimelinePainter;
    void applyCursor();
    void claimFocus();
    void viewSizeChanged(double width, double height);
    void installHeaderMonitor();
    void selectionRedraw();
    // Damage in view coordinates; none when the whole canvas must be drawn.
    std::optional<QRegion> previewDamage(const CanvasPreview &from, const CanvasPreview &to);
    void addClipDamage(QRegion &damage, const IDSet &ids, const CanvasPreview &from,
                       const CanvasPreview &to);
    // The rectangles to draw again for clips: the project's `originals`, `previewed` as given,
    // the previews of `lookedUp` in both, and the transitions of `ids`.
    void clipDamage(std::vector<QRect> &rects, const IDSet &ids, const IDSet &originals,
                    const IDSet &lookedUp, const CanvasPreview &from, const CanvasPreview &to,
                    const std::vector<const Clip *> &previewed);
    void addDamage(const QRegion &damage);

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
    QImage m_scratch;
    bool m_dirty = true;
    // Where the picture must be drawn again while it is not dirty, and the preview and
    // selection it was last asked to show.
    QRegion m_damage;
    CanvasPreview m_shownPreview;
    IDSet m_shownSelection;
    // The caption blocks drawn for the shown preview, when known.
    std::optional<QList<CaptionBlock>> m_shownCaptions;
    int m_redraws = 0;
    int m_painted = 0;
    int m_partialPaints = 0;
    double m_partialArea = 0;
    int m_mediaUpdates = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    struct CaptionCache;
    std::unique_ptr<CaptionCache> m_captions;
    struct RowClips; // the painter's, kept between draws
    std::unique_ptr<RowClips> m_rowClips;
    using ScaleKey = std::pair<qint64, quint64>; // picture, (height, rung)
    static ScaleKey scaleKey(const QImage &image, int height, int rung);
    void askScale(const QImage &image, int height, int rung);
    std::optional<ScaledThumb> madeThumbnail(const QImage &image, int height, int rung);
    struct ScaleJob {
        ScaleKey key;
        QImage image;
        QSize size;
    };
    void sendScales();
    struct ScaledPicture {
        QImage image;
        int draw = 0; // the last draw that showed it
    };
    void keepScaled(const ScaleKey &key, const QImage &image);
    QHash<ScaleKey, ScaledPicture> m_scaled;
    qint64 m_scaledBytes = 0;
    int m_scaleDraws = 0;
    QSet<ScaleKey> m_scaling;
    QList<ScaleJob> m_toScale;
    // Where the current picture shows each awaited scaled picture; kept until a whole draw.
    QHash<ScaleKey, QRegion> m_scaleWaiting;
    // The newest batch sent to the worker; an older one stops early once it has made some.
    std::shared_ptr<std::atomic<int>> m_scaleBatch = std::make_shared<std::atomic<int>>(0);

    TimelineDrag m_drag;
    int m_moveTrackDelta = 0;
    QPointF m_lastDragPoint;
    Qt::KeyboardModifiers m_modifiers;
    QTimer *m_autoscroll = nullptr;
    double m_autoscrollVelocity = 0;
    std::optional<std::pair<QUuid, qint64>> m_lastTrimPreview;
    // The trim's own result, which the release writes; the preview may hold a copy steadied
    // against hairline changes.
    Placement m_trimResult;
    // In place of the result while the preview is held steady: what it is worked out from.
    std::optional<TimelineGestures::TrimInput> m_trimInput;
    std::optional<double> m_lastScrubSnap;
    std::optional<double> m_shownSnap;
    // The project as the transition-edge drag last left it: another change means an edit
    // from outside landed, and the drag goes on from the project as it is now.
    std::optional<Project> m_gestureProject;
    std::optional<DropTarget> m_dropInfo;
    QPointer<QWidget> m_markerPopover;
};
