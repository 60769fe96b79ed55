/*
 * Converts between Qt images and rows of premultiplied four-float RGBA pixels, keeps such pixels
 * as an Image placed at an origin, and provides the row operations the renderer runs over them:
 * compositing, weighting, reading and writing. Image keeps its pixels in storageFormat with the
 * highest y in scanline 0, so row() and mutableRow() flip y. The loops that fill or copy an Image
 * walk its scanlines through RenderThreads::forRows. Reading and writing share one pair of
 * per-format row functions, convertRow and writeRow, guarded by convertsDirectly and
 * writesDirectly. Formats outside those lists go through Qt's own conversion first or last. The
 * 8-bit RGBA and compositing loops take AVX2 paths when the processor reports AVX2 at start-up;
 * the RGBA8888 loops also have SSE2 paths, and every loop ends with a scalar tail for the
 * remaining pixels.
 */
#include "render/Image.h"

#include "render/PixelRows.h"

#include "platform/Float4.h"
#include "platform/av/PictureBuffers.h"

#include <QFloat16>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Defined only for x86-64 builds with a GCC-compatible compiler, where the target attribute lets
// the AVX2 functions below compile inside a baseline build; whether they run is decided at run
// time by wideRows.
#define LUMO_WIDE_ROWS 1
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace RenderStorage {

// Shared with the decoders' pictures, so a frame's buffers go round between them.
QImage newImage(QSize size, QImage::Format format) {
    return PictureBuffers::newImage(size, format);
}

// Gives pixels in the Image storage format; this function doesn't clear them, so callers write or
// clear every row they use.
QImage newPixels(QSize size) { return newImage(size, Image::storageFormat); }

} // namespace RenderStorage

namespace {

// Holds the float i / 255 for each byte value, built once so the table-driven cases read a channel
// with a single load; e.g. entry 51 holds 0.2.
struct ByteLut {
    std::array<float, 256> values;
    ByteLut() {
        for (int i = 0; i < 256; ++i)
            values[i] = float(i) / 255.0f;
    }
};

// A function-local static, so the language initialises the table exactly once even when several
// render threads reach it together.
const float *byteLut() {
    static const ByteLut lut;
    return lut.values.data();
}

#ifdef LUMO_WIDE_ROWS
// The division by 255 bounds reading 8-bit rows; eight lanes divide at once where the processor
// has them, with the same quotients (IEEE division rounds the same at any width).
const bool wideRows = __builtin_cpu_supports("avx2");

// Straight RGBA8888 pixels two at a time, as the four-at-a-time loop below; the pixels done.
__attribute__((target("avx2"))) int convertRgbaWide(const uchar *source, float *out, int width) {
    // Returns the count of pixels done, always even; the caller's SSE2 and scalar loops continue
    // from there.
    const __m256 byteScale = _mm256_set1_ps(255.0f);
    int x = 0;
    for (; x + 2 <= width; x += 2, source += 8, out += 8) {
        // Loads only eight bytes, two pixels, and widens each byte to its own 32-bit lane.
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(source));
        const __m256 v = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)), byteScale);
        // Within each 128-bit half the permute copies that pixel's alpha into all four lanes;
        // blend mask 0x88 then takes lanes 3 and 7, the alphas, from the unmultiplied vector.
        const __m256 a = _mm256_permute_ps(v, _MM_SHUFFLE(3, 3, 3, 3));
        // Colour times alpha, alpha kept.
        _mm256_storeu_ps(out, _mm256_blend_ps(_mm256_mul_ps(v, a), v, 0x88));
    }
    return x;
}
#endif

