/*
 * Exercises the reference-evidence layer against media that ffmpeg makes at test time: text read
 * from pictures by a Tesseract worker process, keyframes decoded from the middle of a shot row,
 * cues taken from timed-text tracks, per-row audio levels, and the JSON form of each record. The
 * helpers in the anonymous namespace build an input, either through the fixtures' per-name cache
 * of ffmpeg outputs or as a minimal shot row. The tests then check the statuses, messages and
 * numbers the library returns. Cancellation is tested with a token cancelled before the call, so
 * no work is in flight when the result comes back.
 */
#include "k5/reference/K5ReferenceEvidence.h"
#include "../platform/TimedTextWriter.h"
#include "K5ReferenceFixtures.h"
#include "k5/reference/K5OcrProgram.h"
#include "platform/vision/TextRecognizer.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <limits>

#include <csignal>

using namespace Qt::Literals::StringLiterals;
using namespace K5ReferenceEvidence;

namespace {

// The exact message keyframe gives when it refuses a frame; it is compared verbatim, so it must
// match the library's text character for character.
const QString noPicture = u"该段内未取得可核对的真实视频画面。"_s;

// Black text on white, 1280 × 720, drawn by ffmpeg in the given font.
QImage textPicture(const QString &name, const QString &font, const QString &text) {
    // Draws one white 1280 × 720 frame with the text centred at size 96. The fixture caches by
    // name, so each name must always be used with the same font and text.
    const QString path = k5ReferenceMedia(
        name, {"-f", "lavfi", "-i", "color=white:s=1280x720", "-frames:v", "1", "-vf",
               u"drawtext=fontfile=%1:text='%2':fontsize=96:fontcolor=black:"
               u"x=(w-tw)/2:y=(h-th)/2"_s.arg(font, text)});
    // A failed ffmpeg run gives an empty path and so a null image, which the tests assert against
    // before reading.
    return path.isEmpty() ? QImage() : QImage(path);
}

// Fixed system paths: ffmpeg can only draw the text pictures if these fonts are installed.
const QString cjkFont = u"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"_s;
const QString latinFont = u"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"_s;

QImage salePicture() { return textPicture(u"sale.png"_s, latinFont, u"SALE 50 OFF"_s); }

// Only start and end matter to the code under test here; each row gets a fresh UUID and fixed
// placeholder text for the other fields.
K5REAShot shotRow(double start, double end) {
    return {QUuid::createUuid(), start, end, u"t"_s, {}, {}, u"p"_s, u"本地模板"_s, {}};
}

// Reports whether pid can no longer run: a stat file that is missing or unreadable counts as gone,
// otherwise the state letter two bytes after the last ')' is checked. The last ')' is used because
// the command name in parentheses may itself contain one; "123 (x) Z" has ')' at 6, so byte 8
// gives "Z".
bool isZombie(qint64 pid) {
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) == "Z";
}

// Writes the samples as a file with the given number of text streams in the run's temporary
// folder; an empty string on failure makes the caller's ASSERT fail.
QString textFile(const QString &name, int streams, const QList<TimedTextSample> &samples) {
    const QString path = k5ReferencePath(name);
    return writeTimedText(path, streams, samples) ? path : QString();
}

} // namespace

TEST(K5ReferenceTextTest, ReadsChineseAndLatinExactly) {
    const QImage chinese = textPicture(u"sale-zh.png"_s, cjkFont, u"限时特惠"_s);
    const QImage latin = salePicture();
    QImage blank(1280, 720, QImage::Format_RGB32);
    blank.fill(Qt::white);
    ASSERT_FALSE(chinese.isNull());
    ASSERT_FALSE(latin.isNull());
    K5ReferenceTextReader reader;
    struct Row {
        QImage image;
        QStringList lines;
    };
    // A blank white page must still come back as measured with no lines, not as unavailable.
    const Row rows[] = {{chinese, {u"限时特惠"_s}}, {latin, {u"SALE 50 OFF"_s}}, {blank, {}}};
    for (const Row &row : rows) {
        const K5OCRResult result = reader.read(row.image);
        EXPECT_EQ(result.source, u"Tesseract 5"_s);
        EXPECT_EQ(result.status, u"measured"_s);
        QStringList read;
        for (const K5OCRLine &line : result.lines) {
            read.append(line.text);
            // Each line's confidence must lie in (0.5, 1], since the pictures hold clean drawn
            // text.
            EXPECT_GT(line.confidence, 0.5f);
            EXPECT_LE(line.confidence, 1.0f);
            // Centred in the picture, from the top left.
            EXPECT_NEAR(line.x + line.width / 2, 0.5, 0.05);
            // Coordinates are fractions of the picture, so text drawn at (w-tw)/2, (h-th)/2 has
            // its centre within 0.05 of 0.5 on both axes.
            EXPECT_NEAR(line.y + line.height / 2, 0.5, 0.05);
        }
        EXPECT_EQ(read, row.lines);
    }
    // After the three reads the reader has loaded both models, simplified Chinese first.
    EXPECT_EQ(reader.recognizer().loadedLanguages(), (QStringList{u"chi_sim"_s, u"eng"_s}));
}

