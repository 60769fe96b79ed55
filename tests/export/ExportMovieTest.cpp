/*
 * Exports small generated projects through the queue and reads the files back with probing tools.
 * The checks cover codec, profile, colour tags, frame rate and count, size, bit rate, key-frame
 * spacing, sound format and loudness. Sources come from makeMedia's test inputs; exportOnce runs
 * one item and returns its final queue item, and probeFile, streamOf and decodeErrors inspect the
 * output. Other cases check range-only exports in movie and FCPXML form, that failures leave an
 * existing destination as it was, the permission bits of written files, and that a colour look
 * file is applied.
 */
#include "ExportTestSupport.h"
#include "FCPXMLRules.h"

#include "render/CubeLUT.h"
#include "render/GradeBaker.h"

#include <QDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// The file name carries seconds, size and rate, so clips of different shape never share a name;
// picture plus a 440 Hz tone, as H.264 and stereo AAC.
QString clipWithSound(double seconds, const QString &size = QStringLiteral("320x240"),
                      const QString &rate = QStringLiteral("30")) {
    return makeMedia(
        QStringLiteral("clip-%1-%2-%3.mp4").arg(seconds).arg(size, rate),
        {"-f", "lavfi", "-i",
         QStringLiteral("testsrc2=size=%1:rate=%2:duration=%3").arg(size, rate).arg(seconds), "-f",
         "lavfi", "-i",
         QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds), "-c:v",
         "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2",
         "-shortest"});
}

// Pink noise: a crest high enough that a loud target needs the limiter.
QString noiseClip() {
    // 16-bit PCM in a mov container, so the noise reaches the export without lossy audio coding.
    return makeMedia(QStringLiteral("noise.mp4"),
                     {"-f",       "lavfi",
                      "-i",       "testsrc2=size=160x120:rate=30:duration=4",
                      "-f",       "lavfi",
                      "-i",       "anoisesrc=color=pink:amplitude=0.1:duration=4:r=48000:seed=3",
                      "-c:v",     "libx264",
                      "-preset",  "ultrafast",
                      "-pix_fmt", "yuv420p",
                      "-c:a",     "pcm_s16le",
                      "-ac",      "2",
                      "-f",       "mov",
                      "-shortest"});
}

// Probe output gives these numbers as JSON strings; a missing key reads as 0.
double number(const QJsonObject &o, const char *key) {
    return o.value(QLatin1String(key)).toString().toDouble();
}

class ExportMovieTest : public ExportTest {};

} // namespace

TEST_F(ExportMovieTest, H264MovieIsWhatTheSettingsSay) {
    // Three seconds at the 30/1 rate checked below gives the expected 90 frames.
    const Project p = smallProject(clipWithSound(3), 3);
    const QString path = outPath("film.mp4");
    const ExportQueue::Item item = exportOnce(p, ExportSettings(), path);
    ASSERT_EQ(item.status, ExportQueue::Status::done) << qPrintable(item.failure);
    EXPECT_EQ(filesIn(out.path()), QStringList{"film.mp4"}) << "no temporary file is left";

    const QJsonObject probe = probeFile(path);
    const QJsonObject video = streamOf(probe, "video");
    EXPECT_EQ(video.value("codec_name").toString(), "h264");
    EXPECT_EQ(video.value("profile").toString(), "High");
    EXPECT_EQ(video.value("pix_fmt").toString(), "yuv420p");
    EXPECT_EQ(video.value("width").toInt(), 320);
    EXPECT_EQ(video.value("height").toInt(), 240);
    EXPECT_EQ(video.value("color_primaries").toString(), "bt709");
    EXPECT_EQ(video.value("color_transfer").toString(), "bt709");
    EXPECT_EQ(video.value("color_space").toString(), "bt709");
    EXPECT_EQ(video.value("r_frame_rate").toString(), "30/1");
    EXPECT_EQ(video.value("nb_frames").toString(), "90");
    const QJsonObject audio = streamOf(probe, "audio");
    EXPECT_EQ(audio.value("codec_name").toString(), "aac");
    EXPECT_EQ(audio.value("sample_rate").toString(), "48000");
    EXPECT_EQ(audio.value("channels").toInt(), 2);

    const QStringList boxes = topLevelBoxes(path);
    // The index box comes before the media data, so it sits at the front of the file.
    ASSERT_TRUE(boxes.contains("moov") && boxes.contains("mdat")) << qPrintable(boxes.join(','));
    EXPECT_LT(boxes.indexOf("moov"), boxes.indexOf("mdat")) << qPrintable(boxes.join(','));
    // Empty error output means a full decode found nothing wrong.
    EXPECT_EQ(decodeErrors(path), QByteArray());
}

