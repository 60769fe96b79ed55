/*
 * Checks AvAudioReader on sound files made through makeMedia: whole reads at chosen rates and
 * channel counts, seeking, truncated files, odd file names and an ffconcat list. readAll turns the
 * reader's three answers to read into one ReadResult: samples, an empty list at the end, or no
 * value on error. copyAs makes renamed or truncated copies in the fixture directory. The failure
 * tests expect errorString to name the file by its bare name, not its path.
 */
#include "platform/av/AvAudioReader.h"

#include "MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// lavfi's sine source peaks at 1/8.
constexpr float sinePeak = 0.125f;

// One second at 48 kHz, so a full read at 48000 Hz gives exactly 48000 frames.
QString sineWav() {
    return makeMedia("sine-1s-48k.wav",
                     {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1",
                      "-c:a", "pcm_s16le"});
}

// Keeps the first keptFraction of the bytes, and the cast drops any fraction: 0.6 of 10000 bytes
// keeps 6000. Answers an empty string if the source can't be read or the copy isn't written whole.
QString copyAs(const QString &source, const QString &name, double keptFraction = 1.0) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = in.readAll();
    bytes.truncate(qsizetype(bytes.size() * keptFraction));
    const QString path = QDir(mediaFixtureDir().path()).filePath(name);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return {};
    return path;
}

struct ReadResult {
    bool ok = false;
    QList<float> samples;
    // Cleared once a piece follows a short one, so it stays true only if no block but the last
    // came back short.
    bool onlyLastBlockShort = true;
};

// On error it returns at once, with ok still false and the samples read so far.
ReadResult readAll(AvAudioReader &reader, qsizetype block = 1024) {
    ReadResult result;
    bool sawShort = false;
    for (;;) {
        const std::optional<QList<float>> piece = reader.read(block);
        if (!piece)
            return result;
        if (piece->isEmpty())
            break;
        if (sawShort)
            result.onlyLastBlockShort = false;
        // read counts frames but answers with interleaved samples, so a full piece holds block
        // times channelCount floats: 2048 for 1024 frames in stereo.
        sawShort = piece->size() < block * reader.channelCount();
        result.samples += *piece;
    }
    result.ok = true;
    return result;
}

} // namespace

