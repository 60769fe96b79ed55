// Clips whose pictures are upright (portrait) or of a width that is not a whole number of
// vectors, the sizes at which FFmpeg's scalers write past the end of a tightly sized picture;
// and a guard that makes such a write fault where it happens. Media made by ffmpeg at test
// time, a second at 10 frames a second.
#pragma once

#include "MediaFixtures.h"
#include "platform/av/PictureBuffers.h"

#include <QSize>
#include <QString>

#include <array>

inline const std::array<QSize, 4> &oddPictureSizes() {
    static const std::array<QSize, 4> sizes{QSize(1080, 1920), QSize(720, 1280), QSize(1000, 562),
                                            QSize(854, 480)};
    return sizes;
}

inline QString oddSizedClip(QSize size, bool withSound = false) {
    const QString frames = QStringLiteral("testsrc2=size=%1x%2:rate=10:duration=1")
                               .arg(size.width())
                               .arg(size.height());
    QStringList args{"-f", "lavfi", "-i", frames};
    if (withSound)
        args << "-f"
             << "lavfi"
             << "-i"
             << "sine=frequency=440:sample_rate=48000:duration=1"
             << "-c:a"
             << "aac"
             << "-shortest";
    args << "-c:v"
         << "libx264"
         << "-preset"
         << "ultrafast"
         << "-pix_fmt"
         << "yuv420p";
    return makeMedia(QStringLiteral("odd-%1x%2%3.mp4")
                         .arg(size.width())
                         .arg(size.height())
                         .arg(withSound ? "-av" : ""),
                     args);
}

// While it lives every picture buffer made ends against a page no access is allowed to: a
// scaler's write past a picture's padding is a segmentation fault at the write (with its stack
// under AddressSanitizer), not a heap quietly corrupted.
class FencedPictures {
  public:
    FencedPictures() : m_was(PictureBuffers::fenced()) { PictureBuffers::setFenced(true); }
    ~FencedPictures() { PictureBuffers::setFenced(m_was); }
    FencedPictures(const FencedPictures &) = delete;
    FencedPictures &operator=(const FencedPictures &) = delete;

  private:
    bool m_was;
};