// One source scanline into premultiplied float RGBA (formats of convertsDirectly only).
void convertRow(const uchar *source, float *out, int width, QImage::Format format) {
    // Only the table-driven 8-bit cases use the table; the wider formats scale by multiplication.
    const float *lut = byteLut();
    switch (format) {
    case QImage::Format_RGBA8888: {
        int x = 0;
#ifdef LUMO_WIDE_ROWS
        // The AVX2 pass moves source and out to the first pixel it didn't do, so the SSE2 and
        // scalar loops don't start over.
        if (wideRows) {
            x = convertRgbaWide(source, out, width);
            source += 4 * x;
            out += 4 * x;
        }
#endif
#ifdef __SSE2__
        // Four pixels at a time: i / 255 is exactly the table's value (both divide once), and
        // the colour is multiplied by its alpha while alpha itself is kept.
        const __m128i zero = _mm_setzero_si128();
        const __m128 byteScale = _mm_set1_ps(255.0f);
        // _mm_set_epi32 lists lanes from high to low, so lanes 0 to 2 (R, G, B) are all ones and
        // lane 3 (alpha) is zero; the and/andnot pair then picks the premultiplied colour and the
        // raw alpha.
        const __m128 colourLanes = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
        for (; x + 4 <= width; x += 4, source += 16, out += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source));
            // Zero-extending to 16 and then 32 bits splits the sixteen bytes into one vector per
            // pixel: low holds pixels 0 and 1, high holds pixels 2 and 3.
            const __m128i low = _mm_unpacklo_epi8(bytes, zero);
            const __m128i high = _mm_unpackhi_epi8(bytes, zero);
            const __m128i words[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                                      _mm_unpacklo_epi16(high, zero),
                                      _mm_unpackhi_epi16(high, zero)};
            for (int k = 0; k < 4; ++k) {
                const __m128 v = _mm_div_ps(_mm_cvtepi32_ps(words[k]), byteScale);
                const __m128 a = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
                const __m128 premultiplied = _mm_mul_ps(v, a);
                _mm_storeu_ps(out + 4 * k, _mm_or_ps(_mm_and_ps(colourLanes, premultiplied),
                                                     _mm_andnot_ps(colourLanes, v)));
            }
        }
#endif
        // A pixel at a time in one vector.
        for (; x < width; ++x, source += 4, out += 4) {
            // Scalar tail for the last pixels; e.g. bytes (255, 128, 0, 128) give alpha 0.502 and
            // colour (0.502, 0.252, 0).
            const Int4 bytes{source[0], source[1], source[2], source[3]};
            const Float4 v = __builtin_convertvector(bytes, Float4) / 255.0f;
            const float a = v[3];
            store4(out, v * Float4{a, a, a, 1.0f});
        }
        break;
    }
    // Already premultiplied or opaque, so each byte is only scaled; for RGBX the fourth byte is
    // ignored and alpha is 1.
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBX8888:
        for (int x = 0; x < width; ++x, source += 4, out += 4) {
            out[0] = lut[source[0]];
            out[1] = lut[source[1]];
            out[2] = lut[source[2]];
            out[3] = format == QImage::Format_RGBX8888 ? 1.0f : lut[source[3]];
        }
        break;
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB32: {
        // Each pixel is read as a native 32-bit word with alpha in the top byte and blue in the
        // lowest; e.g. 0x80FF0000 as straight ARGB32 gives alpha 0.502 and red 0.502.
        const auto *pixels = reinterpret_cast<const quint32 *>(source);
        const bool straight = format == QImage::Format_ARGB32;
        const bool opaque = format == QImage::Format_RGB32;
        for (int x = 0; x < width; ++x, out += 4) {
            const quint32 p = pixels[x];
            // m multiplies only for straight ARGB32; the premultiplied and opaque formats already
            // hold the colour to store.
            const float a = opaque ? 1.0f : lut[p >> 24];
            const float m = straight ? a : 1.0f;
            out[0] = lut[(p >> 16) & 0xff] * m;
            out[1] = lut[(p >> 8) & 0xff] * m;
            out[2] = lut[p & 0xff] * m;
            out[3] = a;
        }
        break;
    }
    // One byte per pixel, copied to all three channels, always opaque.
    case QImage::Format_Grayscale8:
        for (int x = 0; x < width; ++x, out += 4) {
            const float v = lut[source[x]];
            out[0] = out[1] = out[2] = v;
            out[3] = 1.0f;
        }
        break;
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_RGBX64: {
        const auto *values = reinterpret_cast<const quint16 *>(source);
        constexpr float scale = 1.0f / 65535.0f;
        const bool straight = format == QImage::Format_RGBA64;
        const bool opaque = format == QImage::Format_RGBX64;
        for (int x = 0; x < width; ++x, values += 4, out += 4) {
            const float a = opaque ? 1.0f : values[3] * scale;
            // For straight RGBA64 the 1/65535 scale and the alpha fold into one factor; e.g. red
            // 65535 with alpha 32768 gives about 0.5 for both.
            const float m = straight ? a * scale : scale;
            out[0] = values[0] * m;
            out[1] = values[1] * m;
            out[2] = values[2] * m;
            out[3] = a;
        }
        break;
    }
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX16FPx4: {
        // Half floats widen exactly to float, and values below 0 or above 1 pass through
        // unclamped.
        const auto *values = reinterpret_cast<const qfloat16 *>(source);
        const bool straight = format == QImage::Format_RGBA16FPx4;
        const bool opaque = format == QImage::Format_RGBX16FPx4;
        for (int x = 0; x < width; ++x, values += 4, out += 4) {
            const float a = opaque ? 1.0f : float(values[3]);
            const float m = straight ? a : 1.0f;
            out[0] = float(values[0]) * m;
            out[1] = float(values[1]) * m;
            out[2] = float(values[2]) * m;
            out[3] = a;
        }
        break;
    }
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBX32FPx4: {
        const auto *values = reinterpret_cast<const float *>(source);
        const bool opaque = format == QImage::Format_RGBX32FPx4;
        // Straight 32-bit floats need only the multiply by alpha; RGBX's fourth value is ignored
        // and taken as 1.
        for (int x = 0; x < width; ++x, values += 4, out += 4) {
            const float a = opaque ? 1.0f : values[3];
            out[0] = values[0] * a;
            out[1] = values[1] * a;
            out[2] = values[2] * a;
            out[3] = a;
        }
        break;
    }
    case QImage::Format_RGBA32FPx4_Premultiplied:
        // Already four premultiplied floats per pixel, so the row is copied whole at 16 bytes a
        // pixel.
        std::memcpy(out, source, size_t(width) * 16);
        break;
    // Other formats leave the row untouched; convertsDirectly lists exactly the formats handled
    // above.
    default:
        break;
    }
}

