#include "TimelineCompositor.h"

#include "media/ReverseFrames.h"
#include "render/ClipEffects.h"
#include "render/PixelRows.h"
#include "render/Upscaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace {

constexpr int cubePoints = 32;
// Larger canvases and frames are refused rather than allocated.
constexpr int maxSide = 16384;

// A source picture as decoded (any QImage format), its lower-left corner at `origin`.
struct Decoded {
    QImage pixels;
    QPoint origin;
    bool isNull() const { return pixels.isNull(); }
};

using Fetch = std::function<Decoded(int index, const RenderLayer &layer)>;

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

// The canvas in black, or only the part of it inside `window` when one is given.
Image blackCanvas(const Canvas &canvas, const QRect &window = {}) {
    const QRect area = window.isEmpty() ? canvas.rect() : canvas.rect() & window;
    if (area.isEmpty())
        return Image();
    return Image::filled(area, {0, 0, 0, 1});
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
            PixelRows::over(source, targets[size_t(line)], n);
        }
    });
}

Decoded fromFrame(const QImage &frame) { return {frame, {}}; }

int orientationOf(const RenderLayer &layer) {
    if (const auto *track = std::get_if<RenderLayer::Track>(&layer.source))
        return track->orientation;
    if (const auto *reversed = std::get_if<RenderLayer::Reversed>(&layer.source))
        return reversed->orientation;
    if (const auto *decoded = std::get_if<RenderLayer::Decoded>(&layer.source))
        return decoded->orientation;
    return 1;
}

// A decoded frame that fitting, orientation and display colour leave as it is: upright, the
// canvas's size at the origin, in a format read directly, and shown as decoded. Such a frame
// can be read row by row into the steps after them.
bool readsAsItIs(const Decoded &frame, const RenderLayer &layer, const Canvas &canvas, bool hdr) {
    const int orientation = orientationOf(layer);
    return !frame.isNull() && frame.origin == QPoint() &&
           frame.pixels.size() == QSize(canvas.width, canvas.height) &&
           PixelRows::readable(frame.pixels.format()) && (orientation < 2 || orientation > 8) &&
           !hdr && (layer.color.isStandard() || layer.color.isHDR());
}

// The frame under its mask, read and masked in one pass: what ImageOps::masked gives for the
// frame converted to an image, without the unmasked float frame between.
Image maskedWhileRead(const QImage &frame, const QImage &mask) {
    const QImage grey = mask.format() == QImage::Format_Grayscale8
                            ? mask
                            : mask.convertToFormat(QImage::Format_Grayscale8);
    Image result(RenderStorage::newPixels(frame.size()), QPoint());
    if (result.isNull())
        return result;
    const int height = frame.height();
    auto *bits = reinterpret_cast<uchar *>(result.mutableRow(height - 1));
    const qsizetype stride = result.pixels().bytesPerLine();
    const uchar *source = frame.constBits();
    const qsizetype sourceStride = frame.bytesPerLine();
    const uchar *weights = grey.constBits();
    const qsizetype weightStride = grey.bytesPerLine();
    const QImage::Format format = frame.format();
    const int width = frame.width();
    RenderThreads::forRows(height, [&](int begin, int end) {
        for (int line = begin; line < end; ++line) {
            auto *out = reinterpret_cast<float *>(bits + line * stride);
            PixelRows::read(source + line * sourceStride, out, width, format);
            PixelRows::weighted(out, out, weights + line * weightStride, width);
        }
    });
    return result;
}