TEST(K5ReferenceTextTest, WorkerRunsWithOneOpenMPThread) {
    K5ReferenceTextReader reader;
    ASSERT_EQ(reader.read(salePicture()).status, u"measured"_s);
    // A read has to come first so that the worker exists. Reading its environment from /proc then
    // shows the thread limit was set on the child process itself.
    const qint64 pid = reader.recognizer().workerId();
    ASSERT_GT(pid, 0);
    QFile environ(u"/proc/%1/environ"_s.arg(pid));
    ASSERT_TRUE(environ.open(QIODevice::ReadOnly));
    EXPECT_TRUE(environ.readAll().split('\0').contains("OMP_THREAD_LIMIT=1"));
}

TEST(K5ReferenceTextTest, KilledWorkerGivesUnavailableThenRecovers) {
    K5ReferenceTextReader reader;
    ASSERT_EQ(reader.read(salePicture()).status, u"measured"_s);
    const qint64 pid = reader.recognizer().workerId();
    // SIGKILL cannot be caught, so the worker dies without answering. The loop waits until the
    // kernel shows it as a zombie or gone, so the next read meets a dead worker instead of racing
    // its death.
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    while (!isZombie(pid))
        QThread::msleep(5);
    // The read that meets the dead worker reports unavailable with no lines, but still names the
    // source.
    const K5OCRResult killed = reader.read(salePicture());
    EXPECT_EQ(killed.status, u"unavailable"_s);
    EXPECT_TRUE(killed.lines.isEmpty());
    EXPECT_EQ(killed.source, u"Tesseract 5"_s);
    // The next picture gets a worker of its own.
    EXPECT_EQ(reader.read(salePicture()).status, u"measured"_s);
    // A different pid shows that a new process was started and the old one was not reused.
    EXPECT_NE(reader.recognizer().workerId(), pid);
}

TEST(K5ReferenceTextTest, CancelledCallerGetsUnavailable) {
    auto token = std::make_shared<K5ReferenceCancel>();
    token->cancel();
    K5ReferenceTextReader reader;
    // The token is cancelled before the read, so the reader returns unavailable without starting a
    // worker, as workerId 0 shows.
    EXPECT_EQ(reader.read(salePicture(), token).status, u"unavailable"_s);
    EXPECT_EQ(reader.recognizer().workerId(), 0) << "no worker started";
    // recognizeText gets no token and is not affected by the reader's cancelled call.
    EXPECT_EQ(recognizeText(salePicture()).status, u"measured"_s);
}