// Must match convertRow's cases: a format listed here without a case there would leave its rows
// unwritten.
bool convertsDirectly(QImage::Format format) {
    switch (format) {
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB32:
    case QImage::Format_Grayscale8:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4:
        return true;
    default:
        return false;
    }
}

// Adding 0.5 before truncating rounds to nearest: 0.5 maps to 128, 0.498 to 127, and anything at
// or above 1 to 255.
quint8 toByte(float value) { return quint8(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f); }

#ifdef __SSE2__
// Pixel k of four: its values times (1 / alpha, 1 / alpha, 1 / alpha, 1) from `inverses`
// (0 where alpha is 0 or less: every byte 0 then, as alpha itself clamps to 0), as toByte
// turns them into bytes; NaN gives 0 as toByte's truncation does.
template <int k> inline __m128i toBytes(__m128 pixel, __m128 inverses) {
    const __m128 one = _mm_set1_ps(1.0f);
    // The first shuffle gives (inverse k, inverse k, 1, 1); the second spreads it to (inverse k,
    // inverse k, inverse k, 1), so alpha is not divided.
    const __m128 pair = _mm_shuffle_ps(inverses, one, _MM_SHUFFLE(0, 0, k, k));
    const __m128 factor = _mm_shuffle_ps(pair, pair, _MM_SHUFFLE(2, 0, 0, 0));
    __m128 v = _mm_mul_ps(pixel, factor);
    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), one);
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
}
#endif

