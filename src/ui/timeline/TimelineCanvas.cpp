/*
 * The timeline canvas widget: it draws the project into an off-screen picture that paintEvent
 * copies. redraw marks the whole picture dirty. addDamage, together with the preview and selection
 * diffs, repaints only the changed rectangles, first on a scratch image. Model and view signals
 * feed redraw. Pointer events update hover, skimming and drags. Thumbnail rescales requested
 * during a draw run on workPool in sendScales and come back on the main thread as damage. Caption
 * blocks under a drag preview are derived and cached in displayedCaptionBlocks. File-level statics
 * hold the live canvases, the current one, the magic-stage flag and the preview caption source,
 * all shared by every canvas.
 */
#include "ui/timeline/TimelineCanvas.h"

#include "editor/EditorModel.h"
#include "media/MediaStore.h"
#include "model/Timecode.h"
#include "platform/WorkPool.h"
#include "ui/kit/RasterBands.h"
#include "ui/kit/ThemeStore.h"
#include "ui/kit/TimeStyleSetting.h"
#include "ui/timeline/TimelineCursors.h"
#include "ui/timeline/TimelineOverlays.h"
#include "ui/timeline/TimelinePainter.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QThreadPool>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <tuple>
#include <vector>

namespace {

// Each constructed canvas is added here and removed in its destructor.
QList<QPointer<TimelineCanvas>> &liveCanvases() {
    static QList<QPointer<TimelineCanvas>> list;
    return list;
}

// The latest constructed canvas, or the one activateModel picked.
QPointer<TimelineCanvas> &currentCanvas() {
    static QPointer<TimelineCanvas> canvas;
    return canvas;
}

// Process-wide: while set, canvases show the arrow cursor and drop hover and skimming.
bool &magicStage() {
    static bool active = false;
    return active;
}

// Shared by all canvases. When empty, previews shift the existing blocks instead of laying them
// out again.
TimelineCanvas::CaptionSource &previewCaptionSource() {
    static TimelineCanvas::CaptionSource source;
    return source;
}

// Lends the track-header column left of the canvas the canvas's wheel and pinch.
class HeaderMonitor : public QObject {
  public:
    explicit HeaderMonitor(TimelineCanvas *canvas) : QObject(canvas), m_canvas(canvas) {}

    // Installed on qApp, so it sees every object's events. It takes only wheel and native-gesture
    // events on other widgets of the canvas's window whose global position falls in the header
    // strip.
    bool eventFilter(QObject *watched, QEvent *event) override {
        const bool wheel = event->type() == QEvent::Wheel;
        const bool pinch = event->type() == QEvent::NativeGesture;
        // Skipping the canvas itself keeps the forwarded wheel copy from being caught again.
        if ((!wheel && !pinch) || !m_canvas || !m_canvas->window() || watched == m_canvas)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || widget->window() != m_canvas->window())
            return false;
        const auto *pointer = static_cast<QSinglePointEvent *>(event);
        const QPointF inWindow = m_canvas->window()->mapFromGlobal(pointer->globalPosition());
        if (!m_canvas->headerRectInWindow().contains(inWindow))
            return false;
        if (pinch) {
            const auto *gesture = static_cast<QNativeGestureEvent *>(event);
            if (gesture->gestureType() != Qt::ZoomNativeGesture)
                return false;
            // The gesture value is a change around zero, so adding 1 makes it a factor: 0.1
            // becomes 1.1.
            m_canvas->model().zoom(gesture->value() + 1);
            return true;
        }
        const auto *w = static_cast<QWheelEvent *>(event);
        const QPointF local = m_canvas->mapFromGlobal(w->globalPosition());
        // The wheel is re-sent with its position mapped into canvas coordinates, and the original
        // is consumed.
        QWheelEvent copy(local, w->globalPosition(), w->pixelDelta(), w->angleDelta(), w->buttons(),
                         w->modifiers(), w->phase(), w->inverted(), w->source());
        QCoreApplication::sendEvent(m_canvas, &copy);
        return true;
    }

  private:
    QPointer<TimelineCanvas> m_canvas;
};

// Presents the canvas as one grouping whose Value describes the selected clip, with actions that
// step the selection.
class CanvasAccessible : public QAccessibleWidget {
  public:
    explicit CanvasAccessible(TimelineCanvas *canvas)
        : QAccessibleWidget(canvas, QAccessible::Grouping) {}

    TimelineCanvas *canvas() const { return static_cast<TimelineCanvas *>(widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return QStringLiteral("Timeline clips");
        if (t == QAccessible::Value)
            return canvas()->accessibleValue();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {previous(), next()}; }
    void doAction(const QString &name) override {
        if (name == previous())
            canvas()->selectAdjacentClip(false);
        else if (name == next())
            canvas()->selectAdjacentClip(true);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    static QString previous() { return QStringLiteral("Select previous clip"); }
    static QString next() { return QStringLiteral("Select next clip"); }
};

// Returning null for other objects leaves them to Qt's other factories.
QAccessibleInterface *canvasAccessibleFactory(const QString &, QObject *object) {
    if (auto *canvas = qobject_cast<TimelineCanvas *>(object))
        return new CanvasAccessible(canvas);
    return nullptr;
}

} // namespace

struct TimelineCanvas::CaptionCache {
    // The project's own blocks, asked of the model again only when what they are made of
    // (the clips, the word fixes, the transcripts or the opened media) may have changed.
    bool known = false;
    // A copy of the clip list, compared with == to detect clip changes.
    SharedList<Clip> clips;
    std::optional<CaptionFixes> fixes;
    bool captions = false;
    int transcriptVersion = 0;
    int mediaUpdates = 0;
    QList<CaptionBlock> base;
    // Each block's clip as the project has it (the first with its id), or null.
    std::vector<const Clip *> originals;
    std::vector<qsizetype> byClip; // the blocks' indices in their clips' id order

