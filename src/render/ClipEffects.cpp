#include "render/ClipEffects.h"

#include "render/PixelRows.h"

#include "platform/LockedCache.h"

#include <QPainter>
#include <QTransform>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ClipEffects {

namespace {

constexpr int adjustCacheLimit = 32;
constexpr int keyCacheLimit = 16;
constexpr int maskCacheLimit = 24;
// Each kept shadow holds a picture-sized float image: a few layers' worth.
constexpr int shadowCacheLimit = 3;

// Document values are unchecked: NaN counts as 0 and the rest is kept finite, so that no
// setting can poison a cube or reach an integer conversion.
constexpr double settingLimit = 1e6;
// Beyond this a canvas side cannot be a real frame; no bitmap is made for it.
constexpr double maxCanvasSide = 32768;
// Feather radii above this are eroded and blurred at a reduced resolution: an elliptical
// erosion costs the kernel's area per pixel.
constexpr double fullResolutionFeather = 24;
// Shadow blurs whose sigma exceeds this are reduced further than a quarter, so the blur at
// the reduced size stays near 8 pixels however large the document's value.
constexpr double quarterResolutionSigma = 32;

double finite(double value) {
    if (std::isnan(value))
        return 0;
    return std::clamp(value, -settingLimit, settingLimit);
}

double effectClamp01(double value) { return std::clamp(value, 0.0, 1.0); }

struct AdjustKey {
    std::optional<HueSaturation> hueSaturation;
    std::optional<LevelsAdjust> levels;
    friend bool operator==(const AdjustKey &, const AdjustKey &) = default;
};

struct MaskKey {
    ClipMask mask;
    int w = 0;
    int h = 0;
    QRect picture;
    friend bool operator==(const MaskKey &, const MaskKey &) = default;
};

// A shadow depends only on its picture's coverage: a video playing in a fixed frame casts the
// same one every frame. The coverage comes last so that cheaper differences decide first.
struct ShadowKey {
    QRect extent;
    Pixel color{};
    double sigma = 0;
    double drop = 0;
    int reach = 0;
    std::vector<float> alpha;
    friend bool operator==(const ShadowKey &, const ShadowKey &) = default;
};

// The caches of made cubes and pictures, each with its own lock, held only while it is read or
// written. The keys are compared, not hashed: a few dozen entries at most.
struct Caches {
    template <class Key, class Value> using Memo = LockedCache<Key, Value, SmallMap<Key, Value>>;
    Memo<AdjustKey, CubeData> adjust{adjustCacheLimit};
    Memo<ChromaKey, CubeData> key{keyCacheLimit};
    Memo<MaskKey, QImage> mask{maskCacheLimit};
    Memo<ShadowKey, Image> shadow{shadowCacheLimit};

    static Caches &shared() {
        // Never destroyed: pool workers may still reach it while the program exits.
        static Caches &caches = *new Caches;
        return caches;
    }

    // The memo's value for `key`, made by `make` outside the lock on a miss; nothing made is
    // kept.
    template <class Key, class Value, class Make>
    static Value memoized(Memo<Key, Value> &memo, const Key &key, Make make) {
        return memo.get(key, make, [](const Value &made) { return isNone(made); });
    }