TEST(AvAudioReader, ReadsWholeSoundAtRequestedRateAndChannels) {
    const QString path = sineWav();
    ASSERT_FALSE(path.isEmpty());
    struct Case {
        int rate;
        int channels;
        qsizetype expectedFrames;
        qsizetype tolerance;
    };
    // Tolerances are in frames. The native rate must give exactly 48000, while resampling to 32000
    // or 44100 may land up to 64 frames off one second's worth.
    const Case cases[] = {
        {48000, 2, 48000, 0},
        {48000, 1, 48000, 0},
        {32000, 2, 32000, 64},
        {44100, 1, 44100, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        AvAudioReader reader;
        ASSERT_TRUE(reader.open(path, c.rate, c.channels)) << reader.errorString().toStdString();
        const ReadResult result = readAll(reader);
        ASSERT_TRUE(result.ok) << reader.errorString().toStdString();
        EXPECT_TRUE(result.onlyLastBlockShort);
        ASSERT_EQ(result.samples.size() % c.channels, 0);
        EXPECT_NEAR(result.samples.size() / c.channels, c.expectedFrames, c.tolerance);
        for (int channel = 0; channel < c.channels; ++channel) {
            float peak = 0;
            for (qsizetype i = channel; i < result.samples.size(); i += c.channels)
                peak = std::max(peak, std::abs(result.samples[i]));
            EXPECT_NEAR(peak, sinePeak, 0.01) << "channel " << channel;
        }
        // The mono source spread over two channels must give equal left and right samples in every
        // frame.
        if (c.channels == 2) {
            for (qsizetype i = 0; i + 1 < result.samples.size(); i += 2)
                ASSERT_EQ(result.samples[i], result.samples[i + 1]) << "frame " << i / 2;
        }
        // Past the end, reading again still succeeds with an empty list rather than an error.
        EXPECT_TRUE(reader.read(1024).has_value() && reader.read(1024)->isEmpty());
    }
}

// 0.25 s at 48 kHz is frame 12000, so after seeking forward from frame 4000 the rest is 48000 −
// 12000 = 36000 samples. Those samples must match the whole read from frame 12000 on, checked here
// for the first 100.
TEST(AvAudioReader, SeekStartsTheNextReadAtThatTime) {
    const QString path = sineWav();
    ASSERT_FALSE(path.isEmpty());
    AvAudioReader whole;
    ASSERT_TRUE(whole.open(path, 48000, 1));
    const ReadResult all = readAll(whole);
    ASSERT_TRUE(all.ok);

    AvAudioReader reader;
    ASSERT_TRUE(reader.open(path, 48000, 1));
    ASSERT_TRUE(reader.read(4000).has_value());
    ASSERT_TRUE(reader.seek(0.25));
    const ReadResult rest = readAll(reader, 500);
    ASSERT_TRUE(rest.ok) << reader.errorString().toStdString();
    ASSERT_EQ(rest.samples.size(), 36000);
    for (qsizetype i = 0; i < 100; ++i)
        ASSERT_FLOAT_EQ(rest.samples[i], all.samples[12000 + i]) << "sample " << i;
}

// A file cut to 60% may fail at open or only while reading, so either is accepted. Both paths must
// leave the same error naming the copy.
TEST(AvAudioReader, FileCutShortGivesAnErrorNamingTheFile) {
    const QString m4a = makeMedia("sine-2s.m4a", {"-f", "lavfi", "-i",
                                                  "sine=frequency=440:sample_rate=48000:duration=2",
                                                  "-c:a", "aac", "-movflags", "+faststart"});
    const QString flac = makeMedia(
        "sine-2s.flac",
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:a", "flac"});
    ASSERT_FALSE(m4a.isEmpty());
    ASSERT_FALSE(flac.isEmpty());
    const struct {
        QString source;
        QString name;
    } cases[] = {{m4a, "cut short.m4a"}, {flac, "cut short.flac"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = copyAs(c.source, c.name, 0.6);
        ASSERT_FALSE(path.isEmpty());
        AvAudioReader reader;
        const bool opened = reader.open(path, 48000, 2);
        if (opened) {
            EXPECT_FALSE(readAll(reader).ok);
        }
        EXPECT_EQ(reader.errorString(), QStringLiteral("Couldn't read “%1”.").arg(c.name));
    }
}

// Names that look like FFmpeg protocol or option text must open as ordinary files, both by
// absolute path and relative to the fixture directory. A URL, a two-file concat and a missing file
// must be refused.
TEST(AvAudioReader, NamesAreReadAsPlainLocalFiles) {
    const QString source = sineWav();
    ASSERT_FALSE(source.isEmpty());
    const QString odd = copyAs(source, "concat:sine.wav");
    ASSERT_FALSE(odd.isEmpty());
    ASSERT_FALSE(copyAs(source, "-sine.wav").isEmpty());

    // Restores the working directory on every exit from the test, including an early return from a
    // failed ASSERT.
    struct WorkingDirectory {
        QString previous = QDir::currentPath();
        ~WorkingDirectory() { QDir::setCurrent(previous); }
    } restore;
    ASSERT_TRUE(QDir::setCurrent(mediaFixtureDir().path()));
    for (const QString &path :
         {odd, QStringLiteral("concat:sine.wav"), QStringLiteral("-sine.wav")}) {
        SCOPED_TRACE(path.toStdString());
        AvAudioReader reader;
        ASSERT_TRUE(reader.open(path, 48000, 1)) << reader.errorString().toStdString();
        const ReadResult result = readAll(reader);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.samples.size(), 48000);
    }
    for (const QString &path :
         {QStringLiteral("http://127.0.0.1:9/remote.wav"),
          QStringLiteral("concat:sine.wav|sine.wav"), QStringLiteral("missing.wav")}) {
        SCOPED_TRACE(path.toStdString());
        AvAudioReader reader;
        EXPECT_FALSE(reader.open(path, 48000, 1));
        // QFileInfo::fileName keeps the text after the last slash, so the URL case expects
        // remote.wav and the concat case expects its whole text.
        EXPECT_EQ(reader.errorString(),
                  QStringLiteral("Couldn't read “%1”.").arg(QFileInfo(path).fileName()));
    }
}

TEST(AvAudioReader, ListFileNamingOtherMediaIsRefused) {
    // The list's target exists, so the refusal must come from the reader declining the list
    // itself, not from a missing file.
    ASSERT_FALSE(sineWav().isEmpty());
    const QString list = QDir(mediaFixtureDir().path()).filePath(QStringLiteral("list.wav"));
    QFile file(list);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ffconcat version 1.0\nfile '" + QFileInfo(sineWav()).fileName().toUtf8() + "'\n");
    file.close();
    AvAudioReader reader;
    EXPECT_FALSE(reader.open(list, 48000, 1));
    EXPECT_EQ(reader.errorString(), QStringLiteral("Couldn't read “list.wav”."));
}