TEST_F(ExportMovieTest, CodecsProfilesAndColour) {
    struct Row {
        const char *name;
        ExportSettings::Codec codec;
        bool hdr;
        const char *codecName, *tag, *profile, *pixFmt, *primaries, *transfer, *space;
    };
    const Row rows[] = {
        {"hevc", ExportSettings::Codec::hevc, false, "hevc", "hvc1", "Main", "yuv420p", "bt709",
         "bt709", "bt709"},
        // HLG set to H.264 is written as HEVC Main 10.
        {"hlg", ExportSettings::Codec::h264, true, "hevc", "hvc1", "Main 10", "yuv420p10le",
         "bt2020", "arib-std-b67", "bt2020nc"},
    };
    for (const Row &row : rows) {
        // A fresh one-second 160x120 project per row; only hdr and the codec differ.
        Project p = smallProject(clipWithSound(1, "160x120"), 1, 160, 120);
        p.hdr = row.hdr;
        ExportSettings s;
        s.codec = row.codec;
        const QString path = outPath(QString::fromLatin1(row.name) + ".mp4");
        const ExportQueue::Item item = exportOnce(p, s, path);
        ASSERT_EQ(item.status, ExportQueue::Status::done) << row.name << qPrintable(item.failure);
        const QJsonObject video = streamOf(probeFile(path), "video");
        EXPECT_EQ(video.value("codec_name").toString(), row.codecName) << row.name;
        EXPECT_EQ(video.value("codec_tag_string").toString(), row.tag) << row.name;
        EXPECT_EQ(video.value("profile").toString(), row.profile) << row.name;
        EXPECT_EQ(video.value("pix_fmt").toString(), row.pixFmt) << row.name;
        EXPECT_EQ(video.value("color_primaries").toString(), row.primaries) << row.name;
        EXPECT_EQ(video.value("color_transfer").toString(), row.transfer) << row.name;
        EXPECT_EQ(video.value("color_space").toString(), row.space) << row.name;
        EXPECT_EQ(decodeErrors(path), QByteArray()) << row.name;
    }
}

TEST_F(ExportMovieTest, FrameRatesAndTinyFrames) {
    struct Row {
        const char *name;
        double fps;
        qint64 width, height;
        const char *rate;
        int wantWidth, wantHeight;
    };
    // 29.97 must come out as the exact 30000/1001, and a 1x1 frame is written as 2x2.
    const Row rows[] = {
        {"ntsc", 29.97, 160, 120, "30000/1001", 160, 120},
        {"tiny", 30, 1, 1, "30/1", 2, 2},
    };
    for (const Row &row : rows) {
        const Project p =
            smallProject(clipWithSound(2, "160x120"), 2, row.width, row.height, row.fps);
        const QString path = outPath(QString::fromLatin1(row.name) + ".mp4");
        const ExportQueue::Item item = exportOnce(p, ExportSettings(), path);
        ASSERT_EQ(item.status, ExportQueue::Status::done) << row.name << qPrintable(item.failure);
        const QJsonObject video = streamOf(probeFile(path), "video");
        EXPECT_EQ(video.value("r_frame_rate").toString(), row.rate) << row.name;
        EXPECT_EQ(video.value("width").toInt(), row.wantWidth) << row.name;
        EXPECT_EQ(video.value("height").toInt(), row.wantHeight) << row.name;
        // llround(2 × 29.97) = llround(59.94) = 60 frames, and 2 × 30 = 60 for the tiny row.
        EXPECT_EQ(video.value("nb_frames").toString().toLongLong(), std::llround(2 * row.fps))
            << row.name;
        EXPECT_EQ(decodeErrors(path), QByteArray()) << row.name;
    }
}