  private:
    static bool isNone(const CubeData &cube) { return !cube; }
    static bool isNone(const QImage &image) { return image.isNull(); }
    static bool isNone(const Image &image) { return image.isNull(); }
};

HueSaturation sanitized(const HueSaturation &hs) {
    HueSaturation result = hs;
    for (auto it = result.shifts.begin(); it != result.shifts.end(); ++it) {
        it->hue = finite(it->hue);
        it->saturation = finite(it->saturation);
        it->lightness = finite(it->lightness);
    }
    return result;
}

LevelsAdjust sanitized(const LevelsAdjust &levels) {
    LevelsAdjust result = levels;
    result.black = finite(levels.black);
    result.white = finite(levels.white);
    // Gamma 0 is outside its range; an unreadable midtone means none (gamma 1).
    if (result.midtones && !std::isfinite(*result.midtones))
        result.midtones.reset();
    return result;
}

ChromaKey sanitized(const ChromaKey &key) {
    ChromaKey result = key;
    result.threshold = finite(key.threshold);
    result.feather = finite(key.feather);
    return result;
}

ClipMask sanitized(const ClipMask &mask) {
    ClipMask result = mask;
    result.x = finite(mask.x);
    result.y = finite(mask.y);
    result.width = finite(mask.width);
    result.height = finite(mask.height);
    result.rotation = std::isfinite(mask.rotation) ? std::fmod(mask.rotation, 360.0) : 0.0;
    result.feather = finite(mask.feather);
    result.corners = finite(mask.corners);
    // The shadow strength is not part of the mask's picture.
    result.shadow.reset();
    return result;
}

double wrappedHue(double hue) {
    const double h = std::fmod(hue, 360.0);
    return h < 0 ? h + 360 : h;
}

double hueChannel(double p, double q, double t) {
    if (t < 0)
        t += 1;
    if (t > 1)
        t -= 1;
    if (t < 1.0 / 6)
        return p + (q - p) * 6 * t;
    if (t < 0.5)
        return q;
    if (t < 2.0 / 3)
        return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

CubeData makeAdjustCube(const AdjustKey &key) {
    constexpr int n = cubeDimension;
    double lo = 0;
    double span = 1;
    double exponent = 1;
    if (key.levels) {
        lo = key.levels->black / 255;
        span = std::max(key.levels->white / 255, lo + 1.0 / 255) - lo;
        exponent = 1 / key.levels->gamma();
    }
    auto data = std::make_shared<std::vector<float>>(size_t(n) * n * n * 4);
    float *out = data->data();
    for (int ib = 0; ib < n; ++ib)
        for (int ig = 0; ig < n; ++ig)
            for (int ir = 0; ir < n; ++ir) {
                std::array<double, 3> c{ir / double(n - 1), ig / double(n - 1), ib / double(n - 1)};
                if (key.hueSaturation)
                    c = applyHueSaturation(*key.hueSaturation, c[0], c[1], c[2]);
                if (key.levels)
                    for (double &v : c)
                        v = std::pow(effectClamp01((v - lo) / span), exponent);
                *out++ = float(c[0]);
                *out++ = float(c[1]);
                *out++ = float(c[2]);
                *out++ = 1.0f;
            }
    return data;
}

CubeData makeKeyCube(const ChromaKey &k) {
    constexpr int n = keyCubeDimension;
    const double inner = 0.02 + 0.32 * (1 - k.threshold / 100);
    const double outer = inner + 0.01 + 0.3 * k.feather / 100;
    const int keyChannel = k.blue ? 2 : 1;
    auto data = std::make_shared<std::vector<float>>(size_t(n) * n * n * 4);
    float *out = data->data();
    for (int ib = 0; ib < n; ++ib)
        for (int ig = 0; ig < n; ++ig)
            for (int ir = 0; ir < n; ++ir) {
                std::array<double, 3> c{ir / double(n - 1), ig / double(n - 1), ib / double(n - 1)};
                const double key = c[keyChannel];
                const double other = keyChannel == 1 ? std::max(c[0], c[2]) : std::max(c[0], c[1]);
                const double d = key - other;
                double alpha;
                if (outer > inner) {
                    const double e = effectClamp01((d - inner) / (outer - inner));
                    alpha = 1 - e * e * (3 - 2 * e);
                } else {
                    alpha = d >= inner ? 0 : 1;
                }
                if (d > 0) {
                    if (outer > 0) {
                        const double s = effectClamp01(d / outer);
                        c[keyChannel] = key - d * s * s * (3 - 2 * s);
                    } else {
                        c[keyChannel] = key - d;
                    }
                }
                *out++ = float(c[0] * alpha);
                *out++ = float(c[1] * alpha);
                *out++ = float(c[2] * alpha);
                *out++ = float(alpha);
            }
    return data;
}

// The smallest whole-pixel rectangle holding `picture` (y-up), cut to the canvas; empty when
// they do not meet or the rectangle is unreadable.
QRect wholePixelPicture(const QRectF &picture, int w, int h) {
    const double left = picture.x();
    const double right = picture.x() + picture.width();
    const double bottom = picture.y();
    const double top = picture.y() + picture.height();
    if (std::isnan(left) || std::isnan(right) || std::isnan(bottom) || std::isnan(top) ||
        !(right > left) || !(top > bottom))
        return {};
    const int x0 = int(std::floor(std::clamp(left, -1.0, w + 1.0)));
    const int x1 = int(std::ceil(std::clamp(right, -1.0, w + 1.0)));
    const int y0 = int(std::floor(std::clamp(bottom, -1.0, h + 1.0)));
    const int y1 = int(std::ceil(std::clamp(top, -1.0, h + 1.0)));
    return QRect(x0, y0, x1 - x0, y1 - y0) & QRect(0, 0, w, h);
}

void erodeAndBlur(cv::Mat &mask, double radius) {
    const int k = std::max(0, int(std::lround(radius)));
    if (k > 0) {
        const cv::Mat disc = cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * k + 1, 2 * k + 1});
        cv::erode(mask, mask, disc, {-1, -1}, 1, cv::BORDER_REPLICATE);
    }
    const double sigma = radius / 2;
    if (sigma > 0)
        cv::GaussianBlur(mask, mask, {0, 0}, sigma, sigma, cv::BORDER_REPLICATE);
}

