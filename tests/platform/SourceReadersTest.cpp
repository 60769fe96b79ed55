/*
 * Tests SourceReaders on a one-track composition that shows a red clip from 0 to 2 s and then a
 * blue clip from 2 to 4 s. SetUp builds the composition once per test. colourAt asks the readers
 * for the frame at a time and sorts its centre pixel into red, blue or neither, and every call of
 * the open callback is counted in `opens`. The tests check three things: reading forward across
 * the cut uses the one reader opened ahead of it; a new stamp or a long jump past the cut does not
 * use that reader; and destroying the readers while one is being opened ahead neither crashes nor
 * hangs.
 */
#include "platform/av/SourceReaders.h"

#include "platform/av/AvAsset.h"

#include "MediaFixtures.h"

#include <gtest/gtest.h>

#include <QColor>

namespace {

// One frame at the clips' 30 fps, so stepping by it visits each source frame once.
constexpr double kReaderFrame = 1.0 / 30;

// Seconds on a 600-tick timescale, rounded to the nearest tick; 600 is a multiple of 30, so a
// frame step of 1/30 s is exactly 20 ticks and 2 s is 1200.
MediaTime TR(double seconds) { return MediaTime(qint64(std::llround(seconds * 600)), 600); }

QString clip(const char *colour) {
    // A two-second, 320x180, 30 fps clip of one solid colour, encoded as H.264 in yuv420p; SetUp
    // treats an empty path as a failure to make it.
    return makeMedia(QStringLiteral("cut-%1.mp4").arg(colour),
                     {"-f", "lavfi", "-i",
                      QStringLiteral("color=c=%1:size=320x180:rate=30:d=2").arg(colour), "-c:v",
                      "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

class SourceReadersTest : public ::testing::Test {
  protected:
    Composition composition;
    qint32 track = 0;
    std::unique_ptr<SourceReaders> readers = std::make_unique<SourceReaders>();
    int opens = 0;

    void SetUp() override {
        const QString red = clip("red");
        const QString blue = clip("blue");
        ASSERT_FALSE(red.isEmpty() || blue.isEmpty()) << "ffmpeg could not make the clips";
        // The returned track id is dereferenced without a check, so SetUp relies on the track
        // being created.
        track = *composition.addMutableTrack(MediaType::video);
        double at = 0;
        for (const QString &path : {red, blue}) {
            const AvAsset::Opened opened = AvAsset::open(path);
            ASSERT_TRUE(opened.asset && opened.asset->videoStream());
            // Source range 0–2 s of each clip is placed at `at`: red at 0 s, blue at 2 s, so the
            // cut falls at 2 s.
            ASSERT_TRUE(composition.insertTimeRange(track, {TR(0), TR(2)}, *opened.asset,
                                                    *opened.asset->videoStream(), TR(at)));
            at += 2;
        }
    }

    // The colour shown at `t`: 'r', 'b' or '?' (nothing or something else).
    char colourAt(double t, quint64 stamp = 1) {
        // Each call of the callback adds one to `opens`; the stamp defaults to 1, so successive
        // reads count as the same set of sources.
        const QHash<qint32, QImage> frames = readers->frames(
            composition, {track}, TR(t), false, stamp, [this](qint32, ReadCancelPtr) { ++opens; });
        const QImage image = frames.value(track);
        if (image.isNull())
            return '?';
        // Only the centre pixel is tested, and the wide thresholds absorb the colour shifts that
        // yuv420p and H.264 encoding bring.
        const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
        if (c.red() > 200 && c.blue() < 60)
            return 'r';
        if (c.blue() > 200 && c.red() < 60)
            return 'b';
        return '?';
    }
};

TEST_F(SourceReadersTest, CrossingACutUsesTheReaderOpenedAheadOfIt) {
    // Ninety steps cover 0–3 s. Step 60 is t = 2.0 s, which is 1200 ticks and exactly the cut, so
    // steps 0–59 must be red and steps 60–89 blue.
    for (int i = 0; i < 90; ++i)
        ASSERT_EQ(colourAt(i * kReaderFrame), i < 60 ? 'r' : 'b') << i;
    // One reader was opened ahead and that same reader served the blue frames, so two opens in
    // all: one reader per clip.
    EXPECT_EQ(readers->prefetchCount(), 1);
    EXPECT_EQ(readers->prefetchesUsed(), 1);
    EXPECT_EQ(opens, 2);
}

TEST_F(SourceReadersTest, AReaderOpenedAheadIsNotUsedWhereItDoesNotFit) {
    const struct {
        const char *name;
        quint64 stampAfterCut;
        double firstAfterCut;
    } cases[] = {
        {"sources reopened since", 2, 2.0},
        {"a step past the cut further than reading on", 1, 3.5},
    };
    // Each row starts from fresh readers. It reads red from 1.0 to 2.0 s, which opens one reader
    // ahead, and then takes its first read after the cut in a way that must not use that reader:
    // with stamp 2 at 2.0 s, or with stamp 1 at 3.5 s. Blue must still be shown.
    for (const auto &row : cases) {
        readers = std::make_unique<SourceReaders>();
        for (double t = 1.0; t < 2.0; t += kReaderFrame)
            ASSERT_EQ(colourAt(t), 'r') << row.name;
        ASSERT_EQ(readers->prefetchCount(), 1) << row.name;
        EXPECT_EQ(colourAt(row.firstAfterCut, row.stampAfterCut), 'b') << row.name;
        EXPECT_EQ(readers->prefetchesUsed(), 0) << row.name;
    }
}

TEST_F(SourceReadersTest, GoingAwayWhileAReaderIsBeingOpenedAheadIsSafe) {
    // Each round makes a single read at 1.5 s, which starts one reader opening ahead. It then
    // destroys the readers at once, and the round passes only if that neither crashes nor hangs.
    for (int round = 0; round < 5; ++round) {
        auto early = std::make_unique<SourceReaders>();
        early->frames(composition, {track}, TR(1.5), false, 1, [](qint32, ReadCancelPtr) {});
        EXPECT_EQ(early->prefetchCount(), 1);
        early.reset();
    }
}

} // namespace
