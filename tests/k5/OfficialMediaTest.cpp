/*
 * Checks K5OfficialInput::inspect against real media files, one table of rows per kind of input:
 * still images, reference videos, reference sounds and non-file addresses. Most files are made by
 * ffmpeg through OfficialMedia, whose folder lives for the whole program, so a file that already
 * exists is reused. Copies, links, padded files, FIFOs, empty and garbage files are removed and
 * written again on each run. Each row goes through officialCheck. It compares the refusal message
 * word for word, and for an accepted file it also checks the role, the SHA-256 of the file's bytes
 * and, when asked, the duration.
 */
#include "OfficialFixtures.h"

#include "k5/official/K5OfficialRequest.h"
#include "platform/Sha256.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// H.264 arguments passed as `codec` to OfficialMedia::video. The fastest preset keeps fixture
// encoding short.
QStringList officialH264() {
    return {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
            QStringLiteral("ultrafast")};
}

// AAC arguments passed as `audio`. A non-empty `audio` also makes OfficialMedia::video add the
// sine tone input, so these clips have a sound track.
QStringList officialAac() { return {QStringLiteral("-c:a"), QStringLiteral("aac")}; }

// A single testsrc2 frame at `size`, such as "320x256". ffmpeg picks the container and codec from
// the extension of `name`, so this one helper gives .png, .jpg and .webp stills. It returns empty
// when ffmpeg fails.
QString officialStill(const QString &name, const QString &size) {
    return OfficialMedia::shared().make(name, {QStringLiteral("-f"), QStringLiteral("lavfi"),
                                               QStringLiteral("-i"),
                                               QStringLiteral("testsrc2=size=%1").arg(size),
                                               QStringLiteral("-frames:v"), QStringLiteral("1")});
}

// A copy of a JPEG with an EXIF block whose orientation is 6 (shown turned a quarter).
QString officialRotatedJpeg(const QString &from, const QString &name) {
    // Unlike OfficialMedia::make, this rewrites the target on every call.
    const QString target = OfficialMedia::shared().path(name);
    QByteArray jpeg = k5ReadFile(from);
    // The segment is inserted after the first two bytes, so a shorter file has nowhere to put it.
    if (jpeg.size() < 2)
        return {};
    // "Exif\0\0", then a little-endian TIFF header and one IFD entry: 0x0112 SHORT 1 = 6.
    const QByteArray tiff = QByteArray("II*\0\x08\0\0\0", 8) + QByteArray("\x01\0", 2) +
                            QByteArray("\x12\x01\x03\0\x01\0\0\0\x06\0\0\0", 12) +
                            QByteArray(4, '\0');
    // 6 + 8 + 2 + 12 + 4 = 32 bytes of segment data.
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // A JPEG segment length counts its own two length bytes but not the marker: 32 + 2 = 34.
    const int length = int(payload.size()) + 2;
    QByteArray app1("\xFF\xE1", 2);
    // The length is written big-endian, high byte first: 34 becomes 0x00 then 0x22.
    app1.append(char(length >> 8)).append(char(length & 0xff)).append(payload);
    // Offset 2 is right after the start-of-image marker, so the new APP1 segment comes before
    // every segment of the source.
    jpeg.insert(2, app1);
    k5WriteFile(target, jpeg);
    return target;
}

// A HEIF still of the given size, the test pattern written by the fixture program.
QString officialHeif(const QString &name, int width, int height) {
    // An existing HEIF is reused, like the files from OfficialMedia::make.
    const QString target = OfficialMedia::shared().path(name);
    if (QFile::exists(target))
        return target;
    // The source frame is named after the target, for example "still.heic.png". Each HEIF size
    // therefore keeps its own PNG, and a second call does not reuse a frame of another size.
    const QString png = officialStill(name + QStringLiteral(".png"),
                                      QStringLiteral("%1x%2").arg(width).arg(height));
    // The conversion is done by the helper program at LUMO_HEIF_STILL, given the PNG path and then
    // the HEIF path. Either step failing yields an empty path, which officialCheck reports as a
    // fixture not made.
    if (png.isEmpty() || !k5Run(QStringLiteral(LUMO_HEIF_STILL), {png, target}))
        return {};
    return target;
}

