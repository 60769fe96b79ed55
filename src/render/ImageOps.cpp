/*
 * Float RGBA picture operations on Image values placed on a canvas whose y grows upward:
 * compositing, scaling and warping, reorienting, masking, blurring and eroding. Most return a new
 * image, but several hand back their input on trivial parameters, and over(top, Image&&) can draw
 * into the moved bottom's storage. The anonymous-namespace helpers address an image's first
 * scanline (its top canvas row) by canvas y (Rows) or as an OpenCV view (matOf), and split row
 * work into RenderThreads bands. Row pointers are taken on the calling thread before any band
 * runs. Pixels are four premultiplied floats, 16 bytes each.
 */
#include "render/Image.h"

#include "platform/Float4.h"

#include "render/PixelRows.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

// Rows of an image addressed by canvas y. Taken once on the calling thread: QImage's
// scanLine() detaches and counts, which must not happen inside the bands.
struct Rows {
    // Points at the top canvas row, the first scanline; lower canvas rows lie at growing multiples
    // of stride after it.
    uchar *bits = nullptr;
    qsizetype stride = 0;
    int top = 0; // canvas y of the first scanline
    int left = 0;

    // Goes through mutableRow, so the image owns writable storage before any band writes to it; a
    // null image leaves bits null.
    explicit Rows(Image &image)
        : bits(image.isNull() ? nullptr
                              : reinterpret_cast<uchar *>(
                                    image.mutableRow(image.origin().y() + image.height() - 1))),
          stride(image.pixels().bytesPerLine()), top(image.origin().y() + image.height() - 1),
          left(image.origin().x()) {}
    // Reads through constBits, which does not detach, so shared pixels are not copied just to be
    // read.
    explicit Rows(const Image &image)
        : bits(const_cast<uchar *>(image.pixels().constBits())),
          stride(image.pixels().bytesPerLine()), top(image.origin().y() + image.height() - 1),
          left(image.origin().x()) {}

    // The pixel at canvas (x, y).
    float *at(int x, int y) const {
        // Example: top 9, left 2, stride 64: canvas (3, 7) is two scanlines down (bits + 128),
        // then one pixel of four floats across.
        return reinterpret_cast<float *>(bits + (top - y) * stride) + 4 * (x - left);
    }
};

// A cv::Mat view over the image's own pixels, with no copy: row 0 is the top canvas row, as in
// Rows, and the step is bytesPerLine. It is valid only while the image's pixels live.
cv::Mat matOf(const Image &image) {
    return cv::Mat(image.height(), image.width(), CV_32FC4,
                   const_cast<uchar *>(image.pixels().constBits()),
                   size_t(image.pixels().bytesPerLine()));
}

// An image of `size` with its lower-left corner at `origin` whose pixels `make(target)` writes
// straight into the image's own (pooled) storage: a mat OpenCV allocates would be a fresh
// mapping faulted in page by page, and copied over afterwards.
template <typename Make> Image imageMadeBy(QSize size, QPoint origin, Make make) {
    // The pixels are uninitialised, so make must write every one of them.
    Image image(RenderStorage::newPixels(size), origin);
    if (image.isNull())
        return image;
    Rows rows(image);
    // Same size and CV_32FC4 type as OpenCV's result, so OpenCV writes into this storage in place
    // instead of allocating its own.
    cv::Mat target(size.height(), size.width(), CV_32FC4, rows.bits, size_t(rows.stride));
    make(target);
    return image;
}

// A new image of `extent` whose pixels `work(outRow, x0, x1, y)` writes row by row.
template <typename Work> Image byRows(const QRect &extent, Work work) {
    Image result(QRect(extent.topLeft(), extent.size()));
    if (result.isNull())
        return result;
    Rows rows(result);
    // Bands split the lines; each line is written by exactly one band, so no locking is needed.
    RenderThreads::forRows(extent.height(), [&](int begin, int end) {
        for (int line = begin; line < end; ++line) {
            const int y = rows.top - line;
            work(rows.at(extent.x(), y), y);
        }
    });
    return result;
}