// One row of premultiplied float pixels into `format`.
void writeRow(const float *in, uchar *out, int width, QImage::Format format) {
    switch (format) {
    case QImage::Format_RGBA8888: {
        int x = 0;
#ifdef __SSE2__
        // Four pixels at a time, with toByte's steps: colour times 1 / alpha (0 where alpha is
        // 0 or less, which makes every byte 0), clamped (NaN gives 0 either way), scaled,
        // rounded by truncation and packed (the values already lie in 0...255).
        const __m128 zero = _mm_setzero_ps();
        const __m128 one = _mm_set1_ps(1.0f);
        for (; x + 4 <= width; x += 4, in += 16, out += 16) {
            __m128 p[4] = {_mm_loadu_ps(in), _mm_loadu_ps(in + 4), _mm_loadu_ps(in + 8),
                           _mm_loadu_ps(in + 12)};
            // Each inner shuffle pairs two pixels' alpha lanes; the outer one takes lanes 0 and 2
            // of each, giving (a0, a1, a2, a3).
            const __m128 alphas = _mm_shuffle_ps(
                _mm_shuffle_ps(p[0], p[1], _MM_SHUFFLE(3, 3, 3, 3)),
                _mm_shuffle_ps(p[2], p[3], _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
            __m128 inverse = _mm_div_ps(one, alphas);
            // One division gives all four inverses; the mask zeroes them where alpha is 0 or
            // negative, replacing infinities and negative factors.
            inverse = _mm_andnot_ps(_mm_cmple_ps(alphas, zero), inverse);
            const __m128i values[4] = {toBytes<0>(p[0], inverse), toBytes<1>(p[1], inverse),
                                       toBytes<2>(p[2], inverse), toBytes<3>(p[3], inverse)};
            // Signed packing to 16 bits and unsigned packing to 8 leave values in 0 to 255
            // unchanged, and the bytes land in memory as R, G, B, A for pixels 0 to 3.
            const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(values[0], values[1]),
                                                    _mm_packs_epi32(values[2], values[3]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), packed);
        }
#endif
        // toByte on the four values in one vector: the same products, clamps and truncation.
        for (; x < width; ++x, in += 4, out += 4) {
            const float a = in[3];
            // A pixel with alpha 0 or less is written as four zero bytes, as the SSE2 path's
            // zeroed inverse gives.
            if (a <= 0.0f) {
                std::memset(out, 0, 4);
                continue;
            }
            const float inverse = 1.0f / a;
            Float4 v = load4(in) * Float4{inverse, inverse, inverse, 1.0f};
            v = v < 0.0f ? Float4{} : v;
            v = 1.0f < v ? Float4{1.0f, 1.0f, 1.0f, 1.0f} : v;
            const Int4 bytes = __builtin_convertvector(v * 255.0f + 0.5f, Int4);
            out[0] = quint8(bytes[0]);
            out[1] = quint8(bytes[1]);
            out[2] = quint8(bytes[2]);
            out[3] = quint8(bytes[3]);
        }
        break;
    }
    case QImage::Format_RGBA8888_Premultiplied:
        for (int x = 0; x < width; ++x, in += 4, out += 4) {
            // Each colour byte is capped at the alpha byte so a stored premultiplied pixel never
            // has colour above alpha; e.g. colour 0.6 with alpha 0.5 gives 153, cut to 128.
            const quint8 a = toByte(in[3]);
            out[0] = std::min(toByte(in[0]), a);
            out[1] = std::min(toByte(in[1]), a);
            out[2] = std::min(toByte(in[2]), a);
            out[3] = a;
        }
        break;
    case QImage::Format_ARGB32_Premultiplied: {
        auto *pixels = reinterpret_cast<quint32 *>(out);
        for (int x = 0; x < width; ++x, in += 4) {
            const quint8 a = toByte(in[3]);
            // Packed as one native word with alpha in bits 24 to 31 and red, green, blue below,
            // the layout convertRow reads back.
            pixels[x] = quint32(a) << 24 | quint32(std::min(toByte(in[0]), a)) << 16 |
                        quint32(std::min(toByte(in[1]), a)) << 8 | std::min(toByte(in[2]), a);
        }
        break;
    }
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied: {
        auto *values = reinterpret_cast<qfloat16 *>(out);
        const bool straight = format == QImage::Format_RGBA16FPx4;
        for (int x = 0; x < width; ++x, in += 4, values += 4) {
            const float a = in[3];
            // Only the straight half-float format divides by alpha, using 0 when alpha is 0 or
            // less; the premultiplied format is only narrowed.
            const float m = straight ? (a > 0.0f ? 1.0f / a : 0.0f) : 1.0f;
            values[0] = qfloat16(in[0] * m);
            values[1] = qfloat16(in[1] * m);
            values[2] = qfloat16(in[2] * m);
            values[3] = qfloat16(a);
        }
        break;
    }
    case QImage::Format_RGBA32FPx4: {
        auto *values = reinterpret_cast<float *>(out);
        for (int x = 0; x < width; ++x, in += 4, values += 4) {
            const float a = in[3];
            // Unpremultiplies the colour; a pixel with alpha 0 or less gets colour 0 instead of a
            // division by zero.
            const float m = a > 0.0f ? 1.0f / a : 0.0f;
            values[0] = in[0] * m;
            values[1] = in[1] * m;
            values[2] = in[2] * m;
            values[3] = a;
        }
        break;
    }
    // toQImage passes the storage format here whenever writesDirectly rejects the requested
    // format; the row is copied unchanged.
    default: // RGBA32FPx4_Premultiplied
        std::memcpy(out, in, size_t(width) * 16);
        break;
    }
}

// Must match writeRow's explicit cases; any format not listed is written in the storage format and
// converted by Qt afterwards.
bool writesDirectly(QImage::Format format) {
    switch (format) {
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
        return true;
    default:
        return false;
    }
}

} // namespace

