/*
 * Tests LevelMeter::segments, which turns a reading of level, peak and clip flag, plus a width and
 * a height, into coloured rectangles. The tests also paint one meter that has no reading. Index 0
 * of the result is the clip indicator, and index 1 onward are level segments from the bottom up.
 * Other checks cover how many segments a height gives, which are lit and their colours, and where
 * each one lands.
 */
#include "KitFixtures.h"

#include "playback/MeterState.h"
#include "ui/kit/LevelMeter.h"

#include <QDir>
#include <QImage>

#include <set>

namespace {

using Segments = std::vector<LevelMeter::Segment>;

// Indices (0 = bottom level segment) of the lit level segments.
std::set<int> litLevels(const Segments &segments) {
    std::set<int> out;
    // Starts at 1 to skip the clip indicator, so level segment k is reported as k.
    for (size_t i = 1; i < segments.size(); ++i)
        if (segments[i].lit)
            out.insert(int(i) - 1);
    return out;
}

class LevelMeterTest : public KitTest {};

TEST_F(LevelMeterTest, LitSegmentsFollowLevelAndPeak) {
    struct Case {
        double height;
        double level;
        double peak;
        size_t rects;
        std::set<int> lit;
    };
    std::set<int> zeroToEleven;
    for (int k = 0; k <= 11; ++k)
        zeroToEleven.insert(k);
    // A height of 46 gives 15 rectangles, 365 gives 122 and 8 gives 4. A peak of -1 alone lights
    // only level 12. Readings of 20 dB light the same 14 segments as 0 dB, and NaN lights none.
    const Case cases[] = {
        {46, -6, -60, 15, zeroToEleven},
        {46, -60, -1, 15, {12}},
        {365, -60, -59.5, 122, {}},
        {365, -60, -59.4, 122, {0}},
        {46, 0, 0, 15,
         [] {
             std::set<int> all;
             for (int k = 0; k < 14; ++k)
                 all.insert(k);
             return all;
         }()},
        {46, 20, 20, 15,
         [] {
             std::set<int> all;
             for (int k = 0; k < 14; ++k)
                 all.insert(k);
             return all;
         }()},
        {8, -60, -60, 4, {}},
        {46, std::nan(""), std::nan(""), 15, {}},
    };
    for (const Case &c : cases) {
        const Segments segments = LevelMeter::segments({c.level, c.peak, false}, 6, c.height);
        EXPECT_EQ(segments.size(), c.rects) << "height " << c.height;
        EXPECT_EQ(litLevels(segments), c.lit)
            << "height " << c.height << " level " << c.level << " peak " << c.peak;
    }
}

TEST_F(LevelMeterTest, ColoursFollowTheTopEdgeOfEachSegment) {
    // A 46-pixel meter with every segment lit: tops up to -12.9 dB low, -8.6 and -4.3 warm,
    // 0 dB hot.
    const Segments segments = LevelMeter::segments({0, 0, false}, 6, 46);
    ASSERT_EQ(segments.size(), 15u);
    for (int k = 0; k <= 10; ++k)
        EXPECT_EQ(segments[k + 1].color, Theme::meterLow()) << "segment " << k;
    EXPECT_EQ(segments[12].color, Theme::hex(0xF2C14E));
    EXPECT_EQ(segments[13].color, Theme::hex(0xF2C14E));
    EXPECT_EQ(segments[14].color, Theme::hex(0xFF4A1C));
    EXPECT_EQ(segments[0].color, Theme::well()) << "the clip indicator is off";

    // With a peak of -1, index 13 (level segment 12) is lit in the warm colour even though the
    // level is -60.
    const Segments peakOnly = LevelMeter::segments({-60, -1, false}, 6, 46);
    EXPECT_EQ(peakOnly[13].color, Theme::hex(0xF2C14E));
    const Segments clipped = LevelMeter::segments({-60, -60, true}, 6, 46);
    EXPECT_EQ(clipped[0].color, Theme::hex(0xFF4A1C));
}

TEST_F(LevelMeterTest, RectanglesStackFromTheBottomAndOverflowShortMeters) {
    const Segments tall = LevelMeter::segments({}, 6, 46);
    // Level segments step up 3 pixels each with 2-pixel bars. The bottom bar is at y = 44 and the
    // fourteenth is at 44 − 13 × 3 = 5; the clip indicator sits 3 pixels higher, at 2.
    EXPECT_EQ(tall[0].rect, QRectF(0, 2, 6, 2)) << "T = 46 - (45 - 1)";
    EXPECT_EQ(tall[1].rect, QRectF(0, 44, 6, 2));
    EXPECT_EQ(tall[14].rect, QRectF(0, 5, 6, 2));
    const Segments tiny = LevelMeter::segments({}, 6, 8);
    EXPECT_EQ(tiny[0].rect, QRectF(0, -3, 6, 2)) << "above the view's top edge";
}

TEST_F(LevelMeterTest, TrackWithoutReadingDrawsSilenceAndSaysLevel) {
    MeterState meters;
    // A fresh track id has no reading in the meter state, so the meter holds the empty reading.
    LevelMeter meter(&meters, QUuid::createUuid(), LevelMeter::Side::both);
    meter.resize(6, 46);
    EXPECT_EQ(meter.toolTip(), QStringLiteral("Level"));
    EXPECT_EQ(meter.reading(), MeterReading{});

    QImage image = meter.grab().toImage();
    // The centre of every segment shows the well colour, which means nothing is lit.
    for (const LevelMeter::Segment &segment : LevelMeter::segments({}, 6, 46)) {
        const QPoint inside = segment.rect.center().toPoint();
        EXPECT_EQ(QColor(image.pixel(inside)), Theme::well()) << inside.y();
    }
    QDir().mkpath(QStringLiteral(LUMO_SCREENS_DIR));
    image.save(QStringLiteral(LUMO_SCREENS_DIR "/level-meter-silent.png"));
}

} // namespace
