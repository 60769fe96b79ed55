/*
 * Tests the picture inspector's helpers: colour wheel and level-line pointer math, levels handle
 * grabbing and reporting, the 64-bin luma histogram, clip frame keys, the shared histogram cache
 * and font list search. Most checks call free functions with plain numbers. The cache test uses
 * the Histograms::shared instance, clears it before and after, and waits on its stored signal
 * because counting finishes off the calling thread.
 */
#include "editor/inspector/graphs/FontFilter.h"
#include "editor/inspector/graphs/Histograms.h"
#include "editor/inspector/graphs/PictureControls.h"
#include "model/Clip.h"
#include "model/JsonCoding.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace P = PictureControls;

struct WheelCase {
    const char *what;
    double px;
    double py;
    WheelPoint want;
};

TEST(InspectorGraphPicture, WheelPointUnderThePointer) {
    // c is the wheel centre; far puts the pointer well beyond the rim.
    const double c = P::wheelSize / 2;
    const double far = 2 * P::wheelReach;
    // Points within 0.05 of the centre snap to 0. Points beyond reach clamp to the unit rim, so 45
    // degrees gives 0.71. y grows downward, and results are rounded to hundredths.
    const WheelCase cases[] = {
        {"0.05 from the centre snaps", c + 0.05 * P::wheelReach, c, {0, 0}},
        {"far right stays on the rim", c + far, c, {1, 0}},
        {"lower right at 45 degrees", c + far, c + far, {0.71, 0.71}},
        {"straight down is positive y", c, c + 0.5 * P::wheelReach, {0, 0.5}},
        {"hundredths", c + 0.123 * P::wheelReach, c - 0.456 * P::wheelReach, {0.12, -0.46}},
    };
    for (const WheelCase &w : cases) {
        const WheelPoint got = P::wheelPointAt(w.px, w.py);
        EXPECT_NEAR(got.x, w.want.x, 1e-12) << w.what;
        EXPECT_NEAR(got.y, w.want.y, 1e-12) << w.what;
    }
}

TEST(InspectorGraphPicture, LevelLineAndReadout) {
    // Level 0 is at x = 33 with a 0.65-point dead zone. 0 and below give -100, 66 and above give
    // 100. 34.2 gives 1.2 / 33 * 100 = 3.6, rounded to 4.
    const std::pair<double, double> levels[] = {{0, -100},      {-20, -100},    {33, 0},
                                                {33 + 0.65, 0}, {33 - 0.65, 0}, {66, 100},
                                                {90, 100},      {49.5, 50},     {33 + 1.2, 4}};
    for (const auto &[x, want] : levels)
        EXPECT_EQ(P::lineLevelAt(x), want) << x;
    // Readouts drop the fraction and show a sign. Zero shows only while dragging.
    const std::tuple<double, bool, const char *> readouts[] = {
        {12.7, false, "+12"}, {-7.9, false, "-7"},  {0, true, "0"},
        {0, false, ""},       {100, false, "+100"}, {-100, true, "-100"}};
    for (const auto &[level, dragging, want] : readouts)
        EXPECT_EQ(P::levelReadout(level, dragging), QString::fromUtf8(want)) << level;
    EXPECT_EQ(P::wheelHelp(u"Shadows"_qs), u"Drag to tint shadows. Double-click to reset."_qs);
    EXPECT_EQ(P::lineHelp(u"Midtones"_qs),
              u"Drag to brighten or darken the midtones. Double-click to reset."_qs);
}

struct GrabCase {
    const char *what;
    double startX;
    double black;
    double white;
    double mid;
    std::optional<P::LevelsHandle> want;
};

TEST(InspectorGraphPicture, LevelsHandles) {
    const double w = 255; // one point per level
    // Grabs reach 6 points. Black wins when it overlaps white. On an equal 3-point distance, white
    // beats mid.
    const GrabCase cases[] = {
        {"black and white together take black", 100, 100, 100, 180, P::LevelsHandle::black},
        {"nearest wins", 178, 0, 255, 180, P::LevelsHandle::mid},
        {"white over mid on a tie", 200, 0, 203, 197, P::LevelsHandle::white},
        {"6 points away still grabs", 6, 0, 255, 128, P::LevelsHandle::black},
        {"7 points away misses", 135, 0, 255, 128, std::nullopt},
    };
    for (const GrabCase &c : cases)
        EXPECT_EQ(P::grabbedHandle(c.startX, w, c.black, c.white, c.mid), c.want) << c.what;
    // Black stops at 254 and white at 1. Black rounds 10.5 to 11 while mid keeps its fraction, and
    // a report fills only the moved handle.
    EXPECT_EQ(P::handleReport(P::LevelsHandle::black, 400, w).black, 254);
    EXPECT_EQ(P::handleReport(P::LevelsHandle::white, -30, w).white, 1);
    EXPECT_EQ(P::handleReport(P::LevelsHandle::black, 10.5, w).black, 11);
    EXPECT_EQ(P::handleReport(P::LevelsHandle::mid, 100.25, w).mid, 100.25);
    EXPECT_FALSE(P::handleReport(P::LevelsHandle::mid, 100.25, w).black);
    // A strip without width counts as one point wide.
    EXPECT_EQ(P::handleReport(P::LevelsHandle::mid, 0.5, 0).mid, 127.5);
    // A NaN pointer reports mid as 0.
    EXPECT_EQ(P::handleReport(P::LevelsHandle::mid, std::nan(""), w).mid, 0);
}