TEST_F(ExportMovieTest, BitRateAndKeyFramesOverTenSeconds) {
    const Project p = smallProject(clipWithSound(10), 10);
    const QString path = outPath("ten.mp4");
    ExportSettings s;
    const ExportQueue::Item item = exportOnce(p, s, path);
    ASSERT_EQ(item.status, ExportQueue::Status::done) << qPrintable(item.failure);
    const QJsonObject video = streamOf(probeFile(path), "video");
    // The settings' own rate for 320x240 at 30 fps; the measured rate may stray 15% either way.
    const double want = double(s.videoBitRate(320, 240, 30));
    EXPECT_NEAR(number(video, "bit_rate"), want, 0.15 * want);
    const std::vector<double> keys = keyFrameTimes(path);
    ASSERT_FALSE(keys.empty());
    // Key frames start at 0, no gap between them exceeds 2 s, and the last is within 2 s of the 10
    // s end; 1e-6 absorbs rounding in the times.
    EXPECT_EQ(keys.front(), 0);
    double last = 0;
    for (double t : keys) {
        EXPECT_LE(t - last, 2.0 + 1e-6);
        last = t;
    }
    EXPECT_LE(10 - last, 2.0 + 1e-6);
}

TEST_F(ExportMovieTest, SoundFileIs24BitWithEveryFrameRead) {
    Project p = smallProject(clipWithSound(3), 3);
    // A solid after the last sound adds no silence to a sound file.
    p.clips.append(Clip(p.videoTracks[1].id, ClipKind::solid, 2, 1.5));
    const QString path = outPath("sound.wav");
    ExportSettings s;
    // WAV carries sound only, so there must be no video stream.
    s.format = ExportSettings::Format::wav;
    const ExportQueue::Item item = exportOnce(p, s, path);
    ASSERT_EQ(item.status, ExportQueue::Status::done) << qPrintable(item.failure);
    const QJsonObject probe = probeFile(path);
    EXPECT_EQ(streamOf(probe, "video"), QJsonObject());
    const QJsonObject audio = streamOf(probe, "audio");
    EXPECT_EQ(audio.value("codec_name").toString(), "pcm_s24le");
    EXPECT_EQ(audio.value("sample_rate").toString(), "48000");
    EXPECT_EQ(audio.value("channels").toInt(), 2);
    EXPECT_EQ(audio.value("bits_per_sample").toInt(), 24);
    // 3 × 48000 = 144000 samples: exactly the 3 s of sound, with every frame present and nothing
    // added for the solid.
    EXPECT_EQ(audio.value("duration_ts").toInt(), 3 * 48000);
    EXPECT_EQ(decodeErrors(path), QByteArray());
}

TEST_F(ExportMovieTest, LoudnessReachesTheTargetUnderTheCeiling) {
    struct Row {
        ExportSettings::Format format;
        double target;
        double peakAllowance; // AAC overshoots the limiter a little
    };
    // MP4 aims at -14 with 0.3 of peak overshoot allowed; WAV aims at -16 with none.
    const Row rows[] = {{ExportSettings::Format::mp4, -14, 0.3},
                        {ExportSettings::Format::wav, -16, 0}};
    for (const Row &row : rows) {
        const Project p = smallProject(noiseClip(), 4, 160, 120);
        ExportSettings s;
        s.format = row.format;
        s.loudness = row.target;
        const QString path = outPath("loud." + fileExtension(row.format));
        const ExportQueue::Item item = exportOnce(p, s, path);
        ASSERT_EQ(item.status, ExportQueue::Status::done) << qPrintable(item.failure);
        const std::optional<Loudness> measured = ebur128Loudness(path);
        ASSERT_TRUE(measured);
        // Checked against an independent EBU R128 measurement, within 0.5 of the target.
        EXPECT_NEAR(measured->lufs, row.target, 0.5) << qPrintable(fileExtension(row.format));
        EXPECT_LE(measured->truePeakDB, truePeakCeiling(row.format) + row.peakAllowance)
            << qPrintable(fileExtension(row.format));
        ASSERT_TRUE(item.reached);
        // The loudness the queue reports must match that measurement to within 0.3.
        EXPECT_NEAR(item.reached->lufs, measured->lufs, 0.3);
        EXPECT_TRUE(item.loudnessText());
    }
}

