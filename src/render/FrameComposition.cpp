#include "TimelineCompositor.h"

#include "media/ReverseFrames.h"
#include "render/ClipEffects.h"
#include "render/Upscaler.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int cubePoints = 32;
// Larger canvases and frames are refused rather than allocated.
constexpr int maxSide = 16384;

using Fetch = std::function<Image(int index, const RenderLayer &layer)>;

struct ActiveLayer {
    int index;
    const RenderLayer *layer;
    double opacity;
};

// Pixels of a size in whole numbers; 0 for anything not finite or not positive.
int wholePixels(double v) {
    if (!(v > 0) || !std::isfinite(v))
        return 0;
    return int(std::lround(std::min(v, double(maxSide))));
}

int roundedOffset(double v) {
    if (!std::isfinite(v))
        return 0;
    return int(std::lround(std::clamp(v, -double(maxSide), double(maxSide))));
}

// A radius or distance within 0...limit; NaN and negatives count as 0.
double clampedLength(double v, double limit) { return v >= 0 ? std::min(v, limit) : 0.0; }

struct Canvas {
    int width;
    int height;
    QRect rect() const { return QRect(0, 0, width, height); }
};

Image blackCanvas(const Canvas &canvas) {
    if (canvas.rect().isEmpty())
        return Image();
    return Image::filled(canvas.rect(), {0, 0, 0, 1});
}

// Source-over of `top` onto `bottom`. When `top` lies inside `bottom` it is blended into
// bottom's own pixels (copied first only when shared): a new full frame per layer costs more
// than the blend.
void compositeOnto(Image &bottom, const Image &top) {
    if (top.isNull())
        return;
    if (bottom.isNull()) {
        bottom = top;
        return;
    }
    const QRect area = top.extent();
    if (!bottom.extent().contains(area)) {
        bottom = ImageOps::over(top, bottom);
        return;
    }
    // Row pointers are taken here: mutableRow may detach, which must not happen in the bands.
    std::vector<float *> targets(size_t(area.height()));
    for (int line = 0; line < area.height(); ++line)
        targets[size_t(line)] =
            bottom.mutableRow(area.y() + line) + 4 * (area.x() - bottom.extent().x());
    const int n = area.width();
    RenderThreads::forRows(area.height(), [&](int begin, int end) {
        for (int line = begin; line < end; ++line) {
            const float *source = top.row(area.y() + line);
            float *target = targets[size_t(line)];
            for (int x = 0; x < n; ++x) {
                const float keep = 1.0f - source[4 * x + 3];
                for (int c = 0; c < 4; ++c)
                    target[4 * x + c] = source[4 * x + c] + target[4 * x + c] * keep;
            }
        }
    });
}

Image fromFrame(const QImage &frame) { return frame.isNull() ? Image() : Image(frame); }

// Fitted inside the canvas, aspect kept and centred; through the upscaler when it must grow.
Image fitted(const Image &picture, const Canvas &canvas, bool upscale, int slot) {
    const QRect e = picture.extent();
    const double cw = canvas.width;
    const double ch = canvas.height;
    const double f = std::min(ch / e.height(), cw / e.width());
    if (!std::isfinite(f) || !(f > 0))
        return Image();
    if (upscale && f > 1.01) {
        const Image up = Upscaler::shared().render(picture.translated(-e.x(), -e.y()), slot,
                                                   f * e.width(), f * e.height());
        if (!up.isNull()) {
            const QRect u = up.extent();
            return up.translated(int(std::lround((cw - u.width()) / 2 - u.x())),
                                 int(std::lround((ch - u.height()) / 2 - u.y())));
        }
    }
    const double tx = (cw - f * e.width()) / 2 - f * e.x();
    const double ty = (ch - f * e.height()) / 2 - f * e.y();
    // A picture that already has the canvas's size only moves by whole pixels: no resampling.
    if (std::fabs(f - 1) < 1e-9 && std::fabs(tx - std::round(tx)) < 1e-6 &&
        std::fabs(ty - std::round(ty)) < 1e-6) {
        return picture.translated(int(std::lround(tx)), int(std::lround(ty)));
    }
    return ImageOps::transformed(picture, QTransform(f, 0, 0, f, tx, ty), canvas.rect());
}

