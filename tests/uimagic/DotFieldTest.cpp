#include "ui/magic/DotField.h"

#include <QImage>
#include <QPainter>

#include <cmath>

#include <gtest/gtest.h>

namespace {

QImage dotPicture(QSize size, double time, QColor tint, QRectF bounds = {}) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x1E, 0x1E, 0x1E));
    QPainter p(&image);
    DotField field;
    field.draw(p, bounds.isNull() ? QRectF(QPointF(0, 0), QSizeF(size)) : bounds, time, tint);
    return image;
}

} // namespace

TEST(DotField, TenPointsOrLessDrawsNothing) {
    const QImage blank = dotPicture(QSize(40, 40), 0, Qt::white, QRectF(0, 0, 1, 1));
    for (const QRectF bounds : {QRectF(5, 5, 10, 30), QRectF(5, 5, 30, 10), QRectF(5, 5, 0.5, 0.5)})
        EXPECT_EQ(dotPicture(QSize(40, 40), 1.5, Qt::white, bounds), blank)
            << bounds.width() << "x" << bounds.height();
    // Just above the limit the dark veil alone already shows.
    EXPECT_NE(dotPicture(QSize(40, 40), 1.5, Qt::white, QRectF(5, 5, 11, 11)), blank);
}

TEST(DotField, SameTimeSamePicture) {
    const QColor tint(0x3D, 0x8B, 0xFD);
    const QImage a = dotPicture(QSize(300, 170), 2.25, tint);
    EXPECT_EQ(a, dotPicture(QSize(300, 170), 2.25, tint));
    EXPECT_NE(a, dotPicture(QSize(300, 170), 2.5, tint)) << "the waves did not drift";
}

TEST(DotField, DotsAtTheirGridPoints) {
    // 330 × 220: spacing max(220 / 55, 6) = 6, so dots sit at 3, 9, 15, ... both ways.
    const QSize size(330, 220);
    const double s = DotField::spacing(size.width(), size.height());
    ASSERT_DOUBLE_EQ(s, 6);
    const QImage white = dotPicture(size, 0.75, Qt::white);
    // Between four dots the veil alone: 0x1E darkened by 22 %.
    const QColor gap = white.pixelColor(6, 6);
    EXPECT_NEAR(gap.red(), 0x1E * 0.78, 1.5);
    // The brightest dot of the field is lighter than the veil and grey (white tint).
    int best = 0;
    QPoint at;
    for (int y = 3; y < size.height(); y += 6)
        for (int x = 3; x < size.width(); x += 6)
            if (white.pixelColor(x, y).red() > best) {
                best = white.pixelColor(x, y).red();
                at = QPoint(x, y);
            }
    const double a = DotField::amount(at.x(), at.y(), size.width(), size.height(), 0.75);
    EXPECT_GT(a, 0.5);
    EXPECT_GT(best, 0x1E + 60);
    const QColor c = white.pixelColor(at);
    EXPECT_NEAR(c.red(), c.blue(), 2);
    // A saturated tint keeps its hue, lightened toward white.
    const QColor red = dotPicture(size, 0.75, QColor(255, 0, 0)).pixelColor(at);
    EXPECT_GT(red.red(), red.green() + 20);
    EXPECT_GT(red.green(), 0x1E);
}
