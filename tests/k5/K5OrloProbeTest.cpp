// Probing local recipe media made by ffmpeg: pictures by content, clips after their display
// turn, sounds without video, and everything that is not a regular file of the role's type.
#include "K5OrloMedia.h"

#include "k5/orlo/K5OrloProbe.h"
#include "platform/Sha256.h"

#include <QDir>

#include <sys/stat.h>
#include <sys/types.h>

namespace {

// Media of the probe tests, made once per program.
struct OrloProbeMedia {
    // The folder and every file made in it go away when the static instance is destroyed at
    // program exit.
    QTemporaryDir dir;
    // Each path lies inside `dir`, and each extension either matches the content or deliberately
    // contradicts it. The probe must judge by file type and content, not by name.
    QString png, capitalPng, jpeg, webp, jpegAsPng, emptyPng, folderPng, fifoPng, portrait,
        soundMovie, mp3WithCover, wav, link;
    // Starts true and is and-ed with each checked step below. Because `&&` short-circuits, one
    // failure skips the rest. Every test asserts this first rather than testing against half-made
    // media.
    bool made = true;

    // A function-local static is built on the first call, whichever test runs first. ffmpeg
    // therefore runs once for all the probe tests, and later calls return the same instance.
    static OrloProbeMedia &shared() {
        static OrloProbeMedia media;
        return media;
    }

    // Joins a name onto the temporary folder without checking that it exists, so "missing.png"
    // yields a path to no file.
    QString path(const char *name) const { return dir.filePath(QString::fromUtf8(name)); }

  private:
    // Private, so `shared()` is the only way to build the media.
    OrloProbeMedia() {
        png = path("ref.png");
        capitalPng = path("Shot.PNG");
        jpeg = path("ref.jpeg");
        webp = path("ref.webp");
        jpegAsPng = path("really-jpeg.png");
        emptyPng = path("empty.png");
        folderPng = path("folder.png");
        fifoPng = path("pipe.png");
        portrait = path("portrait.mov");
        soundMovie = path("sound-only.mov");
        mp3WithCover = path("song.mp3");
        wav = path("tone.wav");
        link = path("link.png");
        // The capital-lettered file is forced to APNG through `format`. Its type then does not
        // depend on how ffmpeg reads an upper-case extension.
        made = made && k5Picture(png, 320, 240) && k5Picture(capitalPng, 64, 48, u"apng"_s);
        made = made && k5Picture(jpeg, 200, 100) && k5Picture(webp, 96, 80);
        // JPEG bytes under a .png name. The refusal table expects the unreadable sentence for it,
        // not the unsupported one.
        made = made && k5Picture(jpegAsPng, 320, 240, u"mjpeg"_s);
        // An existing regular file with nothing in it to decode.
        k5WriteFile(emptyPng, {});
        // A directory and a FIFO both carry .png names, so only their file type can get them
        // refused. `mkfifo` returns 0 on success.
        made = made && QDir().mkdir(folderPng) &&
               ::mkfifo(QFile::encodeName(fifoPng).constData(), 0600) == 0;
        // A symbolic link to `png`, used to check that a probe through it records the target.
        made = made && QFile::link(png, link);
        // A landscape-coded frame shown turned a quarter: portrait on screen. The turn is
        // written by a stream copy (an encoding run drops it).
        const QString landscape = path("landscape.mov");
        // 0.2 s at 25 frames per second gives 5 frames coded at 1920×1080, landscape.
        made = made && k5Ffmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=1920x1080:rate=25"_s,
                                 u"-t"_s, u"0.2"_s, u"-c:v"_s, u"libx264"_s, u"-preset"_s,
                                 u"ultrafast"_s, u"-pix_fmt"_s, u"yuv420p"_s, landscape});
        // The stream is copied as is and the rotate=90 tag is added. The measures table then
        // expects 1080×1920.
        made = made && k5Ffmpeg({u"-i"_s, landscape, u"-c"_s, u"copy"_s, u"-metadata:s:v:0"_s,
                                 u"rotate=90"_s, portrait});
        // A .mov holding only an AAC sine: a movie container with no video track, so the video
        // role gets the no-track sentence.
        made = made && k5Ffmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=duration=1"_s, u"-c:a"_s,
                                 u"aac"_s, soundMovie});
        // The cover is only an input of the MP3 below.
        const QString cover = path("cover.png");
        made = made && k5Picture(cover, 64, 64);
        // Both inputs are mapped, and the PNG is stored as an attached picture in ID3v2.3 tags.
        // The audio role must still find a sound without treating the cover as video.
        made = made && k5Ffmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=duration=1.5"_s, u"-i"_s,
                                 cover, u"-map"_s, u"0"_s, u"-map"_s, u"1"_s, u"-c:a"_s,
                                 u"libmp3lame"_s, u"-c:v"_s, u"png"_s, u"-disposition:v"_s,
                                 u"attached_pic"_s, u"-id3v2_version"_s, u"3"_s, mp3WithCover});
        // Two seconds of sine; the WAV format is chosen from the extension.
        made = made && k5Ffmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=duration=2"_s, wav});
    }
};

// Probes the path as a local-file URL and waits for the result, so each test reads it in line.
K5Result<K5OrloAttachment> orloProbe(const QString &path, K5OrloRole role) {
    return k5Wait(K5OrloProbe::probe(QUrl::fromLocalFile(path), role));
}

} // namespace

