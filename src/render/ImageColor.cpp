#include "render/Image.h"

#include "platform/Float4.h"

#include "render/PixelRows.h"

#ifdef __SSE2__
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// Rows of an image by scanline index (top row first), taken once on the calling thread
// because QImage's scanLine() detaches and counts.
struct Lines {
    uchar *bits = nullptr;
    qsizetype stride = 0;
    float *operator[](int line) const { return reinterpret_cast<float *>(bits + line * stride); }
};

Lines linesOf(const Image &image) {
    return {const_cast<uchar *>(image.pixels().constBits()), image.pixels().bytesPerLine()};
}

// A copy of `image` whose every row is rewritten by `work(in, out, width)`.
template <typename Work> Image mapRows(const Image &image, Work work) {
    if (image.isNull())
        return image;
    Image result(RenderStorage::newPixels(image.pixels().size()), image.origin());
    if (result.isNull())
        return result;
    const Lines in = linesOf(image);
    const Lines out{
        reinterpret_cast<uchar *>(result.mutableRow(image.origin().y() + image.height() - 1)),
        result.pixels().bytesPerLine()};
    const int width = image.width();
    RenderThreads::forRows(image.height(), [&](int begin, int end) {
        for (int line = begin; line < end; ++line)
            work(in[line], out[line], width);
    });
    return result;
}

// Straight colour of each premultiplied pixel through `convert(rgb)` (in place on a
// std::array<float, 3>), alpha kept.
template <typename Convert> Image mapColours(const Image &image, Convert convert) {
    return mapRows(image, [&](const float *in, float *out, int width) {
        for (int x = 0; x < width; ++x, in += 4, out += 4) {
            const float a = in[3];
            if (!(a > 0.0f)) {
                std::memset(out, 0, 16);
                continue;
            }
            const float inverse = 1.0f / a;
            std::array<float, 3> rgb{in[0] * inverse, in[1] * inverse, in[2] * inverse};
            convert(rgb);
            out[0] = rgb[0] * a;
            out[1] = rgb[1] * a;
            out[2] = rgb[2] * a;
            out[3] = a;
        }
    });
}

using Matrix3 = std::array<std::array<float, 3>, 3>;

// Linear BT.709 to linear BT.2020 primaries (BT.2087).
constexpr Matrix3 rec709To2020{{{0.627403896f, 0.329283038f, 0.043313066f},
                                {0.069097289f, 0.919540395f, 0.011362316f},
                                {0.016391439f, 0.088013308f, 0.895595253f}}};

inline void applyMatrix(const Matrix3 &m, std::array<float, 3> &rgb) {
    const std::array<float, 3> v = rgb;
    for (int i = 0; i < 3; ++i)
        rgb[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
}

// Negative values (out of gamut) mirror the curve instead of producing NaN.
template <typename Curve> inline float mirrored(float v, Curve curve) {
    return v < 0.0f ? -curve(-v) : curve(v);
}

float rec709ToLinear(float v) {
    return v < 0.081f ? v / 4.5f : std::pow((v + 0.099f) / 1.099f, 1.0f / 0.45f);
}

// A curve on 0...1 sampled finely enough that linear interpolation stays within 1e-6; values
// outside are computed.
struct CurveTable {
    static constexpr int size = 4096;
    std::array<float, size + 1> values;
    float (*curve)(float);
    explicit CurveTable(float (*f)(float)) : curve(f) {
        for (int i = 0; i <= size; ++i)
            values[i] = f(float(i) / size);
    }
    float operator()(float v) const {
        if (!(v >= 0.0f && v <= 1.0f))
            return mirrored(v, curve);
        const float position = v * size;
        const int i = std::min(int(position), size - 1);
        const float t = position - float(i);
        return values[i] + (values[i + 1] - values[i]) * t;
    }
};

const CurveTable &rec709Curve() {
    static const CurveTable table(rec709ToLinear);
    return table;
}

} // namespace

// BT.2100 HLG: the curve's constants keep their short names under hlg::.
namespace hlg {
constexpr float a = 0.17883277f;
constexpr float b = 0.28466892f; // 1 - 4a
constexpr float c = 0.55991073f; // 0.5 - a ln(4a)
constexpr float peak = 1000.0f;  // cd/m² of the reference display
constexpr float gamma = 1.2f;    // system gamma at 1000 cd/m²

// BT.2100 inverse OETF: signal to normalised scene light.
float toScene(float v) { return v <= 0.5f ? v * v / 3.0f : (std::exp((v - c) / a) + b) / 12.0f; }

float toSignal(float e) {
    return e <= 1.0f / 12.0f ? std::sqrt(3.0f * e) : a * std::log(12.0f * e - b) + c;
}

inline float luminance(const std::array<float, 3> &rgb) {
    return 0.2627f * rgb[0] + 0.6780f * rgb[1] + 0.0593f * rgb[2];
}

// Display light (cd/m²) of HLG 0.75 grey, which becomes SDR white 1.0.
float referenceWhite() {
    static const float white = peak * std::pow(toScene(0.75f), gamma);
    return white;
}

} // namespace hlg