// An empty extent or a failed allocation leaves a null Image whose extent() is empty.
Image::Image(const QRect &extent) {
    if (extent.width() <= 0 || extent.height() <= 0)
        return;
    m_pixels = RenderStorage::newPixels(extent.size());
    if (m_pixels.isNull())
        return;
    m_origin = extent.topLeft();
    uchar *bits = m_pixels.bits();
    const qsizetype stride = m_pixels.bytesPerLine();
    // Clears each row to transparent black; only width × 16 bytes are cleared, not any padding up
    // to the stride.
    const size_t rowBytes = size_t(extent.width()) * 16;
    RenderThreads::forRows(extent.height(), [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            std::memset(bits + y * stride, 0, rowBytes);
    });
}

// The origin is set even when the image stays null; extent() still reports an empty rectangle
// then.
Image::Image(const QImage &pixels, QPoint origin) : m_origin(origin) {
    if (pixels.isNull() || pixels.width() <= 0 || pixels.height() <= 0)
        return;
    // An image already in the storage format is kept as it is, its data shared through Qt's
    // implicit sharing.
    if (pixels.format() == storageFormat) {
        m_pixels = pixels;
        return;
    }
    QImage source = pixels;
    // Formats convertRow lacks go through Qt into one it handles, keeping alpha when the source
    // has it.
    if (!convertsDirectly(source.format()))
        source = source.convertToFormat(source.hasAlphaChannel()
                                            ? QImage::Format_RGBA32FPx4_Premultiplied
                                            : QImage::Format_RGBX32FPx4);
    if (source.isNull())
        return;
    // Qt's conversion may already yield the storage format, and then no second pass is needed.
    if (source.format() == storageFormat) {
        m_pixels = source;
        return;
    }
    m_pixels = RenderStorage::newPixels(source.size());
    if (m_pixels.isNull())
        return;
    uchar *bits = m_pixels.bits();
    const qsizetype stride = m_pixels.bytesPerLine();
    const QImage::Format format = source.format();
    const int width = source.width();
    // Each range of rows touches only its own scanlines of m_pixels, so the ranges need no
    // coordination.
    RenderThreads::forRows(source.height(), [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            convertRow(source.constScanLine(y), reinterpret_cast<float *>(bits + y * stride), width,
                       format);
    });
}