TEST(InspectorGraphPicture, HistogramOfPlainFrames) {
    // White lands in bin 63, black in 0 and grey 130 in bin 32; each plain frame puts its whole
    // count in one bin.
    const std::tuple<QColor, int> cases[] = {
        {Qt::white, 63}, {Qt::black, 0}, {QColor(130, 130, 130), 32}};
    for (const auto &[colour, bin] : cases) {
        QImage frame(320, 180, QImage::Format_RGB32);
        frame.fill(colour);
        const QList<double> bins = lumaHistogram(frame);
        ASSERT_EQ(bins.size(), 64);
        EXPECT_EQ(bins[bin], 96 * 54) << colour.name().toStdString();
    }
    EXPECT_TRUE(lumaHistogram(QImage()).isEmpty());
    QImage tall(2, 100, QImage::Format_RGB32);
    tall.fill(Qt::white);
    EXPECT_EQ(lumaHistogram(tall)[63], 96 * 4800);
    QImage thin(1000, 1, QImage::Format_RGB32);
    thin.fill(Qt::white);
    // A one-pixel-high frame still counts one row.
    EXPECT_EQ(lumaHistogram(thin)[63], 96) << "at least one row";
}

TEST(InspectorGraphPicture, FrameKeys) {
    Clip clip(QUuid::createUuid(), ClipKind::video, 10, 4);
    clip.assetID = QUuid::createUuid();
    clip.sourceStart = 2;
    clip.speed = 2;
    const QString id = json::uuidString(*clip.assetID);
    // With these numbers, playhead 11.0005 reads source (11.0005 - 10) * 2 + 2 = 4.001 s, keyed in
    // milliseconds as 4001. Playheads outside the clip use its middle, 12 s, giving 6000.
    EXPECT_EQ(histogramFrame(clip, 11.0005)->key, id + u"@4001"_qs) << "under the playhead";
    EXPECT_EQ(histogramFrame(clip, 14)->key, id + u"@6000"_qs) << "the end is outside: middle";
    EXPECT_EQ(histogramFrame(clip, 3)->key, id + u"@6000"_qs);
    Clip still(QUuid::createUuid(), ClipKind::image, 0, 5);
    still.assetID = clip.assetID;
    // A still image always keys frame 0.
    EXPECT_EQ(histogramFrame(still, 2)->key, id + u"@0"_qs);
    Clip broken = clip;
    broken.duration = std::nan("");
    broken.sourceStart = std::nan("");
    EXPECT_FALSE(histogramFrame(broken, 3));
}

TEST(InspectorGraphPicture, CacheKeepsAtMost64AndCountsOffTheMainThread) {
    Histograms &cache = Histograms::shared();
    // The cache is shared, so each test starts and ends empty.
    cache.clear();
    for (int i = 0; i < Histograms::limit; ++i)
        cache.store({1.0}, QString::number(i));
    EXPECT_EQ(cache.count(), 64);
    cache.store({2.0}, u"3"_qs);
    EXPECT_EQ(cache.count(), 64) << "a stored key is replaced in place";
    // Storing a new key into a full cache leaves only that key.
    cache.store({3.0}, u"new"_qs);
    EXPECT_EQ(cache.count(), 1);
    EXPECT_EQ(cache.find(u"new"_qs), QList<double>{3.0});

    QSignalSpy stored(&cache, &Histograms::stored);
    QImage frame(64, 36, QImage::Format_RGB32);
    frame.fill(Qt::white);
    // Counting runs off the main thread; a second request for a key still being counted is
    // dropped, so stored fires once.
    cache.count(u"A@1"_qs, frame);
    EXPECT_TRUE(cache.isCounting(u"A@1"_qs));
    cache.count(u"A@1"_qs, frame); // asked twice, counted once
    ASSERT_TRUE(stored.wait(10000));
    EXPECT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().first().toString(), u"A@1"_qs);
    EXPECT_EQ(cache.find(u"A@1"_qs)->at(63), 96 * 54);
    EXPECT_FALSE(cache.isCounting(u"A@1"_qs));
    cache.clear();
}

struct FontCase {
    const char *query;
    QStringList want;
};

TEST(InspectorGraphPicture, FontListSearch) {
    // The empty name is kept when "sys" matches its display name, "System". Queries are trimmed
    // and matched without case.
    const QStringList catalogue{u""_qs, u"DejaVu Sans"_qs, u"Systema Serif"_qs, u"Noto Sans"_qs,
                                u"Ecosystem"_qs};
    const FontCase cases[] = {
        {"", catalogue},
        {"   ", catalogue},
        {"sys", {u""_qs, u"Systema Serif"_qs, u"Ecosystem"_qs}},
        {"  SYST ", {u""_qs, u"Systema Serif"_qs, u"Ecosystem"_qs}},
        {"sans", {u"DejaVu Sans"_qs, u"Noto Sans"_qs}},
        {"zzz", {}},
    };
    for (const FontCase &c : cases)
        EXPECT_EQ(FontFilter::filtered(catalogue, QString::fromUtf8(c.query)), c.want) << c.query;
    // An empty query picks the empty name, a match picks the first hit, and no match returns
    // nullopt.
    EXPECT_EQ(FontFilter::returnPick(catalogue, {}), QString());
    EXPECT_EQ(FontFilter::returnPick(catalogue, u"noto"_qs), u"Noto Sans"_qs);
    EXPECT_FALSE(FontFilter::returnPick(catalogue, u"zzz"_qs));
    EXPECT_EQ(FontFilter::displayName({}), u"System"_qs);
}

} // namespace