    // The second half caches the blocks derived for the current preview, keyed by the model's
    // caption cache key, the overrides and the duplicating flag.
    std::optional<size_t> modelKey;
    QMap<QUuid, Clip> overrides;
    bool duplicating = false;
    QList<CaptionBlock> blocks;
};

TimelineCanvas::TimelineCanvas(EditorModel &model, QWidget *parent)
    : QWidget(parent), m_model(model), m_captions(std::make_unique<CaptionCache>()) {
    // The static initialiser runs once per process, so the factory is installed only once however
    // many canvases exist.
    static const bool factory = [] {
        QAccessible::installFactory(canvasAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factory);
    liveCanvases().append(this);
    currentCanvas() = this;

    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);

    m_skim = new SkimLineView(this);
    m_skim->hide();
    m_playhead = new PlayheadView(this);

    EditorModel *m = &m_model;
    connect(m, &EditorModel::selectionChanged, this, &TimelineCanvas::selectionRedraw);
    for (auto signal :
         {&EditorModel::projectChanged, &EditorModel::captionSelectionChanged,
          &EditorModel::toolChanged, &EditorModel::snappingChanged, &EditorModel::skimmingChanged,
          &EditorModel::thumbnailsChanged, &EditorModel::isPlayingChanged,
          &EditorModel::showPlayheadTimeChanged, &EditorModel::transcriptVersionChanged})
        connect(m, signal, this, &TimelineCanvas::redraw);
    TimelineViewState *view = &m_model.view();
    for (auto signal :
         {&TimelineViewState::ppsChanged, &TimelineViewState::scrollXChanged,
          &TimelineViewState::scrollYChanged, &TimelineViewState::rowHeightChanged,
          &TimelineViewState::viewWidthChanged, &TimelineViewState::viewHeightChanged})
        connect(view, signal, this, [this] {
            redraw();
            updateSkimLine();
        });

    // Colours and tick labels are read at draw time: a new theme or time style only redraws.
    ThemeStore &themes = ThemeStore::shared();
    connect(&themes, &ThemeStore::appearanceApplied, this, &TimelineCanvas::redraw);
    connect(&themes, &ThemeStore::timeStyleChanged, this, &TimelineCanvas::redraw);

    // The media callback and tick handler are stored by the model and may outlive the canvas. Once
    // m_alive is gone, the weak pointer no longer locks and they do nothing.
    std::weak_ptr<bool> alive = m_alive;
    m_model.media().onVisualUpdate = [this, alive] {
        if (!alive.lock())
            return;
        // Counting media updates makes displayedCaptionBlocks ask the model again.
        ++m_mediaUpdates;
        redraw();
    };
    m_model.tickHandlers().append([this, alive] {
        if (alive.lock())
            tick();
    });
    m_graded.onReady = [this] { redraw(); };
    connect(m, &EditorModel::editingMarkerChanged, this, &TimelineCanvas::openMarkerPopover);
    installHeaderMonitor();
}

TimelineCanvas::~TimelineCanvas() {
    *m_alive = false;
    liveCanvases().removeAll(this);
    // The marker popover is a child: left to the base destructor, its teardown would call back
    // into what is no longer a canvas.
    delete m_markerPopover.data();
    if (m_headerMonitor)
        qApp->removeEventFilter(m_headerMonitor);
}

TimelineCanvas *TimelineCanvas::current() { return currentCanvas(); }

TimelineSurface *TimelineSurface::current() { return TimelineCanvas::current(); }

// The first live canvas showing that model becomes current; with none, the current canvas is
// unchanged.
void TimelineCanvas::activateModel(const EditorModel *model) {
    for (const QPointer<TimelineCanvas> &c : liveCanvases()) {
        if (c && &c->model() == model) {
            currentCanvas() = c;
            return;
        }
    }
}

// Turning the stage on clears skim, hover and cursor on every live canvas; turning it off changes
// nothing else.
void TimelineCanvas::setMagicStageActive(bool active) {
    magicStage() = active;
    if (!active)
        return;
    for (const QPointer<TimelineCanvas> &c : liveCanvases())
        if (c)
            c->resetPointerState();
}

bool TimelineCanvas::magicStageActive() { return magicStage(); }

// Editable line, text and plain-text edits count, and any spin box does.
bool TimelineCanvas::isTextEditor(const QWidget *w) {
    if (!w)
        return false;
    if (const auto *line = qobject_cast<const QLineEdit *>(w))
        return !line->isReadOnly();
    if (const auto *text = qobject_cast<const QTextEdit *>(w))
        return !text->isReadOnly();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(w))
        return !plain->isReadOnly();
    return qobject_cast<const QAbstractSpinBox *>(w) != nullptr;
}

TimelineViewport TimelineCanvas::viewport() const {
    const TimelineViewState &v = m_model.view();
    return {v.pps(), v.scrollX(), v.scrollY(), double(width()), double(height())};
}

std::optional<TimelineHit> TimelineCanvas::hit(QPointF p) {
    // The transition index is refreshed against the current project before each hit test.
    m_transitions.update(m_model.project());
    return TimelineGeometry::hit(m_model.project(), m_transitions, m_layout, viewport(), p);
}

std::optional<TimelineHit> TimelineCanvas::transitionEdgeHit(QPointF p) {
    return TimelineGeometry::transitionEdgeHit(transitionRects(), p, viewport());
}

QList<TransitionRegion> TimelineCanvas::transitionRects() {
    m_transitions.update(m_model.project());
    return m_transitions.regions(m_layout, viewport(),
                                 TimelineGeometry::lockedTrackIDs(m_model.project()));
}

TimelineLane TimelineCanvas::lane(double y) const {
    return TimelineGeometry::laneAtY(m_layout, viewport(), y);
}

std::optional<CaptionBlock> TimelineCanvas::captionBlock(QPointF p) {
    if (!m_layout.captionY)
        return std::nullopt;
    return TimelineGeometry::captionBlockAt(m_model.captionBlocks(), m_layout, viewport(), p);
}

std::optional<SnapResult> TimelineCanvas::snap(const QList<double> &candidates,
                                               const QList<double> &targets,
                                               double distance) const {
    // Ctrl is read live, so snapping follows the key even without a modifier event.
    const bool ctrl = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
    return TimelineGeometry::snap(candidates, targets, distance, m_model.view().pps(),
                                  TimelineGeometry::snappingOn(m_model.snapping(), ctrl));
}

double TimelineCanvas::x(double time) const { return viewport().x(time); }

