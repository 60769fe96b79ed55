#include "render/Upscaler.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

struct Upscaler::Scaler {
    QSize input;
    QSize output;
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

cv::Mat wrapped(QImage &pixels) {
    return cv::Mat(pixels.height(), pixels.width(), CV_32FC4, pixels.bits(),
                   size_t(pixels.bytesPerLine()));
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

Image Upscaler::render(const Image &source, int slot, double width, double height) {
    if (source.isNull())
        return {};
    const int inW = source.width();
    const int inH = source.height();
    const int outW = roundedSide(width);
    const int outH = roundedSide(height);
    if (!(inW > 1 && inH > 1 && inW < outW && inH < outH && outW <= maxSide && outH <= maxSide))
        return {};

    std::lock_guard guard(m_lock);

    const QString pairKey = QStringLiteral("%1x%2>%3x%4").arg(inW).arg(inH).arg(outW).arg(outH);
    if (!m_scalers.contains(pairKey)) {
        emptyWhenFull(m_scalers, scalerLimit);
        m_scalers.insert(pairKey, std::make_shared<Scaler>(Scaler{{inW, inH}, {outW, outH}}));
    }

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
    const std::shared_ptr<QImage> output =
        texture(QStringLiteral("%1-out-%2x%3").arg(slot).arg(outW).arg(outH), {outW, outH});
    if (!output)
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

    cv::Mat enlarged = wrapped(*output);
    // Bicubic: edges as sharp as a plain enlargement needs, in a quarter of Lanczos-4's time
    // (1080p to 4K took about 205 ms on two cores with Lanczos-4, about 50 ms bicubic).
    cv::resize(wrapped(*input), enlarged, cv::Size(outW, outH), 0, 0, cv::INTER_CUBIC);
    if (enlarged.data != output->bits())
        return {};

    // The result is the caller's own: the slot's buffers are overwritten by the next render of
    // the same slot and size, possibly on another thread. Bicubic rings past 0 and 1 at edges.
    QImage owned(outW, outH, Image::storageFormat);
    if (owned.isNull())
        return {};
    RenderThreads::forRows(outH, [&](int begin, int end) {
        for (int line = begin; line < end; ++line) {
            const auto *from = reinterpret_cast<const float *>(output->constScanLine(line));
            auto *to = reinterpret_cast<float *>(owned.scanLine(line));
            for (int x = 0; x < outW; ++x, from += 4, to += 4) {
                to[0] = std::max(from[0], 0.0f);
                to[1] = std::max(from[1], 0.0f);
                to[2] = std::max(from[2], 0.0f);
                to[3] = std::clamp(from[3], 0.0f, 1.0f);
            }
        }
    });
    return Image(owned, QPoint(0, 0));
}

void Upscaler::flush() {
    std::lock_guard guard(m_lock);
    m_textures.clear();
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
