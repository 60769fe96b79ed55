/*
 * Builds one viewer's widgets and keeps their layout and overlays in step with the model. The area
 * holds a scroll area whose canvas holds the picture pad; the surface, empty prompt, source frame
 * and mask handles are stacked over the pad at its full size. layoutPicture runs on area resize,
 * zoom change and project change, and refreshOverlays on project, selection, playing and
 * source-preview changes. The pad turns a left-button drag into dragChanged calls with the running
 * translation, which rewrite the selected clip through live edits, and dragEnded commits them.
 */
#include "ui/viewer/PreviewView.h"

#include "editor/EditorModel.h"
#include "playback/SourcePreviewState.h"
#include "ui/kit/MagicAnchors.h"
#include "ui/kit/RasterBands.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"
#include "ui/viewer/EmptyViewerPrompt.h"
#include "ui/viewer/MaskHandles.h"
#include "ui/viewer/PreviewSurface.h"
#include "ui/viewer/SourceFrame.h"
#include "ui/viewer/TransportBar.h"
#include "ui/viewer/ViewerGeometry.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

namespace {

// A move shorter than this from the press point, in points, is still a click; once exceeded,
// smaller translations are applied too.
constexpr double dragThreshold = 2;

// Viewer-only mode paints black around the picture; otherwise the theme background.
QColor viewerBackground(const EditorModel &model) {
    return model.viewerOnly() ? QColor(Qt::black) : Theme::bg();
}

// The space around the picture: the viewer's background and the faint outline just outside
// the picture's edge.
class PictureCanvas : public QWidget {
  public:
    PictureCanvas(EditorModel &model, QWidget *parent) : QWidget(parent), m_model(model) {}
    QWidget *picture = nullptr;

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), viewerBackground(m_model));
        if (!picture)
            return;
        // One pixel all round, as whole-pixel fills: a stroke of the outline is a blend of many
        // runs, which the painter hands to other threads and waits for.
        const QRect r = picture->geometry();
        const QColor line = Theme::ink(0.05);
        p.fillRect(QRect(r.left() - 1, r.top() - 1, r.width() + 2, 1), line);
        p.fillRect(QRect(r.left() - 1, r.bottom() + 1, r.width() + 2, 1), line);
        // The top and bottom rows span width + 2 and so cover the corners; the sides span only the
        // picture's height.
        RasterBands::fillRect(p, QRect(r.left() - 1, r.top(), 1, r.height()), line);
        RasterBands::fillRect(p, QRect(r.right() + 1, r.top(), 1, r.height()), line);
    }

  private:
    EditorModel &m_model;
};

// The scroll area is placed by hand rather than by a layout, so the area reports its resizes to
// trigger layoutPicture.
class ViewerArea : public QWidget {
  public:
    ViewerArea(EditorModel &model, QWidget *parent) : QWidget(parent), m_model(model) {}
    std::function<void()> resized;

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter(this).fillRect(rect(), viewerBackground(m_model));
    }
    void resizeEvent(QResizeEvent *) override {
        if (resized)
            resized();
    }

  private:
    EditorModel &m_model;
};

} // namespace

// The picture: receives the drags that move the selected clip.
class PicturePad : public QWidget {
  public:
    PicturePad(PreviewView &view, QWidget *parent) : QWidget(parent), m_view(view) {}

  protected:
    void mousePressEvent(QMouseEvent *event) override {
        if (event->button() != Qt::LeftButton)
            return;
        // Only a left press records a start point, and moves do nothing without one.
        m_press = event->position();
        m_dragging = false;
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent *event) override {
        if (!m_press)
            return;
        const QPointF translation = event->position() - *m_press;
        // A translation of (1, 1) is 1.41 points and is ignored; (2, 0) starts the drag.
        if (!m_dragging && std::hypot(translation.x(), translation.y()) < dragThreshold)
            return;
        m_dragging = true;
        m_view.dragChanged(translation);
    }
    void mouseReleaseEvent(QMouseEvent *) override {
        // A plain click leaves the project untouched; only a real drag is committed.
        const bool dragged = m_dragging;
        m_press.reset();
        m_dragging = false;
        if (dragged)
            m_view.dragEnded();
    }

