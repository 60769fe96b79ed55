#include "render/Upscaler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

// Only the type Scaler holds is named (in a unity batch GCC warns of an anonymous type held by
// a class of the program). The helpers stay file-local so that GCC inlines them: under -fPIC it
// never inlines a named one, and a call for every pixel doubled the time of a frame.
namespace UpscalerDetail {
// Bicubic taps (a = -0.75) of one axis: for each output position its four source positions
// and their weights; positions past either end repeat the edge.
struct CubicTaps {
    std::vector<std::array<float, 4>> weights;
    std::vector<std::array<int, 4>> index;
};
} // namespace UpscalerDetail
using UpscalerDetail::CubicTaps;

namespace {
// One pixel's four channels, added and scaled together in one vector register.
using Quad = float __attribute__((vector_size(16)));
Quad load(const float *p) {
    Quad q;
    std::memcpy(&q, p, sizeof q);
    return q;
}
} // namespace

struct Upscaler::Scaler {
    QSize input;
    QSize output;
    CubicTaps across;
    CubicTaps down;
};

namespace {

constexpr int maxSide = 16384;
constexpr qsizetype scalerLimit = 16;
constexpr qsizetype textureLimit = 24;

// Rounded to the nearest whole pixel, halves away from zero; -1 when not finite or far too
// large to be a side.
int roundedSide(double side) {
    if (!std::isfinite(side) || std::fabs(side) > 1e9)
        return -1;
    return int(std::round(side));
}

CubicTaps cubicTaps(int in, int out) {
    constexpr double a = -0.75;
    const auto kernel = [](double t) {
        t = std::fabs(t);
        if (t <= 1)
            return ((a + 2) * t - (a + 3)) * t * t + 1;
        if (t < 2)
            return ((a * t - 5 * a) * t + 8 * a) * t - 4 * a;
        return 0.0;
    };
    CubicTaps taps;
    taps.weights.resize(size_t(out));
    taps.index.resize(size_t(out));
    const double step = double(in) / out;
    for (int o = 0; o < out; ++o) {
        const double source = (o + 0.5) * step - 0.5;
        const int base = int(std::floor(source));
        const double f = source - base;
        const double w[4] = {kernel(1 + f), kernel(f), kernel(1 - f), kernel(2 - f)};
        const double sum = w[0] + w[1] + w[2] + w[3];
        for (int k = 0; k < 4; ++k) {
            taps.weights[size_t(o)][size_t(k)] = float(w[k] / sum);
            taps.index[size_t(o)][size_t(k)] = std::clamp(base - 1 + k, 0, in - 1);
        }
    }
    return taps;
}

template <typename Map> void emptyWhenFull(Map &cache, qsizetype limit) {
    if (cache.size() > limit)
        cache.clear();
}

} // namespace

Upscaler &Upscaler::shared() {
    // Never destroyed: pool workers may still reach it while the program exits.
    static Upscaler &instance = *new Upscaler;
    return instance;
}