// A copy of `from` grown with zero bytes to exactly `size` bytes.
QString officialPadded(const QString &from, const QString &name, qint64 size) {
    const QString target = OfficialMedia::shared().path(name);
    // QFile::copy refuses to overwrite, so an earlier run's file is removed first.
    QFile::remove(target);
    if (!QFile::copy(from, target))
        return {};
    QFile file(target);
    // QFile::resize fills the added bytes with zeros. The media data keeps its place at the start
    // and only the file size changes.
    return file.resize(size) ? target : QString();
}

// One inspect case. `name` labels failures, `role` is what the file is offered as, and `expected`
// is the exact message inspect must return.
struct OfficialMediaRow {
    const char *name;
    QString path;
    K5OfficialRole role;
    QString expected;    // empty: passes
    double seconds = -1; // checked when not negative
};

// SCOPED_TRACE adds the row's name to every failure inside. An ASSERT here returns only from this
// helper, so a missing fixture fails its own row and the caller's loop goes on to the next one.
void officialCheck(const OfficialMediaRow &row) {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(row.path.isEmpty()) << "fixture not made";
    const K5OfficialResult<K5OfficialInput> input =
        k5Wait(K5OfficialInput::inspect(QUrl::fromLocalFile(row.path), row.role));
    // The message is compared for every row, so an accepted file must come back with an empty
    // message.
    EXPECT_EQ(input.message(), row.expected);
    // The value is read only when inspect accepted the file and the row expected that. A refused
    // row, or a file wrongly accepted, was already reported by the check above.
    if (!input.ok() || !row.expected.isEmpty())
        return;
    EXPECT_EQ(input.value().role, row.role);
    // The hash must match the bytes on disk as read now, as a hex string.
    EXPECT_EQ(input.value().sha256, Sha256::hex(k5ReadFile(row.path)));
    // A tolerance of 0.05 s: a 2.5 s clip passes when inspect reports between 2.45 and 2.55
    // seconds.
    if (row.seconds >= 0)
        EXPECT_NEAR(input.value().seconds, row.seconds, 0.05);
}

// These expected messages are shared by several rows below. Because the comparison is verbatim,
// any wording change in inspect must be made here too.
const QString officialBadImage = QStringLiteral("图片编码或像素信息无效。");
const QString officialBadFormat = QStringLiteral("视频须为 H.264 或 HEVC，帧率 23.976–60 fps。");
const QString officialBadSound = QStringLiteral("参考视频的音频编码须为 AAC 或 MP3。");
const QString officialBadLength = QStringLiteral("每段参考视频或参考音频须为 2–15 秒。");

} // namespace