TEST(K5ReferenceTextTest, LanguagesFollowTheDataAtHand) {
    // Locale tags map to Tesseract model names; a tag with no model, such as fr-FR here, maps to
    // the empty string.
    EXPECT_EQ(TextRecognizer::tesseractLanguage(u"zh-Hans"_s), u"chi_sim"_s);
    EXPECT_EQ(TextRecognizer::tesseractLanguage(u"en-US"_s), u"eng"_s);
    EXPECT_EQ(TextRecognizer::tesseractLanguage(u"fr-FR"_s), QString());

    QTemporaryDir englishOnly;
    QTemporaryDir none;
    // Linking only the English model gives a data folder that holds just eng, so the recognizer
    // can load nothing else.
    ASSERT_TRUE(QFile::link(u"/usr/share/tesseract-ocr/5/tessdata/eng.traineddata"_s,
                            englishOnly.filePath(u"eng.traineddata"_s)));
    TextRecognizer::Options options;
    options.program = k5OcrProgram();
    options.dataFolder = englishOnly.path() + u"/"_s;
    TextRecognizer english(options);
    const auto lines = english.recognize(salePicture());
    ASSERT_TRUE(lines);
    // With only the English model, the Latin picture still reads as one exact line.
    ASSERT_EQ(lines->size(), 1);
    EXPECT_EQ(lines->front().text, u"SALE 50 OFF"_s);
    EXPECT_EQ(english.loadedLanguages(), QStringList{u"eng"_s});

    options.dataFolder = none.path() + u"/"_s;
    TextRecognizer nothing(options);
    // A data folder with no models gives an empty result instead of lines.
    EXPECT_FALSE(nothing.recognize(salePicture()));

    // A worker program that does not exist also gives an empty result.
    options.program = k5ReferencePath(u"no-such-worker"_s);
    TextRecognizer missing(options);
    EXPECT_FALSE(missing.recognize(salePicture()));
}

TEST(K5ReferenceKeyframeTest, ToleranceAndRowBounds) {
    struct Tolerance {
        double start, end, fps, expected;
    };
    // The expected values fit min(one frame, 0.48 of the row). A 10 s row at 25 fps gives 1/25 =
    // 0.04, and fps 0 falls back to 0.04. A 0.05 s row gives 0.48 × 0.05 = 0.024 at either rate,
    // and 1 fps on a 1 s row gives 0.48.
    const Tolerance tolerances[] = {
        {0, 10, 25, 0.04},    {0, 10, 0, 0.04},  {0, 0.05, 0, 0.024},
        {0, 0.05, 25, 0.024}, {3, 13, 50, 0.02}, {0, 1, 1, 0.48},
    };
    for (const Tolerance &t : tolerances)
        EXPECT_DOUBLE_EQ(keyframeTolerance(t.start, t.end, t.fps), t.expected)
            << t.start << "–" << t.end << " at " << t.fps;
    struct Bound {
        double time;
        bool inside;
    };
    // Rows are half open. 5 itself is inside, a time 9 µs below the start still counts and one 20
    // µs below does not. 10 is outside, and NaN is never inside.
    const Bound bounds[] = {{5, true},
                            {4.999991, true},
                            {4.99998, false},
                            {9.99, true},
                            {10, false},
                            {12, false},
                            {std::numeric_limits<double>::quiet_NaN(), false}};
    for (const Bound &b : bounds)
        EXPECT_EQ(keyframeInRow(b.time, 5, 10), b.inside) << b.time;
}

TEST(K5ReferenceKeyframeTest, DecodesTheMiddleOfTheRow) {
    const QString path = k5FourShots();
    // Row 5–10 s is the second shot, flat 0x3050a0 blue, so its middle must come back within one
    // frame (0.04 s) of 7.5 s.
    const auto blue = keyframe(path, shotRow(5, 10), 25);
    ASSERT_TRUE(blue.ok()) << blue.message().toStdString();
    EXPECT_NEAR(blue.value().time, 7.5, 0.04);
    EXPECT_EQ(blue.value().image.size(), QSize(320, 240));
    const QColor centre = blue.value().image.pixelColor(160, 120);
    // A tolerance of 12 allows for the colour round trip through yuv420p and H.264.
    EXPECT_NEAR(centre.red(), 0x30, 12);
    EXPECT_NEAR(centre.blue(), 0xa0, 12);

    // Beyond the picture the last frame comes back, timed before the row: refused.
    const auto beyond = keyframe(path, shotRow(25, 30), 25);
    // The file is 20 s long, so the row 25–30 s has no frame of its own.
    ASSERT_FALSE(beyond.ok());
    EXPECT_EQ(beyond.message(), noPicture);

    auto token = std::make_shared<K5ReferenceCancel>();
    token->cancel();
    // A cancelled token is reported as cancellation, not as a missing picture.
    EXPECT_TRUE(keyframe(path, shotRow(5, 10), 25, token).isCancelled());
}

