/*
 * Builds media fixtures with ffmpeg through makeMedia, some of them then patched byte by byte, and
 * checks what AvAsset::open reports. That covers stream choice, codec names, natural and display
 * sizes, orientation, times, colour tags, one-sentence errors for unusable paths, and names that
 * look like protocols or options. A parameterised suite drives the general probe rules from
 * kProbeCases, and a final test calls the static displaySize and orientationOf helpers directly.
 */
#include "platform/av/AvAsset.h"

#include "MediaFixtures.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// One second of 320x240 video at 30 fps, and one second of a 440 Hz tone at 48 kHz.
const QStringList kPicture{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=1"};
const QStringList kTone{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1"};

QString h264Aac() {
    // -shortest ends the file at the shorter of the two streams.
    return makeMedia("h264aac.mp4", kPicture + kTone +
                                        QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p",
                                                    "-c:a", "aac", "-shortest"});
}

QString copyOf(const QString &source, const QString &name, const QStringList &extra) {
    // Remuxes every stream without re-encoding; extra arguments, such as a time offset, are
    // appended after.
    return makeMedia(name, QStringList{"-i", source, "-map", "0", "-c", "copy"} + extra);
}

QString coverPicture() {
    return makeMedia("cover.png",
                     QStringList{"-f", "lavfi", "-i", "testsrc2=size=64x64", "-frames:v", "1"});
}

QString writeFile(const QString &name, const QByteArray &bytes) {
    const QString path = QDir(mediaFixtureDir().path()).filePath(name);
    QFile file(path);
    // An empty path on a failed open or a short write lets callers catch the failure with
    // isEmpty().
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// A copy of the H.264/AAC file whose video track carries the display matrix
// [a b; c d]: the first track header's matrix is written directly, as a phone does, because
// what ffmpeg's "rotate" tag writes differs between ffmpeg versions.
QString turned(const QString &name, int a, int b, int c, int d) {
    QFile source(h264Aac());
    if (!source.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = source.readAll();
    // The first "tkhd" in the file is the header that gets patched. Only a version 0 header has
    // the 40-byte layout assumed below.
    const qsizetype header = bytes.indexOf("tkhd");
    if (header < 0 || bytes.at(header + 4) != 0) // version 0 header only
        return {};
    // Box type, version and flags, times, track id, duration, layer, group, volume: 40 bytes.
    const qsizetype matrix = header + 4 + 40;
    const int values[] = {a, b, c, d};
    // The matrix is nine 32-bit values stored row by row. a and b are the first two, and c and d
    // are the fourth and fifth, so the third value is skipped.
    const qsizetype offsets[] = {0, 4, 12, 16};
    for (int i = 0; i < 4; ++i) {
        // 16.16 fixed point: 1 becomes 0x00010000, and -1 becomes 0xFFFF0000 through the signed
        // cast. The bytes are then written most significant first.
        const quint32 fixed = quint32(qint32(values[i] * 65536));
        for (int k = 0; k < 4; ++k)
            bytes[matrix + offsets[i] + k] = char((fixed >> (24 - 8 * k)) & 0xff);
    }
    return writeFile(name, bytes);
}

struct ProbeCase {
    const char *name;
    QString (*make)();
    bool playable;
    double duration;
    int streams;
    // displayWidth and displayHeight are 0 when no video is taken. orientation uses 1, 6, 8 and 3
    // for turns of 0, 90, 270 and 180 degrees, the pairing the displaySize test below also checks.
    const char *videoCodec; // null: no video taken
    const char *audioCodec; // null: no audio taken
    int displayWidth;
    int displayHeight;
    int orientation;
};

const ProbeCase kProbeCases[] = {
    {"H264Aac", h264Aac, true, 1.0, 2, "h264", "aac", 320, 240, 1},
    {"PortraitQuarterTurnB1", [] { return turned("b1.mp4", 0, 1, -1, 0); }, true, 1.0, 2, "h264",
     "aac", 240, 320, 6},
    {"PortraitQuarterTurnBMinus1", [] { return turned("bm1.mp4", 0, -1, 1, 0); }, true, 1.0, 2,
     "h264", "aac", 240, 320, 8},
    {"HalfTurn", [] { return turned("half.mp4", -1, 0, 0, -1); }, true, 1.0, 2, "h264", "aac", 320,
     240, 3},
    {"StartsAtTwoSeconds",
     [] {
         return copyOf(h264Aac(), "offset.mp4", {"-output_ts_offset", "2"});
     },
     true, 3.0, 2, "h264", "aac", 320, 240, 1},
    {"SilentVideo",
     [] {
         return makeMedia("silent.mp4",
                          kPicture + QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p"});
     },
     true, 1.0, 1, "h264", nullptr, 320, 240, 1},
    {"Mp3CoverArtIsNotVideo",
     [] {
         return makeMedia("cover.mp3",
                          kTone + QStringList{"-i", coverPicture(), "-map", "0", "-map", "1",
                                              "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v",
                                              "attached_pic"});
     },
     true, 1.05, 1, nullptr, "mp3", 0, 0, 1},
    {"Wav", [] { return makeMedia("tone.wav", kTone); }, true, 1.0, 1, nullptr, "pcm_s16le", 0, 0,
     1},
    {"StillPictureHasNoDuration", coverPicture, false, 0.0, 1, nullptr, nullptr, 0, 0, 1},
};

// gtest prints the parameter by its name instead of dumping the struct's bytes.
void PrintTo(const ProbeCase &c, std::ostream *os) { *os << c.name; }

class AvAssetProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(AvAssetProbe, ProbeFollowsTheRules) {
    const ProbeCase &c = GetParam();
    const QString path = c.make();
    ASSERT_FALSE(path.isEmpty()) << "ffmpeg could not make the " << c.name << " fixture";
    const AvAsset::Opened opened = AvAsset::open(path);
    ASSERT_TRUE(opened.asset) << opened.error.toStdString();
    EXPECT_TRUE(opened.error.isEmpty());
    const AvAsset &asset = *opened.asset;

    EXPECT_EQ(asset.path(), path);
    EXPECT_EQ(asset.isPlayable(), c.playable);
    // The 0.06 tolerance admits the 1.05 s expected of the mp3.
    EXPECT_NEAR(asset.duration(), c.duration, 0.06);
    EXPECT_EQ(asset.streams().size(), c.streams);

    const AvAsset::Stream *video = asset.videoStream();
    ASSERT_EQ(video != nullptr, c.videoCodec != nullptr);
    EXPECT_EQ(asset.hasVideo(), video != nullptr);
    if (video) {
        EXPECT_EQ(video->codecName, c.videoCodec);
        EXPECT_TRUE(video->decodable);
        // Every case with video uses kPicture, so the natural size and frame rate are checked as
        // constants.
        EXPECT_EQ(video->naturalWidth, 320);
        EXPECT_EQ(video->naturalHeight, 240);
        EXPECT_DOUBLE_EQ(asset.frameRate(), 30.0);
        EXPECT_EQ(video->pixelFormat, "yuv420p");
        EXPECT_EQ(video->bitDepth, 8);
    }
    EXPECT_EQ(asset.displayWidth(), c.displayWidth);
    EXPECT_EQ(asset.displayHeight(), c.displayHeight);
    EXPECT_EQ(asset.orientation(), c.orientation);

    const AvAsset::Stream *audio = asset.audioStream();
    ASSERT_EQ(audio != nullptr, c.audioCodec != nullptr);
    EXPECT_EQ(asset.hasAudio(), audio != nullptr);
    if (audio) {
        EXPECT_EQ(audio->codecName, c.audioCodec);
        EXPECT_TRUE(audio->decodable);
        EXPECT_GT(audio->duration, 0.9);
        EXPECT_EQ(asset.sampleRate(), audio->sampleRate);
        EXPECT_GT(asset.channelCount(), 0);
    } else {
        EXPECT_EQ(asset.sampleRate(), 0);
        EXPECT_EQ(asset.channelCount(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Media, AvAssetProbe, ::testing::ValuesIn(kProbeCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AvAsset, StreamTimeRangeStartsWhereTheFileSays) {
    const QString path = copyOf(h264Aac(), "offset.mp4", {"-output_ts_offset", "2"});
    const AvAsset::Opened opened = AvAsset::open(path);
    ASSERT_TRUE(opened.asset) << opened.error.toStdString();
    const AvAsset::Stream *video = opened.asset->videoStream();
    ASSERT_NE(video, nullptr);
    EXPECT_NEAR(video->startTime, 2.0, 1e-6);
    EXPECT_NEAR(video->duration, 1.0, 1e-6);
    // The end time equals the asset's duration, so the duration runs from 0 to 3, not 1.
    EXPECT_NEAR(video->endTime(), opened.asset->duration(), 1e-9);
}

// A copy of an mp4 whose first video track names a codec no decoder knows.
QString withUnknownFirstVideoCodec(const QString &source, const QString &name) {
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    // The first "avc1" after "stsd" is the video sample entry's code. Replacing those four bytes
    // keeps the file's length and every offset unchanged.
    const qsizetype entry = bytes.indexOf("avc1", bytes.indexOf("stsd"));
    if (entry < 0)
        return {};
    bytes.replace(entry, 4, "zzzz");
    return writeFile(name, bytes);
}

TEST(AvAsset, UndecodableVideoIsPassedOverButNotPlayedAsSoundOnly) {
    const QString both = withUnknownFirstVideoCodec(h264Aac(), "unknown-video.mp4");
    ASSERT_FALSE(both.isEmpty());
    const AvAsset::Opened withSound = AvAsset::open(both);
    ASSERT_TRUE(withSound.asset) << withSound.error.toStdString();
    ASSERT_EQ(withSound.asset->streams().size(), 2);
    // The undecodable track is still listed in streams(), marked as not decodable.
    EXPECT_FALSE(withSound.asset->streams()[0].decodable);
    EXPECT_FALSE(withSound.asset->hasVideo());
    EXPECT_TRUE(withSound.asset->hasAudio());
    // Sound alone does not make the file playable while its video cannot be decoded, and the
    // duration is then 0.
    EXPECT_FALSE(withSound.asset->isPlayable());
    EXPECT_EQ(withSound.asset->duration(), 0.0);

    const QString twoVideos = makeMedia(
        "two-videos.mp4",
        kPicture + QStringList{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1",
                               "-map", "0", "-map", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    // Only the first video's code is replaced, so the 160x120 track at index 1 is the one taken.
    const QString secondOnly = withUnknownFirstVideoCodec(twoVideos, "second-video.mp4");
    ASSERT_FALSE(secondOnly.isEmpty());
    const AvAsset::Opened opened = AvAsset::open(secondOnly);
    ASSERT_TRUE(opened.asset) << opened.error.toStdString();
    const AvAsset::Stream *video = opened.asset->videoStream();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->index, 1);
    EXPECT_EQ(video->naturalWidth, 160);
    EXPECT_DOUBLE_EQ(opened.asset->frameRate(), 25.0);
    EXPECT_TRUE(opened.asset->isPlayable());
}

TEST(AvAsset, ReportsSoundAndColourTags) {
    const QString path = makeMedia(
        "tagged.mp4", kPicture + kTone +
                          QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-color_primaries",
                                      "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
                                      "-c:a", "aac", "-ac", "2", "-shortest"});
    const AvAsset::Opened opened = AvAsset::open(path);
    ASSERT_TRUE(opened.asset) << opened.error.toStdString();
    const AvAsset::Stream *video = opened.asset->videoStream();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->colorPrimaries, "bt709");
    EXPECT_EQ(video->colorTransfer, "bt709");
    EXPECT_EQ(video->colorMatrix, "bt709");
    EXPECT_EQ(opened.asset->sampleRate(), 48000);
    EXPECT_EQ(opened.asset->channelCount(), 2);

    const QString hlg =
        makeMedia("hlg10.mp4", kPicture + QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p10le",
                                                      "-color_primaries", "bt2020", "-color_trc",
                                                      "arib-std-b67", "-colorspace", "bt2020nc"});
    const AvAsset::Opened tenBit = AvAsset::open(hlg);
    ASSERT_TRUE(tenBit.asset) << tenBit.error.toStdString();
    const AvAsset::Stream *hdr = tenBit.asset->videoStream();
    ASSERT_NE(hdr, nullptr);
    EXPECT_EQ(hdr->colorPrimaries, "bt2020");
    EXPECT_EQ(hdr->colorTransfer, "arib-std-b67");
    EXPECT_EQ(hdr->colorMatrix, "bt2020nc");
    EXPECT_EQ(hdr->pixelFormat, "yuv420p10le");
    EXPECT_EQ(hdr->bitDepth, 10);
    EXPECT_FALSE(tenBit.asset->hasAudio());

    const AvAsset::Opened plain = AvAsset::open(h264Aac());
    ASSERT_TRUE(plain.asset);
    // A file made without colour options reports an empty transfer.
    EXPECT_TRUE(plain.asset->videoStream()->colorTransfer.isEmpty());
}

TEST(AvAsset, BadFilesGiveNoAssetAndOneSentenceNamingTheFile) {
    QFile source(h264Aac());
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // The index of an mp4 made without faststart sits at the end, so a cut file has none.
    const QString truncated = writeFile("truncated.mp4", source.read(3000));
    const QString text = writeFile("notes.mp4", "These are notes, not a movie.\n");
    // h264aac.mp4 exists in the fixture directory, so this list would open if it were followed as
    // a concat script. Expecting failure shows it is read as a plain file.
    const QString list = writeFile("list.mp4", "ffconcat version 1.0\nfile 'h264aac.mp4'\n");
    const QString missing = QDir(mediaFixtureDir().path()).filePath("nowhere.mp4");
    ASSERT_FALSE(truncated.isEmpty());
    ASSERT_FALSE(text.isEmpty());
    ASSERT_FALSE(list.isEmpty());

    const struct {
        QString path;
        QString error;
    } cases[] = {
        {truncated, "Couldn't read “truncated.mp4”."},
        {text, "Couldn't read “notes.mp4”."},
        {list, "Couldn't read “list.mp4”."},
        {missing, "Couldn't find “nowhere.mp4”."},
        {mediaFixtureDir().path(),
         "Couldn't read “" + QFileInfo(mediaFixtureDir().path()).fileName() + "”."},
        {QString(), "Couldn't find “”."},
    };
    for (const auto &c : cases) {
        const AvAsset::Opened opened = AvAsset::open(c.path);
        EXPECT_FALSE(opened.asset) << c.path.toStdString();
        EXPECT_EQ(opened.error, c.error) << c.path.toStdString();
    }
}

TEST(AvAsset, CraftedNamesAreOpenedAsPlainLocalFiles) {
    const QDir dir(mediaFixtureDir().path());
    const QStringList names{"concat:clip.mp4", "http:clip.mp4", "-clip.mp4", "clip%d.mp4"};
    for (const QString &name : names) {
        // QFile::copy will not overwrite an existing file, so any copy left from an earlier run is
        // removed first.
        QFile::remove(dir.filePath(name));
        ASSERT_TRUE(QFile::copy(h264Aac(), dir.filePath(name)));
    }

    // Puts back the working directory even when an ASSERT ends the test early.
    struct RestoreCurrent {
        QString path = QDir::currentPath();
        ~RestoreCurrent() { QDir::setCurrent(path); }
    } restore;
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    for (const QString &name : names) {
        const AvAsset::Opened opened = AvAsset::open(name);
        ASSERT_TRUE(opened.asset) << name.toStdString() << ": " << opened.error.toStdString();
        // The relative name is resolved against the working directory into an absolute local path.
        EXPECT_EQ(opened.asset->path(), dir.absoluteFilePath(name));
        EXPECT_TRUE(opened.asset->isPlayable()) << name.toStdString();
    }
    // A name that is only a protocol is a missing local file, not a request to that protocol.
    EXPECT_FALSE(AvAsset::open("concat:h264aac.mp4|h264aac.mp4").asset);
}

TEST(AvAsset, OrientationAndDisplaySizeFollowTheTurn) {
    const struct {
        double rotation;
        int orientation;
        int width;
        int height;
    } cases[] = {
        {0, 1, 1920, 1080},   {90, 6, 1080, 1920}, {270, 8, 1080, 1920},
        {180, 3, 1920, 1080}, {45, 1, 2121, 2121}, {350, 1, 2078, 1397},
    };
    for (const auto &c : cases) {
        int width = 0, height = 0;
        // A right-angle turn swaps the sides, and other angles give the bounding box of the turned
        // frame. At 45°, 3000 * 0.7071 rounds to 2121 on each side. At 350°, 1920 * 0.985 + 1080 *
        // 0.174 gives 2078 wide and 1920 * 0.174 + 1080 * 0.985 gives 1397 high. Angles that are
        // not right angles get orientation 1.
        AvAsset::displaySize(1920, 1080, c.rotation, &width, &height);
        EXPECT_EQ(AvAsset::orientationOf(c.rotation), c.orientation) << c.rotation;
        EXPECT_EQ(width, c.width) << c.rotation;
        EXPECT_EQ(height, c.height) << c.rotation;
    }
}

} // namespace
