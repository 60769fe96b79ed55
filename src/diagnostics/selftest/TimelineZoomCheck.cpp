/*
 * Checks animated zoom at four levels: the progress curves of ZoomMove on their own, a zoomed
 * clip's resolved transform and a split inside a Project, the toggle through an EditorModel of its
 * own, and the pixels TimelineCompositor draws from a two-colour picture. Each level sets flags on
 * ZoomVerdict, and the two sampled pixels are kept for the report line.
 */
#include "diagnostics/selftest/TimelineZoomCheck.h"

#include "diagnostics/ReportText.h"
#include "editor/EditorModel.h"
#include "model/Project.h"
#include "render/TimelineCompositor.h"

#include <QImage>
#include <QPainter>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

ClipTransform zoomTransform(double scale, double x, const ZoomMove &zoom) {
    ClipTransform t;
    t.scale = scale;
    t.x = x;
    t.zoom = zoom;
    return t;
}

// Returns -1 when there is no clip, transform or zoom, so every comparison against 1 or against
// 0..0.01 fails.
double zoomProgress(const std::optional<Clip> &clip, double t) {
    if (!clip || !clip->transform || !clip->transform->zoom)
        return -1;
    return clip->transform->zoom->progress(t);
}

// The four bytes of the pixel at (2, 18) of the 64 x 36 frame composed at `t`.
QList<int> zoomFramePixel(const TimelineInstruction &instruction, double t) {
    // The frame is read back as RGBA8888, so p[0..3] are R, G, B and A. A null image gives four
    // zeros, which fails the drawn check.
    const Image frame = TimelineCompositor::composeImage(instruction, t, QSize(64, 36), nullptr);
    const QImage bytes = frame.toQImage(QRect(0, 0, 64, 36), QImage::Format_RGBA8888);
    if (bytes.isNull())
        return {0, 0, 0, 0};
    const uchar *p = bytes.constScanLine(18) + 2 * 4;
    return {p[0], p[1], p[2], p[3]};
}

} // namespace

namespace SelfTest {

QString ZoomVerdict::text() const {
    return u"ZOOM "_s + (passed() ? u"OK"_s : u"FAIL"_s) + u" inOut="_s + ReportText::flag(inOut) +
           u" linear="_s + ReportText::flag(linear) + u" modes="_s + ReportText::flag(modes) +
           u" edge="_s + ReportText::flag(edge) + u" split="_s + ReportText::flag(split) +
           u" toggle="_s + ReportText::flag(toggle) + u" drawn="_s + ReportText::flag(drawn) +
           u' ' + ReportText::list(t0) + u' ' + ReportText::list(t3);
}

ZoomVerdict probeZoom() {
    ZoomVerdict v;
    const ZoomMove inOut8 = ZoomMove::make(MoveMode::inOut, 8);
    ZoomMove linear8 = inOut8;
    linear8.smooth = false;
    const ZoomMove in8 = ZoomMove::make(MoveMode::zoomIn, 8);
    const ZoomMove out8 = ZoomMove::make(MoveMode::zoomOut, 8);

    // Over 8 s, in-out rises from 0, is full at the midpoint 4 s, and is back under 0.01 by 7.99
    // s.
    v.inOut = inOut8.progress(0) == 0 && inOut8.progress(0.5) > 0 && inOut8.progress(0.5) < 1 &&
              inOut8.progress(4) == 1 && inOut8.progress(7.99) < 0.01;
    // With smoothing off, the check requires p2 == 2 and progress of exactly 0.5 at 1 s.
    v.linear = linear8.p2 == 2 && std::fabs(linear8.progress(1) - 0.5) < 1e-9;
    // Zoom-in is still full at 7.9 s. Zoom-out starts full and falls below 0.01 by 7.99 s.
    v.modes = in8.progress(7.9) == 1 && out8.progress(0) == 1 && out8.progress(7.99) < 0.01;

    Project edgeProject;
    Clip edgeClip(edgeProject.videoTracks[0].id, ClipKind::solid, 0, 8);
    edgeClip.transform = zoomTransform(2, 0.9, inOut8);
    edgeProject.clips = SharedList<Clip>{edgeClip};
    // At scale 2, an x asked at 0.9 must resolve to 0.5 at full zoom (t = 4).
    const std::optional<ClipTransform> full = edgeClip.transform->resolved(4);
    v.edge = full && full->x == 0.5;

    // The split is at 4 s. Progress times are local to each clip: the left clip is full at 3.9,
    // and the right clip starts full at its own 0 and falls below 0.01 at 3.99.
    const IDSet rights = edgeProject.split({edgeClip.id}, 4);
    const std::optional<Clip> left = edgeProject.clip(edgeClip.id);
    const std::optional<Clip> right =
        rights.isEmpty() ? std::nullopt : edgeProject.clip(*rights.begin());
    v.split = zoomProgress(left, 3.9) == 1 && zoomProgress(right, 0) == 1 &&
              zoomProgress(right, 3.99) >= 0 && zoomProgress(right, 3.99) < 0.01;

    Project toggleProject;
    const Clip plain(toggleProject.videoTracks[0].id, ClipKind::solid, 0, 6);
    toggleProject.clips = SharedList<Clip>{plain};
    EditorModel model(QString(), false);
    model.load(toggleProject, std::nullopt, false);
    // The first toggle must set scale 2, add a zoom and move the playhead past 0. The second
    // toggle must remove the zoom but keep scale 2.
    model.toggleZoom(plain.id);
    const std::optional<Clip> on = model.project().clip(plain.id);
    const bool firstHalf = on && on->transform && on->transform->scale == 2 &&
                           on->transform->zoom.has_value() && model.playhead() > 0;
    model.toggleZoom(plain.id);
    const std::optional<Clip> off = model.project().clip(plain.id);
    v.toggle =
        firstHalf && off && off->transform && !off->transform->zoom && off->transform->scale == 2;

    // The picture is red on the left half and blue on the right half. The pixel at (2, 18) lies on
    // the red side.
    QImage picture(64, 36, QImage::Format_RGBA8888);
    picture.fill(QColor(255, 0, 0));
    {
        QPainter painter(&picture);
        painter.fillRect(QRect(32, 0, 32, 36), QColor(0, 0, 255));
    }
    Clip imageClip(edgeProject.videoTracks[0].id, ClipKind::image, 0, 4);
    imageClip.transform = zoomTransform(2, -0.5, ZoomMove::make(MoveMode::zoomIn, 4));
    const RenderLayer layer(imageClip, RenderLayer::Picture{Image(picture)}, CubeData(),
                            SourceColor());
    // The range is 0..2400 at timescale 600, which is 0 to 4 s and matches the 4 s clip and its
    // zoom-in.
    const TimelineInstruction instruction(MediaRange{MediaTime(0, 600), MediaTime(2400, 600)},
                                          {layer}, {}, {}, false, false, QSizeF(64, 36));
    v.t0 = zoomFramePixel(instruction, 0);
    v.t3 = zoomFramePixel(instruction, 3);
    // At t = 0 the sample must be mostly red. At t = 3, with x at -0.5 and scale 2, it must be
    // mostly blue.
    v.drawn = v.t0[0] >= 201 && v.t0[2] <= 49 && v.t3[2] >= 201 && v.t3[0] < 50;
    return v;
}

} // namespace SelfTest
