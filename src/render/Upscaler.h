// Enlarges source frames that must grow to fill the canvas, with bicubic resampling (two passes on
// the render threads) over per-size scalers and per-slot buffers kept between frames. One
// process-wide instance; every render runs under its lock and returns a picture the caller owns.
#pragma once

#include "render/Image.h"

#include <QHash>
#include <QString>

#include <mutex>

class Upscaler {
  public:
    static Upscaler &shared();
    bool isAvailable() const { return true; }

    // `source` enlarged to width × height (rounded) with its lower-left corner at (0, 0); null
    // unless both sides grow, the source is larger than 1 × 1 and the output at most 16384 a
    // side. With a `window` (y up, in the enlarged picture's pixels) only the part of the
    // picture inside it is made, with the very pixels of the whole (null when they miss).
    Image render(const Image &source, int slot, double width, double height,
                 const QRect &window = {});
    void flush();

    // For tests.
    int scalerCount() const;
    int textureCount() const;

  private:
    struct Scaler;
    mutable std::mutex m_lock;
    QHash<QString, std::shared_ptr<Scaler>> m_scalers;
    QHash<QString, std::shared_ptr<QImage>> m_textures;
    QHash<QString, QImage> m_results; // the last result of each slot and size
};