Image inDisplayColour(const Image &picture, SourceColor color, bool hdr) {
    Image p = picture;
    if (!color.isStandard() && !color.isHDR()) {
        const QRect e = p.extent();
        const QImage decoded =
            SourceColor::applyLogConversion(p.toQImage(e, QImage::Format_RGBA64), color);
        if (!decoded.isNull())
            p = Image(decoded, QPoint(e.x(), e.y()));
    }
    if (hdr)
        p = color.isHDR() ? ImageOps::hlgToWorking(p) : ImageOps::rec709ToWorking(p);
    return p;
}

bool isCube(const CubeData &cube) { return cube && cubeDimension(cube) == cubePoints; }

// The layer's picture P, ready to composite; null when it has none at t.
Image layerPicture(const TimelineInstruction &instruction, const ActiveLayer &active, double t,
                   const Canvas &canvas, const QRect &visible, const Fetch &fetch) {
    const RenderLayer &layer = *active.layer;
    const bool hdr = instruction.hdr();
    const double cw = canvas.width;
    const double ch = canvas.height;
    const double longSide = std::max(cw, ch);

    Image p;
    if (const auto *picture = std::get_if<RenderLayer::Picture>(&layer.source)) {
        p = picture->image;
    } else if (const auto *fill = std::get_if<RenderLayer::Color>(&layer.source)) {
        Pixel c{float(fill->color.r), float(fill->color.g), float(fill->color.b),
                float(fill->color.a)};
        if (hdr)
            c = ImageOps::srgbToWorking(c);
        if (canvas.rect().isEmpty())
            return Image();
        p = Image::filled(canvas.rect(), c);
    } else {
        p = fetch(active.index, layer);
        if (p.isNull())
            return Image();
        int orientation = 1;
        if (const auto *track = std::get_if<RenderLayer::Track>(&layer.source))
            orientation = track->orientation;
        else if (const auto *reversed = std::get_if<RenderLayer::Reversed>(&layer.source))
            orientation = reversed->orientation;
        else if (const auto *decoded = std::get_if<RenderLayer::Decoded>(&layer.source))
            orientation = decoded->orientation;
        if (orientation >= 2 && orientation <= 8)
            p = ImageOps::oriented(p, orientation);
        if (p.isNull() || p.extent().width() <= 0 || p.extent().height() <= 0)
            return Image();
        p = fitted(p, canvas, instruction.upscale(), active.index);
        if (p.isNull())
            return Image();
        p = inDisplayColour(p, layer.color, hdr);
    }
    if (p.isNull())
        return Image();

    if (layer.greenScreen)
        p = ClipEffects::applyGreenScreen(*layer.greenScreen, p);
    if (layer.mask) {
        // A feather wider than the canvas only costs time; the effect sizes count in pixels
        // of a 1080-line frame.
        ClipMask mask = *layer.mask;
        mask.feather = clampedLength(mask.feather, longSide * 1080 / ch);
        p = ClipEffects::applyMask(mask, p, QSizeF(cw, ch));
    }
    if (p.isNull())
        return Image();
    if (const std::optional<double> w = layer.wipeProgress(t)) {
        p = p.cropped(QRect(0, 0, int(std::lround(cw * *w)), canvas.height));
        if (p.isNull())
            return Image();
    }

    std::optional<TextShadow> shadow = layer.dropShadow;
    double shadowReach = 0; // canvas pixels a shadow can reach from its picture
    if (shadow) {
        const double limit = longSide * 1080 / ch;
        shadow->blur = clampedLength(shadow->blur, limit);
        shadow->distance = clampedLength(shadow->distance, limit);
        shadowReach = (shadow->distance + 3 * shadow->blur) * ch / 1080 + 2;
    }

    if (layer.transform) {
        if (const std::optional<ClipTransform> r = layer.transform->resolved(t - layer.fadeStart)) {
            const double s = r->scale;
            if (!std::isfinite(s) || !(s > 0) || !std::isfinite(r->x) || !std::isfinite(r->y))
                return Image();
            const QTransform m = QTransform::fromTranslate(-cw / 2, -ch / 2) *
                                 QTransform::fromScale(s, s) *
                                 QTransform::fromTranslate(cw / 2 + cw * r->x, ch / 2 - ch * r->y);
            // Only what can show in the rendered window (or cast a shadow into it) is drawn.
            const int reach = int(std::ceil(shadowReach));
            p = ImageOps::transformed(p, m, visible.adjusted(-reach, -reach, reach, reach));
            if (p.isNull())
                return Image();
        }
    }

    const bool grade = isCube(layer.cube);
    const bool adjust = isCube(layer.adjust);
    if (grade || adjust) {
        const QRect e = p.extent();
        if (hdr)
            p = ImageOps::workingToHlg(p);
        if (grade)
            p = ImageOps::colorCube(p, layer.cube->data(), cubePoints);
        if (adjust)
            p = ImageOps::colorCube(p, layer.adjust->data(), cubePoints);
        if (hdr)
            p = ImageOps::hlgToWorking(p);
        if (!e.contains(canvas.rect()) && p.extent() != e)
            p = p.cropped(e);
        if (p.isNull())
            return Image();
    }

    if (shadow)
        p = ClipEffects::dropShadow(p, *shadow, ch);
    if (active.opacity < 0.999)
        p = ImageOps::multiplied(p, float(active.opacity));
    return p;
}