TEST_F(ExportMovieTest, RangeOnlyStartsAtZero) {
    Project p = smallProject(clipWithSound(3), 3);
    // In at 1, out at 2.5: 1.5 s, or 45 frames at 30 fps, and the output starts at 0 rather than
    // 1.
    p.inPoint = 1;
    p.outPoint = 2.5;
    ExportSettings s;
    s.rangeOnly = true;
    const QString path = outPath("range.mp4");
    ASSERT_EQ(exportOnce(p, s, path).status, ExportQueue::Status::done);
    const QJsonObject video = streamOf(probeFile(path), "video");
    EXPECT_EQ(video.value("nb_frames").toString(), "45");
    EXPECT_NEAR(number(video, "start_time"), 0, 1e-3);

    s.format = ExportSettings::Format::fcpxml;
    const QString xml = outPath("range.fcpxml");
    ASSERT_EQ(exportOnce(p, s, xml).status, ExportQueue::Status::done);
    const QByteArray text = readBytes(xml);
    EXPECT_EQ(fcpxmlRules::errors(text), QStringList());
    // The FCPXML gives the 1.5 s as 3/2s and starts its timecode at 0.
    EXPECT_TRUE(text.contains("duration=\"3/2s\" tcStart=\"0s\"")) << text.constData();
    // The first clip sits at offset 0 and keeps the source clip's name.
    EXPECT_TRUE(text.contains("offset=\"0s\" name=\"clip-3"));
}

TEST_F(ExportMovieTest, FailuresLeaveNothingUnderTheUsersNameAndKeepWhatWasThere) {
    const Project p = smallProject(clipWithSound(3), 3);
    // An existing file is replaced only by a complete export.
    const QString existing = outPath("existing.mp4");
    writeBytes(existing, "old");
    ASSERT_EQ(exportOnce(p, ExportSettings(), existing).status, ExportQueue::Status::done);
    // A complete export replaces the old bytes.
    EXPECT_NE(readBytes(existing), QByteArray("old"));

    // A folder with the destination's name is never removed.
    const QString folder = outPath("folder.mp4");
    QDir().mkpath(folder);
    writeBytes(folder + "/inside.txt", "kept");
    // The destination is a folder: the export fails with a message about it and the folder's
    // contents stay.
    ExportQueue::Item item = exportOnce(p, ExportSettings(), folder);
    EXPECT_EQ(item.status, ExportQueue::Status::failed);
    EXPECT_TRUE(item.failure.contains("folder named")) << qPrintable(item.failure);
    EXPECT_EQ(readBytes(folder + "/inside.txt"), "kept");

    // A folder nobody may write in.
    item = exportOnce(p, ExportSettings(), QStringLiteral("/proc/lumo-export-test.mp4"));
    EXPECT_EQ(item.status, ExportQueue::Status::failed);
    EXPECT_FALSE(item.failure.isEmpty());

    // A full disk, stood for by a file-size limit: the export fails, the old file stays.
    const QString full = outPath("full.mp4");
    writeBytes(full, "old");
    const QStringList before = filesIn(out.path());
    // Saved so the limit can be put back right after the export.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // With SIGXFSZ ignored, writes past the limit fail with an error instead of ending the test
    // process.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // A 32 KiB cap, so writing the movie runs into the limit and fails.
    small.rlim_cur = 32 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    item = exportOnce(p, ExportSettings(), full);
    // Put back before any check, so a failed expectation cannot leave the cap in place for later
    // tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(item.status, ExportQueue::Status::failed);
    EXPECT_FALSE(item.failure.isEmpty());
    EXPECT_EQ(readBytes(full), "old");
    EXPECT_EQ(filesIn(out.path()), before) << "the temporary file is removed";
}