void feather(QImage &mask, double radius) {
    cv::Mat pixels(mask.height(), mask.width(), CV_8UC1, mask.bits(), size_t(mask.bytesPerLine()));
    if (radius <= fullResolutionFeather) {
        erodeAndBlur(pixels, radius);
        return;
    }
    // The blur that follows is wide (sigma radius / 2), so the reduced erosion's coarser grid
    // does not show.
    const double q = fullResolutionFeather / radius;
    const cv::Size reduced(std::max(1, int(std::lround(pixels.cols * q))),
                           std::max(1, int(std::lround(pixels.rows * q))));
    cv::Mat small;
    cv::resize(pixels, small, reduced, 0, 0, cv::INTER_AREA);
    erodeAndBlur(small, radius * q);
    cv::resize(small, pixels, pixels.size(), 0, 0, cv::INTER_LINEAR);
}

QImage renderMask(const ClipMask &m, const QRect &pic, double width, double height, int w, int h) {
    QImage mask(w, h, QImage::Format_Grayscale8);
    if (mask.isNull())
        return {};
    mask.fill(0);
    if (pic.isEmpty())
        return mask;
    {
        const double mw = std::max(width * m.width, 1.0);
        const double mh = std::max(height * m.height, 1.0);
        const double radius = std::min(mw, mh) * 0.5 * effectClamp01(m.corners / 100);
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        // The centre is measured from the top; the bitmap's bottom row is the canvas's row 0.
        painter.translate(width * m.x, h - height * (1 - m.y));
        painter.rotate(m.rotation);
        painter.drawRoundedRect(QRectF(-mw / 2, -mh / 2, mw, mh), radius, radius);
    }
    if (m.keepOutside)
        mask.invertPixels();
    if (pic != QRect(0, 0, w, h)) {
        const int top = h - pic.y() - pic.height();
        for (int row = 0; row < h; ++row) {
            uchar *line = mask.scanLine(row);
            if (row < top || row >= top + pic.height()) {
                std::fill(line, line + w, uchar(0));
                continue;
            }
            std::fill(line, line + pic.x(), uchar(0));
            std::fill(line + pic.x() + pic.width(), line + w, uchar(0));
        }
    }
    // Pixels of a 1080-line frame; never wider than the canvas, however large the value.
    const double f = std::min(height * m.feather / 1080, double(std::max(w, h)));
    if (f > 0.5)
        feather(mask, f);
    return mask;
}

// The shadow colour wherever the image is opaque, as much as it is.
Image effectSilhouette(const Image &image, const Pixel &premultipliedColor) {
    Image result(image.extent());
    if (result.isNull())
        return result;
    const QRect extent = image.extent();
    RenderThreads::forRows(extent.height(), [&](int begin, int end) {
        for (int line = begin; line < end; ++line) {
            const int y = extent.y() + line;
            PixelRows::silhouette(image.row(y), result.mutableRow(y), extent.width(),
                                  premultipliedColor.data());
        }
    });
    return result;
}

// The silhouette of `image` reduced by `q`: what transformed() makes of effectSilhouette(), with
// the silhouette worked out a row at a time as the reduction reads it.
Image reducedSilhouette(const Image &image, const Pixel &premultipliedColor, double q) {
    const QRect extent = image.extent();
    const QTransform scale = QTransform::fromScale(q, q);
    const std::optional<QRect> box = ImageOps::areaReduction(extent, scale, {});
    if (!box)
        return ImageOps::transformed(effectSilhouette(image, premultipliedColor), scale);
    const int top = extent.y() + extent.height() - 1;
    const int width = extent.width();
    return ImageOps::areaReduced(
        extent.size(),
        [&](int line, float *out) {
            PixelRows::silhouette(image.row(top - line), out, width, premultipliedColor.data());
        },
        *box);
}