void TimelineCanvas::updateHover(QPointF p) {
    const bool ctrl = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
    // No hit test over the ruler.
    const auto found = p.y() < TimelineLayout::rulerHeight ? std::nullopt : hit(p);
    const auto s = TimelineGeometry::hoverAt(
        p, m_model.tool() == Tool::cut, found, m_model.project(), m_model.playhead(), viewport(),
        TimelineGeometry::snappingOn(m_model.snapping(), ctrl));
    // A redraw happens only when the hover or cut hover changed; the cursor is applied on every
    // move.
    const bool changed = s.hover != m_hover || s.cutHover != m_cutHover;
    m_hover = s.hover;
    m_cutHover = s.cutHover;
    if (changed)
        redraw();
    m_cursor = s.cursor;
    applyCursor();
}

void TimelineCanvas::resetPointerState() {
    if (m_model.skimTime()) {
        m_model.skim(std::nullopt);
        updateSkimLine();
    }
    if (m_hover || m_cutHover) {
        m_hover.reset();
        m_cutHover.reset();
        redraw();
    }
    m_cursor = CanvasCursor::arrow;
    applyCursor();
}

void TimelineCanvas::applyCursor() {
    setCursor(TimelineCursors::cursor(magicStage() ? CanvasCursor::arrow : m_cursor));
}

void TimelineCanvas::mouseMoveEvent(QMouseEvent *event) {
    // With buttons held, only a left drag that is already under way is handled. The point and
    // modifiers are kept for autoscroll.
    if (event->buttons() != Qt::NoButton) {
        if (!event->buttons().testFlag(Qt::LeftButton) || m_drag.kind == TimelineDrag::Kind::none)
            return QWidget::mouseMoveEvent(event);
        m_modifiers = event->modifiers();
        m_lastDragPoint = event->position();
        updateDrag(m_lastDragPoint);
        runAutoscroll(m_lastDragPoint);
        return;
    }
    if (magicStage()) {
        resetPointerState();
        return;
    }
    const QPointF p = event->position();
    updateHover(p);
    // Skimming follows the pointer only while not playing.
    if (m_model.skimming() && !m_model.isPlaying()) {
        m_model.skim(viewport().time(p.x()));
        updateSkimLine();
    }
}

void TimelineCanvas::leaveEvent(QEvent *event) {
    if (m_model.skimTime()) {
        m_model.skim(std::nullopt);
        updateSkimLine();
    }
    if (m_hover || m_cutHover) {
        m_hover.reset();
        m_cutHover.reset();
        redraw();
    }
    QWidget::leaveEvent(event);
}

void TimelineCanvas::setPreview(CanvasPreview preview) {
    m_preview = std::move(preview);
    redraw();
}

void TimelineCanvas::setMagicMarks(const MagicMarks &marks) {
    if (marks == m_magicMarks)
        return;
    m_magicMarks = marks;
    redraw();
}

// The sets are checked in order left, right, gain, fadeIn, fadeOut: a clip in both left and gain
// yields left.
std::optional<TimelineZone> TimelineCanvas::magicZone(const MagicMarks &m, const QUuid &clip) {
    if (m.left.contains(clip))
        return TimelineZone::left;
    if (m.right.contains(clip))
        return TimelineZone::right;
    if (m.gain.contains(clip))
        return TimelineZone::gain;
    if (m.fadeIn.contains(clip))
        return TimelineZone::fadeIn;
    if (m.fadeOut.contains(clip))
        return TimelineZone::fadeOut;
    return std::nullopt;
}

std::optional<QRectF> TimelineCanvas::windowRect(const Clip &clip, const Project &project) const {
    // The layout is built from the given project, which may differ from the shown one, with the
    // current row height.
    const TimelineLayout layout(project, m_model.view().rowHeight());
    const auto r = TimelineGeometry::clipRect(clip, layout, viewport());
    if (!r)
        return std::nullopt;
    return r->translated(mapTo(window(), QPoint(0, 0)));
}

QPointF TimelineCanvas::windowPoint(double time) const {
    return QPointF(x(time), 0) + mapTo(window(), QPoint(0, 0));
}

QRectF TimelineCanvas::headerRectInWindow() const {
    // A strip headerWidth + 1 wide directly left of the canvas, spanning the canvas's height, in
    // window coordinates.
    const QRectF r = QRectF(rect()).translated(mapTo(window(), QPoint(0, 0)));
    return QRectF(r.left() - TimelineLayout::headerWidth - 1, r.top(),
                  TimelineLayout::headerWidth + 1, r.height());
}

void TimelineCanvas::setPreviewCaptionSource(CaptionSource source) {
    previewCaptionSource() = std::move(source);
}

