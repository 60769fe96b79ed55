/*
 * Table-driven tests for the launch probe's number and text helpers. They cover an upper median,
 * the longest frame gap around each wrap, sweep and seek positions within a clip, an
 * every-eighth-pixel mean colour, a scene-duration fallback, and the formatting of scene and
 * transcription report lines. One test builds a real grey movie with ffmpeg and is skipped when
 * the classifier cascades are not installed.
 */
#include "diagnostics/launch/ProbeFigures.h"
#include "diagnostics/launch/LaunchSteps.h"
#include "diagnostics/launch/MediaScenarioText.h"
#include "platform/vision/ImageClassifier.h"

#include "FfmpegMedia.h"

#include <QImage>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

// An empty list gives 0, and an even count takes the higher of the two middle values. For example,
// {0.05, 0.01} sorts to 0.01, 0.05 and gives 0.05.
TEST(ProbeFigures, UpperMedianOfEmptyEvenAndOddLists) {
    const std::pair<QList<double>, double> rows[] = {
        {{}, 0}, {{0.033}, 0.033}, {{0.05, 0.01}, 0.05}, {{0.3, 0.1, 0.2}, 0.2}};
    for (const auto &[values, median] : rows)
        EXPECT_DOUBLE_EQ(Launch::upperMedian(values), median);
}

TEST(ProbeFigures, LongestGapPerWrapLooksHalfASecondEitherSide) {
    const QList<Launch::FrameStep> steps{{1.0, 0.033}, {1.3, 0.067}, {1.6, 0.2}, {3.0, 0.034}};
    EXPECT_EQ(Launch::longestGapTexts({1.2, 2.2, 3.4}, steps),
              (QStringList{u"200 ms"_s, u"0 ms"_s, u"34 ms"_s}));
    // With no steps every wrap still gets a "0 ms" entry, while no wraps gives an empty list.
    EXPECT_EQ(Launch::longestGapTexts({1.0}, {}), QStringList{u"0 ms"_s});
    EXPECT_TRUE(Launch::longestGapTexts({}, steps).isEmpty());
}

TEST(ProbeFigures, SweepAndSeekPositions) {
    // Step 0 starts 2 s into the clip.
    EXPECT_DOUBLE_EQ(Launch::sweepPosition(0, 10), 2);
    // Span 2.5: about two spans past the start near step 86, never past duration − 0.1.
    EXPECT_NEAR(Launch::sweepPosition(86, 10), 2 + 2 * 2.5, 0.01);
    // On a 0.5 s clip the cap of duration minus 0.1 gives 0.4.
    EXPECT_DOUBLE_EQ(Launch::sweepPosition(86, 0.5), 0.4);
    EXPECT_DOUBLE_EQ(Launch::sweepPosition(5, 0.05), 0.05 - 0.1);
    QSet<int> fractions;
    // Each jump position is mapped back to a 1/24 step of the 10%–90% span. 24 distinct steps
    // means the 24 jumps never land on the same point twice.
    for (int jump = 0; jump < 24; ++jump)
        fractions.insert(int(std::lround((Launch::seekPosition(jump, 24) / 24 - 0.1) / 0.8 * 24)));
    EXPECT_EQ(fractions.size(), 24);
    // Jump 0 lands at 10% of the duration, so 1 s of 10 s. Jump 1 lands at step 7 of 24, not step
    // 1, so the jumps do not run in order along the clip. A zero duration gives 0.
    EXPECT_DOUBLE_EQ(Launch::seekPosition(0, 10), 1);
    EXPECT_DOUBLE_EQ(Launch::seekPosition(1, 24), 24 * (0.1 + 0.8 * 7 / 24));
    EXPECT_DOUBLE_EQ(Launch::seekPosition(5, 0), 0);
}

TEST(ProbeFigures, MeanColourSamplesEveryEighthPixel) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(QColor(10, 20, 30));
    // With a stride of eight, a 16×16 image is sampled at (0,0), (8,0), (0,8) and (8,8). Three
    // samples of (10,20,30) and one of (50,60,70) average to (20,30,40).
    image.setPixelColor(8, 8, QColor(50, 60, 70));    // one of the four samples
    image.setPixelColor(1, 1, QColor(255, 255, 255)); // between samples
    const auto mean = Launch::meanRGB(image);
    ASSERT_TRUE(mean);
    EXPECT_DOUBLE_EQ((*mean)[0], 20);
    EXPECT_DOUBLE_EQ((*mean)[1], 30);
    EXPECT_DOUBLE_EQ((*mean)[2], 40);
    // A null image has no mean, so the optional comes back empty.
    EXPECT_FALSE(Launch::meanRGB(QImage()));
}