// One band a thread, for filters that read rows beyond their band: each band pays that
// reach again.
void forWideBands(int rows, const std::function<void(int begin, int end)> &work) {
    // Never more bands than rows, and at least one, so zero rows still gives one call of work(0,
    // 0).
    const int bands = std::max(1, std::min(rows, RenderThreads::count()));
    RenderThreads::forRows(bands, [&](int first, int last) {
        for (int band = first; band < last; ++band)
            work(int(qint64(rows) * band / bands), int(qint64(rows) * (band + 1) / bands));
    });
}

// A positive axis-aligned scale whose result exactly fills whole pixels.
bool wholeScale(const QRectF &mapped, const QTransform &transform) {
    // Mapped edges within 1e-6 of a whole number count as whole, absorbing rounding noise of the
    // transform.
    const auto whole = [](double v) { return std::fabs(v - std::round(v)) < 1e-6; };
    // No rotation or shear, no perspective, and both scales positive, so the mapped rect is the
    // picture itself rather than just its bounds.
    return transform.m12() == 0 && transform.m21() == 0 && transform.isAffine() &&
           transform.m11() > 0 && transform.m22() > 0 && whole(mapped.left()) &&
           whole(mapped.right()) && whole(mapped.top()) && whole(mapped.bottom());
}

// The source pixels each target pixel averages over, with the share of each: target pixel k
// covers [k, k + 1) * scale of the source, partly covered pixels at its ends weighted by the
// part covered.
struct AreaTaps {
    std::vector<int> first; // per target pixel, its taps' start in `source` and `weight`
    std::vector<int> source;
    std::vector<float> weight;
};

// Example: 5 source pixels to 2 (scale 2.5): pixel 0 takes sources 0 and 1 at 0.4 each and half of
// 2 at 0.2; pixel 1 takes the other half of 2 at 0.2, then 3 and 4 at 0.4 each.
AreaTaps areaTaps(int sourceSize, int targetSize) {
    AreaTaps taps;
    const double scale = double(sourceSize) / targetSize;
    taps.first.reserve(size_t(targetSize) + 1);
    for (int k = 0; k < targetSize; ++k) {
        taps.first.push_back(int(taps.source.size()));
        const double from = k * scale;
        const double to = from + scale;
        // The span target pixel k covers, cut at the source's end; shares are divided by it, so
        // each pixel's weights sum to 1.
        const double cell = std::min(scale, sourceSize - from);
        int s1 = int(std::ceil(from));
        // Capped at the last source pixel, so no tap reads past the row even when to lands on
        // sourceSize.
        const int s2 = std::min(int(std::floor(to)), sourceSize - 1);
        // Keeps s1 no greater than s2 for scales below one pixel, where both can fall inside a
        // single source pixel.
        s1 = std::min(s1, s2);
        const auto add = [&](int s, double share) {
            taps.source.push_back(s);
            taps.weight.push_back(float(share / cell));
        };
        // A leading source pixel only partly covered; slivers under 1e-3 are dropped rather than
        // read for nothing.
        if (s1 - from > 1e-3)
            add(s1 - 1, s1 - from);
        for (int s = s1; s < s2; ++s)
            add(s, 1.0);
        if (to - s2 > 1e-3)
            add(s2, std::min({to - s2, 1.0, cell}));
    }
    // A closing entry, so the taps of pixel k are always [first[k], first[k + 1]).
    taps.first.push_back(int(taps.source.size()));
    return taps;
}

} // namespace