// The silhouette of `image` in `premultipliedColor`, blurred, then moved by `drop` (canvas
// pixels, y up). A wide blur is made at reduced size and the move rides on the resampling back
// up: one pass over the shadow instead of two.
Image scaledBlur(const Image &image, const Pixel &premultipliedColor, double sigma, double drop) {
    double q = sigma > 8 ? 0.25 : sigma > 3 ? 0.5 : 1;
    if (sigma > quarterResolutionSigma)
        q = 8 / sigma;
    const double whole = std::round(drop);
    const bool wholeDrop = std::fabs(drop - whole) < 1e-6;
    if (q >= 1) {
        const Image shade = effectSilhouette(image, premultipliedColor);
        if (shade.isNull())
            return shade;
        const Image blurred = ImageOps::blurred(shade, sigma);
        if (wholeDrop)
            return blurred.translated(0, int(whole));
        return ImageOps::transformed(blurred, QTransform::fromTranslate(0, drop));
    }
    const Image small = reducedSilhouette(image, premultipliedColor, q);
    return ImageOps::transformed(ImageOps::blurred(small, sigma * q),
                                 QTransform::fromScale(1 / q, 1 / q) *
                                     QTransform::fromTranslate(0, drop));
}

// The alpha of every pixel, rows in order.
std::vector<float> shadowCoverage(const Image &image) {
    const QRect extent = image.extent();
    std::vector<float> alpha(size_t(extent.width()) * size_t(extent.height()));
    RenderThreads::forRows(extent.height(), [&](int begin, int end) {
        for (int line = begin; line < end; ++line) {
            const float *in = image.row(extent.y() + line);
            float *out = alpha.data() + size_t(line) * size_t(extent.width());
            for (int x = 0; x < extent.width(); ++x)
                out[x] = in[4 * x + 3];
        }
    });
    return alpha;
}

// The shadow `image` casts, before the image is laid over it; null when it casts none.
Image shadeOf(const Image &image, const Pixel &color, double sigma, double drop, int reach) {
    const QRect extent = image.extent();
    const double whole = std::round(drop);
    if (sigma > 0) {
        // Kept within `reach` of the picture, counted where the shadow falls.
        return scaledBlur(image, color, sigma, drop)
            .cropped(extent.adjusted(-reach, -reach, reach, reach).translated(0, int(whole)));
    }
    const Image shade = effectSilhouette(image, color);
    if (shade.isNull())
        return shade;
    if (std::fabs(drop - whole) < 1e-6)
        return shade.translated(0, int(whole));
    return ImageOps::transformed(shade, QTransform::fromTranslate(0, drop));
}

} // namespace

CubeData adjustCube(const std::optional<HueSaturation> &hueSaturation,
                    const std::optional<LevelsAdjust> &levels) {
    AdjustKey key;
    if (hueSaturation) {
        HueSaturation hs = sanitized(*hueSaturation);
        if (!hs.isNeutral())
            key.hueSaturation = std::move(hs);
    }
    if (levels) {
        const LevelsAdjust l = sanitized(*levels);
        if (!l.isNeutral())
            key.levels = l;
    }
    if (!key.hueSaturation && !key.levels)
        return {};
    Caches &caches = Caches::shared();
    return caches.memoized(caches.adjust, key, [&] { return makeAdjustCube(key); });
}

std::array<double, 3> applyHueSaturation(const HueSaturation &hs, double red, double green,
                                         double blue) {
    const double mx = std::max({red, green, blue});
    const double mn = std::min({red, green, blue});
    const double chroma = mx - mn;
    double l = (mx + mn) / 2;
    double hue = 0;
    double s = 0;
    if (chroma > 1e-9) {
        if (mx == red)
            hue = 60 * ((green - blue) / chroma + (green < blue ? 6 : 0));
        else if (mx == green)
            hue = 60 * ((blue - red) / chroma + 2);
        else
            hue = 60 * ((red - green) / chroma + 4);
        s = l > 0.5 ? chroma / (2 - mx - mn) : chroma / (mx + mn);
    }

    double dH = 0;
    double dS = 0;
    double dL = 0;
    for (const HueSaturation::Range range : HueSaturation::allRanges) {
        const HueSaturation::Shift shift = hs.shift(range);
        if (shift.isZero())
            continue;
        double weight = 1;
        if (const auto center = HueSaturation::centerHue(range)) {
            const double d = std::fabs(std::fmod(hue - *center + 540, 360.0) - 180);
            if (d >= 45)
                continue;
            weight = d <= 15 ? 1 : 1 - (d - 15) / 30;
        }
        dH += weight * finite(shift.hue);
        dS += weight * finite(shift.saturation) / 100;
        dL += weight * finite(shift.lightness) / 100;
    }

    // Wrapped fully: shifts of several turns must still land in 0...360.
    hue = wrappedHue(hue + dH + 720);
    dS = std::clamp(dS, -1.0, 1.0);
    s = dS < 0 ? s * (1 + dS) : s + (1 - s) * dS;
    dL = std::clamp(dL, -1.0, 1.0);
    l = dL < 0 ? l * (1 + dL) : l + (1 - l) * dL;

    l = effectClamp01(l);
    s = effectClamp01(s);
    if (s <= 1e-9)
        return {l, l, l};
    const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const double p = 2 * l - q;
    const double t = hue / 360;
    return {hueChannel(p, q, t + 1.0 / 3), hueChannel(p, q, t), hueChannel(p, q, t - 1.0 / 3)};
}