// The frame under its mask (none when null) reduced onto `box`: what ImageOps::transformed
// gives for the masked frame, reading the frame a row at a time.
Image reducedWhileRead(const QImage &frame, const QImage &mask, const QRect &box) {
    const QImage grey = mask.isNull() || mask.format() == QImage::Format_Grayscale8
                            ? mask
                            : mask.convertToFormat(QImage::Format_Grayscale8);
    const uchar *source = frame.constBits();
    const qsizetype sourceStride = frame.bytesPerLine();
    const uchar *weights = grey.isNull() ? nullptr : grey.constBits();
    const qsizetype weightStride = grey.bytesPerLine();
    const QImage::Format format = frame.format();
    const int width = frame.width();
    const int pixelBytes = frame.depth() / 8;
    // Whole-number values read as finite and not negative, so where the mask is 0 the product
    // is 0 without reading the frame.
    const bool wholeNumbers =
        QImage::toPixelFormat(format).typeInterpretation() != QPixelFormat::FloatingPoint;
    return ImageOps::areaReduced(
        frame.size(),
        [&](int line, float *out) {
            if (!weights) {
                PixelRows::read(source + line * sourceStride, out, width, format);
                return;
            }
            const uchar *w = weights + line * weightStride;
            int from = 0;
            int to = width;
            while (wholeNumbers && from < to && w[from] == 0)
                ++from;
            while (wholeNumbers && to > from && w[to - 1] == 0)
                --to;
            std::fill(out, out + 4 * from, 0.0f);
            std::fill(out + 4 * to, out + 4 * width, 0.0f);
            PixelRows::read(source + line * sourceStride + qsizetype(from) * pixelBytes,
                            out + 4 * from, to - from, format);
            PixelRows::weighted(out + 4 * from, out + 4 * from, w + from, to - from);
        },
        box);
}