TEST(OfficialMedia, Stills) {
    OfficialMedia &media = OfficialMedia::shared();
    // PNG content under a .jpg name. Its row expects the bad-image message, so the content has to
    // agree with the extension.
    const QString png = officialStill(QStringLiteral("still.png"), QStringLiteral("320x256"));
    const QString pngAsJpg = media.path(QStringLiteral("png-inside.jpg"));
    QFile::remove(pngAsJpg);
    QFile::copy(png, pngAsJpg);
    // 256x640 has a ratio of 256/640 = 0.4, exactly the lower bound, and is expected to pass. The
    // scaled 256x641 below gives 0.3994 and is refused.
    const QString tall = officialStill(QStringLiteral("tall.jpg"), QStringLiteral("256x640"));
    // testsrc2 rounds sides to even numbers: the odd side comes from scaling.
    const QString tooTall =
        media.make(QStringLiteral("too-tall.png"),
                   {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("testsrc2=size=256x640"), QStringLiteral("-vf"),
                    QStringLiteral("scale=256:641"), QStringLiteral("-pix_fmt"),
                    QStringLiteral("rgb24"), QStringLiteral("-frames:v"), QStringLiteral("1")});
    // 6000x4000 has an acceptable ratio of 1.5, but its 6000-pixel side is above 5760. A flat
    // colour keeps this large frame cheap to make.
    const QString huge = media.make(QStringLiteral("huge.png"),
                                    {QStringLiteral("-f"), QStringLiteral("lavfi"),
                                     QStringLiteral("-i"), QStringLiteral("color=size=6000x4000"),
                                     QStringLiteral("-frames:v"), QStringLiteral("1")});
    // 640x256 sits at the upper ratio bound, 2.5. Its copy with an EXIF orientation added is still
    // accepted as a first frame.
    const QString wide = officialStill(QStringLiteral("wide.jpg"), QStringLiteral("640x256"));
    const QString turned = officialRotatedJpeg(wide, QStringLiteral("turned.jpg"));
    const QString webp = officialStill(QStringLiteral("still.webp"), QStringLiteral("300x300"));
    // The same PNG bytes under an upper-case extension, which must be accepted.
    const QString upper = media.path(QStringLiteral("UPPER.PNG"));
    QFile::remove(upper);
    QFile::copy(png, upper);
    // 512x384. Its copies below test the .heif extension, HEIF bytes under .png, and PNG bytes
    // under .heic. Only the copy whose extension is in the same family as its content passes.
    const QString heic = officialHeif(QStringLiteral("still.heic"), 512, 384);
    const QString heif = media.path(QStringLiteral("still-copy.heif"));
    QFile::remove(heif);
    QFile::copy(heic, heif);
    const QString heicAsPng = media.path(QStringLiteral("heic-inside.png"));
    QFile::remove(heicAsPng);
    QFile::copy(heic, heicAsPng);
    const QString pngAsHeic = media.path(QStringLiteral("png-inside.heic"));
    QFile::remove(pngAsHeic);
    QFile::copy(png, pngAsHeic);
    // A width of 200 is below 256, so this HEIF is refused as a first frame.
    const QString smallHeif = officialHeif(QStringLiteral("small.heif"), 200, 300);
    const QString garbage = media.path(QStringLiteral("garbage.png"));
    // 1000 bytes of 'x', which is no image format.
    k5WriteFile(garbage, QByteArray(1000, 'x'));
    const QString empty = media.path(QStringLiteral("empty.png"));
    // A zero-byte file gets its own empty-file message rather than the bad-image one.
    k5WriteFile(empty, {});

    // The png row has seconds 0, so a still must report no duration. The last row offers the
    // shared test video as a still and expects the format-or-size message, not the bad-image one.
    const OfficialMediaRow rows[] = {
        {"png", png, K5OfficialRole::first, {}, 0},
        {"png named .jpg", pngAsJpg, K5OfficialRole::image, officialBadImage},
        {"256x640", tall, K5OfficialRole::last, {}},
        {"256x641", tooTall, K5OfficialRole::last,
         QStringLiteral("尾帧图要求宽高 256–5760 像素，宽高比 0.4–2.5。")},
        {"6000x4000", huge, K5OfficialRole::image,
         QStringLiteral("参考图片要求宽高 256–5760 像素，宽高比 0.4–2.5。")},
        {"EXIF orientation 6", turned, K5OfficialRole::first, {}},
        {"webp", webp, K5OfficialRole::image, {}},
        {"upper-case extension", upper, K5OfficialRole::image, {}},
        {"heic", heic, K5OfficialRole::image, {}},
        {"HEIF brand as .heif", heif, K5OfficialRole::image, {}},
        {"HEIF named .png", heicAsPng, K5OfficialRole::image, officialBadImage},
        {"PNG named .heic", pngAsHeic, K5OfficialRole::image, officialBadImage},
        {"small HEIF", smallHeif, K5OfficialRole::first,
         QStringLiteral("首帧图要求宽高 256–5760 像素，宽高比 0.4–2.5。")},
        {"not an image", garbage, K5OfficialRole::image, officialBadImage},
        {"empty", empty, K5OfficialRole::image,
         QStringLiteral("参考图片是空文件（0 字节），请重新选择。")},
        {"a video as a still", K5Media::shared().video, K5OfficialRole::image,
         QStringLiteral("参考图片的格式或大小超出官方限制。")},
    };
    for (const OfficialMediaRow &row : rows)
        officialCheck(row);
}