// straightColor is unpremultiplied; e.g. (1, 0.5, 0, 0.5) is stored in every pixel as (0.5, 0.25,
// 0, 0.5).
Image Image::filled(const QRect &extent, const Pixel &straightColor) {
    Image image(extent);
    if (image.isNull())
        return image;
    const float a = straightColor[3];
    const Pixel premultiplied{straightColor[0] * a, straightColor[1] * a, straightColor[2] * a, a};
    uchar *bits = image.m_pixels.bits();
    const qsizetype stride = image.m_pixels.bytesPerLine();
    RenderThreads::forRows(image.height(), [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            auto *row = reinterpret_cast<float *>(bits + y * stride);
            for (int x = 0; x < image.width(); ++x)
                std::memcpy(row + 4 * x, premultiplied.data(), 16);
        }
    });
    return image;
}

QRect Image::extent() const {
    if (m_pixels.isNull())
        return {};
    return QRect(m_origin, m_pixels.size());
}

const float *Image::row(int y) const {
    // Scanline 0 holds the highest y: with origin y 5 and height 10, y 5 reads scanline 9 and y 14
    // reads scanline 0; any other y gives null.
    const int line = height() - 1 - (y - m_origin.y());
    if (m_pixels.isNull() || line < 0 || line >= height())
        return nullptr;
    return reinterpret_cast<const float *>(m_pixels.constScanLine(line));
}

float *Image::mutableRow(int y) {
    // Same flip as row(); on a shared QImage, scanLine() makes Qt detach a private copy first, so
    // other Images sharing the pixels are not changed.
    const int line = height() - 1 - (y - m_origin.y());
    if (m_pixels.isNull() || line < 0 || line >= height())
        return nullptr;
    return reinterpret_cast<float *>(m_pixels.scanLine(line));
}

// Outside the extent the result is transparent black.
Pixel Image::pixel(int x, int y) const {
    const float *line = row(y);
    if (!line || x < m_origin.x() || x >= m_origin.x() + width())
        return {0, 0, 0, 0};
    const float *p = line + 4 * (x - m_origin.x());
    return {p[0], p[1], p[2], p[3]};
}

// Only the origin moves; the copy shares the same QImage.
Image Image::translated(int dx, int dy) const {
    Image moved = *this;
    moved.m_origin += QPoint(dx, dy);
    return moved;
}

// Returns this Image unchanged when rect covers it, and a null Image when the two don't overlap.
Image Image::cropped(const QRect &rect) const {
    const QRect kept = extent() & rect;
    if (kept.isEmpty())
        return {};
    if (kept == extent())
        return *this;
    Image result;
    // Maps the kept rows to scanlines, highest y first: height 10 at origin y 0 with kept y 2 to 4
    // gives top 5, so scanlines 5 to 7 are copied.
    const int top = height() - (kept.y() - m_origin.y()) - kept.height();
    result.m_pixels = m_pixels.copy(kept.x() - m_origin.x(), top, kept.width(), kept.height());
    result.m_origin = kept.topLeft();
    return result;
}

QImage Image::toQImage(const QRect &bounds, QImage::Format format) const {
    if (bounds.width() <= 0 || bounds.height() <= 0)
        return {};
    // Fast path only when nothing is cropped, padded or converted: the stored QImage itself is
    // returned.
    if (format == storageFormat && bounds == extent())
        return m_pixels;
    // Formats writeRow lacks are written in the storage format and converted by Qt once all rows
    // are done.
    const QImage::Format written = writesDirectly(format) ? format : storageFormat;
    QImage out = RenderStorage::newImage(bounds.size(), written);
    if (out.isNull())
        return out;
    uchar *bits = out.bits();
    const qsizetype stride = out.bytesPerLine();
    const size_t rowBytes = size_t(out.width()) * (out.depth() / 8);
    const QRect overlap = bounds & extent();
    RenderThreads::forRows(bounds.height(), [&](int begin, int end) {
        for (int line = begin; line < end; ++line) {
            uchar *outLine = bits + line * stride;
            const int y = bounds.y() + bounds.height() - 1 - line;
            const float *source = overlap.isEmpty() ? nullptr : row(y);
            if (!source) {
                std::memset(outLine, 0, rowBytes);
                continue;
            }
            const int bytesPerPixel = out.depth() / 8;
            // left and right bound the overlap in output pixels; e.g. bounds x 0 width 10 with
            // overlap x 3 width 4 give three zero pixels, four written, then three zero pixels.
            const int left = overlap.x() - bounds.x();
            const int right = overlap.x() + overlap.width() - bounds.x();
            std::memset(outLine, 0, size_t(left) * bytesPerPixel);
            writeRow(source + 4 * (overlap.x() - m_origin.x()), outLine + left * bytesPerPixel,
                     overlap.width(), written);
            std::memset(outLine + right * bytesPerPixel, 0,
                        size_t(bounds.width() - right) * bytesPerPixel);
        }
    });
    if (written != format)
        return out.convertToFormat(format);
    return out;
}