CubeData keyCube(const ChromaKey &key) {
    const ChromaKey k = sanitized(key);
    Caches &caches = Caches::shared();
    return caches.memoized(caches.key, k, [&] { return makeKeyCube(k); });
}

Image applyGreenScreen(const ChromaKey &key, const Image &image) {
    if (image.isNull())
        return image;
    const CubeData cube = keyCube(key);
    return ImageOps::colorCube(image, cube->data(), keyCubeDimension);
}

Image applyMask(const ClipMask &mask, const Image &image, QSizeF size) {
    if (image.isNull())
        return image;
    const QImage bitmap = maskImage(mask, QRectF(image.extent()), size.width(), size.height());
    if (bitmap.isNull())
        return image;
    return ImageOps::masked(image, bitmap);
}

QImage maskImage(const ClipMask &mask, const std::optional<QRectF> &picture, double width,
                 double height) {
    if (!(width >= 1 && width <= maxCanvasSide && height >= 1 && height <= maxCanvasSide))
        return {};
    const int w = int(width);
    const int h = int(height);
    const QRect pic = picture ? wholePixelPicture(*picture, w, h) : QRect(0, 0, w, h);
    // A picture off the canvas keeps nothing: its key holds the empty rectangle.
    const MaskKey key{sanitized(mask), w, h, pic.isEmpty() ? QRect() : pic};
    Caches &caches = Caches::shared();
    return caches.memoized(caches.mask, key,
                           [&] { return renderMask(key.mask, key.picture, width, height, w, h); });
}

Image dropShadow(const Image &image, const TextShadow &shadow, double canvasHeight) {
    if (image.isNull())
        return image;
    const double height = std::max(finite(canvasHeight), 0.0);
    const double u = height / 1080;
    const QRect extent = image.extent();
    // The blurred shadow is kept within one canvas height of the picture (a wider spread
    // would allocate several canvases), and one moved more than a canvas height beyond the
    // canvas (room left for framing offsets) never shows, so it is left out.
    const int reach = int(std::max(height, 1.0));
    const double drop = -finite(shadow.distance) * u;
    if (extent.y() + extent.height() + reach + drop < -reach ||
        extent.y() - reach + drop > 2.0 * reach)
        return image;

    const double opacity = effectClamp01(finite(shadow.opacity));
    const Pixel color{float(finite(shadow.color.r) * opacity),
                      float(finite(shadow.color.g) * opacity),
                      float(finite(shadow.color.b) * opacity), float(opacity)};
    // Never wider than the canvas (or the picture when that is larger), however large the value.
    const double longerSide = std::max({height, double(image.width()), double(image.height())});
    const double sigma = std::min(u * finite(shadow.blur) * 0.5, longerSide);
    ShadowKey key{extent, color, sigma, drop, reach, shadowCoverage(image)};
    Caches &caches = Caches::shared();
    const Image shade = caches.memoized(caches.shadow, key,
                                        [&] { return shadeOf(image, color, sigma, drop, reach); });
    if (shade.isNull())
        return image;
    return ImageOps::over(image, shade);
}

int adjustCacheCount() { return Caches::shared().adjust.count(); }

int keyCacheCount() { return Caches::shared().key.count(); }

int maskCacheCount() { return Caches::shared().mask.count(); }

int shadowCacheCount() { return Caches::shared().shadow.count(); }

void clearCaches() {
    Caches &caches = Caches::shared();
    caches.adjust.clear();
    caches.key.clear();
    caches.mask.clear();
    caches.shadow.clear();
}

} // namespace ClipEffects