// Fitted inside the canvas, aspect kept and centred; through the upscaler when it must grow.
// Only the part inside `needed` (when not empty) is enlarged by the upscaler, with the pixels
// the whole would have there.
Image fitted(const Image &picture, const Canvas &canvas, bool upscale, int slot,
             const QRect &needed = {}) {
    const QRect e = picture.extent();
    const double cw = canvas.width;
    const double ch = canvas.height;
    const double f = std::min(ch / e.height(), cw / e.width());
    if (!std::isfinite(f) || !(f > 0))
        return Image();
    if (upscale && f > 1.01) {
        const Image source = picture.translated(-e.x(), -e.y());
        if (!needed.isEmpty()) {
            // Where the whole enlargement (rounded as the upscaler rounds) would be centred.
            const double upW = std::round(f * e.width());
            const double upH = std::round(f * e.height());
            const int dx = int(std::lround((cw - upW) / 2));
            const int dy = int(std::lround((ch - upH) / 2));
            const Image up = Upscaler::shared().render(source, slot, f * e.width(), f * e.height(),
                                                       needed.translated(-dx, -dy));
            if (!up.isNull())
                return up.translated(dx, dy);
        }
        const Image up = Upscaler::shared().render(source, slot, f * e.width(), f * e.height());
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

    std::optional<TextShadow> shadow = layer.dropShadow;
    double shadowReach = 0; // canvas pixels a shadow can reach from its picture
    if (shadow) {
        const double limit = longSide * 1080 / ch;
        shadow->blur = clampedLength(shadow->blur, limit);
        shadow->distance = clampedLength(shadow->distance, limit);
        shadowReach = (shadow->distance + 3 * shadow->blur) * ch / 1080 + 2;
    }
    // Only what can show in the rendered window (or cast a shadow into it) is drawn.
    const int reach = int(std::ceil(shadowReach));
    const QRect drawn = visible.adjusted(-reach, -reach, reach, reach);
    // A framed export's window is a part of the canvas. A picture that is neither moved,
    // masked nor shadowed is made only there: each of its pixels comes out as on the whole
    // canvas. The others are made whole, since what lies outside the window shapes them.
    const bool windowed =
        !visible.contains(canvas.rect()) && !layer.transform && !layer.mask && !shadow;
    const QRect needed = windowed ? visible & canvas.rect() : QRect();
    // The layer's placement on the canvas; none for no transform, and a null transform for
    // one that cannot be drawn.
    std::optional<QTransform> placement;
    if (layer.transform) {
        if (const std::optional<ClipTransform> r = layer.transform->resolved(t - layer.fadeStart)) {
            const double s = r->scale;
            if (!std::isfinite(s) || !(s > 0) || !std::isfinite(r->x) || !std::isfinite(r->y))
                return Image();
            placement = QTransform::fromTranslate(-cw / 2, -ch / 2) * QTransform::fromScale(s, s) *
                        QTransform::fromTranslate(cw / 2 + cw * r->x, ch / 2 - ch * r->y);
        }
    }

    Image p;
    bool maskedAlready = false; // the frame was masked as it was read
    bool placedAlready = false; // and reduced to its place as it was read
    if (const auto *picture = std::get_if<RenderLayer::Picture>(&layer.source)) {
        p = picture->image;
    } else if (const auto *fill = std::get_if<RenderLayer::Color>(&layer.source)) {
        Pixel c{float(fill->color.r), float(fill->color.g), float(fill->color.b),
                float(fill->color.a)};
        if (hdr)
            c = ImageOps::srgbToWorking(c);
        const QRect area = windowed ? needed : canvas.rect();
        if (area.isEmpty())
            return Image();
        p = Image::filled(area, c);
    } else {
        const Decoded frame = fetch(active.index, layer);
        if (frame.isNull())
            return Image();
        const bool asItIs = !layer.greenScreen && readsAsItIs(frame, layer, canvas, hdr);
        QImage bitmap;
        if (asItIs && layer.mask) {
            ClipMask mask = *layer.mask;
            mask.feather = clampedLength(mask.feather, longSide * 1080 / ch);
            bitmap =
                ClipEffects::maskImage(mask, QRectF(QRect(QPoint(), frame.pixels.size())), cw, ch);
        }
        const QRect whole(QPoint(), frame.pixels.size());
        const std::optional<QRect> reduction =
            asItIs && placement && !layer.wipeProgress(t) &&
                    (bitmap.isNull() || bitmap.size() == frame.pixels.size())
                ? ImageOps::areaReduction(whole, *placement, drawn)
                : std::nullopt;
        if (reduction) {
            // A picture-in-picture is read, masked and reduced to its place in one pass, with
            // no frame-sized float picture between.
            p = reducedWhileRead(frame.pixels, bitmap, *reduction);
            maskedAlready = placedAlready = true;
        } else if (asItIs && layer.mask) {
            if (bitmap.isNull())
                p = Image(frame.pixels);
            else if (bitmap.size() == frame.pixels.size())
                p = maskedWhileRead(frame.pixels, bitmap);
            else
                p = ImageOps::masked(Image(frame.pixels), bitmap);
            maskedAlready = true;
        } else {
            p = Image(frame.pixels, frame.origin);
            const int orientation = orientationOf(layer);
            if (orientation >= 2 && orientation <= 8)
                p = ImageOps::oriented(p, orientation);
            if (p.isNull() || p.extent().width() <= 0 || p.extent().height() <= 0)
                return Image();
            p = fitted(p, canvas, instruction.upscale(), active.index, needed);
            if (p.isNull())
                return Image();
            p = inDisplayColour(p, layer.color, hdr);
        }
    }
    if (p.isNull())
        return Image();

    if (layer.greenScreen)
        p = ClipEffects::applyGreenScreen(*layer.greenScreen, p);
    if (layer.mask && !maskedAlready) {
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

    if (placement && !placedAlready) {
        p = ImageOps::transformed(p, *placement, drawn);
        if (p.isNull())
            return Image();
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

// What a frame draws: the canvas, the output window and the layers taking part.
struct Plan {
    Canvas canvas;
    int W = 0;
    int H = 0;
    int ox = 0;
    int oy = 0;
    QList<ActiveLayer> active;
    qsizetype first = 0; // the bottom layer drawn
    QRect bounds() const { return QRect(0, 0, W, H); }
    QRect visible() const { return bounds().translated(ox, oy); }
};

std::optional<Plan> planOf(const TimelineInstruction &instruction, double t, QSize size) {
    Plan plan;
    plan.canvas = Canvas{wholePixels(instruction.canvas().width()),
                         wholePixels(instruction.canvas().height())};
    plan.W = std::min(size.width(), maxSide);
    plan.H = std::min(size.height(), maxSide);
    if (plan.W <= 0 || plan.H <= 0)
        return std::nullopt;
    plan.ox = roundedOffset(instruction.offset().x());
    plan.oy = roundedOffset(instruction.offset().y());

    const QList<RenderLayer> &layers = instruction.layers();
    // Without a canvas there is nothing to fit or draw layers in.
    for (int i = 0; i < layers.size() && !plan.canvas.rect().isEmpty(); ++i) {
        const RenderLayer &layer = layers[i];
        if (!(layer.start <= t && t < layer.end))
            continue;
        const double o = layer.opacity(t);
        if (o > 0.001)
            plan.active.append({i, &layer, o});
    }
    for (qsizetype k = plan.active.size() - 1; k >= 0; --k) {
        if (plan.active[k].layer->coversCanvas(t, plan.active[k].opacity)) {
            plan.first = k;
            break;
        }
    }
    return plan;
}

Image compose(const TimelineInstruction &instruction, double t, QSize size, const Fetch &fetch) {
    const std::optional<Plan> plan = planOf(instruction, t, size);
    if (!plan)
        return Image();
    const Canvas &canvas = plan->canvas;
    const QRect bounds = plan->bounds();

    // A framed export keeps a window of the canvas: only that part is composed.
    const QRect window =
        plan->visible().contains(canvas.rect()) ? QRect() : plan->visible() & canvas.rect();
    Image picture;
    for (qsizetype k = plan->first; k < plan->active.size(); ++k) {
        const ActiveLayer &a = plan->active[k];
        Image p = layerPicture(instruction, a, t, canvas, plan->visible(), fetch);
        if (!window.isEmpty() && !p.isNull() && !window.contains(p.extent()))
            p = p.cropped(window);
        if (p.isNull())
            continue;
        if (picture.isNull() && !a.layer->coversCanvas(t, a.opacity))
            picture = blackCanvas(canvas, window);
        compositeOnto(picture, p);
    }
    if (picture.isNull())
        picture = blackCanvas(canvas, window);

    if (!picture.isNull() && (plan->ox != 0 || plan->oy != 0))
        picture = picture.translated(-plan->ox, -plan->oy);
    if (!picture.isNull() && !bounds.contains(picture.extent()))
        picture = picture.cropped(bounds);

    for (const CaptionLayer &caption : instruction.captions()) {
        if (!(caption.start <= t && t < caption.end))
            continue;
        compositeOnto(picture, CaptionRenderer::image(caption, plan->W, plan->H));
    }
    if (!picture.isNull() && !bounds.contains(picture.extent()))
        picture = picture.cropped(bounds);
    return picture;
}

int bytesPerPixel(QImage::Format format) {
    return QImage::toPixelFormat(format).bitsPerPixel() / 8;
}

// Whether every pixel of an RGBA8888 row is opaque.
bool opaque(const uchar *rgba, int width) {
    uchar all = 0xff;
    for (int x = 0; x < width; ++x)
        all &= rgba[4 * x + 3];
    return all == 0xff;
}

bool fromFrames(const RenderLayer &layer) {
    return std::holds_alternative<RenderLayer::Track>(layer.source) ||
           std::holds_alternative<RenderLayer::Reversed>(layer.source) ||
           std::holds_alternative<RenderLayer::Decoded>(layer.source);
}

// An SDR frame whose bottom layer is a decoded frame taken as it is (the usual frame of
// playback) written straight into `out` of `format`: each row of the frame is read, graded,
// covered by the layers and captions above it and written, so no whole float frame is made,
// filled or read back. The pixels are those of compose() and render(). False, with nothing
// written, for any other frame.
bool composeRows(const TimelineInstruction &instruction, double t, QSize size, const Fetch &fetch,
                 QImage::Format format, QImage &out) {
    if (instruction.hdr() || !PixelRows::writable(format))
        return false;
    const std::optional<Plan> plan = planOf(instruction, t, size);
    if (!plan || plan->active.isEmpty() || plan->W != plan->canvas.width ||
        plan->H != plan->canvas.height || plan->ox != 0 || plan->oy != 0)
        return false;
    const ActiveLayer &bottom = plan->active[plan->first];
    const RenderLayer &layer = *bottom.layer;
    if (!fromFrames(layer) || !layer.coversCanvas(t, bottom.opacity) || bottom.opacity < 0.999 ||
        layer.greenScreen || layer.mask || layer.dropShadow || layer.wipeProgress(t))
        return false;
    if (layer.transform) {
        const std::optional<ClipTransform> r = layer.transform->resolved(t - layer.fadeStart);
        if (r && !(r->scale == 1 && r->x == 0 && r->y == 0))
            return false;
    }
    const Decoded frame = fetch(bottom.index, layer);
    if (!readsAsItIs(frame, layer, plan->canvas, false))
        return false;

    QList<Image> above;
    for (qsizetype k = plan->first + 1; k < plan->active.size(); ++k) {
        Image p =
            layerPicture(instruction, plan->active[k], t, plan->canvas, plan->visible(), fetch);
        if (!p.isNull())
            above.append(std::move(p));
    }
    for (const CaptionLayer &caption : instruction.captions()) {
        if (!(caption.start <= t && t < caption.end))
            continue;
        Image p = CaptionRenderer::image(caption, plan->W, plan->H);
        if (!p.isNull())
            above.append(std::move(p));
    }

    const int W = plan->W;
    const int H = plan->H;
    // A pooled buffer: a fresh one costs a page fault per 4 KiB of the frame.
    out = RenderStorage::newImage(QSize(W, H), format);
    if (out.isNull())
        return false;
    const float *grade = isCube(layer.cube) ? layer.cube->data() : nullptr;
    const float *adjust = isCube(layer.adjust) ? layer.adjust->data() : nullptr;
    const uchar *source = frame.pixels.constBits();
    const qsizetype sourceStride = frame.pixels.bytesPerLine();
    const QImage::Format sourceFormat = frame.pixels.format();
    uchar *target = out.bits();
    const qsizetype targetStride = out.bytesPerLine();
    // An opaque 8-bit pixel that nothing covers and no cube changes comes out as it went in
    // (v / 255 * 255 rounds back to v), so such parts of a row are copied as they are.
    const int sourceBytes = bytesPerPixel(sourceFormat);
    const int targetBytes = bytesPerPixel(format);
    const bool copies = !grade && !adjust && sourceFormat == QImage::Format_RGBA8888 &&
                        format == QImage::Format_RGBA8888;
    RenderThreads::forRows(H, [&](int begin, int end) {
        std::vector<float> row(size_t(W) * 4);
        for (int line = begin; line < end; ++line) {
            const uchar *in = source + line * sourceStride;
            uchar *written = target + line * targetStride;
            const int y = H - 1 - line;
            // The columns the layers above cover on this row.
            int from = 0;
            int to = W;
            if (copies && opaque(in, W)) {
                from = W;
                to = 0;
                for (const Image &top : above) {
                    if (!top.row(y))
                        continue;
                    from = std::min(from, std::max(top.origin().x(), 0));
                    to = std::max(to, std::min(top.origin().x() + top.width(), W));
                }
                if (from >= to) {
                    std::memcpy(written, in, size_t(W) * 4);
                    continue;
                }
                std::memcpy(written, in, size_t(from) * 4);
                std::memcpy(written + 4 * to, in + 4 * to, size_t(W - to) * 4);
            }
            const int n = to - from;
            float *pixels = row.data() + 4 * from;
            PixelRows::read(in + from * sourceBytes, pixels, n, sourceFormat);
            if (grade)
                PixelRows::cube(pixels, pixels, n, grade, cubePoints);
            if (adjust)
                PixelRows::cube(pixels, pixels, n, adjust, cubePoints);
            for (const Image &top : above) {
                const float *over = top.row(y);
                if (!over)
                    continue;
                const int left = std::max(top.origin().x(), from);
                const int right = std::min(top.origin().x() + top.width(), to);
                PixelRows::over(over + 4 * (left - top.origin().x()), row.data() + 4 * left,
                                right - left);
            }
            PixelRows::write(pixels, written + from * targetBytes, n, format);
        }
    });
    return true;
}

} // namespace

namespace {

// The source pictures of a request: track frames from the request, reversed and decoded frames
// from the layers' frame servers, looked up at the composition time itself.
QImage requestFrame(const VideoCompositionRequest &request, double t, const RenderLayer &layer) {
    const double sourceT = t - 0.0001;
    if (const auto *track = std::get_if<RenderLayer::Track>(&layer.source))
        return request.sourceFrame(track->trackID);
    if (const auto *reversed = std::get_if<RenderLayer::Reversed>(&layer.source)) {
        const double s = reversed->length - reversed->clock.sourceTime(sourceT);
        if (!reversed->frames || !std::isfinite(s))
            return {};
        return reversed->frames->frame(reversed->limit, s).value_or(QImage());
    }
    if (const auto *decoded = std::get_if<RenderLayer::Decoded>(&layer.source)) {
        const double s = decoded->clock.sourceTime(sourceT);
        if (!decoded->frames || !std::isfinite(s))
            return {};
        return decoded->frames->decodedFrame(decoded->limit, s).value_or(QImage());
    }
    return {};
}

} // namespace

Image TimelineCompositor::composeImage(const TimelineInstruction &instruction, double t, QSize size,
                                       const FrameSource &frames) {
    return compose(instruction, t, size, [&](int index, const RenderLayer &layer) {
        const Image image = frames ? frames(index, layer) : Image();
        return Decoded{image.pixels(), image.origin()};
    });
}

Image TimelineCompositor::composeImage(const TimelineInstruction &instruction,
                                       const VideoCompositionRequest &request, double t,
                                       QSize size) {
    return compose(instruction, t, size, [&](int, const RenderLayer &layer) {
        return fromFrame(requestFrame(request, t, layer));
    });
}

void TimelineCompositor::renderFrame(const TimelineInstruction &instruction, double t, QSize size,
                                     const DecodedSource &frames, PixelBuffer &buffer) {
    // Each layer's frame is asked for once, whichever way the frame is drawn.
    std::map<int, QImage> asked;
    const Fetch fetch = [&](int index, const RenderLayer &layer) {
        auto it = asked.find(index);
        if (it == asked.end())
            it = asked.emplace(index, frames ? frames(index, layer) : QImage()).first;
        return fromFrame(it->second);
    };
    const bool hdr = instruction.hdr();
    if (!hdr && composeRows(instruction, t, size, fetch, QImage::Format_RGBA8888, buffer.image)) {
        setColorAttachments(buffer, false);
        return;
    }
    render(compose(instruction, t, size, fetch), buffer, hdr, size);
}

void TimelineCompositor::renderRequest(const TimelineInstruction &instruction,
                                       const VideoCompositionRequest &request, double t, QSize size,
                                       PixelBuffer &buffer) {
    renderFrame(
        instruction, t, size,
        [&](int, const RenderLayer &layer) { return requestFrame(request, t, layer); }, buffer);
}