QList<CaptionBlock> TimelineCanvas::displayedCaptionBlocks() {
    CaptionCache &cache = *m_captions;
    const Project &current = m_model.project();
    // The base blocks are asked of the model again when the captions toggle, transcript version,
    // media updates, clips or fixes differ from the cached ones.
    if (!cache.known || cache.captions != current.captions.has_value() ||
        cache.transcriptVersion != m_model.transcriptVersion() ||
        cache.mediaUpdates != m_mediaUpdates || !(cache.clips == current.clips) ||
        cache.fixes != current.captionFixes) {
        cache.base = m_model.captionBlocks();
        cache.known = true;
        cache.clips = current.clips;
        cache.fixes = current.captionFixes;
        cache.captions = current.captions.has_value();
        cache.transcriptVersion = m_model.transcriptVersion();
        cache.mediaUpdates = m_mediaUpdates;
        cache.modelKey.reset();
        // originals maps each block to the first clip in project order with its id, or null when
        // none has it.
        QHash<QUuid, const Clip *> firstOf;
        for (const CaptionBlock &b : cache.base)
            firstOf.insert(b.clipID, nullptr);
        for (const Clip &c : cache.clips)
            if (const auto it = firstOf.find(c.id); it != firstOf.end() && !*it)
                *it = &c;
        cache.originals.clear();
        cache.originals.reserve(size_t(cache.base.size()));
        for (const CaptionBlock &b : cache.base)
            cache.originals.push_back(firstOf.value(b.clipID));
        cache.byClip.resize(size_t(cache.base.size()));
        // byClip holds block indices stable-sorted by clip id, so blocks of one clip stay in their
        // order.
        std::iota(cache.byClip.begin(), cache.byClip.end(), qsizetype(0));
        std::stable_sort(cache.byClip.begin(), cache.byClip.end(), [&](qsizetype a, qsizetype b) {
            return cache.base[a].clipID < cache.base[b].clipID;
        });
    }
    const QList<CaptionBlock> &base = cache.base;
    // Without previews the cached preview blocks are neither used nor touched.
    if (m_preview.overrides.isEmpty())
        return base;
    // The previewed blocks are kept until the project's blocks or the previews change.
    const std::optional<size_t> key =
        m_model.captionCache() ? std::optional(m_model.captionCache()->key) : std::nullopt;
    // With no model caption cache there is no key, so preview blocks are always rebuilt.
    if (key && cache.modelKey == key && cache.overrides == m_preview.overrides &&
        cache.duplicating == m_preview.duplicating)
        return cache.blocks;
    const Project &project = m_model.project();
    QList<CaptionBlock> blocks;
    // With a layout source, the previews are applied to a copy of the project and the source lays
    // the blocks out again. Duplicating adds the copies under new ids rather than replacing the
    // clips.
    if (const CaptionSource &source = previewCaptionSource()) {
        Project p = project;
        for (const Clip &c : m_preview.overrides) {
            if (m_preview.duplicating) {
                Clip copy = c;
                copy.id = QUuid::createUuid();
                p.clips.append(copy);
            } else if (const auto i = p.clipIndex(c.id)) {
                p.clips.replace(*i, c);
            }
        }
        blocks = source(p);
    } else {
        // Without a layout source the blocks of a moved clip move with it, cut to its span.
        blocks = m_preview.duplicating ? base : QList<CaptionBlock>();
        blocks.reserve(base.size() * (m_preview.duplicating ? 2 : 1));
        // Each block's preview, found by walking the blocks by clip id beside the previews.
        std::vector<const Clip *> previewOf(size_t(base.size()), nullptr);
        auto preview = m_preview.overrides.cbegin();
        for (const qsizetype i : cache.byClip) {
            const QUuid &id = base[i].clipID;
            // byClip and the QMap of overrides are both ascending by QUuid, so one merged pass
            // pairs each block with its preview and stops once the previews run out.
            while (preview != m_preview.overrides.cend() && preview.key() < id)
                ++preview;
            if (preview == m_preview.overrides.cend())
                break;
            if (preview.key() == id)
                previewOf[size_t(i)] = &*preview;
        }
        // Where each block goes, ordered by start (ties as they come) before any is copied.
        struct Placed {
            double start;
            double end;
            qsizetype index;
        };
        std::vector<Placed> placed;
        placed.reserve(size_t(base.size()));
        for (qsizetype i = 0; i < base.size(); ++i) {
            const CaptionBlock &b = base[i];
            const Clip *moved = previewOf[size_t(i)];
            const Clip *original = cache.originals[size_t(i)];
            if (!moved || !original) {
                // A block of an unmoved clip stays where it is, unless duplicating, where base
                // already holds it.
                if (!m_preview.duplicating)
                    placed.push_back({b.start, b.end, i});
                continue;
            }
            // Worked: original start 10 and preview start 15 give delta 5, so a block 12–14
            // becomes 17–19. If the moved clip ends at 18 it becomes 17–18, and a block falling
            // wholly outside is dropped.
            const double delta = moved->start - original->start;
            const Placed p{std::max(b.start + delta, moved->start),
                           std::min(b.end + delta, moved->end()), i};
            if (p.end > p.start)
                placed.push_back(p);
        }
        const auto earlier = [](const Placed &a, const Placed &b) { return a.start < b.start; };
        // The sort is skipped in the common case of an order that is already right.
        if (!std::is_sorted(placed.cbegin(), placed.cend(), earlier))
            std::stable_sort(placed.begin(), placed.end(), earlier);
        if (m_preview.duplicating) {
            // The originals first, in their order, then the moved copies by start.
            for (const Placed &p : placed) {
                CaptionBlock shifted = base[p.index];
                shifted.start = p.start;
                shifted.end = p.end;
                blocks.append(std::move(shifted));
            }
            std::stable_sort(
                blocks.begin(), blocks.end(),
                [](const CaptionBlock &a, const CaptionBlock &b) { return a.start < b.start; });
        } else {
            for (const Placed &p : placed) {
                blocks.append(base[p.index]);
                blocks.back().start = p.start;
                blocks.back().end = p.end;
            }
        }
    }
    cache.modelKey = key;
    cache.overrides = m_preview.overrides;
    cache.duplicating = m_preview.duplicating;
    cache.blocks = blocks;
    return blocks;
}

