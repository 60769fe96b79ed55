#include "ui/timeline/TimelineSprites.h"

#include "TimelineTestProjects.h"

#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A rounded box, outlined and hatched: antialiased edges in every direction.
void paintMark(QPainter &p, const QRectF &box) {
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(box, 4, 4);
    p.fillPath(path, QColor::fromRgbF(0, 0, 0, 0.35f));
    QPen pen(QColor::fromRgbF(1, 1, 1, 0.75f), 1.5);
    pen.setCosmetic(true);
    p.strokePath(path, pen);
    p.save();
    p.setClipPath(path);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.35f), 2));
    for (double u = box.left() - box.height(); u < box.right(); u += 7)
        p.drawLine(QPointF(u, box.bottom()), QPointF(u + box.height(), box.top()));
    p.restore();
}

QImage canvas(double scale) {
    QImage image(int(120 * scale), int(60 * scale), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(QColor(40, 60, 90));
    return image;
}

int largestDifference(const QImage &a, const QImage &b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

// A copied sprite lands on the pixels the drawing itself covers, wherever the drawing starts
// inside a pixel and on a doubled-density screen; an opacity applies to the copy as a whole.
TEST(TimelineSpritesTest, SpriteCopiesMatchDirectDrawing) {
    TimelineTestProjects::ensureApplication();
    const struct {
        QRectF box;
        double scale;
        double opacity;
    } rows[] = {{QRectF(10, 10, 40, 30), 1, 1},        {QRectF(10.25, 10.5, 40, 30), 1, 1},
                {QRectF(33.6, 7.3, 12.4, 28.1), 1, 1}, {QRectF(20.7, 12.2, 4, 34), 2, 1},
                {QRectF(5.125, 5.875, 60, 40), 2, 1},  {QRectF(11.4, 9.9, 30, 30), 1, 0.45}};
    for (const auto &row : rows) {
        TimelineSprites sprites;
        QImage direct = canvas(row.scale);
        {
            QPainter p(&direct);
            p.setOpacity(row.opacity);
            // Drawn alone then copied, as the sprite is.
            QImage layer(direct.size(), direct.format());
            layer.setDevicePixelRatio(row.scale);
            layer.fill(Qt::transparent);
            QPainter l(&layer);
            paintMark(l, row.box);
            l.end();
            p.drawImage(QPointF(0, 0), layer);
        }
        QImage copied = canvas(row.scale);
        {
            QPainter p(&copied);
            p.setOpacity(row.opacity);
            p.setRenderHint(QPainter::Antialiasing);
            TimelineSprites::Key key;
            key.kind = 1;
            key.values = {float(row.box.width()), float(row.box.height())};
            sprites.draw(p, row.box.adjusted(-2, -2, 2, 2), key,
                         [&](QPainter &q) { paintMark(q, row.box); });
        }
        EXPECT_EQ(sprites.spriteCount(), 1);
        // An eighth of a pixel apart at most: edge pixels differ by a little coverage.
        EXPECT_LE(largestDifference(direct, copied), 16)
            << "box at " << row.box.x() << "," << row.box.y() << " scale " << row.scale;
    }
}

TEST(TimelineSpritesTest, SpritesAreReusedAndBounded) {
    TimelineTestProjects::ensureApplication();
    TimelineSprites sprites;
    QImage image = canvas(1);
    QPainter p(&image);
    int painted = 0;
    const auto draw = [&](QPointF at, float width, float height = 20) {
        TimelineSprites::Key key;
        key.kind = 1;
        key.values = {width, height};
        const QRectF box(at, QSizeF(width, height));
        sprites.draw(p, box, key, [&](QPainter &q) {
            ++painted;
            q.fillRect(box, Qt::white);
        });
    };
    draw({10, 10}, 30);
    draw({50, 10}, 30); // same place inside a pixel: the same sprite
    draw({50.5, 30}, 30);
    EXPECT_EQ(painted, 2);
    EXPECT_EQ(sprites.spriteCount(), 2);
    EXPECT_EQ(image.pixelColor(60, 15), QColor(Qt::white));

    // Too large to keep, or drawn through a rotation: painted directly every time.
    draw({0, 0}, 400, 200);
    draw({0, 0}, 400, 200);
    EXPECT_EQ(painted, 4);
    p.rotate(10);
    draw({10, 10}, 30);
    EXPECT_EQ(painted, 5);
    EXPECT_EQ(sprites.spriteCount(), 2);
    p.resetTransform();

    // Past its byte budget the cache starts over rather than growing.
    for (int i = 0; i < 2000; ++i) {
        draw({0, 0}, 250 + float(i) * 0.01f);
        ASSERT_LE(sprites.spriteBytes(), TimelineSprites::budgetBytes);
    }
    EXPECT_LT(sprites.spriteCount(), 2000);
}

TEST(TimelineSpritesTest, TextsAreLaidOutAsPlainText) {
    TimelineTestProjects::ensureApplication();
    TimelineSprites sprites;
    QFont plain(QStringLiteral("DejaVu Sans"));
    plain.setPixelSize(14);
    QFont struck = plain;
    struck.setStrikeOut(true);
    const QString name = QStringLiteral("<b>Shot</b> 1.mov");
    const QStaticText a = sprites.text(name, plain);
    EXPECT_EQ(a.textFormat(), Qt::PlainText); // a clip name is never markup
    EXPECT_EQ(a.text(), name);
    EXPECT_NEAR(a.size().width(), QFontMetricsF(plain).horizontalAdvance(name), 1);
    EXPECT_EQ(sprites.text(name, struck).text(), name);
}

// Widths are measured once per text and font, and are the font's own advances.
TEST(TimelineSpritesTest, AdvancesAreTheFontsAndKeptPerFont) {
    TimelineTestProjects::ensureApplication();
    TimelineSprites sprites;
    QFont plain(QStringLiteral("DejaVu Sans Mono"));
    plain.setPixelSize(13);
    QFont bold = plain;
    bold.setBold(true);
    bold.setPixelSize(20);
    for (const QString &name :
         {QStringLiteral("Marker 1"), QStringLiteral("A much longer name"), QString()}) {
        EXPECT_DOUBLE_EQ(sprites.advance(name, plain),
                         QFontMetricsF(plain).horizontalAdvance(name));
        EXPECT_DOUBLE_EQ(sprites.advance(name, bold), QFontMetricsF(bold).horizontalAdvance(name));
        // Asked again in the first font: not the other font's width kept under the same text.
        EXPECT_DOUBLE_EQ(sprites.advance(name, plain),
                         QFontMetricsF(plain).horizontalAdvance(name));
    }
    EXPECT_GT(sprites.advance(QStringLiteral("Marker 1"), bold),
              sprites.advance(QStringLiteral("Marker 1"), plain));
}

} // namespace