TEST(K5ReferenceKeyframeTest, UprightAndWithinTheBound) {
    const QString plain = k5ReferenceMedia(
        u"plain.mp4"_s, {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=1", "-c:v", "libx264"});
    // A quarter turn for display, stored beside the unturned pictures.
    const QString turned = k5ReferenceMedia(
        u"turned.mp4"_s, {"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    const QString large = k5ReferenceMedia(
        u"large.mp4"_s, {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=1", "-c:v", "libx264"});
    ASSERT_FALSE(turned.isEmpty());
    ASSERT_FALSE(large.isEmpty());
    // The 320 × 240 pictures come back as 240 × 320, so keyframe applies the stored rotation.
    const auto upright = keyframe(turned, shotRow(0, 1), 25);
    ASSERT_TRUE(upright.ok()) << upright.message().toStdString();
    EXPECT_EQ(upright.value().image.size(), QSize(240, 320));
    // An fps of 0 is accepted here. The 1920 × 1080 frame is scaled down to 1280 × 720, keeping
    // its 16:9 shape.
    const auto bounded = keyframe(large, shotRow(0, 1), 0);
    ASSERT_TRUE(bounded.ok()) << bounded.message().toStdString();
    EXPECT_EQ(bounded.value().image.size(), QSize(1280, 720));
}

TEST(K5ReferenceTextTracksTest, DecodesTx3gSamples) {
    // A style box that one row appends after a sample's text; the decoder must skip it.
    const QByteArray style = QByteArray("\0\0\0\x0cstyl\0\0\0\0", 12);
    // A little-endian UTF-16 byte-order mark followed by "hi" in UTF-16LE.
    const QByteArray utf16 = QByteArray("\xff\xfe", 2) + QByteArray("h\0i\0", 4);
    struct Row {
        const char *name;
        QString file;
        int streams;
        QList<TimedTextSample> samples;
        int count;
        QString status;
        QList<K5TextCue> cues;
    };
    // Sample times of 1000 and 1500 come back as a cue from 1.0 to 2.5 s. A zero-length empty
    // sample gives no cue. A sample that declares four bytes but holds three marks the file
    // partially_supported, while later cues are kept. With two tracks, track 0 comes first when
    // starts tie. The .mov text track is counted but yields no cues.
    const Row rows[] = {
        {"hello",
         u"cue-hello.mp4"_s,
         1,
         {{0, 1000, 1500, timedText("hello")}},
         1,
         u"measured"_s,
         {{0, 1.0, 2.5, u"hello"_s}}},
        {"empty sample",
         u"cue-empty.mp4"_s,
         1,
         {{0, 0, 500, QByteArray("\0\0", 2)}, {0, 500, 500, timedText("后")}},
         1,
         u"measured"_s,
         {{0, 0.5, 1.0, u"后"_s}}},
        {"UTF-16 with a mark",
         u"cue-utf16.mp4"_s,
         1,
         {{0, 0, 1000, timedText(utf16)}},
         1,
         u"measured"_s,
         {{0, 0, 1, u"hi"_s}}},
        {"length beyond the bytes",
         u"cue-short.mp4"_s,
         1,
         {{0, 0, 1000,
           QByteArray("\0\x04"
                      "abc",
                      5)},
          {0, 1000, 1000, timedText("kept")}},
         1,
         u"partially_supported"_s,
         {{0, 1, 2, u"kept"_s}}},
        {"style box ignored",
         u"cue-style.mp4"_s,
         1,
         {{0, 0, 1000, timedText("styled") + style}},
         1,
         u"measured"_s,
         {{0, 0, 1, u"styled"_s}}},
        {"second track, equal starts",
         u"cue-two.mp4"_s,
         2,
         {{0, 0, 1000, timedText("zero")},
          {1, 0, 1000, timedText("one")},
          {1, 1000, 500, timedText("late")}},
         2,
         u"measured"_s,
         {{0, 0, 1, u"zero"_s}, {1, 0, 1, u"one"_s}, {1, 1, 1.5, u"late"_s}}},
        {"a .mov text track",
         u"cue-text.mov"_s,
         1,
         {{0, 0, 1000, timedText("hello")}},
         1,
         u"partially_supported"_s,
         {}},
    };
    for (const Row &row : rows) {
        // Each row writes its own file name, so the files never overwrite one another.
        const QString path = textFile(row.file, row.streams, row.samples);
        ASSERT_FALSE(path.isEmpty()) << row.name;
        const auto outcome = textTracks(path);
        ASSERT_TRUE(outcome.ok()) << row.name << ": " << outcome.message().toStdString();
        EXPECT_EQ(outcome.value().count, row.count) << row.name;
        EXPECT_EQ(outcome.value().status, row.status) << row.name;
        // The size is asserted so the loop below never indexes past the returned cues.
        ASSERT_EQ(outcome.value().cues.size(), row.cues.size()) << row.name;
        for (qsizetype i = 0; i < row.cues.size(); ++i) {
            const K5TextCue &got = outcome.value().cues[i];
            EXPECT_EQ(got.track, row.cues[i].track) << row.name;
            // Times are compared to within 1e-9, since they are seconds derived from integer
            // sample times.
            EXPECT_NEAR(got.start, row.cues[i].start, 1e-9) << row.name;
            EXPECT_NEAR(got.end, row.cues[i].end, 1e-9) << row.name;
            EXPECT_EQ(got.text, row.cues[i].text) << row.name;
        }
    }
}

TEST(K5ReferenceTextTracksTest, NoTextAndSampleDecoding) {
    // A file with only pictures is not an error: it succeeds with count 0, no_text_tracks and no
    // cues.
    const auto none = textTracks(k5FourShots());
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.value(), (K5TextTracks{0, u"no_text_tracks"_s, {}}));

    struct Row {
        QByteArray bytes;
        TextSample kind;
        QString text;
    };
    // The first literal stops at its NUL, so it is an empty array, too short even for a length,
    // and is damaged. Two zero bytes are a zero length, so empty. A length of 4 with only 3 bytes
    // behind it is damaged. A big-endian mark followed by "\0a" reads as "a". A little-endian mark
    // followed by one byte leaves half a UTF-16 unit, so damaged. C3 28 is not valid UTF-8, and
    // spaces around text are kept.
    const Row rows[] = {
        {"\0", TextSample::damaged, {}},
        {QByteArray("\0\0", 2), TextSample::empty, {}},
        {timedText("abc"), TextSample::cue, u"abc"_s},
        {QByteArray("\0\x04"
                    "abc",
                    5),
         TextSample::damaged,
         {}},
        {timedText(QByteArray("\xfe\xff\0a", 4)), TextSample::cue, u"a"_s},
        {timedText("\xff\xfe"
                   "a"),
         TextSample::damaged,
         {}},
        {timedText("\xc3\x28"), TextSample::damaged, {}},
        {timedText(" 含空格 "), TextSample::cue, u" 含空格 "_s},
    };
    for (const Row &row : rows) {
        QString text;
        // The hex dump in the message names the failing row.
        EXPECT_EQ(decodeTextSample(row.bytes, &text), row.kind) << row.bytes.toHex().data();
        EXPECT_EQ(text, row.text) << row.bytes.toHex().data();
    }
}

TEST(K5ReferenceLevelsTest, MeasuresTheFirstAudioTrack) {
    const QString sine = k5ReferenceMedia(
        u"sine.mkv"_s, {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=4",
                        "-af", "volume=8.0", "-c:a", "pcm_f32le"});
    const QString square = k5ReferenceMedia(
        u"square.mkv"_s,
        {"-f", "lavfi", "-i", "aevalsrc=if(lt(mod(t*100\\,1)\\,0.5)\\,1\\,-1):s=48000:d=2", "-c:a",
         "pcm_f32le"});
    const QString silence =
        k5ReferenceMedia(u"silence.mkv"_s, {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t",
                                            "2", "-c:a", "pcm_f32le"});
    ASSERT_FALSE(sine.isEmpty());
    ASSERT_FALSE(square.isEmpty());
    ASSERT_FALSE(silence.isEmpty());
    // lavfi's sine peaks at an eighth of full scale: eight times is full scale.
    const auto sineLevels = levels(sine, {shotRow(0, 1), shotRow(1, 3.5), shotRow(10, 12)});
    ASSERT_TRUE(sineLevels.ok()) << sineLevels.message().toStdString();
    const QList<K5PCMLevel> &s = sineLevels.value();
    ASSERT_EQ(s.size(), 3);
    EXPECT_EQ(s[0].status, u"measured"_s);
    EXPECT_EQ(s[0].measuredFrames, 48000);
    EXPECT_EQ(s[1].measuredFrames, 120000);
    EXPECT_NEAR(*s[0].peakDBFS, 0.0, 0.01);
    // A full-scale sine has an RMS of 1/√2 of its peak: 20·log10(0.7071) ≈ -3.01 dBFS.
    EXPECT_NEAR(*s[0].rmsDBFS, -3.01, 0.01);
    EXPECT_EQ(s[0].trackIndex, 0);
    EXPECT_EQ(s[0].sampleRate, 48000.0);
    EXPECT_EQ(s[0].channels, 1);
    EXPECT_EQ(s[0].digitalSilence, false);
    EXPECT_EQ(s[2], K5PCMLevel(u"no_samples_in_range"_s));
    EXPECT_EQ(s[2].summary(), u"本时段未读到声音样本"_s);

    // A ±1 square wave has both peak and RMS at full scale, 0 dBFS, over 2 s × 48000 = 96000
    // frames.
    const auto squareLevels = levels(square, {shotRow(0, 2)});
    ASSERT_TRUE(squareLevels.ok());
    EXPECT_NEAR(*squareLevels.value()[0].peakDBFS, 0.0, 1e-9);
    EXPECT_NEAR(*squareLevels.value()[0].rmsDBFS, 0.0, 1e-9);
    EXPECT_EQ(squareLevels.value()[0].summary(),
              u"第一音轨：峰值 0.0 dBFS，RMS 0.0 dBFS（96000 帧）"_s);

    const auto silent = levels(silence, {shotRow(0.5, 1.5)});
    ASSERT_TRUE(silent.ok());
    const K5PCMLevel &quiet = silent.value()[0];
    EXPECT_EQ(quiet.status, u"measured"_s);
    // All-zero samples have no finite decibel value, so peak and RMS stay empty and digitalSilence
    // is set. The row 0.5–1.5 s gives 48000 frames of the two stereo channels.
    EXPECT_FALSE(quiet.peakDBFS);
    EXPECT_FALSE(quiet.rmsDBFS);
    EXPECT_EQ(quiet.digitalSilence, true);
    EXPECT_EQ(quiet.channels, 2);
    EXPECT_EQ(quiet.summary(), u"第一音轨：测得数字静音（48000 帧）"_s);

    // A video with no audio gives no_audio_track for every row rather than failing.
    const auto pictureOnly = levels(k5FourShots(), {shotRow(0, 5), shotRow(5, 20)});
    ASSERT_TRUE(pictureOnly.ok());
    EXPECT_EQ(pictureOnly.value(), QList<K5PCMLevel>(2, K5PCMLevel(u"no_audio_track"_s)));
    EXPECT_EQ(pictureOnly.value()[0].summary(), u"无音轨"_s);
    // An empty row list gives an empty result.
    EXPECT_TRUE(levels(k5FourShots(), {}).value().isEmpty());
}

TEST(K5ReferenceLevelsTest, SoundStartingLateCountsFromTheFileStart) {
    // The sine is shifted to start at 2 s, beside 4 s of video, in a mov file.
    const QString late = k5ReferenceMedia(
        u"late-sound.mp4"_s, {"-f",         "lavfi",
                              "-i",         "testsrc2=s=160x120:r=25:d=4",
                              "-itsoffset", "2",
                              "-f",         "lavfi",
                              "-i",         "sine=frequency=1000:sample_rate=48000:duration=2",
                              "-map",       "0:v",
                              "-map",       "1:a",
                              "-c:v",       "libx264",
                              "-c:a",       "pcm_s16le",
                              "-f",         "mov"});
    ASSERT_FALSE(late.isEmpty());
    // Row times count from the file's start, so 0–1.9 s holds no sound and 2.1–3.9 s holds 1.8 s ×
    // 48000 = 86400 frames.
    const auto outcome = levels(late, {shotRow(0, 1.9), shotRow(2.1, 3.9)});
    ASSERT_TRUE(outcome.ok()) << outcome.message().toStdString();
    EXPECT_EQ(outcome.value()[0].status, u"no_samples_in_range"_s);
    EXPECT_EQ(outcome.value()[1].status, u"measured"_s);
    EXPECT_EQ(outcome.value()[1].measuredFrames, 86400);
}

TEST(K5ReferenceLevelsTest, AccumulatorSplitsFramesBetweenRows) {
    // Eight frames of two channels at 4 Hz starting at t = 1: frames at 1, 1.25, ... 2.75.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Interleaved by channel: frame 3, at 1.75 s, holds the NaN, and the last frame, at 2.75 s,
    // holds -1 and 1.
    const float values[16] = {0.5f, -0.5f, 1, 0, 0, 0, nan, 0.25f, 0, 0, 0, 0, 0, 0, -1, 1};
    struct Row {
        const char *name;
        QList<K5REAShot> rows;
        QList<qint64> frames;
        QList<qint64> values;
    };
    const Row rows[] = {
        // 1.6 falls between frames 2 (1.5) and 3 (1.75): each frame goes to one row.
        {"split between frames", {shotRow(0, 1.6), shotRow(1.6, 5)}, {3, 5}, {6, 9}},
        // A row starting exactly on frame 4 (2.0) takes it; the frame on a row's end does not.
        {"split on a frame", {shotRow(1, 2), shotRow(2, 3)}, {4, 4}, {7, 8}},
        {"row before the buffer", {shotRow(0, 1), shotRow(1, 1.3)}, {0, 2}, {0, 4}},
        {"row after the buffer", {shotRow(3, 4)}, {0}, {0}},
    };
    // Values count channel samples and skip the NaN: in the first case the second row's five
    // frames give 10 − 1 = 9. The frame at 1 s sits on the end of row 0–1, so that row gets none,
    // and 1–1.3 gets the frames at 1 and 1.25. Row 3–4 starts after the last frame.
    for (const Row &row : rows) {
        QList<Energy> energy(row.rows.size());
        // The arguments are 8 frames, 2 channels, 4 Hz and a first frame at 1.0 s.
        ASSERT_TRUE(accumulate(energy, row.rows, values, 8, 2, 4, 1.0)) << row.name;
        for (qsizetype i = 0; i < row.rows.size(); ++i) {
            EXPECT_EQ(energy[i].frames, row.frames[i]) << row.name << " row " << i;
            EXPECT_EQ(energy[i].values, row.values[i]) << row.name << " row " << i;
        }
    }
    QList<Energy> energy(1);
    ASSERT_TRUE(accumulate(energy, {shotRow(0, 10)}, values, 8, 2, 4, 1.0));
    EXPECT_EQ(energy[0].frames, 8);
    EXPECT_EQ(energy[0].values, 15) << "the NaN adds a frame but no value";
    // The peak is the largest absolute value, 1, from the first frame's 1 and the last frame's -1
    // and 1.
    EXPECT_DOUBLE_EQ(energy[0].peak, 1.0);
    // Squares of every value except the NaN: 0.25 + 0.25 from frame 0, 1 from frame 1, 0.0625 from
    // 0.25, and 1 + 1 from the last frame.
    EXPECT_DOUBLE_EQ(energy[0].squares, 0.25 + 0.25 + 1 + 0.0625 + 1 + 1);
    // Zero channels, a zero rate or zero frames each make accumulate return false.
    EXPECT_FALSE(accumulate(energy, {shotRow(0, 10)}, values, 8, 0, 4, 1.0)) << "no channels";
    EXPECT_FALSE(accumulate(energy, {shotRow(0, 10)}, values, 8, 2, 0, 1.0)) << "no rate";
    EXPECT_FALSE(accumulate(energy, {shotRow(0, 10)}, values, 0, 2, 4, 1.0)) << "no frames";

    // An Energy with no frames maps to no_samples_in_range.
    EXPECT_EQ(levelOf(Energy{}), K5PCMLevel(u"no_samples_in_range"_s));
    K5PCMLevel odd(u"measured"_s);
    odd.rmsDBFS = -6.0;
    odd.measuredFrames = 10;
    // With only rmsDBFS set, the summary still prints a peak of 0.0.
    EXPECT_EQ(odd.summary(), u"第一音轨：峰值 0.0 dBFS，RMS -6.0 dBFS（10 帧）"_s);
    EXPECT_EQ(K5PCMLevel(u"decode_unavailable"_s).summary(), u"本时段声音无法测量"_s);
}

TEST(K5ReferenceEvidenceRecordsTest, RoundTrips) {
    K5PCMLevel level(u"measured"_s);
    level.trackIndex = 0;
    level.measuredFrames = 480;
    level.sampleRate = 48000;
    level.channels = 2;
    level.peakDBFS = -1.5;
    level.digitalSilence = false;
    // A fully measured level and a bare status both survive toJson and decodeRecord unchanged.
    for (const K5PCMLevel &l : {level, K5PCMLevel(u"no_audio_track"_s)})
        EXPECT_EQ(decodeRecord<K5PCMLevel>(l.toJson()), l);
    // Unset fields are left out of the JSON, not written as null.
    EXPECT_FALSE(K5PCMLevel(u"no_audio_track"_s).toJson().contains(u"trackIndex"_s));
    const K5OCRResult ocr{u"Tesseract 5"_s, u"measured"_s, {{u"a"_s, 0.5f, 0.1, 0.2, 0.3, 0.4}}};
    EXPECT_EQ(decodeRecord<K5OCRResult>(ocr.toJson()), ocr);
    // A default-constructed OCR result already names Tesseract 5 as its source.
    EXPECT_EQ(K5OCRResult().source, u"Tesseract 5"_s);
    // Spaces around cue text survive the round trip.
    const K5TextCue cue{1, 0.5, 1.5, u" x "_s};
    EXPECT_EQ(decodeRecord<K5TextCue>(cue.toJson()), cue);
}

TEST(K5ReferenceEvidenceRecordsTest, NumbersOutsideTheirFieldsAreRefused) {
    const auto object = [](const char *json) { return QJsonDocument::fromJson(json).object(); };
    // The accepted and refused pairs bracket the 32-bit int range and the float range. 2147483647
    // fits and 2147483648 does not. -4294967297 and 4294967298 would wrap to -1 and 2 if cut to 32
    // bits, and are refused. INT_MIN channels are read. 3e38 fits a float, while 1e300 and -1e39
    // do not.
    const struct {
        const char *json;
        bool readable;
    } cues[] = {{R"({"track":2147483647,"start":1,"end":2,"text":"x"})", true},
                {R"({"track":2147483648,"start":1,"end":2,"text":"x"})", false},
                {R"({"track":-4294967297,"start":1,"end":2,"text":"x"})", false}},
      levels[] = {{R"({"status":"measured","measuredFrames":480,"channels":-2147483648})", true},
                  {R"({"status":"measured","measuredFrames":480,"trackIndex":100000000000})",
                   false},
                  {R"({"status":"measured","measuredFrames":480,"channels":4294967298})", false}},
      lines[] = {{R"({"text":"a","confidence":3e38,"x":0,"y":0,"width":1,"height":1})", true},
                 {R"({"text":"a","confidence":1e300,"x":0,"y":0,"width":1,"height":1})", false},
                 {R"({"text":"a","confidence":-1e39,"x":0,"y":0,"width":1,"height":1})", false}};
    for (const auto &row : cues)
        EXPECT_EQ(decodeRecord<K5TextCue>(object(row.json)).has_value(), row.readable) << row.json;
    for (const auto &row : levels)
        EXPECT_EQ(decodeRecord<K5PCMLevel>(object(row.json)).has_value(), row.readable) << row.json;
    for (const auto &row : lines) {
        // Each line is wrapped in a full OCR result, since lines are decoded only as part of one.
        const QJsonObject result{{u"source"_s, u"Tesseract 5"_s},
                                 {u"status"_s, u"measured"_s},
                                 {u"lines"_s, QJsonArray{object(row.json)}}};
        const std::optional<K5OCRResult> read = decodeRecord<K5OCRResult>(result);
        EXPECT_EQ(read.has_value(), row.readable) << row.json;
        if (read)
            EXPECT_TRUE(encodeRecord(*read).has_value()) << row.json;
    }
}
