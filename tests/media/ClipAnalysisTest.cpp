/*
 * Tests MediaAnalyzer. It covers the sampling plan (frame times and aesthetic interval from a
 * duration), the per-frame measure of luma, sharpness, motion, colour and faces, face detection,
 * and clip(), which reads a still or video, samples it and caches the result in a per-path file.
 * measure keeps the previous downscaled frame through an out-parameter, so motion compares each
 * frame with the one measured before it. Fixture files are written under root from MediaTest.
 * Videos come from helpers or from an ffmpeg process, so some tests need ffmpeg and the
 * frontal-face cascade.
 */
#include "AnalysisFixtures.h"

#include "media/MediaAnalyzer.h"
#include "platform/av/ReadCancel.h"
#include "platform/vision/FaceDetector.h"

#include <QFileInfo>
#include <QTransform>

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// A solid RGB32 picture, 320×180 by default. measure keeps it at 160×90 as the previous frame.
QImage clipFilled(QColor color, int width = 320, int height = 180) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

class ClipAnalysisTest : public MediaTest {
  protected:
    // A failed write is recorded as a test failure, but the path is still returned.
    QString write(const QString &name, const QByteArray &bytes) {
        const QString path = root.filePath(name);
        EXPECT_TRUE(analysisWriteFile(path, bytes));
        return path;
    }
    // A 10-second clip whose frames show a face only in the second (or first) quarter of every
    // half second, so that the face is seen on every odd (or even) sample.
    QString blinkingFace(bool onOddSamples) {
        const QString face = root.filePath(u"face.png"_s);
        const QString blank = root.filePath(u"blank.png"_s);
        EXPECT_TRUE(analysisFacePicture(320, 180, 90).save(face));
        EXPECT_TRUE(clipFilled(QColor(110, 120, 130)).save(blank));
        const QString name = onOddSamples ? u"odd-faces.mp4"_s : u"even-faces.mp4"_s;
        // Overlay shows the blank picture over the face while the expression is true. Samples fall
        // at 0.125 + 0.25·i. For the odd file, even samples sit at 0.125 into a half second
        // (blank) and odd samples at 0.375 (face).
        const QString hidden = onOddSamples ? u"lt(mod(t,0.5),0.25)"_s : u"gte(mod(t,0.5),0.25)"_s;
        QProcess ffmpeg;
        // Both stills are looped into 10 s of 20 fps H.264 in yuv420p.
        ffmpeg.start(u"ffmpeg"_s, {"-hide_banner",
                                   "-loglevel",
                                   "error",
                                   "-y",
                                   "-loop",
                                   "1",
                                   "-i",
                                   face,
                                   "-loop",
                                   "1",
                                   "-i",
                                   blank,
                                   "-filter_complex",
                                   "[0][1]overlay=enable='" + hidden + "'",
                                   "-t",
                                   "10",
                                   "-r",
                                   "20",
                                   "-c:v",
                                   "libx264",
                                   "-preset",
                                   "ultrafast",
                                   "-pix_fmt",
                                   "yuv420p",
                                   root.filePath(name)});
        // waitForFinished returns false after 60 s, which fails the check the same way a non-zero
        // exit code does.
        EXPECT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
        return root.filePath(name);
    }
};

} // namespace

// Durations of 0.2 s or less, negative or NaN give no samples. Clips up to 15 s are sampled every
// 0.25 s from 0.125, so 10 s gives 40 samples. Longer clips are capped at 60 samples spaced
// duration/60 apart with a half-step offset, so 600 s gives 5 to 595.
TEST(ClipAnalysisPlan, FrameTimesTable) {
    const struct {
        double duration;
        qsizetype count;
        double first;
        double last;
    } rows[] = {
        {0.2, 0, 0, 0},          {0.3, 1, 0.125, 0.125}, {10, 40, 0.125, 9.875},
        {15, 60, 0.125, 14.875}, {60, 60, 0.5, 59.5},    {600, 60, 5, 595},
        {-1, 0, 0, 0},           {NAN, 0, 0, 0},
    };
    for (const auto &row : rows) {
        const QList<double> times = MediaAnalyzer::frameTimes(row.duration);
        ASSERT_EQ(times.size(), row.count) << row.duration;
        if (row.count == 0)
            continue;
        EXPECT_DOUBLE_EQ(times.front(), row.first) << row.duration;
        EXPECT_DOUBLE_EQ(times.back(), row.last) << row.duration;
    }
    // Each time is computed from its index, so no error builds up along a long clip.
    const QList<double> times = MediaAnalyzer::frameTimes(59.9);
    // Exact equality holds only if the time is half a step plus the index times the step, not a
    // running sum.
    EXPECT_EQ(times[59], 59.9 / 60 * 0.5 + 59 * (59.9 / 60));
}