Image compose(const TimelineInstruction &instruction, double t, QSize size, const Fetch &fetch) {
    const Canvas canvas{wholePixels(instruction.canvas().width()),
                        wholePixels(instruction.canvas().height())};
    const int W = std::min(size.width(), maxSide);
    const int H = std::min(size.height(), maxSide);
    if (W <= 0 || H <= 0)
        return Image();
    const QRect bounds(0, 0, W, H);
    const int ox = roundedOffset(instruction.offset().x());
    const int oy = roundedOffset(instruction.offset().y());
    const QRect visible = bounds.translated(ox, oy);

    QList<ActiveLayer> active;
    const QList<RenderLayer> &layers = instruction.layers();
    // Without a canvas there is nothing to fit or draw layers in.
    for (int i = 0; i < layers.size() && !canvas.rect().isEmpty(); ++i) {
        const RenderLayer &layer = layers[i];
        if (!(layer.start <= t && t < layer.end))
            continue;
        const double o = layer.opacity(t);
        if (o > 0.001)
            active.append({i, &layer, o});
    }

    qsizetype first = 0;
    for (qsizetype k = active.size() - 1; k >= 0; --k) {
        if (active[k].layer->coversCanvas(t, active[k].opacity)) {
            first = k;
            break;
        }
    }

    Image picture;
    for (qsizetype k = first; k < active.size(); ++k) {
        const ActiveLayer &a = active[k];
        Image p = layerPicture(instruction, a, t, canvas, visible, fetch);
        if (p.isNull())
            continue;
        if (picture.isNull() && !a.layer->coversCanvas(t, a.opacity))
            picture = blackCanvas(canvas);
        compositeOnto(picture, p);
    }
    if (picture.isNull())
        picture = blackCanvas(canvas);

    if (!picture.isNull() && (ox != 0 || oy != 0))
        picture = picture.translated(-ox, -oy);
    if (!picture.isNull() && !bounds.contains(picture.extent()))
        picture = picture.cropped(bounds);

    for (const CaptionLayer &caption : instruction.captions()) {
        if (!(caption.start <= t && t < caption.end))
            continue;
        compositeOnto(picture, CaptionRenderer::image(caption, W, H));
    }
    if (!picture.isNull() && !bounds.contains(picture.extent()))
        picture = picture.cropped(bounds);
    return picture;
}

} // namespace

Image TimelineCompositor::composeImage(const TimelineInstruction &instruction, double t, QSize size,
                                       const FrameSource &frames) {
    return compose(instruction, t, size, [&](int index, const RenderLayer &layer) {
        return frames ? frames(index, layer) : Image();
    });
}

Image TimelineCompositor::composeImage(const TimelineInstruction &instruction,
                                       const VideoCompositionRequest &request, double t,
                                       QSize size) {
    // Reversed and decoded frames are looked up at the composition time itself.
    const double sourceT = t - 0.0001;
    return compose(instruction, t, size, [&](int, const RenderLayer &layer) -> Image {
        if (const auto *track = std::get_if<RenderLayer::Track>(&layer.source))
            return fromFrame(request.sourceFrame(track->trackID));
        if (const auto *reversed = std::get_if<RenderLayer::Reversed>(&layer.source)) {
            const double s = reversed->length - reversed->clock.sourceTime(sourceT);
            if (!reversed->frames || !std::isfinite(s))
                return Image();
            return fromFrame(reversed->frames->frame(reversed->limit, s).value_or(QImage()));
        }
        if (const auto *decoded = std::get_if<RenderLayer::Decoded>(&layer.source)) {
            const double s = decoded->clock.sourceTime(sourceT);
            if (!decoded->frames || !std::isfinite(s))
                return Image();
            return fromFrame(decoded->frames->decodedFrame(decoded->limit, s).value_or(QImage()));
        }
        return Image();
    });
}