namespace {

// Aspect ratio is ignored because rungSize has already chosen both sides.
QImage smoothScaled(const QImage &image, QSize size) {
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

// The height goes in the high 32 bits and the rung in the low 32: height 40 and rung 3 give
// 0x0000002800000003.
TimelineCanvas::ScaleKey TimelineCanvas::scaleKey(const QImage &image, int height, int rung) {
    return {image.cacheKey(), (quint64(quint32(height)) << 32) | quint64(quint32(rung))};
}

// Each rung multiplies the fit-to-height scale by 2^(1/4). Worked: a 160×90 image at height 45
// gives 80×45 at rung 0 and 160×90 at rung 4. The −1e-6 keeps an exact product from rounding up
// through float error.
QSize TimelineCanvas::rungSize(QSize image, int height, int rung) {
    if (image.isEmpty() || height <= 0)
        return {};
    const double scale = double(height) / image.height() * std::exp2(rung / 4.0);
    return {std::max(1, int(std::ceil(image.width() * scale - 1e-6))),
            std::max(1, int(std::ceil(image.height() * scale - 1e-6)))};
}

std::optional<TimelineCanvas::ScaledThumb> TimelineCanvas::madeThumbnail(const QImage &image,
                                                                         int height, int rung) {
    // Rung 0 at the image's own height needs no scaling.
    if (rung == 0 && image.height() == height)
        return ScaledThumb{image, 0};
    const auto it = m_scaled.find(scaleKey(image, height, rung));
    if (it == m_scaled.end())
        return std::nullopt;
    // Stamping the current draw keeps the entry out of the next eviction.
    it->draw = m_scaleDraws;
    return ScaledThumb{it->image, rung};
}

void TimelineCanvas::askScale(const QImage &image, int height, int rung) {
    const ScaleKey key = scaleKey(image, height, rung);
    // Requests already made or pending are ignored.
    if (m_scaled.contains(key) || m_scaling.contains(key))
        return;
    m_scaling.insert(key);
    m_toScale.append({key, image, rungSize(image.size(), height, rung)});
}

std::optional<TimelineCanvas::ScaledThumb> TimelineCanvas::scaledThumbnail(const QImage &image,
                                                                           int height, int rung,
                                                                           const QRectF &where,
                                                                           bool ask) {
    if (image.isNull() || height <= 0 || rung < 0)
        return std::nullopt;
    if (auto made = madeThumbnail(image, height, rung))
        return made;
    if (ask) {
        // The tile's rectangle is noted so the worker's result repaints just that spot.
        m_scaleWaiting[scaleKey(image, height, rung)] += where.toAlignedRect();
        askScale(image, height, rung);
        // Tiles between one and two pictures wide take rungs 0 to 4: a zoom walks through them
        // all, so they are made together.
        for (int r = 0; r <= lastCommonRung; ++r)
            askScale(image, height, r);
        if (rung > lastCommonRung) {
            askScale(image, height, rung + 1);
            askScale(image, height, rung - 1);
        }
    }
    // The nearest rung made: a larger one first, which still covers the tile.
    for (int d = 1; d <= 8; ++d) {
        if (auto above = madeThumbnail(image, height, rung + d))
            return above;
        if (rung - d >= 0)
            if (auto below = madeThumbnail(image, height, rung - d))
                return below;
    }
    return std::nullopt;
}

void TimelineCanvas::keepScaled(const ScaleKey &key, const QImage &image) {
    if (m_scaledBytes + image.sizeInBytes() > scaledBudgetBytes) {
        // Those not shown by the last few draws go first: while zooming, the rungs just left
        // behind are the ones a step back asks for again.
        m_scaled.removeIf([&](const auto &entry) {
            if (entry.value().draw >= m_scaleDraws - 4)
                return false;
            m_scaledBytes -= entry.value().image.sizeInBytes();
            return true;
        });
        // If eviction frees too little, everything is dropped.
        if (m_scaledBytes > scaledBudgetBytes * 3 / 4) {
            m_scaled.clear();
            m_scaledBytes = 0;
        }
    }
    // Replacing a key subtracts the old image's bytes so the total stays exact.
    if (const auto old = m_scaled.constFind(key); old != m_scaled.cend())
        m_scaledBytes -= old->image.sizeInBytes();
    m_scaled.insert(key, {image, m_scaleDraws});
    m_scaledBytes += image.sizeInBytes();
}

void TimelineCanvas::sendScales() {
    // Counts draws for eviction ages even when there is nothing to send.
    ++m_scaleDraws;
    if (m_toScale.isEmpty())
        return;
    QList<ScaleJob> jobs = std::exchange(m_toScale, {});
    // m_scaleBatch is shared with each worker, which sees a newer batch number as soon as a later
    // draw sends one.
    const int batch = ++*m_scaleBatch;
    QPointer<TimelineCanvas> self(this);
    workPool().start([self, latest = m_scaleBatch, batch, jobs = std::move(jobs)] {
        QList<std::pair<ScaleKey, QImage>> made;
        for (const ScaleJob &job : jobs) {
            // While zooming on, the sizes of the newest draw are the ones worth making.
            if (*latest != batch && !made.isEmpty())
                break;
            made.append({job.key, smoothScaled(job.image, job.size)});
        }
        // All asked keys are reported, made or not, so skipped ones leave m_scaling and can be
        // asked for again.
        QList<ScaleKey> asked;
        asked.reserve(jobs.size());
        for (const ScaleJob &job : jobs)
            asked.append(job.key);
        // The results are applied on the canvas's thread, and only if the canvas still exists.
        QMetaObject::invokeMethod(
            self.data(),
            [self, asked = std::move(asked), made = std::move(made)] {
                if (!self)
                    return;
                // Only where the shown picture awaits these is drawn again: the smooth
                // ones go in, and the ones the worker skipped are asked for once more.
                QRegion damage;
                for (const ScaleKey &key : asked) {
                    self->m_scaling.remove(key);
                    damage += self->m_scaleWaiting.take(key);
                }
                for (const auto &[key, image] : made)
                    self->keepScaled(key, image);
                damage &= self->rect();
                if (!damage.isEmpty())
                    self->addDamage(damage);
            },
            Qt::QueuedConnection);
    });
}

void TimelineCanvas::redraw() {
    ++m_redraws;
    m_dirty = true;
    // Pending partial damage is dropped because the whole picture will be drawn. The shown
    // preview, selection and captions are reset to what this draw uses.
    m_damage = QRegion();
    m_shownPreview = m_preview;
    m_shownSelection = m_model.selection();
    m_shownCaptions.reset();
    update();
}

void TimelineCanvas::addDamage(const QRegion &damage) {
    m_damage += damage;
    // The parts are drawn in one pass; only past very many pieces, or most of the canvas,
    // is a whole draw cheaper.
    double area = 0;
    for (const QRect &r : m_damage)
        area += double(r.width()) * r.height();
    // Worked: on an 800×200 canvas, more than 96 rectangles or over 96,000 px² of damage turns
    // into a full redraw.
    if (m_damage.rectCount() > 96 || area > 0.6 * double(width()) * height()) {
        redraw();
        return;
    }
    ++m_redraws;
    update(damage);
}

void TimelineCanvas::redrawPreview() {
    if (m_dirty) {
        redraw();
        return;
    }
    const auto damage = previewDamage(m_shownPreview, m_preview);
    m_shownPreview = m_preview;
    // No region means the preview change cannot be localised; an empty one means nothing visible
    // changed.
    if (!damage)
        redraw();
    else if (!damage->isEmpty())
        addDamage(*damage);
}

void TimelineCanvas::selectionRedraw() {
    const IDSet &now = m_model.selection();
    // A hovered trim edge marks every selected clip's edge.
    const bool edgeHover =
        m_hover && (m_hover->zone == TimelineZone::left || m_hover->zone == TimelineZone::right);
    if (m_dirty || edgeHover) {
        redraw();
        return;
    }
    // Only clips entering or leaving the selection are repainted.
    IDSet changed;
    for (const QUuid &id : now)
        if (!m_shownSelection.contains(id))
            changed.insert(id);
    for (const QUuid &id : std::as_const(m_shownSelection))
        if (!now.contains(id))
            changed.insert(id);
    m_shownSelection = now;
    if (changed.isEmpty())
        return;
    QRegion damage;
    addClipDamage(damage, changed, m_shownPreview, m_preview);
    if (!damage.isEmpty())
        addDamage(damage);
}

namespace {

// The rectangles as one region. A ripple moves a row's clips together, so rectangles sharing
// their top and bottom are joined where they meet or overlap first: the same pixels in a few
// rectangles, where adding each to the region would cost a merge of the whole region.
void addRects(QRegion &damage, std::vector<QRect> &rects) {
    if (rects.empty())
        return;
    // Worked: (0,10)–(50,30) and (51,10)–(80,30) share their top and bottom and touch, so they
    // join into (0,10)–(80,30).
    std::sort(rects.begin(), rects.end(), [](const QRect &a, const QRect &b) {
        return std::tuple(a.top(), a.bottom(), a.left()) <
               std::tuple(b.top(), b.bottom(), b.left());
    });
    QRegion joined;
    QRect run = rects.front();
    for (size_t i = 1; i < rects.size(); ++i) {
        const QRect &r = rects[i];
        if (r.top() == run.top() && r.bottom() == run.bottom() && r.left() <= run.right() + 1) {
            run.setRight(std::max(run.right(), r.right()));
            continue;
        }
        joined += run;
        run = r;
    }
    joined += run;
    damage += joined;
    rects.clear();
}

} // namespace

void TimelineCanvas::addClipDamage(QRegion &damage, const IDSet &ids, const CanvasPreview &from,
                                   const CanvasPreview &to) {
    std::vector<QRect> rects;
    // The same ids are passed as changed, as project clips and as preview lookups, with no extra
    // previewed clips.
    clipDamage(rects, ids, ids, ids, from, to, {});
    addRects(damage, rects);
}

// ids select transition boxes; originals are drawn where the project has them; lookedUp are drawn
// where either preview has them; previewed clips are drawn as given. Every rectangle is widened by
// clipReach and cut to the view.
void TimelineCanvas::clipDamage(std::vector<QRect> &rects, const IDSet &ids, const IDSet &originals,
                                const IDSet &lookedUp, const CanvasPreview &from,
                                const CanvasPreview &to,
                                const std::vector<const Clip *> &previewed) {
    const TimelineViewport v = viewport();
    const QRectF view(0, 0, width(), height());
    const double m = TimelinePainter::clipMargin;
    const auto add = [&](const QRectF &r) {
        const QRectF shown = r.intersected(view);
        if (!shown.isEmpty())
            rects.push_back(shown.toAlignedRect());
    };
    const auto addClip = [&](const Clip &c) {
        if (const auto k = TimelineGeometry::clipRect(c, m_layout, v))
            add(TimelinePainter::clipReach(*k));
    };
    if (!originals.isEmpty())
        for (const Clip &c : m_model.project().clips)
            if (originals.contains(c.id))
                addClip(c);
    for (const Clip *c : previewed)
        addClip(*c);
    for (const CanvasPreview *preview : {&from, &to})
        for (const QUuid &id : lookedUp)
            if (const auto it = preview->overrides.constFind(id); it != preview->overrides.cend())
                addClip(*it);
    // Transition boxes reach over the cut into the clip before. A box is inset 3 from its
    // lane's top and bottom, and its outline stays within that: it never reaches the next row.
    m_transitions.update(m_model.project());
    // Entries whose clip or preceding clip is in ids are widened by the clip margin sideways and 3
    // up and down.
    for (const TransitionIndex::Entry &e : m_transitions.entries())
        if (ids.contains(e.clip.id) || ids.contains(e.before))
            if (const auto k = TimelineGeometry::clipRect(e.clip, m_layout, v))
                add(TimelineGeometry::transitionRect(e.span, *k, v).adjusted(-m, -3, m, 3));
    for (const TransitionIndex::Crossfade &f : m_transitions.crossfades())
        if (ids.contains(f.audio.id))
            if (const auto k = TimelineGeometry::clipRect(f.audio, m_layout, v))
                add(TimelineGeometry::transitionRect(f.span, *k, v).adjusted(-m, -3, m, 3));
}

std::optional<QRegion> TimelineCanvas::previewDamage(const CanvasPreview &a,
                                                     const CanvasPreview &b) {
    // These differences are only handled by a full redraw.
    if (a.duplicating != b.duplicating || a.fileGhostLabel != b.fileGhostLabel ||
        a.transitionDrag != b.transitionDrag || a.trimLeading != b.trimLeading ||
        !(a.ghosts == b.ghosts))
        return std::nullopt;
    const double W = width();
    const double H = height();
    const TimelineViewport v = viewport();
    QRegion damage;

    // Clips whose preview, hiding, blocking or trim marks changed.
    IDSet changed;
    bool overridesChanged = false;
    // Previews that changed, where each picture draws them; and the ids shown in one picture
    // only, whose clip the other draws where the project has it.
    std::vector<const Clip *> previewed;
    IDSet unhidden;
    // A preview held as it was (a trim at its limit) shares its clips with the shown one.
    if (!a.overrides.isSharedWith(b.overrides)) {
        // Both in id order: walked side by side.
        auto i = a.overrides.cbegin();
        auto j = b.overrides.cbegin();
        while (i != a.overrides.cend() || j != b.overrides.cend()) {
            const bool onlyA =
                j == b.overrides.cend() || (i != a.overrides.cend() && i.key() < j.key());
            const bool onlyB = !onlyA && (i == a.overrides.cend() || j.key() < i.key());
            // An id in one preview only is drawn in the other picture at its project position,
            // hence unhidden.
            if (onlyA || onlyB) {
                const auto &one = onlyA ? i : j;
                changed.insert(one.key());
                unhidden.insert(one.key());
                previewed.push_back(&*one);
                ++(onlyA ? i : j);
            } else {
                if (!(*i == *j)) {
                    changed.insert(i.key());
                    previewed.push_back(&*i);
                    previewed.push_back(&*j);
                }
                ++i;
                ++j;
            }
        }
        overridesChanged = !changed.isEmpty();
    }
    // Blocking and trim marks: their clips as each picture draws them.
    IDSet marked;
    // A blocker changed when its key is missing from the other map or maps to a different value.
    for (const auto *blockers : {&a.trimBlockers, &b.trimBlockers})
        for (auto it = blockers->cbegin(); it != blockers->cend(); ++it) {
            const auto *other = blockers == &a.trimBlockers ? &b.trimBlockers : &a.trimBlockers;
            const auto there = other->constFind(it.key());
            if (there == other->cend() || *there != *it)
                marked.insert(it.key());
        }
    if (a.trimmed != b.trimmed) {
        marked += a.trimmed;
        marked += b.trimmed;
    }
    if (!changed.isEmpty() || !marked.isEmpty()) {
        // Duplicating draws the originals in both pictures.
        IDSet originals = a.duplicating ? IDSet() : unhidden;
        originals += marked;
        changed += marked;
        std::vector<QRect> rects;
        clipDamage(rects, changed, originals, marked, a, b, previewed);
        addRects(damage, rects);
    }

    // Rows lit as targets of the clips in the preview.
    if (overridesChanged) {
        IDSet before;
        IDSet after;
        for (const Clip &c : a.overrides)
            before.insert(c.trackID);
        for (const Clip &c : b.overrides)
            after.insert(c.trackID);
        if (before != after) {
            // Tracks targeted in one picture only. The video and audio tokens stand for the
            // new-track zones rather than lanes.
            for (const QUuid &id : (before - after) + (after - before)) {
                if (id == TrackToken::video() || id == TrackToken::audio()) {
                    const double zoneY =
                        id == TrackToken::video() ? m_layout.videoZoneY : m_layout.audioZoneY;
                    damage +=
                        QRectF(0, v.viewY(zoneY), W, TimelineLayout::zoneHeight).toAlignedRect();
                } else if (const auto lane = m_layout.lane(id)) {
                    damage += QRectF(0, v.viewY(lane->y), W, lane->height).toAlignedRect();
                }
            }
        }
        // The caption blocks of moved clips move with them: the span from the first block that
        // differs to the last, or the whole lane when the blocks shown before are not known.
        if (m_layout.captionY) {
            // Not above the ruler, which covers the lane where they meet.
            const double top =
                std::max(v.viewY(*m_layout.captionY) - 2, TimelineLayout::rulerHeight);
            const double bottom =
                v.viewY(*m_layout.captionY) + TimelineLayout::captionLaneHeight + 2;
            const QRectF lane(0, top, W, std::max(bottom - top, 0.0));
            QList<CaptionBlock> now = displayedCaptionBlocks();
            // Worked: was [A,B,C,D] and now [A,B',C,D] give head 1 and tail 2, so only the span of
            // B and B' is repainted. An empty differing span adds nothing.
            if (m_shownCaptions && !m_shownCaptions->isEmpty() && !now.isEmpty()) {
                const QList<CaptionBlock> &was = *m_shownCaptions;
                qsizetype head = 0;
                while (head < was.size() && head < now.size() && was[head] == now[head])
                    ++head;
                qsizetype tail = 0;
                while (tail < was.size() - head && tail < now.size() - head &&
                       was[was.size() - 1 - tail] == now[now.size() - 1 - tail])
                    ++tail;
                double left = std::numeric_limits<double>::infinity();
                double right = -left;
                for (const QList<CaptionBlock> *list :
                     {&was, static_cast<const QList<CaptionBlock> *>(&now)})
                    for (qsizetype i = head; i < list->size() - tail; ++i) {
                        const QRectF r =
                            TimelineGeometry::captionBlockRect((*list)[i], *m_layout.captionY, v);
                        left = std::min(left, r.left());
                        right = std::max(right, r.right());
                    }
                left = std::max(left - 3, 0.0);
                right = std::min(right + 3, W);
                if (left < right)
                    damage += QRectF(left, lane.top(), right - left, lane.height()).toAlignedRect();
            } else {
                damage += lane.toAlignedRect();
            }
            m_shownCaptions = std::move(now);
        }
    }
    // The ruler is drawn over a snap mark's top.
    if (a.snapLine != b.snapLine)
        for (const auto &line : {a.snapLine, b.snapLine})
            if (line)
                damage += QRectF(v.x(*line) - 5, TimelineLayout::rulerHeight, 10,
                                 H - TimelineLayout::rulerHeight)
                              .toAlignedRect();
    // Worked: the XOR keeps only the area inside one box but not the other. A single box, when the
    // other is null, is repainted whole.
    if (a.marquee != b.marquee) {
        // The shading inside both rectangles stays; the rest and both outlines change.
        QRegion inside;
        QRegion outlines;
        bool first = true;
        for (const auto &r : {a.marquee, b.marquee}) {
            const QRegion box = r ? QRegion(r->adjusted(-1, -1, 1, 1).toAlignedRect()) : QRegion();
            inside = first ? box : (inside ^ box);
            first = false;
            if (r)
                outlines += box - QRegion(r->adjusted(2, 2, -2, -2).toAlignedRect());
        }
        damage += inside + outlines;
    }
    // Both bubbles are repainted when presence, text or point differ.
    if (!(a.bubble.has_value() == b.bubble.has_value() &&
          (!a.bubble || (a.bubble->text == b.bubble->text && a.bubble->point == b.bubble->point))))
        for (const auto &bubble : {a.bubble, b.bubble})
            if (bubble)
                damage +=
                    TimelinePainter::bubbleBox(*bubble, W).adjusted(-2, -2, 2, 2).toAlignedRect();
    if (a.scrubReadout != b.scrubReadout)
        for (const auto &t : {a.scrubReadout, b.scrubReadout})
            if (t)
                damage += TimelinePainter::readoutBox(
                              v.x(*t), Timecode::string(*t, m_model.project().fps), W)
                              .adjusted(-2, -2, 2, 2)
                              .toAlignedRect();
    // The damage is cut to the widget.
    return damage & QRect(0, 0, width(), height());
}

const QImage &TimelineCanvas::picture() {
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    // Pieces are drawn at whole device pixels only.
    if (m_picture.size() != pixels || ratio != std::round(ratio))
        m_dirty = true;
    if (m_dirty) {
        if (m_picture.size() != pixels) {
            m_picture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            m_picture.setDevicePixelRatio(ratio);
        }
        // Waiting tiles are cleared because a full draw asks for all of them again.
        m_scaleWaiting.clear();
        QPainter canvas(&m_picture);
        paintCanvas(canvas);
        m_dirty = false;
        m_damage = QRegion();
        ++m_painted;
    } else if (!m_damage.isEmpty()) {
        // The changed parts are drawn on a scratch picture in one pass, then copied in. The
        // painter gets no clip: one would round the clips' outlines differently where it cuts
        // them. What touches a part is drawn whole, so there the scratch is as a whole draw.
        const QRegion damage = std::exchange(m_damage, QRegion());
        if (m_scratch.size() != pixels) {
            m_scratch = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            m_scratch.setDevicePixelRatio(ratio);
        }
        {
            QPainter part(&m_scratch);
            TimelinePainter(*this, part, &damage).paint();
        }
        QPainter canvas(&m_picture);
        canvas.setCompositionMode(QPainter::CompositionMode_Source);
        // Only the damaged rectangles of the scratch are copied, scaled to device pixels; the rest
        // of the scratch may be stale.
        for (const QRect &r : damage)
            canvas.drawImage(r, m_scratch,
                             QRectF(QPointF(r.topLeft()) * ratio, QSizeF(r.size()) * ratio));
        ++m_painted;
        ++m_partialPaints;
        for (const QRect &r : damage)
            m_partialArea += double(r.width()) * r.height();
    }
    return m_picture;
}

void TimelineCanvas::paintEvent(QPaintEvent *) {
    const QImage &shown = picture();
    QPainter p(this);
    // The picture is opaque (a draw starts by filling it): a plain copy, not a blend. The
    // playhead and skim line are widgets of their own, so the copy goes through a clip of
    // several rectangles: in strips, it stays on this thread.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    RasterBands::drawImage(p, QPointF(0, 0), shown);
}

void TimelineCanvas::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    const double w = width();
    const double h = height();
    QPointer<TimelineCanvas> self(this);
    // The view size is set on the next event-loop turn with the size captured now.
    QTimer::singleShot(0, this, [self, w, h] {
        if (self)
            self->viewSizeChanged(w, h);
    });
    m_skim->setGeometry(m_skim->x(), 0, int(skimLineWidth), height());
    m_playhead->setGeometry(m_playhead->x(), 0, int(playheadWidth), height());
    // tick repositions the playhead for the new width.
    tick();
    updateSkimLine();
    redraw();
}

void TimelineCanvas::viewSizeChanged(double w, double h) {
    TimelineViewState &view = m_model.view();
    view.setViewWidth(w);
    view.setViewHeight(h);
    // Rows are fitted once at the first non-zero height. Zoom-to-fit happens once at the first
    // width over 80 and only for a non-empty project, though the flag clears either way.
    if (view.needsInitialCentering && h > 0) {
        view.needsInitialCentering = false;
        m_model.fitRows();
    }
    if (view.needsInitialFit && w > 80) {
        view.needsInitialFit = false;
        if (m_model.project().duration() > 0)
            m_model.zoomToFit();
    }
    m_model.clampTimelineView();
}

void TimelineCanvas::tick() {
    const double playhead = m_model.playhead();
    if (m_model.showPlayheadTime() && m_lastShownTime != playhead) {
        m_lastShownTime = playhead;
        redraw();
    }
    TimelineViewState &view = m_model.view();
    double px = playhead * view.pps() - view.scrollX();
    // Worked: at 100 pps, playhead 12 s, width 800 and scrollX 400, px = 800 > 772, so scrollX
    // becomes 1152 and the playhead sits at x 48.
    if (m_model.isPlaying() && (px < 0 || px > width() - 28)) {
        m_model.setTimelineView(std::nullopt, playhead * view.pps() - 48);
        px = playhead * view.pps() - view.scrollX();
    }
    const auto origin = TimelineGeometry::playheadOrigin(px, width());
    // Without an origin the playhead widget hides; it moves only when its whole-pixel x changes.
    if (m_playhead->isHidden() != !origin)
        m_playhead->setHidden(!origin);
    if (origin && m_playhead->x() != qRound(*origin))
        m_playhead->move(qRound(*origin), 0);
    updateSkimLine();
}

void TimelineCanvas::updateSkimLine() {
    const auto origin = TimelineGeometry::skimLineOrigin(m_model.skimTime(), viewport());
    if (m_skim->isHidden() != !origin)
        m_skim->setHidden(!origin);
    if (origin && m_skim->x() != qRound(*origin))
        m_skim->move(qRound(*origin), 0);
}

void TimelineCanvas::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    claimFocus();
    QPointer<TimelineCanvas> self(this);
    // Focus is claimed now, on the next event-loop turn and after 400 ms.
    for (const int ms : {0, 400}) {
        QTimer::singleShot(ms, this, [self] {
            if (self)
                self->claimFocus();
        });
    }
}