namespace {

#ifdef LUMO_WIDE_ROWS
// Two pixels a lane pair at a time, with the same products and sums as the loops below.
__attribute__((target("avx2"))) int overWide(const float *source, float *target, int width) {
    const __m256 one = _mm256_set1_ps(1.0f);
    int x = 0;
    for (; x + 2 <= width; x += 2, source += 8, target += 8) {
        const __m256 s = _mm256_loadu_ps(source);
        // keep is one minus each pixel's alpha, copied over that pixel's four lanes by the in-lane
        // permute.
        const __m256 keep = _mm256_sub_ps(one, _mm256_permute_ps(s, _MM_SHUFFLE(3, 3, 3, 3)));
        _mm256_storeu_ps(target, _mm256_add_ps(s, _mm256_mul_ps(_mm256_loadu_ps(target), keep)));
    }
    return x;
}

__attribute__((target("avx2"))) int weightedWide(const float *in, float *out, const uchar *weights,
                                                 int width) {
    const __m256 scale = _mm256_set1_ps(1.0f / 255.0f);
    int x = 0;
    for (; x + 2 <= width; x += 2, in += 8, out += 8) {
        // Each of the two weights is repeated over its pixel's four lanes before the 1/255 scale.
        const __m256 w = _mm256_cvtepi32_ps(
            _mm256_setr_epi32(weights[x], weights[x], weights[x], weights[x], weights[x + 1],
                              weights[x + 1], weights[x + 1], weights[x + 1]));
        _mm256_storeu_ps(out, _mm256_mul_ps(_mm256_loadu_ps(in), _mm256_mul_ps(w, scale)));
    }
    return x;
}
#endif

} // namespace

namespace PixelRows {

// Premultiplied source-over: target becomes source plus target times one minus source alpha; e.g.
// source alpha 0.25 keeps 75% of the target.
void over(const float *source, float *target, int width) {
    int x = 0;
#ifdef LUMO_WIDE_ROWS
    if (wideRows)
        x = overWide(source, target, width);
#endif
    for (; x < width; ++x) {
        const Float4 s = load4(source + 4 * x);
        const float keep = 1.0f - s[3];
        store4(target + 4 * x, s + load4(target + 4 * x) * keep);
    }
}

// Scales every channel by weight / 255, so weight 255 keeps the pixel and 0 clears it; the AVX2
// path multiplies in the same order.
void weighted(const float *in, float *out, const uchar *weights, int width) {
    int x = 0;
#ifdef LUMO_WIDE_ROWS
    if (wideRows)
        x = weightedWide(in, out, weights, width);
#endif
    for (; x < width; ++x) {
        const float m = weights[x] * (1.0f / 255.0f);
        store4(out + 4 * x, load4(in + 4 * x) * m);
    }
}

// Writes the given premultiplied colour scaled by each input pixel's alpha; the input's colour
// channels are not read.
void silhouette(const float *in, float *out, int width, const float *premultipliedColor) {
    const Float4 color = load4(premultipliedColor);
    for (int x = 0; x < width; ++x)
        store4(out + 4 * x, color * in[4 * x + 3]);
}

// Callers check readable and writable first; read leaves rows of other formats untouched, and
// write copies them as storage floats.
bool readable(QImage::Format format) { return convertsDirectly(format); }

void read(const uchar *source, float *out, int width, QImage::Format format) {
    convertRow(source, out, width, format);
}

bool writable(QImage::Format format) { return writesDirectly(format); }

void write(const float *in, uchar *out, int width, QImage::Format format) {
    writeRow(in, out, width, format);
}

} // namespace PixelRows