// A 10 s clip gets an aesthetic score on every 4th sample, 20 s on every 3rd, 40 s on every 2nd,
// and 60 s or more on each one.
TEST(ClipAnalysisPlan, AestheticIntervalTable) {
    const struct {
        double duration;
        int every;
    } rows[] = {{10, 4}, {20, 3}, {40, 2}, {60, 1}, {600, 1}, {1, 4}};
    for (const auto &row : rows)
        EXPECT_EQ(MediaAnalyzer::aestheticInterval(MediaAnalyzer::frameStep(row.duration)),
                  row.every)
            << row.duration;
}

TEST(ClipAnalysisMeasure, BlackGreyAndRedPictures) {
    const struct {
        QColor color;
        double luma;
        double color_;
    } rows[] = {
        {Qt::black, 0, 0},
        {QColor(128, 128, 128), 128 / 255.0, 0},
        {QColor(255, 0, 0), -1, 0.3 * std::sqrt(255.0 * 255.0 + 127.5 * 127.5) / 110},
    };
    for (const auto &row : rows) {
        std::optional<QImage> previous;
        const auto sample = MediaAnalyzer::measure(clipFilled(row.color), 2.5, &previous);
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->time, 2.5);
        if (row.luma >= 0) {
            EXPECT_NEAR(sample->luma, row.luma, 0.5 / 255) << row.color.name().toStdString();
        }
        EXPECT_NEAR(sample->sharpness, 0, 1e-9);
        EXPECT_EQ(sample->motion, 0);
        EXPECT_NEAR(sample->color, row.color_, 1e-4) << row.color.name().toStdString();
        EXPECT_EQ(sample->faces, 0);
        EXPECT_FALSE(sample->aesthetic);
        // The first call with an empty previous leaves a 160×90 frame in it for the next call.
        ASSERT_TRUE(previous);
        EXPECT_EQ(previous->size(), QSize(160, 90));
    }
    std::optional<QImage> previous;
    ASSERT_TRUE(MediaAnalyzer::measure(clipFilled(Qt::red), 0, &previous));
    // A second red frame after a red previous gives the same colour. A null image gives no sample.
    EXPECT_NEAR(MediaAnalyzer::measure(clipFilled(Qt::red), 0, &previous)->color, 0.7776, 1e-4);
    EXPECT_FALSE(MediaAnalyzer::measure(QImage(), 0, &previous));
}

TEST(ClipAnalysisMeasure, MotionSharpnessAndTheColourCap) {
    std::optional<QImage> previous;
    ASSERT_TRUE(MediaAnalyzer::measure(clipFilled(Qt::black), 0, &previous));
    // Going from all black to all white gives the largest motion, 1.
    const auto white = MediaAnalyzer::measure(clipFilled(Qt::white), 0.25, &previous);
    ASSERT_TRUE(white);
    EXPECT_NEAR(white->motion, 1.0, 1e-9);
    // A checkerboard of 2-pixel squares is as sharp as this grid gets.
    QImage checks(160, 90, QImage::Format_RGB32);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 160; ++x)
            checks.setPixel(x, y, ((x + y) % 2) ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const auto sharp = MediaAnalyzer::measure(checks, 0, &previous);
    ASSERT_TRUE(sharp);
    // A one-pixel alternation is the most detail a 160×90 frame can hold.
    EXPECT_GT(sharp->sharpness, 100000);
    // Half saturated red, half saturated blue spreads both opponent axes widely.
    QImage halves(48, 27, QImage::Format_RGB32);
    halves.fill(Qt::blue);
    QPainter(&halves).fillRect(0, 0, 24, 27, Qt::yellow);
    const auto loud = MediaAnalyzer::measure(halves, 0, &previous);
    ASSERT_TRUE(loud);
    // Even two fully saturated halves keep colour at or below 1.5.
    EXPECT_LE(loud->color, 1.5);
    // {1, 3} gives mean 2 and deviation 1, the population rather than the sample deviation. An
    // empty list gives a NaN mean.
    EXPECT_EQ(MediaAnalyzer::meanAndDeviation({1, 3}), std::make_pair(2.0, 1.0));
    EXPECT_TRUE(std::isnan(MediaAnalyzer::meanAndDeviation({}).first));
}