// Each case must fail with a probe problem whose message is exactly its expected sentence.
TEST(K5OrloProbe, RefusalsTable) {
    const OrloProbeMedia &media = OrloProbeMedia::shared();
    ASSERT_TRUE(media.made);
    // The expected sentences cover three cases: a wrong file type or role kind, a picture that
    // cannot be read, and a file without a track of the role's kind.
    const QString unsupported = u"请选择受支持的本地素材。"_s;
    const QString unreadable = u"参考图片无法读取。"_s;
    const QString noTrack = u"素材缺少匹配角色的媒体轨道。"_s;
    struct Case {
        const char *name;
        QString path;
        K5OrloRole role;
        QString sentence;
    };
    const QList<Case> cases{
        {"a png for the video role", media.png, K5OrloRole::video, unsupported},
        {"a folder named .png", media.folderPng, K5OrloRole::images, unsupported},
        // Refused from its type alone: nothing waits for a writer.
        {"a FIFO named .png", media.fifoPng, K5OrloRole::first, unsupported},
        {"a JPEG named .png", media.jpegAsPng, K5OrloRole::images, unreadable},
        {"a zero-byte .png", media.emptyPng, K5OrloRole::last, unreadable},
        {"a sound-only movie for video", media.soundMovie, K5OrloRole::video, noTrack},
        {"a movie for the audio role", media.portrait, K5OrloRole::audio, unsupported},
        {"a wav for an image role", media.wav, K5OrloRole::images, unsupported},
    };
    // ASSERT rather than EXPECT on failure: a case that succeeded has no error to read below, so
    // the loop stops there.
    for (const Case &c : cases) {
        const K5Result<K5OrloAttachment> result = orloProbe(c.path, c.role);
        ASSERT_FALSE(result) << c.name;
        // `problem()` marks the probe's own refusal; the platform errors are checked apart below.
        ASSERT_TRUE(result.error().problem()) << c.name << ": " << result.message().toStdString();
        EXPECT_EQ(result.message().toStdString(), c.sentence.toStdString()) << c.name;
    }

    // A missing file is the platform's error, not a sentence of the probe.
    const K5Result<K5OrloAttachment> missing =
        orloProbe(media.path("missing.png"), K5OrloRole::images);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().platform()) << missing.message().toStdString();
    // The platform's message names the file it could not open.
    EXPECT_TRUE(missing.message().contains(u"missing.png"_s));
}

// Each case must succeed with exact pixel sizes for pictures and movies, and 0×0 for sounds.
TEST(K5OrloProbe, MeasuresTable) {
    const OrloProbeMedia &media = OrloProbeMedia::shared();
    ASSERT_TRUE(media.made);
    struct Case {
        const char *name;
        QString path;
        K5OrloRole role;
        double width, height, seconds; // seconds < 0: a length near -seconds
    };
    const QList<Case> cases{
        {"png", media.png, K5OrloRole::images, 320, 240, 0},
        {"capital PNG", media.capitalPng, K5OrloRole::first, 64, 48, 0},
        {"jpeg", media.jpeg, K5OrloRole::last, 200, 100, 0},
        {"webp", media.webp, K5OrloRole::images, 96, 80, 0},
        {"portrait movie", media.portrait, K5OrloRole::video, 1080, 1920, -0.2},
        // The cover picture is no video track.
        {"mp3 with cover art", media.mp3WithCover, K5OrloRole::audio, 0, 0, -1.5},
        {"wav", media.wav, K5OrloRole::audio, 0, 0, -2},
    };
    for (const Case &c : cases) {
        const K5Result<K5OrloAttachment> result = orloProbe(c.path, c.role);
        // On failure, the probe's reason is printed next to the case name.
        ASSERT_TRUE(result) << c.name << ": " << result.message().toStdString();
        const K5OrloAttachment &attachment = result.value();
        EXPECT_EQ(attachment.role, c.role) << c.name;
        EXPECT_EQ(attachment.width, c.width) << c.name;
        EXPECT_EQ(attachment.height, c.height) << c.name;
        // A negative `seconds` is a length to match within 0.1 s; for example, -1.5 accepts 1.4 to
        // 1.6. Zero demands exactly 0, as for every picture.
        if (c.seconds < 0)
            EXPECT_NEAR(attachment.duration, -c.seconds, 0.1) << c.name;
        else
            EXPECT_EQ(attachment.duration, 0) << c.name;
        EXPECT_EQ(attachment.source, QUrl::fromLocalFile(c.path)) << c.name;
        // The digest is recomputed from the file's bytes now, so the attachment must carry the
        // hash of the content it measured.
        EXPECT_EQ(attachment.sha256.toStdString(), Sha256::hex(k5ReadFile(c.path)).toStdString())
            << c.name;
    }
}

TEST(K5OrloProbe, LinkIsRecordedAsItsTarget) {
    const OrloProbeMedia &media = OrloProbeMedia::shared();
    ASSERT_TRUE(media.made);
    const K5Result<K5OrloAttachment> viaLink = orloProbe(media.link, K5OrloRole::images);
    const K5Result<K5OrloAttachment> target = orloProbe(media.png, K5OrloRole::images);
    ASSERT_TRUE(viaLink) << viaLink.message().toStdString();
    ASSERT_TRUE(target);
    // The whole attachments must match, source included. The link is therefore recorded as the PNG
    // itself, never as the link's path.
    EXPECT_EQ(viaLink.value(), target.value());
    EXPECT_EQ(viaLink.value().source, QUrl::fromLocalFile(media.png));
}