namespace ImageOps {

// The whole-pixel target box when transform is a pure shrink in both directions that fits inside
// clip (or clip is empty), else nullopt. Example: a 100×80 extent at scale 0.5 maps to a 50×40
// box; a 101-wide extent maps to a width of 50.5 and is refused.
std::optional<QRect> areaReduction(const QRect &extent, const QTransform &transform,
                                   const QRect &clip) {
    if (extent.isEmpty())
        return std::nullopt;
    const QRectF mapped = transform.mapRect(QRectF(extent));
    if (!wholeScale(mapped, transform))
        return std::nullopt;
    // wholeScale has vouched the edges are whole, so rounding only removes noise.
    const QRect box(int(std::round(mapped.left())), int(std::round(mapped.top())),
                    int(std::round(mapped.right())) - int(std::round(mapped.left())),
                    int(std::round(mapped.bottom())) - int(std::round(mapped.top())));
    if (box.isEmpty() || !(clip.isEmpty() || clip.contains(box)))
        return std::nullopt;
    // Enlarging, or shrinking along one axis only, is left to the other paths of transformed.
    if (!(box.width() < extent.width() && box.height() < extent.height()))
        return std::nullopt;
    return box;
}

// A separable area average: each target row adds up source rows reduced across with the down
// weights. readRow(line, out) must write source line `line` (0 is the top row) as sourceWidth
// pixels into out. The result sits at box and has box's size.
Image areaReduced(QSize sourceSize, const std::function<void(int line, float *out)> &readRow,
                  const QRect &box) {
    if (sourceSize.isEmpty() || box.isEmpty())
        return {};
    const AreaTaps across = areaTaps(sourceSize.width(), box.width());
    const AreaTaps down = areaTaps(sourceSize.height(), box.height());
    Image result(RenderStorage::newPixels(box.size()), box.topLeft());
    if (result.isNull())
        return result;
    Rows out(result);
    const int sourceWidth = sourceSize.width();
    const int width = box.width();
    RenderThreads::forRows(box.height(), [&](int begin, int end) {
        // Per band buffers, allocated once for all the band's rows.
        std::vector<float> line(size_t(sourceWidth) * 4);
        // The last source row reduced across: a row on the edge of two target rows is read once.
        std::vector<float> acrossRow(size_t(width) * 4);
        // No source row reduced yet; -1 never matches a tap.
        int reduced = -1;
        for (int k = begin; k < end; ++k) {
            float *target = out.at(box.x(), out.top - k);
            // newPixels leaves garbage, so each target row starts from zero before the weighted
            // rows are added.
            std::fill(target, target + 4 * width, 0.0f);
            for (int t = down.first[size_t(k)]; t < down.first[size_t(k) + 1]; ++t) {
                const int s = down.source[size_t(t)];
                // Consecutive target rows share their boundary source row, which is read and
                // reduced across only once while it stays the last one used.
                if (s != reduced) {
                    readRow(s, line.data());
                    for (int x = 0; x < width; ++x) {
                        Float4 sum{};
                        for (int a = across.first[size_t(x)]; a < across.first[size_t(x) + 1]; ++a)
                            sum += load4(line.data() + 4 * across.source[size_t(a)]) *
                                   across.weight[size_t(a)];
                        store4(acrossRow.data() + 4 * x, sum);
                    }
                    reduced = s;
                }
                const float w = down.weight[size_t(t)];
                // i steps one pixel (four floats) at a time, adding the reduced row at weight w.
                for (int i = 0; i < 4 * width; i += 4)
                    store4(target + i, load4(target + i) + load4(acrossRow.data() + i) * w);
            }
        }
    });
    return result;
}

// Source-over onto an image spanning the union of both extents; where the union reaches beyond
// bottom the pixels come out transparent before top is laid on. A null argument returns the other
// one unchanged.
Image over(const Image &top, const Image &bottom) {
    if (top.isNull())
        return bottom;
    if (bottom.isNull())
        return top;
    const QRect all = top.extent() | bottom.extent();
    const QRect topExtent = top.extent();
    const QRect bottomExtent = bottom.extent();
    const Rows topRows(top);
    const Rows bottomRows(bottom);
    // Allocate without clearing: every pixel is written below.
    Image result(RenderStorage::newPixels(all.size()), all.topLeft());
    if (result.isNull())
        return result;
    Rows out(result);
    RenderThreads::forRows(all.height(), [&](int begin, int end) {
        for (int line = begin; line < end; ++line) {
            const int y = out.top - line;
            float *row = out.at(all.x(), y);
            // Inclusive bounds: QRect::bottom() is y + height − 1.
            if (y >= bottomExtent.y() && y <= bottomExtent.bottom()) {
                const int b0 = bottomExtent.x() - all.x();
                // Zeroes the pixels left of bottom, copies bottom's row, then zeroes the pixels to
                // its right; 16 bytes is one pixel.
                std::memset(row, 0, size_t(b0) * 16);
                std::memcpy(row + 4 * b0, bottomRows.at(bottomExtent.x(), y),
                            size_t(bottomExtent.width()) * 16);
                const int b1 = b0 + bottomExtent.width();
                std::memset(row + 4 * b1, 0, size_t(all.width() - b1) * 16);
            } else {
                std::memset(row, 0, size_t(all.width()) * 16);
            }
            if (y < topExtent.y() || y > topExtent.bottom())
                continue;
            // Top is drawn over its own columns of the row, offset from the union's left edge.
            PixelRows::over(topRows.at(topExtent.x(), y), row + 4 * (topExtent.x() - all.x()),
                            topExtent.width());
        }
    });
    return result;
}

Image over(const Image &top, Image &&bottom) {
    // Draws in place only when bottom already spans top; otherwise the union needs a new image.
    if (top.isNull() || bottom.isNull() || !bottom.extent().contains(top.extent()))
        return over(top, static_cast<const Image &>(bottom));
    const QRect area = top.extent();
    const Rows topRows(top);
    // Taken here, on the calling thread: mutableRow may detach, which must not happen in bands.
    const Rows out(bottom);
    const int n = area.width();
    RenderThreads::forRows(area.height(), [&](int begin, int end) {
        for (int line = begin; line < end; ++line) {
            const int y = area.y() + area.height() - 1 - line;
            PixelRows::over(topRows.at(area.x(), y), out.at(area.x(), y), n);
        }
    });
    // The caller's bottom storage, now holding top drawn over it.
    return std::move(bottom);
}

// Scales every channel, alpha included, which with premultiplied pixels fades the picture by
// factor; factor 1 returns the input itself.
Image multiplied(const Image &image, float factor) {
    if (image.isNull() || factor == 1.0f)
        return image;
    // A negative or NaN factor would make negative or undefined coverage.
    if (!(factor > 0.0f))
        factor = 0.0f;
    const Rows in(image);
    const int x0 = image.origin().x();
    const int n = image.width() * 4;
    // The result keeps the input's extent; a zero factor still yields a full image of zeros.
    return byRows(image.extent(), [&](float *out, int y) {
        const float *source = in.at(x0, y);
        for (int i = 0; i < n; ++i)
            out[i] = source[i] * factor;
    });
}

// Draws image through transform into the whole-pixel bounds of the mapped extent, cut to clip when
// clip is not empty. Integer translations only move the image; pure shrinks average areas;
// unclipped whole-pixel scales without lanczos resize; everything else is warped, with
// axis-aligned edges faded by coverage.
Image transformed(const Image &image, const QTransform &transform, const QRect &clip,
                  bool lanczos) {
    if (image.isNull())
        return image;
    const QRect extent = image.extent();
    const QRectF mapped = transform.mapRect(QRectF(extent));
    // Tolerate rounding noise of the transform maths so exact fits stay exact.
    constexpr double slack = 1e-6;
    // Example: a mapped right edge of 10.0000000004 gives ceil(9.999999...) = 10, not 11, so an
    // exact fit gains no extra column.
    const int x0 = int(std::floor(mapped.left() + slack));
    const int y0 = int(std::floor(mapped.top() + slack));
    const int x1 = int(std::ceil(mapped.right() - slack));
    const int y1 = int(std::ceil(mapped.bottom() - slack));
    QRect box(x0, y0, x1 - x0, y1 - y0);
    if (!clip.isEmpty())
        box &= clip;
    if (box.isEmpty() || !std::isfinite(mapped.width()) || !std::isfinite(mapped.height()))
        return {};

    const bool axisAligned = transform.m12() == 0 && transform.m21() == 0 && transform.isAffine();
    if (axisAligned && transform.m11() == 1 && transform.m22() == 1 &&
        transform.dx() == std::round(transform.dx()) &&
        transform.dy() == std::round(transform.dy()))
        return image.translated(int(transform.dx()), int(transform.dy())).cropped(box);

    bool invertible = false;
    const QTransform inverse = transform.inverted(&invertible);
    // The warp below maps each destination pixel back to the source, so a singular transform has
    // no result.
    if (!invertible)
        return {};

    const int interpolation = lanczos ? cv::INTER_LANCZOS4 : cv::INTER_LINEAR;
    const cv::Mat source = matOf(image);
    const double ox = extent.x();
    const double top = extent.y() + extent.height();

    // A positive axis-aligned scale whose result exactly fills whole pixels: plain resizing.
    if (const std::optional<QRect> reduced = areaReduction(extent, transform, clip); reduced) {
        const Rows in(image);
        const int width = extent.width();
        return areaReduced(
            extent.size(),
            [&](int line, float *out) {
                std::memcpy(out, in.at(extent.x(), in.top - line), size_t(width) * 16);
            },
            *reduced);
    }
    const QRect fullBox(x0, y0, x1 - x0, y1 - y0);
    // Enlargements and one-axis shrinks by whole pixels: cv::resize fills the full box, so only an
    // unclipped box qualifies.
    if (!lanczos && wholeScale(mapped, transform) && box == fullBox)
        return imageMadeBy(fullBox.size(), fullBox.topLeft(), [&](cv::Mat &target) {
            cv::resize(source, target, target.size(), 0, 0, cv::INTER_LINEAR);
        });

    // Destination pixel (i, j) of the box (top row first, centres at whole numbers) to source
    // pixel coordinates of the same kind.
    const double a = inverse.m11(), b = inverse.m12(), c = inverse.m21(), d = inverse.m22();
    const double e = inverse.dx(), f = inverse.dy();
    const double cx = box.x() + 0.5, cy = box.y() + box.height() - 0.5;
    const double du_di = a, du_dj = -c, u0 = a * cx + c * cy + e - ox - 0.5;
    const double dv_di = -b, dv_dj = d, v0 = top - 0.5 - (b * cx + d * cy + f);

    // Uninitialised: warpAffine writes every pixel of every band.
    Image result(RenderStorage::newPixels(box.size()), box.topLeft());
    if (result.isNull())
        return result;
    Rows out(result);
    // Axis-aligned pictures repeat their edge pixels and are then faded by the edge pixels'
    // coverage, so a fitted flat colour stays flat up to a whole-pixel edge.
    const int border = axisAligned ? cv::BORDER_REPLICATE : cv::BORDER_CONSTANT;
    RenderThreads::forRows(box.height(), [&](int begin, int end) {
        // A view over this band's rows of the result; its row 0 is box row begin.
        cv::Mat band(end - begin, box.width(), CV_32FC4, out.bits + begin * out.stride,
                     size_t(out.stride));
        // The origin is moved by begin rows, so each band's row 0 maps as row begin of the whole
        // box would.
        const double m[6] = {du_di, du_dj, u0 + du_dj * begin, dv_di, dv_dj, v0 + dv_dj * begin};
        cv::warpAffine(source, band, cv::Mat(2, 3, CV_64F, const_cast<double *>(m)), band.size(),
                       interpolation | cv::WARP_INVERSE_MAP, border, cv::Scalar::all(0));
    });
    if (axisAligned) {
        // The part of pixel column or row `pixel` inside [from, to). Example: mapped left 2.25,
        // right 7.5 on a box 2..7 gives leftCover 0.75 and rightCover 0.5.
        const auto coverage = [](int pixel, double from, double to) {
            return float(
                std::clamp(std::min(to, pixel + 1.0) - std::max(from, double(pixel)), 0.0, 1.0));
        };
        const int right = box.x() + box.width() - 1;
        const int topRow = box.y() + box.height() - 1;
        const float leftCover = coverage(box.x(), mapped.left(), mapped.right());
        const float rightCover = coverage(right, mapped.left(), mapped.right());
        const float bottomCover = coverage(box.y(), mapped.top(), mapped.bottom());
        const float topCover = coverage(topRow, mapped.top(), mapped.bottom());
        RenderThreads::forRows(box.height(), [&](int begin, int end) {
            for (int line = begin; line < end; ++line) {
                const int y = out.top - line;
                float rowCover = 1.0f;
                if (y == box.y())
                    rowCover *= bottomCover;
                if (y == topRow)
                    rowCover *= topCover;
                float *row = out.at(box.x(), y);
                for (int x = box.x(); x <= right; ++x) {
                    float cover = rowCover;
                    if (x == box.x())
                        cover *= leftCover;
                    if (x == right)
                        cover *= rightCover;
                    // Inner pixels, and box edges cut by clip, are fully covered and left as
                    // warped.
                    if (cover == 1.0f)
                        continue;
                    for (int k = 0; k < 4; ++k)
                        row[4 * (x - box.x()) + k] *= cover;
                }
            }
        });
    }
    return result;
}

// The image redrawn under one of the orientation codes 2 to 8 (flips, a transpose, quarter turns),
// placed with its lower-left corner at the canvas origin.
Image oriented(const Image &image, int orientation) {
    if (image.isNull())
        return image;
    // Any other code keeps the pixels and only moves them to the origin.
    if (orientation < 2 || orientation > 8)
        return image.translated(-image.origin().x(), -image.origin().y());
    const cv::Mat source = matOf(image);
    const bool turns = orientation >= 5;
    // Codes 5 to 8 turn the picture a quarter, so width and height swap.
    const QSize size = turns ? QSize(image.height(), image.width()) : image.pixels().size();
    return imageMadeBy(size, {0, 0}, [&](cv::Mat &turned) {
        switch (orientation) {
        case 2:
            // cv::flip code 1 mirrors left to right, 0 top to bottom, and -1 both.
            cv::flip(source, turned, 1);
            break;
        case 3:
            cv::flip(source, turned, -1);
            break;
        case 4:
            cv::flip(source, turned, 0);
            break;
        case 5:
            cv::transpose(source, turned);
            break;
        case 6:
            cv::rotate(source, turned, cv::ROTATE_90_CLOCKWISE);
            break;
        case 7:
            // A transpose followed by a half turn mirrors across the other diagonal.
            cv::transpose(source, turned);
            cv::flip(turned, turned, -1);
            break;
        default: // 8
            cv::rotate(source, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
            break;
        }
    });
}

// Each pixel weighted by the grey of the mask pixel at the same canvas position, with the mask's
// lower-left corner at the canvas origin. Only the part of the image the mask spans is kept.
Image masked(const Image &image, const QImage &mask) {
    if (image.isNull() || mask.isNull())
        return {};
    // Any other mask format is converted to 8-bit grey first.
    const QImage grey = mask.format() == QImage::Format_Grayscale8
                            ? mask
                            : mask.convertToFormat(QImage::Format_Grayscale8);
    const QRect kept = image.extent() & QRect(0, 0, grey.width(), grey.height());
    if (kept.isEmpty())
        return {};
    const Rows in(image);
    // The mask's last scanline is canvas y 0; for a mask 100 high, y 0 reads scanline 99 and y 99
    // reads scanline 0.
    const int maskTop = grey.height() - 1;
    return byRows(kept, [&](float *out, int y) {
        const float *source = in.at(kept.x(), y);
        PixelRows::weighted(source, out, grey.constScanLine(maskTop - y) + kept.x(), kept.width());
    });
}

// Each pixel of image scaled by the alpha of alphaMask's pixel at the same canvas position; only
// the overlap of the two extents is kept, and an empty overlap gives a null image.
Image sourceIn(const Image &image, const Image &alphaMask) {
    if (image.isNull() || alphaMask.isNull())
        return {};
    const QRect kept = image.extent() & alphaMask.extent();
    if (kept.isEmpty())
        return {};
    const Rows in(image);
    const Rows maskRows(alphaMask);
    return byRows(kept, [&](float *out, int y) {
        const float *source = in.at(kept.x(), y);
        const float *weights = maskRows.at(kept.x(), y);
        for (int x = 0; x < kept.width(); ++x) {
            const float w = weights[4 * x + 3];
            for (int c = 0; c < 4; ++c)
                out[4 * x + c] = source[4 * x + c] * w;
        }
    });
}

// A Gaussian blur whose extent grows by reach pixels on every side to hold the spread; a sigma
// that is not positive and finite returns the input.
Image blurred(const Image &image, double sigma) {
    if (image.isNull() || !(sigma > 0.0) || !std::isfinite(sigma))
        return image;
    // Three sigma each way, at least one pixel: sigma 1.2 gives reach 4, a 9×9 kernel and an
    // extent 8 pixels wider and higher.
    const int reach = std::max(1, int(std::ceil(3.0 * sigma)));
    const QRect grown = image.extent().adjusted(-reach, -reach, reach, reach);
    Image padded(grown);
    if (padded.isNull())
        return padded;
    Rows rows(padded);
    cv::Mat source(grown.height(), grown.width(), CV_32FC4, rows.bits, size_t(rows.stride));
    // The image sits in the middle of the grown frame; OpenCV's mat rows run from the top, and the
    // margin is equal on every side, so no flip is needed.
    matOf(image).copyTo(source(cv::Rect(reach, reach, image.width(), image.height())));
    // Uninitialised: each band's blur writes all of its rows.
    Image result(RenderStorage::newPixels(grown.size()), grown.topLeft());
    if (result.isNull())
        return result;
    Rows out(result);
    cv::Mat target(grown.height(), grown.width(), CV_32FC4, out.bits, size_t(out.stride));
    // Each band reads its neighbours' rows through the view (no isolated border), so the
    // bands join seamlessly.
    forWideBands(grown.height(), [&](int begin, int end) {
        cv::Mat band = target.rowRange(begin, end);
        cv::GaussianBlur(source.rowRange(begin, end), band, cv::Size(2 * reach + 1, 2 * reach + 1),
                         sigma, sigma, cv::BORDER_CONSTANT);
    });
    return result;
}

// Each pixel takes the per-channel minimum over a disc of the rounded radius; a radius rounding
// below 1, or one not finite, returns the input. Radius 1.5 rounds to 2, a 5×5 disc.
Image eroded(const Image &image, double radius) {
    const int reach = std::isfinite(radius) ? int(std::lround(radius)) : 0;
    if (image.isNull() || reach < 1)
        return image;
    const cv::Mat disc =
        cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * reach + 1, 2 * reach + 1));
    const cv::Mat source = matOf(image);
    // Same size and origin as the input; erosion does not grow the extent.
    Image result(RenderStorage::newPixels(image.pixels().size()), image.origin());
    if (result.isNull())
        return result;
    Rows out(result);
    cv::Mat target(image.height(), image.width(), CV_32FC4, out.bits, size_t(out.stride));
    // Outside the extent counts as the edge pixels continued (the default border of erosion
    // never wins a minimum), as a mask's edges are extended before it is shrunk.
    forWideBands(image.height(), [&](int begin, int end) {
        cv::Mat band = target.rowRange(begin, end);
        cv::erode(source.rowRange(begin, end), band, disc);
    });
    return result;
}

} // namespace ImageOps