TEST(ClipAnalysisFaces, DrawnFaceIsFoundAcrossSizes) {
    ASSERT_TRUE(FaceDetector::isAvailable()) << "opencv-data's frontal-face cascade is missing";
    for (const double width : {60.0, 90.0, 120.0}) {
        // The picture is 320 by 252, and a single face must be found at each drawn width.
        EXPECT_EQ(MediaAnalyzer::faces(analysisFacePicture(320, 180 * 1.4, width)), 1) << width;
    }
    EXPECT_EQ(MediaAnalyzer::faces(clipFilled(QColor(110, 120, 130))), 0);
    EXPECT_EQ(MediaAnalyzer::faces(QImage()), 0);
    // No aesthetic score is expected for the face picture.
    EXPECT_FALSE(MediaAnalyzer::aesthetics(analysisFacePicture(320, 180, 90)).score);
}

TEST_F(ClipAnalysisTest, PortraitStillIsMeasuredUprightAndCached) {
    // Stored a quarter turn counter-clockwise; orientation 6 turns it back upright.
    const QImage upright = analysisFacePicture(240, 320, 110);
    const QImage stored = upright.transformed(QTransform().rotate(-90));
    const QString turned =
        write(u"portrait.jpg"_s, analysisWithOrientation(analysisJpeg(stored), 6));
    const QString plain = write(u"sideways.jpg"_s, analysisJpeg(stored));

    // A still is given a 5 s duration and a single sample at 0, with no motion.
    const auto analysis = MediaAnalyzer::clip(turned, MediaKind::image);
    ASSERT_TRUE(analysis);
    EXPECT_EQ(analysis->duration, 5.0);
    ASSERT_EQ(analysis->samples.size(), 1);
    EXPECT_EQ(analysis->samples[0].time, 0);
    EXPECT_EQ(analysis->samples[0].motion, 0);
    EXPECT_EQ(analysis->samples[0].faces, 1);
    EXPECT_FALSE(analysis->samples[0].aesthetic);
    EXPECT_EQ(analysis->created, MediaAnalyzer::fileCreated(turned));
    EXPECT_EQ(MediaAnalyzer::cachedClip(turned), analysis);
    // A stored record that lacks a required key is analysed again and overwritten.
    const QString file = MediaAnalyzer::cacheFile(turned, MediaAnalyzer::clipKind);
    // This record lacks the faces key. clip() must analyse the picture again, and the cache must
    // then hold the full result.
    ASSERT_TRUE(analysisWriteFile(
        file,
        R"({"duration":5,"samples":[{"time":0,"luma":0,"sharpness":0,"motion":0,"color":0}]})"));
    EXPECT_EQ(MediaAnalyzer::clip(turned, MediaKind::image), analysis);
    EXPECT_EQ(MediaAnalyzer::cachedClip(turned), analysis);
    // The same pixels without the orientation lie on their side: no face.
    const auto sideways = MediaAnalyzer::clip(plain, MediaKind::image);
    ASSERT_TRUE(sideways);
    EXPECT_EQ(sideways->samples[0].faces, 0);
}