  private:
    PreviewView &m_view;
    std::optional<QPointF> m_press;
    bool m_dragging = false;
};

PreviewView::PreviewView(EditorModel &model, QWidget *parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("viewer"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *area = new ViewerArea(model, this);
    area->resized = [this] { layoutPicture(); };
    m_area = area;
    m_scroll = new QScrollArea(m_area);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The canvas keeps the size layoutPicture gives it, which may exceed the viewport so that it
    // scrolls.
    m_scroll->setWidgetResizable(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    // Made without a parent because setWidget reparents it into the scroll area's viewport.
    auto *canvas = new PictureCanvas(model, nullptr);
    m_canvas = canvas;
    m_scroll->setWidget(m_canvas);

    m_picture = new PicturePad(*this, m_canvas);
    canvas->picture = m_picture;
    MagicAnchors::mark(m_picture, QStringLiteral("viewer"));
    m_surface = new PreviewSurface(model, m_picture);
    m_prompt = new EmptyViewerPrompt([this] { m_model.showImportPanel(); }, m_picture);
    m_sourceFrame = new SourceFrame(m_picture);
    // A null clip id until refreshOverlays finds a masked clip.
    m_mask = new MaskHandles(model, QUuid(), Theme::snap(), m_picture);
    m_transport = new TransportBar(model, this);

    column->addWidget(m_area, 1);
    column->addWidget(m_transport);

    connect(m_transport, &TransportBar::zoomChosen, this,
            [this](std::optional<double> zoom) { setZoom(zoom); });
    connect(&model, &EditorModel::projectChanged, this, [this] {
        layoutPicture();
        refreshOverlays();
    });
    for (auto signal : {&EditorModel::selectionChanged, &EditorModel::isPlayingChanged})
        connect(&model, signal, this, &PreviewView::refreshOverlays);
    connect(&model, &EditorModel::viewerOnlyChanged, this, [this] {
        update();
        m_area->update();
        m_canvas->update();
    });
    connect(&model.sourcePreview(), &SourcePreviewState::currentChanged, this,
            &PreviewView::refreshOverlays);
    connect(&ThemeStore::shared(), &ThemeStore::appearanceApplied, this, [this] {
        m_area->update();
        m_canvas->update();
    });
    refreshOverlays();
}

double PreviewView::screenPixelRatio() {
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 2.0;
}

void PreviewView::setZoom(std::optional<double> zoom) {
    m_zoom = zoom;
    m_transport->setZoom(zoom);
    layoutPicture();
}

QSizeF PreviewView::pictureSize() const { return m_picture->size(); }

void PreviewView::layoutPicture() {
    // The scroll area sits 16 points in from the left, right and top edges, so width loses 32 and
    // height 16; an 800×500 area leaves 768×484.
    const QSizeF area(std::max(0, m_area->width() - 32), std::max(0, m_area->height() - 16));
    const Project &project = m_model.project();
    const QSizeF picture = ViewerGeometry::pictureSize(area, project.aspectRatio(), m_zoom,
                                                       double(project.width), screenPixelRatio());
    const int w = int(std::lround(picture.width()));
    const int h = int(std::lround(picture.height()));
    m_scrolls = ViewerGeometry::scrolls(picture, area);
    m_scroll->setGeometry(16, 16, int(area.width()), int(area.height()));
    const Qt::ScrollBarPolicy policy = m_scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    m_scroll->setHorizontalScrollBarPolicy(policy);
    m_scroll->setVerticalScrollBarPolicy(policy);
    // Always-on bars take room from the viewport, so the canvas fills the rest or the picture if
    // larger; the picture is centred in it, or at 0 when it is the larger.
    const int bar = m_scrolls ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
    const int canvasW = std::max(int(area.width()) - bar, w);
    const int canvasH = std::max(int(area.height()) - bar, h);
    m_canvas->resize(canvasW, canvasH);
    m_picture->setGeometry((canvasW - w) / 2, (canvasH - h) / 2, w, h);
    for (QWidget *child : {static_cast<QWidget *>(m_surface), static_cast<QWidget *>(m_prompt),
                           static_cast<QWidget *>(m_sourceFrame), static_cast<QWidget *>(m_mask)})
        child->setGeometry(0, 0, w, h);
    m_canvas->update();
}

void PreviewView::refreshOverlays() {
    const Project &project = m_model.project();
    SourcePreviewState &source = m_model.sourcePreview();
    const bool showsSource = source.current().has_value();

    m_prompt->setHasMedia(!project.assets.isEmpty());
    // The prompt shows only on an empty timeline with no source preview; setHasMedia tells it
    // whether any assets exist.
    m_prompt->setVisible(project.clips.isEmpty() && !showsSource);

    m_sourceFrame->setCurrent(source.current());
    m_sourceFrame->setVisible(showsSource);

    const std::optional<Clip> clip =
        ViewerGeometry::selectedVisualClip(project, m_model.selection());
    // Handles show only for a transformable selected clip whose mask is on, while paused and with
    // no source preview. The clip id changes only when they show.
    const bool masked = clip && clip->canTransform() && clip->mask && clip->mask->on &&
                        !m_model.isPlaying() && !showsSource;
    if (masked)
        m_mask->setClipID(clip->id);
    m_mask->setVisible(masked);
    m_mask->update();
}

void PreviewView::dragChanged(QPointF translation) {
    const Project &project = m_model.project();
    const std::optional<Clip> clip =
        ViewerGeometry::selectedVisualClip(project, m_model.selection());
    if (!clip)
        return;
    const QSizeF picture = pictureSize();
    const QUuid id = clip->id;
    if (clip->kind == ClipKind::text) {
        // The start is read on the first move of each drag and kept, since every call gets the
        // total translation from the press, not a step.
        if (!m_moveStart)
            m_moveStart = QPointF(clip->text.x, clip->text.y);
        const std::optional<QPointF> position =
            ViewerGeometry::textPosition(*m_moveStart, translation, picture);
        if (position)
            m_model.liveEdit(false, [id, p = *position](Project &project) {
                ViewerGeometry::applyTextPosition(project, id, p);
            });
        return;
    }
    if (!clip->canTransform())
        return;
    const ClipTransform transform = clip->transform.value_or(ClipTransform());
    if (!m_moveStart) {
        // The start point and edit flags are fixed by the first move and hold for the whole drag.
        const ViewerGeometry::MoveStart start =
            ViewerGeometry::moveStart(*clip, m_model.playhead());
        m_editX = start.editX;
        m_editY = start.editY;
        m_moveStart = start.start;
        // Editing the end state: show it first.
        if (!m_editX && !m_editY && !m_model.isPlaying())
            if (const std::optional<double> end =
                    ViewerGeometry::animationEndTime(*clip, m_model.playhead()))
                m_model.seek(*end);
    }
    const std::optional<QPointF> offsets =
        ViewerGeometry::dragOffsets(*m_moveStart, translation, picture, transform,
                                    double(project.width), double(project.height));
    // A move that yields no offsets changes nothing; the previous live edit stays.
    if (!offsets)
        return;
    m_model.liveEdit(false, [id, o = *offsets, editX = m_editX, editY = m_editY](Project &p) {
        ViewerGeometry::applyOffsets(p, id, o, editX, editY);
    });
}

void PreviewView::dragEnded() {
    // Clearing the start and flags makes the next drag read the clip afresh.
    m_moveStart.reset();
    m_editX = false;
    m_editY = false;
    m_model.commitLiveEdit();
}

void PreviewView::paintEvent(QPaintEvent *) {
    QPainter(this).fillRect(rect(), viewerBackground(m_model));
}