Image Upscaler::render(const Image &source, int slot, double width, double height,
                       const QRect &window) {
    if (source.isNull())
        return {};
    const int inW = source.width();
    const int inH = source.height();
    const int outW = roundedSide(width);
    const int outH = roundedSide(height);
    if (!(inW > 1 && inH > 1 && inW < outW && inH < outH && outW <= maxSide && outH <= maxSide))
        return {};

    const QRect whole(0, 0, outW, outH);
    const QRect kept = window.isEmpty() ? whole : window & whole;
    if (kept.isEmpty())
        return {};
    // The kept columns, and the kept rows counted from the top as the buffers store them.
    const int left = kept.x();
    const int columns = kept.width();
    const int firstLine = outH - (kept.y() + kept.height());
    const int lines = kept.height();

    std::lock_guard guard(m_lock);

    const QString pairKey = QStringLiteral("%1x%2>%3x%4").arg(inW).arg(inH).arg(outW).arg(outH);
    if (!m_scalers.contains(pairKey)) {
        emptyWhenFull(m_scalers, scalerLimit);
        m_scalers.insert(
            pairKey, std::make_shared<Scaler>(Scaler{
                         {inW, inH}, {outW, outH}, cubicTaps(inW, outW), cubicTaps(inH, outH)}));
    }
    const std::shared_ptr<Scaler> scaler = m_scalers.value(pairKey);

    auto texture = [&](const QString &key, QSize size) -> std::shared_ptr<QImage> {
        if (auto found = m_textures.value(key))
            return found;
        auto made = std::make_shared<QImage>(size, Image::storageFormat);
        if (made->isNull())
            return nullptr;
        emptyWhenFull(m_textures, textureLimit);
        m_textures.insert(key, made);
        return made;
    };
    const std::shared_ptr<QImage> input =
        texture(QStringLiteral("%1-in-%2x%3").arg(slot).arg(inW).arg(inH), {inW, inH});
    if (!input)
        return {};
    // Source rows already enlarged across: the second pass reads four of them per output row.
    const std::shared_ptr<QImage> across =
        texture(QStringLiteral("%1-across-%2x%3").arg(slot).arg(outW).arg(inH), {outW, inH});
    if (!across)
        return {};

    // The input buffer takes a copy without values that are not numbers: the filter would
    // spread one over a 4 × 4 neighbourhood of the output.
    RenderThreads::forRows(inH, [&](int begin, int end) {
        for (int line = begin; line < end; ++line) {
            const auto *from = reinterpret_cast<const float *>(source.pixels().constScanLine(line));
            auto *to = reinterpret_cast<float *>(input->scanLine(line));
            for (int i = 0; i < 4 * inW; ++i)
                to[i] = std::isfinite(from[i]) ? from[i] : 0.0f;
        }
    });

    // Bicubic in two passes over the render threads: as sharp at edges as a plain enlargement
    // needs, and 1080p to 4K well within 60 ms on two cores (Lanczos-4 took 205 ms there).
    RenderThreads::forRows(inH, [&](int begin, int end) {
        const CubicTaps &t = scaler->across;
        for (int line = begin; line < end; ++line) {
            const auto *from = reinterpret_cast<const float *>(input->constScanLine(line));
            auto *to = reinterpret_cast<float *>(across->scanLine(line)) + 4 * left;
            for (int x = left; x < left + columns; ++x, to += 4) {
                const std::array<float, 4> &w = t.weights[size_t(x)];
                const std::array<int, 4> &i = t.index[size_t(x)];
                const Quad sum = load(from + 4 * i[0]) * w[0] + load(from + 4 * i[1]) * w[1] +
                                 load(from + 4 * i[2]) * w[2] + load(from + 4 * i[3]) * w[3];
                std::memcpy(to, &sum, sizeof sum);
            }
        }
    });

    // The result is the caller's own: the slot's buffers are overwritten by the next render of
    // the same slot and size, possibly on another thread. The last result's pixels are written
    // again only once its caller let go of them (a fresh 4K picture costs ~30 ms of page faults
    // here). Bicubic rings past 0 and 1 at edges.
    const QString resultKey = QStringLiteral("%1-%2x%3").arg(slot).arg(columns).arg(lines);
    if (!m_results.contains(resultKey))
        emptyWhenFull(m_results, textureLimit);
    QImage &owned = m_results[resultKey];
    if (owned.isNull() || !owned.isDetached())
        owned = QImage(columns, lines, Image::storageFormat);
    if (owned.isNull())
        return {};
    RenderThreads::forRows(lines, [&](int begin, int end) {
        const CubicTaps &t = scaler->down;
        const int floats = 4 * columns;
        const auto rowOf = [&](int index) {
            return reinterpret_cast<const float *>(across->constScanLine(index)) + 4 * left;
        };
        for (int line = begin; line < end; ++line) {
            const std::array<float, 4> &w = t.weights[size_t(firstLine + line)];
            const std::array<int, 4> &i = t.index[size_t(firstLine + line)];
            const float *r0 = rowOf(i[0]);
            const float *r1 = rowOf(i[1]);
            const float *r2 = rowOf(i[2]);
            const float *r3 = rowOf(i[3]);
            auto *to = reinterpret_cast<float *>(owned.scanLine(line));
            const Quad zero = {0, 0, 0, 0};
            for (int n = 0; n < floats; n += 4) {
                Quad sum = load(r0 + n) * w[0] + load(r1 + n) * w[1] + load(r2 + n) * w[2] +
                           load(r3 + n) * w[3];
                sum = sum < zero ? zero : sum;
                sum[3] = std::min(sum[3], 1.0f);
                std::memcpy(to + n, &sum, sizeof sum);
            }
        }
    });
    return Image(owned, kept.topLeft());
}

void Upscaler::flush() {
    std::lock_guard guard(m_lock);
    m_textures.clear();
    m_results.clear();
    m_scalers.clear();
}

int Upscaler::scalerCount() const {
    std::lock_guard guard(m_lock);
    return int(m_scalers.size());
}

int Upscaler::textureCount() const {
    std::lock_guard guard(m_lock);
    return int(m_textures.size());
}
