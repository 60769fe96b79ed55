// Drawing in bands of rows comes out as one drawing does, and is taken only where it helps.
#include "ui/kit/RasterBands.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRegion>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace {

// Every test paints both of its images onto a canvas built here, so they start from the same
// pixels: 120 by 220 and opaque. The full-height fills in the second test use all 220 rows.
QImage canvas() {
    QImage image(120, 220, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(30, 40, 50));
    return image;
}

// The largest difference of any channel of any pixel.
int largestDifference(const QImage &a, const QImage &b) {
    // Compares raw bytes, four per pixel in this 32-bit format, so a difference in any channel,
    // alpha included, counts. Both images are assumed to share size and format.
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *ra = reinterpret_cast<const uchar *>(a.constScanLine(y));
        const auto *rb = reinterpret_cast<const uchar *>(b.constScanLine(y));
        for (int x = 0; x < a.width() * 4; ++x)
            largest = std::max(largest, std::abs(int(ra[x]) - int(rb[x])));
    }
    return largest;
}

} // namespace

TEST(RasterBands, BandsDrawWhatOneDrawingDoes) {
    const QColor ink(255, 255, 255, 40);
    // capsule binds a rectangle and returns a painting callback that strokes and fills an
    // antialiased, translucent rounded rectangle there. The same callback goes to the plain
    // painter and to RasterBands::paint, so the two images differ only in the path taken.
    const auto capsule = [ink](QRectF r) {
        return [ink, r](QPainter &p) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(QColor(250, 120, 20, 200), 1.5));
            p.setBrush(ink);
            p.drawRoundedRect(r, 11, 11);
        };
    };
    // bounds is what RasterBands::paint is told the drawing covers, and banded is whether it is
    // expected to split the work.
    struct Case {
        const char *name;
        QRectF bounds;
        std::function<void(QPainter &)> paint;
        bool banded;
    };
    // Only the first case should be split. A 12-row shape is no taller than a band, and a 300-row
    // shape that starts 60 rows above the canvas is expected to be declined too.
    const Case cases[] = {
        {"a capsule", QRectF(10.3, 5.6, 90, 150), capsule(QRectF(10.3, 5.6, 90, 150)), true},
        {"one band tall", QRectF(4, 4, 60, 12), capsule(QRectF(4, 4, 60, 12)), false},
        {"taller than bands help", QRectF(2, -60, 100, 300), capsule(QRectF(2, -60, 100, 300)),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QImage plain = canvas();
        QImage banded = canvas();
        {
            QPainter p(&plain);
            c.paint(p);
        }
        bool tookBands = false;
        {
            QPainter p(&banded);
            // The return value says whether bands were used. Declined or not, the drawing must
            // still land.
            tookBands = RasterBands::paint(p, c.bounds, c.paint);
        }
        EXPECT_EQ(tookBands, c.banded);
        // Antialiased edges drawn in bands may differ from the single drawing by at most one step
        // in any channel.
        EXPECT_LE(largestDifference(plain, banded), 1);
    }
}

TEST(RasterBands, OnlyTallBlendedFillsGoInBands) {
    struct Case {
        const char *name;
        QRect rect;
        QColor colour;
        bool antialiased;
        bool banded;
    };
    // Only a tall, translucent, non-antialiased fill is expected to go in bands. Each other case
    // changes exactly one of those three properties.
    const Case cases[] = {
        {"a translucent line down the height", QRect(30, 0, 1, 220), QColor(255, 255, 255, 30),
         false, true},
        {"an opaque one", QRect(30, 0, 1, 220), QColor(90, 90, 90), false, false},
        {"a short translucent one", QRect(30, 10, 1, 50), QColor(255, 255, 255, 30), false, false},
        {"with antialiasing on", QRect(30, 0, 1, 220), QColor(255, 255, 255, 30), true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QImage plain = canvas();
        QImage banded = canvas();
        {
            QPainter p(&plain);
            p.setRenderHint(QPainter::Antialiasing, c.antialiased);
            p.fillRect(c.rect, c.colour);
        }
        bool tookBands = false;
        {
            QPainter p(&banded);
            // The same hint is set as on the plain painter, because RasterBands::fillRect reads
            // the painter's hint when deciding.
            p.setRenderHint(QPainter::Antialiasing, c.antialiased);
            tookBands = RasterBands::fillRect(p, c.rect, c.colour);
        }
        EXPECT_EQ(tookBands, c.banded);
        // Unlike the shapes, fills must match to the byte.
        EXPECT_EQ(largestDifference(plain, banded), 0);
    }
}

// A picture copied in strips lands as one copy does, at either pixel ratio, through a clip of
// several rectangles (as widgets on top of a view make).
TEST(RasterBands, APictureCopiedInStripsIsTheSameCopy) {
    for (const int ratio : {1, 2}) {
        SCOPED_TRACE(ratio);
        // The picture is stored at ratio times its logical size, so after setDevicePixelRatio it
        // still covers 100 by 200 logical pixels.
        QImage picture(100 * ratio, 200 * ratio, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb(x * 7 % 256, y * 3 % 256, (x + y) % 256));
        picture.setDevicePixelRatio(ratio);
        QImage plain(110 * ratio, 210 * ratio, QImage::Format_ARGB32_Premultiplied);
        plain.setDevicePixelRatio(ratio);
        plain.fill(Qt::black);
        // The copy shares pixels with plain until the first paint detaches it, so both targets
        // start black.
        QImage strips = plain;
        // Cutting a 2-pixel column at x = 40 leaves a clip of two rectangles, so strips have to
        // respect more than one clip rectangle.
        const QRegion clip = QRegion(0, 0, 110, 210) - QRegion(40, 0, 2, 210);
        for (QImage *target : {&plain, &strips}) {
            QPainter p(target);
            p.setClipRegion(clip);
            // Source mode copies pixels, alpha included, instead of blending them, so any strip
            // painted twice or missed would show.
            p.setCompositionMode(QPainter::CompositionMode_Source);
            if (target == &plain)
                p.drawImage(QPointF(3, 4), picture);
            else
                RasterBands::drawImage(p, QPointF(3, 4), picture);
        }
        EXPECT_EQ(largestDifference(plain, strips), 0);
        // Offset (3, 4) is logical. At ratio 2, picture pixel (10, 150) must land at device pixel
        // (16, 158), left of the clipped column at device x 80.
        EXPECT_EQ(strips.pixel(3 * ratio + 10, 4 * ratio + 150), picture.pixel(10, 150));
    }
}