// A missing, NaN, infinite or negative length falls back to 5 s. Zero and ordinary finite values
// pass through unchanged.
TEST(MediaScenarioText, SceneDurationFallsBackForWhatTheTaggerCannotTake) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<std::optional<double>, double> rows[] = {
        {std::nullopt, 5}, {nan, 5}, {inf, 5}, {-inf, 5}, {-1, 5}, {0, 0}, {12.5, 12.5}};
    for (const auto &[loaded, used] : rows)
        EXPECT_DOUBLE_EQ(Launch::sceneDuration(loaded), used);
}

// Every empty answer says why: no classifier, no frames, nothing kept, nothing seen.
TEST(MediaScenarioText, ScenesReportTwoLines) {
    // Each SceneReport is built from whether a classifier exists, the optional kept tags, and the
    // already-formatted text of everything seen. A tag is built from a name, a score and a list of
    // times.
    const SceneTags none(QList<SceneTags::Tag>{});
    const SceneTags kept({{u"beach"_s, 0.85, {1.0}}, {u"sea"_s, 0.6, {}}});
    const struct {
        Launch::SceneReport report;
        QString text;
    } rows[] = {
        {{false, std::nullopt, QString()},
         u"SCENES kept: - (no classifier)\nSCENES all: - (no classifier)"_s},
        // What a classifier would have said is never shown without one.
        {{false, kept, u"beach 0.85"_s},
         u"SCENES kept: - (no classifier)\nSCENES all: - (no classifier)"_s},
        {{true, std::nullopt, QString()},
         u"SCENES kept: - (no frames read)\nSCENES all: - (no frames read)"_s},
        {{true, none, QString()}, u"SCENES kept: (none kept)\nSCENES all: (nothing seen)"_s},
        {{true, none, u"sky 0.20"_s}, u"SCENES kept: (none kept)\nSCENES all: sky 0.20"_s},
        {{true, kept, u"beach 0.85, sea 0.60"_s},
         u"SCENES kept: beach 0.85, sea 0.6\nSCENES all: beach 0.85, sea 0.60"_s},
    };
    for (const auto &row : rows)
        EXPECT_EQ(Launch::scenesReport(row.report).toStdString(), row.text.toStdString());
}

// The real file read without a classifier says so; with the shipped cascades, a plain grey movie
// is looked at and its report never claims a missing classifier.
TEST(MediaScenarioText, ReadScenesTellsAMissingClassifierFromNothingFound) {
    // ffmpeg builds a one-second 160×90 grey H.264 clip at 10 frames per second. Reading it with a
    // null classifier must report the missing classifier, not an empty result.
    QTemporaryDir dir;
    const QString grey = dir.filePath(u"grey.mp4"_s);
    ASSERT_TRUE(makeTestMedia({u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=c=gray:s=160x90:r=10:d=1"_s,
                               u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s, grey}));
    const Launch::SceneReport without = Launch::readScenes(grey, nullptr);
    EXPECT_EQ(Launch::scenesReport(without),
              u"SCENES kept: - (no classifier)\nSCENES all: - (no classifier)"_s);

    const std::shared_ptr<const ImageClassifier> cascades = ImageClassifier::cascades();
    if (!cascades)
        GTEST_SKIP() << "the cascade files are not installed here";
    const Launch::SceneReport looked = Launch::readScenes(grey, cascades);
    EXPECT_TRUE(looked.classifier);
    // kept being set is what tells "frames were read, nothing matched" apart from "no frames
    // read".
    ASSERT_TRUE(looked.kept) << "the grey movie's frames were read";
    EXPECT_FALSE(Launch::scenesReport(looked).contains(u"no classifier"_s));
}

TEST(MediaScenarioText, TranscriptionLineListsTimedWords) {
    // The duration prints rounded to one decimal (1.26 becomes 1.3s), then the language in
    // brackets, then each word as start-end with two decimals, joined by " | ".
    Transcripts::Heard heard;
    heard.kind = Transcripts::Heard::Kind::heard;
    heard.transcript = Transcript({{0.5, 0.92, u"the"_s}, {0.92, 1.25, u"fox"_s}}, u"en_US"_s);
    EXPECT_EQ(Launch::transcriptionLine(1.26, heard),
              u"TRANSCRIBE 1.3s [en_US] 0.50-0.92 the | 0.92-1.25 fox"_s);
    heard.transcript = Transcript({}, u"en_US"_s);
    // An empty transcript still prints the header, ending in a space.
    EXPECT_EQ(Launch::transcriptionLine(0, heard), u"TRANSCRIBE 0.0s [en_US] "_s);
    for (const auto kind :
         {Transcripts::Heard::Kind::failed, Transcripts::Heard::Kind::unsupported}) {
        // A failed or unsupported result has no transcript, so the language shows as "-" and the
        // body as "nil".
        Transcripts::Heard none;
        none.kind = kind;
        EXPECT_EQ(Launch::transcriptionLine(0.02, none), u"TRANSCRIBE 0.0s [-] nil"_s);
    }
}