namespace ImageOps {

Image colorCube(const Image &image, const float *cube, int dimension) {
    if (image.isNull() || !cube || dimension < 2)
        return image;
    return mapRows(image, [&](const float *in, float *out, int width) {
        PixelRows::cube(in, out, width, cube, dimension);
    });
}

Image rec709ToWorking(const Image &image) {
    const CurveTable &curve = rec709Curve();
    return mapColours(image, [&](std::array<float, 3> &rgb) {
        for (float &v : rgb)
            v = curve(v);
        applyMatrix(rec709To2020, rgb);
    });
}

Image hlgToWorking(const Image &image) {
    const float scale = hlg::peak / hlg::referenceWhite();
    return mapColours(image, [&](std::array<float, 3> &rgb) {
        for (float &v : rgb)
            v = mirrored(v, hlg::toScene);
        const float ys = hlg::luminance(rgb);
        const float gain = ys > 0.0f ? scale * std::pow(ys, hlg::gamma - 1.0f) : 0.0f;
        for (float &v : rgb)
            v *= gain;
    });
}

Image workingToHlg(const Image &image) {
    const float white = hlg::referenceWhite() / hlg::peak;
    return mapColours(image, [&](std::array<float, 3> &rgb) {
        // Display light relative to the peak: Fd / α = Ys^γ-1 E, with Yd / α = Ys^γ.
        for (float &v : rgb)
            v *= white;
        const float yd = hlg::luminance(rgb);
        const float gain = yd > 0.0f ? std::pow(yd, (1.0f - hlg::gamma) / hlg::gamma) : 0.0f;
        for (float &v : rgb)
            v = mirrored(v * gain, hlg::toSignal);
    });
}

Pixel srgbToWorking(const Pixel &straightColor) {
    std::array<float, 3> rgb{straightColor[0], straightColor[1], straightColor[2]};
    for (float &v : rgb)
        v = mirrored(v, [](float s) {
            return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
        });
    applyMatrix(rec709To2020, rgb);
    return {rgb[0], rgb[1], rgb[2], straightColor[3]};
}

} // namespace ImageOps