TEST_F(ExportMovieTest, WrittenFilesHaveTheModesOfOrdinaryFiles) {
    struct Row {
        ExportSettings::Format format;
        mode_t umask;
        std::optional<mode_t> replaced; // the mode of a file already there
        mode_t want;
    };
    // New files follow the umask: 0666 & ~022 = 0644 and 0666 & ~027 = 0640. A replaced file keeps
    // its old mode whatever the umask, as 0664 does under 077.
    const Row rows[] = {
        {ExportSettings::Format::mp4, 022, std::nullopt, 0644},
        {ExportSettings::Format::wav, 027, std::nullopt, 0640},
        {ExportSettings::Format::mp4, 022, 0640, 0640},
        {ExportSettings::Format::wav, 077, 0664, 0664},
        {ExportSettings::Format::fcpxml, 022, std::nullopt, 0644},
    };
    const Project p = smallProject(clipWithSound(1, "160x120"), 1, 160, 120);
    for (const Row &row : rows) {
        const QString path = outPath("mode." + fileExtension(row.format));
        // Rows reuse one path per format, so each row starts with no file unless it sets one up.
        QFile::remove(path);
        if (row.replaced) {
            writeBytes(path, "old");
            ::chmod(QFile::encodeName(path).constData(), *row.replaced);
        }
        // umask returns the previous mask, which is restored straight after the export so the
        // ASSERT below cannot leave it changed.
        const mode_t saved = ::umask(row.umask);
        ExportSettings s;
        s.format = row.format;
        const ExportQueue::Item item = exportOnce(p, s, path);
        ::umask(saved);
        ASSERT_EQ(item.status, ExportQueue::Status::done) << qPrintable(item.failure);
        struct stat written {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &written), 0);
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
        EXPECT_EQ(written.st_mode & 07777, row.want)
            << qPrintable(fileExtension(row.format)) << " umask " << std::oct << row.umask;
    }
}

TEST_F(ExportMovieTest, AMovieWaitsForItsUnreadLookFileAndGoesOutGraded) {
    // Both caches are emptied so this export has to read the look file itself.
    CubeLUT::clearCache();
    GradeBaker::clearCache();
    // Every colour to blue.
    const QString look = QDir(root.path()).filePath("blue.cube");
    // A 2x2x2 cube has 8 entries, and each is 0 0 1, so every input colour maps to full blue.
    writeBytes(look, "LUT_3D_SIZE 2\n" + QByteArray("0 0 1\n").repeated(8));
    Project p = smallProject(clipWithSound(1), 1);
    ColorGrade grade;
    grade.look = look;
    p.editClip(p.clips[0].id)->grade = grade;

    const QString path = outPath("graded.mp4");
    const ExportQueue::Item item = exportOnce(p, ExportSettings(), path);
    ASSERT_EQ(item.status, ExportQueue::Status::done) << qPrintable(item.failure);
    // Decodes only the first frame as packed RGB, 3 bytes per pixel.
    const ToolRun frame =
        runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-frames:v", "1", "-f",
                                           "rawvideo", "-pix_fmt", "rgb24", "-"});
    // 320 × 240 × 3 = 230400 bytes for one frame.
    ASSERT_EQ(frame.out.size(), 320 * 240 * 3);
    double sums[3] = {0, 0, 0};
    for (qsizetype i = 0; i < frame.out.size(); ++i)
        sums[i % 3] += quint8(frame.out[i]);
    const double pixels = 320 * 240;
    // Average per channel: red and green stay near 0 and blue near 255, with room for coding loss.
    EXPECT_LT(sums[0] / pixels, 20) << "red";
    EXPECT_LT(sums[1] / pixels, 20) << "green";
    EXPECT_GT(sums[2] / pixels, 230) << "blue";
    // Cleared again so later tests do not reuse this blue look.
    CubeLUT::clearCache();
    GradeBaker::clearCache();
}
