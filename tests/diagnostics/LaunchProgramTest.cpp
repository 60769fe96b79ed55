// The launch chain in the real program: a document the test writes is opened with "--open" and
// driven by switches; the test reads standard error, looks at the files and the settings the
// run leaves, then ends the program with SIGTERM as a script would.
#include "LaunchProgram.h"

#include "model/SavedDocument.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

class LaunchProgramTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_media = new QTemporaryDir;
        s_made = launchProgramMakeMedia(
            {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=s=160x90:r=30:d=3"_s, u"-f"_s, u"lavfi"_s,
             u"-i"_s, u"sine=f=440:d=3"_s, u"-shortest"_s, u"-c:v"_s, u"libx264"_s, u"-preset"_s,
             u"ultrafast"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s,
             s_media->filePath(u"a_clip.mp4"_s)});
    }
    static void TearDownTestSuite() {
        delete s_media;
        s_media = nullptr;
    }
    void SetUp() override {
        if (!s_made)
            GTEST_SKIP() << "ffmpeg could not make the media";
        ASSERT_TRUE(m_home.isValid());
    }

    // Two clips of a_clip.mp4 (3 s each unless told) one after the other with their sounds, and
    // a marker.
    QString writeDocument(double clipSeconds = 3) const {
        Project p;
        MediaAsset asset;
        asset.path = s_media->filePath(u"a_clip.mp4"_s);
        asset.name = u"a_clip.mp4"_s;
        asset.duration = 3;
        asset.width = 160;
        asset.height = 90;
        asset.fps = 30;
        asset.hasAudio = true;
        p.assets.append(asset);
        for (double start : {0.0, clipSeconds}) {
            const QUuid link = QUuid::createUuid();
            Clip video(p.videoTracks[0].id, ClipKind::video, start, clipSeconds);
            video.assetID = asset.id;
            video.linkID = link;
            Clip sound(p.audioTracks[0].id, ClipKind::audio, start, clipSeconds);
            sound.assetID = asset.id;
            sound.linkID = link;
            p.clips.append(video);
            p.clips.append(sound);
        }
        Marker marker;
        marker.time = 2;
        p.markers = SharedList<Marker>();
        p.markers->append(marker);
        const QString path = m_home.filePath(u"d.wick"_s);
        EXPECT_TRUE(SavedDocument(1, p).write(path, SavedDocument::Layout::pretty));
        return path;
    }
    QJsonObject settings() const {
        QFile file(m_home.filePath(u"config/lumo-k5/lumo-k5.json"_s));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    static inline QTemporaryDir *s_media = nullptr;
    static inline bool s_made = false;
    QTemporaryDir m_home;
};

} // namespace

// One run through main's chain: the document opens, the seek lands before the time style
// toggles (four lines, ending on the style it found), the theme is stored, the "Dark" of a
// second "--switch-theme" is never read, and a value that is no number skips its step.
TEST_F(LaunchProgramTest, ChainSeeksTogglesAndSetsTheTheme) {
    const QString document = writeDocument();
    LaunchProgramRun run(m_home.path(), {u"--open"_s, document, u"--seek"_s, u"1.5"_s, u"--pps"_s,
                                         u"x"_s, u"--switch-theme"_s, u"light"_s,
                                         u"--switch-theme"_s, u"Dark"_s, u"--toggle-time"_s});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitForLines(u"TOGGLE TIME"_s, 4, 60)) << run.text().toStdString();
    run.stop();

    const QString still = u" playhead 1.5 -> [1.5, 1.5, 1.5, 1.5, 1.5, 1.5]"_s;
    EXPECT_EQ(run.linesStartingWith(u"TOGGLE TIME"_s),
              (QStringList{u"TOGGLE TIME simple"_s + still, u"TOGGLE TIME timecode"_s + still,
                           u"TOGGLE TIME simple"_s + still, u"TOGGLE TIME timecode"_s + still}))
        << run.text().toStdString();
    EXPECT_EQ(settings().value(u"appearance"_s).toString(), u"light"_s);
    EXPECT_EQ(settings().value(u"timeStyle"_s).toString(), u"timecode"_s);
}

// The queued exports made for real: the 4K HEVC movie is complete before the sound's file is
// begun (both are written under hidden names and renamed when complete), and both read back as
// asked. Two 0.1 s clips (six frames) keep the 4K encode short: x265 alone takes about 4 s of
// CPU to set up for one 2160p frame. The step is the same at any length.
TEST_F(LaunchProgramTest, QueuedExportsAreMadeMovieFirst) {
    const QString document = writeDocument(0.1);
    const QDir out(m_home.filePath(u"out"_s));
    ASSERT_TRUE(QDir().mkpath(out.path()));
    const QString movie = out.filePath(u"queued_4k.mp4"_s);
    const QString sound = out.filePath(u"queued.wav"_s);
    LaunchProgramRun run(m_home.path(), {u"--open"_s, document, u"--queue-exports"_s, out.path()});
    ASSERT_TRUE(run.started());
    QStringList beforeMovie; // entries seen beside the movie's hidden file before it was renamed
    const bool made = run.waitUntil(
        [&] {
            const QStringList entries = out.entryList(QDir::Files | QDir::Hidden);
            if (!entries.contains(u"queued_4k.mp4"_s) && entries.size() > 1)
                beforeMovie = entries;
            return entries.contains(u"queued_4k.mp4"_s) && entries.contains(u"queued.wav"_s);
        },
        180);
    run.stop();
    ASSERT_TRUE(made) << out.entryList(QDir::Files | QDir::Hidden).join(u", "_s).toStdString()
                      << run.text().toStdString();
    EXPECT_TRUE(beforeMovie.isEmpty()) << beforeMovie.join(u", "_s).toStdString();
    const QFileInfo movieInfo(movie);
    const QFileInfo soundInfo(sound);
    // The sound's file was made after the movie's last write (birth times where the file system
    // keeps them).
    const QDateTime soundBorn =
        soundInfo.birthTime().isValid() ? soundInfo.birthTime() : soundInfo.lastModified();
    EXPECT_LE(movieInfo.lastModified(), soundBorn);

    const auto probe = [](const QString &path, const QString &entries) {
        QProcess ffprobe;
        ffprobe.start(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_entries"_s, entries, u"-of"_s,
                                     u"default=noprint_wrappers=1"_s, path});
        ffprobe.waitForFinished(30000);
        return QString::fromUtf8(ffprobe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    };
    const QStringList video = probe(movie, u"stream=codec_type,codec_name,width,height"_s);
    EXPECT_TRUE(video.contains(u"codec_name=hevc"_s)) << video.join(u' ').toStdString();
    EXPECT_TRUE(video.contains(u"width=3840"_s)) << video.join(u' ').toStdString();
    EXPECT_TRUE(video.contains(u"height=2160"_s)) << video.join(u' ').toStdString();
    const QStringList audio = probe(sound, u"format=format_name:stream=codec_type,duration"_s);
    EXPECT_TRUE(audio.contains(u"format_name=wav"_s)) << audio.join(u' ').toStdString();
    EXPECT_TRUE(audio.contains(u"codec_type=audio"_s)) << audio.join(u' ').toStdString();
    EXPECT_FALSE(audio.contains(u"codec_type=video"_s)) << audio.join(u' ').toStdString();
}
