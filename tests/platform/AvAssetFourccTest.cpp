/*
 * Makes small files with ffmpeg from lavfi test sources through makeMedia, opens each with
 * AvAsset, and checks the four-character code reported for its video and audio streams. An empty
 * expected code means either no such stream or a stream without a code.
 */
#include "platform/av/AvAsset.h"

#include "MediaFixtures.h"

#include <gtest/gtest.h>

namespace {

// A 160x120, 25 fps picture source and a 440 Hz tone, each lasting one second.
const QStringList kFourccPicture{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1"};
const QStringList kFourccTone{"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};

} // namespace

// Each stream's four-character code as its container names it; none for a WAV's format number.
TEST(AvAssetFourcc, SampleDescriptionCodes) {
    const struct {
        const char *name;
        QStringList arguments;
        QString video, audio;
    } rows[] = {
        {"fourcc-h264-aac.mp4",
         kFourccPicture + kFourccTone +
             QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"},
         "avc1", "mp4a"},
        {"fourcc-hevc.mp4",
         kFourccPicture +
             QStringList{"-c:v", "libx265", "-x265-params", "log-level=error", "-tag:v", "hvc1"},
         "hvc1",
         {}},
        {"fourcc-pcm.mov",
         kFourccPicture + kFourccTone +
             QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"},
         "avc1", "sowt"},
        {"fourcc-tone.wav", kFourccTone, {}, {}},
    };
    for (const auto &row : rows) {
        // makeMedia returns an empty path when ffmpeg fails, and the assert reports which row it
        // was.
        const QString path = makeMedia(row.name, row.arguments);
        ASSERT_FALSE(path.isEmpty()) << row.name;
        const AvAsset::Opened opened = AvAsset::open(path);
        ASSERT_TRUE(opened.asset) << row.name;
        // A missing video stream passes only when the row expects no video code.
        if (const AvAsset::Stream *video = opened.asset->videoStream())
            EXPECT_EQ(video->fourcc.toStdString(), row.video.toStdString()) << row.name;
        else
            EXPECT_TRUE(row.video.isEmpty()) << row.name;
        // An expected audio code requires an audio stream. With no expected code, the stream may
        // be absent, but if one is present its code must be empty.
        ASSERT_TRUE(opened.asset->audioStream() || row.audio.isEmpty()) << row.name;
        if (const AvAsset::Stream *audio = opened.asset->audioStream())
            EXPECT_EQ(audio->fourcc.toStdString(), row.audio.toStdString()) << row.name;
    }
}