TEST_F(ClipAnalysisTest, VideoSamplesAndCreatedFallbacks) {
    const QString tagged = analysisVideo(2, u"creation_time=2024-05-01T09:30:00.000000Z"_s);
    const QString untagged = analysisVideo(2);
    ASSERT_FALSE(tagged.isEmpty());
    ASSERT_FALSE(untagged.isEmpty());

    // Two seconds gives 8 samples. The first has no motion because there is no previous frame. The
    // tagged creation time is used, while the untagged file falls back to fileCreated.
    const auto a = MediaAnalyzer::clip(tagged, MediaKind::video);
    ASSERT_TRUE(a);
    EXPECT_NEAR(a->duration, 2.0, 0.05);
    EXPECT_EQ(a->created, QDateTime(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC));
    ASSERT_EQ(a->samples.size(), 8);
    for (qsizetype i = 0; i < a->samples.size(); ++i)
        EXPECT_DOUBLE_EQ(a->samples[i].time, 0.125 + 0.25 * double(i));
    EXPECT_EQ(a->samples[0].motion, 0);
    EXPECT_GT(a->samples[1].motion, 0); // testsrc2 moves
    EXPECT_GT(a->samples[0].color, 0.1);
    EXPECT_TRUE(QFile::exists(MediaAnalyzer::cacheFile(tagged, MediaAnalyzer::clipKind)));

    const auto b = MediaAnalyzer::clip(untagged, MediaKind::video);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->created, MediaAnalyzer::fileCreated(untagged));

    const struct {
        QMap<QString, QString> tags;
        std::optional<QDateTime> created;
    } rows[] = {
        {{{u"creation_time"_s, u"2024-05-01T09:30:00.250000Z"_s}},
         QDateTime(QDate(2024, 5, 1), QTime(9, 30, 0, 250), Qt::UTC)},
        {{{u"creation_time"_s, u"2024-05-01T11:30:00+02:00"_s}},
         QDateTime(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC)},
        {{{u"creation_time"_s, u"yesterday"_s}}, std::nullopt},
        {{{u"title"_s, u"x"_s}}, std::nullopt},
    };
    for (const auto &row : rows)
        EXPECT_EQ(MediaAnalyzer::containerCreated(row.tags), row.created);
}

TEST_F(ClipAnalysisTest, WhatGivesNothingWritesNothing) {
    const QString sound = toneWav(2);
    const QString tiny = analysisVideo(0.2);
    const QString broken = write(u"broken.jpg"_s, "not a picture");
    const QString video = analysisVideo(2);
    ASSERT_FALSE(sound.isEmpty());
    ASSERT_FALSE(tiny.isEmpty());
    const auto cancelled = std::make_shared<ReadCancel>();
    cancelled->cancel();
    const struct {
        QString path;
        MediaKind kind;
        ReadCancelPtr cancel;
    } rows[] = {
        {sound, MediaKind::audio, {}},
        {tiny, MediaKind::video, {}},
        {broken, MediaKind::image, {}},
        {root.filePath(u"missing.mov"_s), MediaKind::video, {}},
        {video, MediaKind::video, cancelled},
    };
    // The video's cache file is removed first, so the check after the cancelled read sees only
    // what that read wrote.
    QFile::remove(MediaAnalyzer::cacheFile(video, MediaAnalyzer::clipKind));
    for (const auto &row : rows) {
        EXPECT_FALSE(MediaAnalyzer::clip(row.path, row.kind, row.cancel)) << row.path.toStdString();
        EXPECT_FALSE(QFile::exists(MediaAnalyzer::cacheFile(row.path, MediaAnalyzer::clipKind)))
            << row.path.toStdString();
    }
}

// Faces are found only on even samples and copied to the odd ones. The odd file shows the face
// only on odd samples, so every sample reads 0. The even file shows it on even samples, so every
// sample reads 1.
TEST_F(ClipAnalysisTest, FacesAreDetectedOnEvenSamplesAndCopiedToOddOnes) {
    const auto odd = MediaAnalyzer::clip(blinkingFace(true), MediaKind::video);
    const auto even = MediaAnalyzer::clip(blinkingFace(false), MediaKind::video);
    ASSERT_TRUE(odd);
    ASSERT_TRUE(even);
    ASSERT_EQ(odd->samples.size(), 40);
    ASSERT_EQ(even->samples.size(), 40);
    for (qsizetype i = 0; i < 40; ++i) {
        EXPECT_EQ(odd->samples[i].faces, 0) << i;
        EXPECT_EQ(even->samples[i].faces, 1) << i;
        // The picture itself does change on every sample.
        if (i > 0) {
            EXPECT_GT(even->samples[i].motion, 0.001) << i;
        }
    }
}