namespace PixelRows {

namespace {

// One pixel of `cube`: `offsets` are the four corners' float offsets from the cube's start
// (c000, the largest fraction's axis, the diagonal less the smallest's, c111) and t1 >= t2 >=
// t3 the fractions in that order.
inline void blendCorners(const float *cube, const int *offsets, float t1, float t2, float t3,
                         float alpha, float *out) {
    const Float4 c000 = load4(cube + offsets[0]);
    const Float4 cA = load4(cube + offsets[1]);
    const Float4 cB = load4(cube + offsets[2]);
    const Float4 c111 = load4(cube + offsets[3]);
    store4(out, (c000 + (cA - c000) * t1 + (cB - cA) * t2 + (c111 - cB) * t3) * alpha);
}

} // namespace

void cube(const float *in, float *out, int width, const float *cube, int dimension) {
    const int n = dimension;
    const float scale = float(n - 1);
    const float last = float(n - 2);
    const int greenStep = n * 4;
    const int blueStep = n * n * 4;
    const int diagonal = 4 + greenStep + blueStep;
    int x = 0;
#ifdef __SSE2__
    // Four pixels at a time with the one-pixel steps below, lane by lane: the same products,
    // clamps and choices, so both give the same values.
    const __m128 zero = _mm_setzero_ps();
    const __m128 scales = _mm_set1_ps(scale);
    const __m128 lasts = _mm_set1_ps(last);
    const __m128 rows = _mm_set1_ps(float(n));
    const __m128 planes = _mm_set1_ps(float(n) * float(n));
    const __m128i redSteps = _mm_set1_epi32(4);
    const __m128i greenSteps = _mm_set1_epi32(greenStep);
    const __m128i blueSteps = _mm_set1_epi32(blueStep);
    const __m128i diagonals = _mm_set1_epi32(diagonal);
    const auto pick = [](__m128 mask, __m128i yes, __m128i no) {
        const __m128i m = _mm_castps_si128(mask);
        return _mm_or_si128(_mm_and_si128(m, yes), _mm_andnot_si128(m, no));
    };
    for (; x + 4 <= width; x += 4, in += 16, out += 16) {
        __m128 r = _mm_loadu_ps(in);
        __m128 g = _mm_loadu_ps(in + 4);
        __m128 b = _mm_loadu_ps(in + 8);
        __m128 a = _mm_loadu_ps(in + 12);
        _MM_TRANSPOSE4_PS(r, g, b, a);
        const __m128 shown = _mm_cmpgt_ps(a, zero);
        const __m128 inverse =
            _mm_div_ps(scales, _mm_or_ps(_mm_and_ps(shown, a), _mm_andnot_ps(shown, scales)));
        // max(v, 0) takes 0 for NaN, as the one-pixel clamp does.
        r = _mm_min_ps(_mm_max_ps(_mm_mul_ps(r, inverse), zero), scales);
        g = _mm_min_ps(_mm_max_ps(_mm_mul_ps(g, inverse), zero), scales);
        b = _mm_min_ps(_mm_max_ps(_mm_mul_ps(b, inverse), zero), scales);
        const __m128 ir = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_min_ps(r, lasts)));
        const __m128 ig = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_min_ps(g, lasts)));
        const __m128 ib = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_min_ps(b, lasts)));
        const __m128 tr = _mm_sub_ps(r, ir);
        const __m128 tg = _mm_sub_ps(g, ig);
        const __m128 tb = _mm_sub_ps(b, ib);
        alignas(16) float t1[4], t2[4], t3[4], alphas[4];
        _mm_store_ps(t1, _mm_max_ps(_mm_max_ps(tr, tg), tb));
        _mm_store_ps(t3, _mm_min_ps(_mm_min_ps(tr, tg), tb));
        _mm_store_ps(t2, _mm_max_ps(_mm_min_ps(tr, tg), _mm_min_ps(_mm_max_ps(tr, tg), tb)));
        _mm_store_ps(alphas, a);
        const __m128i largest = pick(_mm_and_ps(_mm_cmpge_ps(tr, tg), _mm_cmpge_ps(tr, tb)),
                                     redSteps, pick(_mm_cmpge_ps(tg, tb), greenSteps, blueSteps));
        const __m128i smallest = pick(_mm_and_ps(_mm_cmple_ps(tb, tg), _mm_cmple_ps(tb, tr)),
                                      blueSteps, pick(_mm_cmple_ps(tg, tr), greenSteps, redSteps));
        // Whole lattice indices, exact in float.
        const __m128i base =
            _mm_slli_epi32(_mm_cvttps_epi32(_mm_add_ps(_mm_add_ps(ir, _mm_mul_ps(ig, rows)),
                                                       _mm_mul_ps(ib, planes))),
                           2);
        alignas(16) int corner[4][4];
        _mm_store_si128(reinterpret_cast<__m128i *>(corner[0]), base);
        _mm_store_si128(reinterpret_cast<__m128i *>(corner[1]), _mm_add_epi32(base, largest));
        _mm_store_si128(reinterpret_cast<__m128i *>(corner[2]),
                        _mm_add_epi32(base, _mm_sub_epi32(diagonals, smallest)));
        _mm_store_si128(reinterpret_cast<__m128i *>(corner[3]), _mm_add_epi32(base, diagonals));
        const int mask = _mm_movemask_ps(shown);
        for (int k = 0; k < 4; ++k) {
            if (!(mask & (1 << k))) {
                std::memset(out + 4 * k, 0, 16);
                continue;
            }
            const int offsets[4] = {corner[0][k], corner[1][k], corner[2][k], corner[3][k]};
            blendCorners(cube, offsets, t1[k], t2[k], t3[k], alphas[k], out + 4 * k);
        }
    }
#endif
    for (; x < width; ++x, in += 4, out += 4) {
        const float alpha = in[3];
        if (!(alpha > 0.0f)) {
            std::memset(out, 0, 16);
            continue;
        }
        const float inverse = scale / alpha;
        // Clamped in lattice units (NaN to 0); the upper clamp keeps one cell to interpolate in.
        const auto lattice = [&](float v) {
            v *= inverse;
            return std::min(v > 0.0f ? v : 0.0f, scale);
        };
        const float r = lattice(in[0]);
        const float g = lattice(in[1]);
        const float b = lattice(in[2]);
        const float ir = float(int(std::min(r, last)));
        const float ig = float(int(std::min(g, last)));
        const float ib = float(int(std::min(b, last)));
        const float tr = r - ir;
        const float tg = g - ig;
        const float tb = b - ib;
        // Tetrahedral: the cell is cut into six tetrahedra along its main diagonal, and the
        // one holding the point blends four corners, walking from c000 to c111 one axis at a
        // time, the axis of the largest fraction first. Half the corners of a trilinear
        // blend, and it reproduces any linear look exactly as trilinear does.
        const float t1 = std::max(std::max(tr, tg), tb);
        const float t3 = std::min(std::min(tr, tg), tb);
        const float t2 = std::max(std::min(tr, tg), std::min(std::max(tr, tg), tb));
        const int largest = tr >= tg && tr >= tb ? 4 : tg >= tb ? greenStep : blueStep;
        // Never the same axis as the largest, ties included.
        const int smallest = tb <= tg && tb <= tr ? blueStep : tg <= tr ? greenStep : 4;
        const int base = int(ir + ig * float(n) + ib * (float(n) * float(n))) * 4;
        const int offsets[4] = {base, base + largest, base + diagonal - smallest, base + diagonal};
        blendCorners(cube, offsets, t1, t2, t3, alpha, out);
    }
}

} // namespace PixelRows