void TimelineCanvas::claimFocus() {
    // Never from a text field being edited: its next Backspace would delete the selected clips.
    if (!window() || !isVisible())
        return;
    QWidget *focused = window()->focusWidget();
    // Hidden or read-only editors do not block the claim.
    if (focused && focused != this && isTextEditor(focused) && focused->isVisible())
        return;
    setFocus(Qt::OtherFocusReason);
}

void TimelineCanvas::installHeaderMonitor() {
    m_headerMonitor = new HeaderMonitor(this);
    qApp->installEventFilter(m_headerMonitor);
}

void TimelineCanvas::paintCanvas(QPainter &painter) { TimelinePainter(*this, painter).paint(); }

QString TimelineCanvas::accessibleValue() const {
    const Project &p = m_model.project();
    // Describes the first selected clip in project order, with its start to two decimals; with
    // none selected, the clip count.
    for (const Clip &c : p.clips) {
        if (m_model.selection().contains(c.id)) {
            char start[64];
            std::snprintf(start, sizeof start, "%.2f", c.start);
            return p.displayName(c) + QStringLiteral(", ") + QString::fromLatin1(start) +
                   QStringLiteral(" seconds");
        }
    }
    return QString::number(p.clips.size()) + QStringLiteral(" clips, none selected");
}

bool TimelineCanvas::selectAdjacentClip(bool next) {
    // Disabled during the magic stage.
    if (magicStage())
        return false;
    const Project &p = m_model.project();
    const auto target = TimelineGeometry::adjacentClip(p, m_model.selection(), next);
    if (!target)
        return false;
    m_model.pause();
    // Linked clips join the selection, and locked ones are removed from it.
    m_model.setSelection(p.unlockedClipIDs(p.withLinkedClips({target->id})));
    m_model.seek(target->start);
    // Assistive tools are told the new value.
    QAccessibleValueChangeEvent changed(this, accessibleValue());
    QAccessible::updateAccessibility(&changed);
    return true;
}