TEST(OfficialMedia, Videos) {
    OfficialMedia &media = OfficialMedia::shared();
    // A 480x270 clip at 30 fps, 2.5 s long, with AAC sound (ratio 1.78). Its row also checks the
    // duration, and its bytes are the source of the padded files.
    const QString plain = media.video(QStringLiteral("plain.mp4"), QStringLiteral("480x270"),
                                      QStringLiteral("30"), 2.5, officialH264(), officialAac());
    const QString mov = media.video(QStringLiteral("plain.mov"), QStringLiteral("480x270"),
                                    QStringLiteral("30"), 2.5, officialH264());
    // A symbolic link with an .mp4 name pointing at a .mov is accepted, while one pointing at an
    // .mkv is refused. The row results follow the link's target, not the link's name. The link is
    // removed first because QFile::link does not replace an existing one.
    const QString link = media.path(QStringLiteral("link-to-mov.mp4"));
    QFile::remove(link);
    QFile::link(mov, link);
    const QString mkv = media.video(QStringLiteral("plain.mkv"), QStringLiteral("480x270"),
                                    QStringLiteral("30"), 2.5, officialH264());
    const QString linkToMkv = media.path(QStringLiteral("link-to-mkv.mp4"));
    QFile::remove(linkToMkv);
    QFile::link(mkv, linkToMkv);
    // The byte limit sits on a boundary: exactly 50,000,000 bytes passes and 50,000,001 is
    // refused. Both files hold the same clip followed by zeros.
    const QString exact = officialPadded(plain, QStringLiteral("exact.mp4"), 50000000);
    const QString over = officialPadded(plain, QStringLiteral("over.mp4"), 50000001);
    // 640x270 tagged with a 90° rotation. Read either way, the ratio is 2.37 or 0.42, both inside
    // 0.4–2.5, so the row passes whether or not inspect applies the rotation.
    const QString rotated =
        media.make(QStringLiteral("rotated.mp4"),
                   {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("testsrc2=size=640x270:rate=25"), QStringLiteral("-t"),
                    QStringLiteral("2.2"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                    QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                    QStringLiteral("ultrafast"), QStringLiteral("-metadata:s:v"),
                    QStringLiteral("rotate=90")});
    // The frame-rate bounds: 60 fps passes, 120 fps is refused, and 24000/1001 (23.976 fps) passes
    // at the lower bound.
    const QString fps60 = media.video(QStringLiteral("60.mp4"), QStringLiteral("320x256"),
                                      QStringLiteral("60"), 2.2, officialH264());
    const QString fps120 = media.video(QStringLiteral("120.mp4"), QStringLiteral("320x256"),
                                       QStringLiteral("120"), 2.2, officialH264());
    const QString ntsc = media.video(QStringLiteral("23976.mp4"), QStringLiteral("320x256"),
                                     QStringLiteral("24000/1001"), 2.2, officialH264());
    // The x265 log level is lowered so encoding does not fill the test output.
    const QStringList x265{QStringLiteral("-c:v"),         QStringLiteral("libx265"),
                           QStringLiteral("-preset"),      QStringLiteral("ultrafast"),
                           QStringLiteral("-x265-params"), QStringLiteral("log-level=error")};
    // The two HEVC clips differ only in their MP4 sample-entry tag. hev1 is refused with the
    // format message and hvc1 is accepted.
    const QString hev1 =
        media.video(QStringLiteral("hev1.mp4"), QStringLiteral("320x256"), QStringLiteral("25"),
                    2.2, QStringList(x265) << QStringLiteral("-tag:v") << QStringLiteral("hev1"));
    const QString hvc1 =
        media.video(QStringLiteral("hvc1.mp4"), QStringLiteral("320x256"), QStringLiteral("25"),
                    2.2, QStringList(x265) << QStringLiteral("-tag:v") << QStringLiteral("hvc1"));
    // MP3 sound inside MP4 is accepted, while PCM sound inside MOV is refused with the sound-codec
    // message.
    const QString mp3 = media.video(QStringLiteral("mp3-sound.mp4"), QStringLiteral("320x256"),
                                    QStringLiteral("25"), 2.2, officialH264(),
                                    {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
    const QString pcm = media.video(QStringLiteral("pcm-sound.mov"), QStringLiteral("320x256"),
                                    QStringLiteral("25"), 2.2, officialH264(),
                                    {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")});
    const QString silent = media.video(QStringLiteral("silent.mp4"), QStringLiteral("320x256"),
                                       QStringLiteral("25"), 2.2, officialH264());
    // 1.5 s is below the 2 s minimum.
    const QString shortClip = media.video(QStringLiteral("short.mp4"), QStringLiteral("320x256"),
                                          QStringLiteral("25"), 1.5, officialH264());
    // 16 s is above the 15 s maximum. At 5 fps this is only 80 frames.
    const QString longClip = media.video(QStringLiteral("long.mp4"), QStringLiteral("320x256"),
                                         QStringLiteral("5"), 16, officialH264());
    // A height of 200 is below 256.
    const QString small = media.video(QStringLiteral("small.mp4"), QStringLiteral("320x200"),
                                      QStringLiteral("25"), 2.2, officialH264());
    // An .mp4 holding only a 3 s AAC tone, refused because it has no picture track.
    const QString soundOnly =
        media.make(QStringLiteral("sound-only.mp4"),
                   {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("sine=frequency=440:duration=3"), QStringLiteral("-c:a"),
                    QStringLiteral("aac")});
    const QString fifo = media.path(QStringLiteral("fifo.mp4"));
    ::unlink(QFile::encodeName(fifo).constData());
    // inspect must report the FIFO as unreadable instead of blocking on a read that has no writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString emptyVideo = media.path(QStringLiteral("empty.mp4"));
    k5WriteFile(emptyVideo, {});
    const QString garbageVideo = media.path(QStringLiteral("garbage.mp4"));
    k5WriteFile(garbageVideo, QByteArray(4096, 'x'));
    // A directory carrying a video name. Its row expects the unreadable message.
    const QString folderVideo = media.path(QStringLiteral("folder.mp4"));
    QDir().mkpath(folderVideo);
    const QString officialUnreadableVideo =
        QStringLiteral("参考视频无法读取，文件可能已损坏或格式无法识别，请重新选择。");

    // Empty, garbage, FIFO and folder rows all expect messages that name the real problem, never
    // the over-the-limit one.
    const OfficialMediaRow rows[] = {
        {"h264 with AAC", plain, K5OfficialRole::video, {}, 2.5},
        {"mov", mov, K5OfficialRole::video, {}},
        {".mp4 link to a .mov", link, K5OfficialRole::video, {}},
        {".mp4 link to a .mkv", linkToMkv, K5OfficialRole::video,
         QStringLiteral("参考视频的格式或大小超出官方限制。")},
        {"50,000,000 bytes", exact, K5OfficialRole::video, {}},
        {"50,000,001 bytes", over, K5OfficialRole::video,
         QStringLiteral("参考视频的格式或大小超出官方限制。")},
        {"rotation 90", rotated, K5OfficialRole::video, {}},
        {"60 fps", fps60, K5OfficialRole::video, {}},
        {"23.976 fps", ntsc, K5OfficialRole::video, {}},
        {"120 fps", fps120, K5OfficialRole::video, officialBadFormat},
        {"hev1", hev1, K5OfficialRole::video, officialBadFormat},
        {"hvc1", hvc1, K5OfficialRole::video, {}},
        {"MP3 in MP4", mp3, K5OfficialRole::video, {}},
        {"PCM in MOV", pcm, K5OfficialRole::video, officialBadSound},
        {"no sound", silent, K5OfficialRole::video, {}},
        {"1.5 s", shortClip, K5OfficialRole::video, officialBadLength},
        {"16 s", longClip, K5OfficialRole::video, officialBadLength},
        {"320x200", small, K5OfficialRole::video,
         QStringLiteral("参考视频要求宽高 256–5760 像素，宽高比 0.4–2.5。")},
        {"no picture", soundOnly, K5OfficialRole::video, QStringLiteral("参考视频没有画面轨。")},
        {"a FIFO", fifo, K5OfficialRole::video, officialUnreadableVideo},
        // Empty or unreadable is said as such, never as "over the limit".
        {"0 bytes", emptyVideo, K5OfficialRole::video,
         QStringLiteral("参考视频是空文件（0 字节），请重新选择。")},
        {"not a video inside", garbageVideo, K5OfficialRole::video, officialUnreadableVideo},
        {"a folder named .mp4", folderVideo, K5OfficialRole::video, officialUnreadableVideo},
    };
    for (const OfficialMediaRow &row : rows)
        officialCheck(row);

    // The source is the canonical file, links resolved.
    const K5OfficialResult<K5OfficialInput> viaLink =
        k5Wait(K5OfficialInput::inspect(QUrl::fromLocalFile(link), K5OfficialRole::video));
    ASSERT_TRUE(viaLink.ok());
    EXPECT_EQ(viaLink.value().source, QUrl::fromLocalFile(QFileInfo(mov).canonicalFilePath()));
    ::unlink(QFile::encodeName(fifo).constData());
}

TEST(OfficialMedia, SoundsAndAddresses) {
    OfficialMedia &media = OfficialMedia::shared();
    // A 330 Hz tone of `seconds`. With no codec arguments, ffmpeg chooses the codec from the
    // extension.
    const auto sine = [&](const QString &name, double seconds, const QStringList &codec) {
        return media.make(
            name, QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("sine=frequency=330:duration=%1").arg(seconds)}
                      << codec);
    };
    // A 3 s WAV, whose row also checks that inspect reports 3 seconds.
    const QString wav = sine(QStringLiteral("sound.wav"), 3, {});
    const QString mp3 = sine(QStringLiteral("sound.mp3"), 3,
                             {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")});
    // 1.8 s is below the 2 s minimum shared with videos.
    const QString shortWav = sine(QStringLiteral("short.wav"), 1.8, {});
    // AAC sound in an .mp4 container is refused as reference audio.
    const QString m4aAsMp4 = sine(QStringLiteral("sound-in.mp4"), 3, officialAac());
    const QString padded =
        media.video(QStringLiteral("with-picture.mp4"), QStringLiteral("320x256"),
                    QStringLiteral("25"), 2.5, officialH264(), officialAac());
    // A clip with both picture and sound, copied under a .wav name. It is refused with the message
    // asking for a standalone WAV or MP3.
    const QString pictureAndSoundAsWav = media.path(QStringLiteral("picture-and-sound.wav"));
    QFile::remove(pictureAndSoundAsWav);
    QFile::copy(padded, pictureAndSoundAsWav);

    const OfficialMediaRow rows[] = {
        {"wav", wav, K5OfficialRole::audio, {}, 3},
        {"mp3", mp3, K5OfficialRole::audio, {}},
        {"1.8 s wav", shortWav, K5OfficialRole::audio, officialBadLength},
        {"audio named .mp4", m4aAsMp4, K5OfficialRole::audio,
         QStringLiteral("参考音频的格式或大小超出官方限制。")},
        {"picture and sound named .wav", pictureAndSoundAsWav, K5OfficialRole::audio,
         QStringLiteral("请选择独立的 WAV 或 MP3 音频。")},
    };
    for (const OfficialMediaRow &row : rows)
        officialCheck(row);

    // A web address, a mailto address and an empty URL are all refused with the same local-file
    // message. The address is streamed after the check so a failure shows which one broke.
    for (const char *address : {"https://example.com/a.png", "mailto:x@example.com", ""}) {
        const K5OfficialResult<K5OfficialInput> refused =
            k5Wait(K5OfficialInput::inspect(QUrl(QLatin1String(address)), K5OfficialRole::image));
        EXPECT_EQ(refused.message(), QStringLiteral("请选择本地素材文件。")) << address;
    }
    // A local path that does not exist gives a platform error rather than a refusal message. The
    // message is printed when the check fails.
    const K5OfficialResult<K5OfficialInput> missing = k5Wait(K5OfficialInput::inspect(
        QUrl::fromLocalFile(media.path(QStringLiteral("missing.png"))), K5OfficialRole::image));
    EXPECT_TRUE(missing.error().platform()) << missing.message().toStdString();
}
