// Comparison films from media made by ffmpeg here, checked by ffprobe and by the pixels of a
// decoded frame: the frame, the length, the sound's offset, the fitting of portrait, 4K and
// rotated pictures, the frame rate, and the output that is never replaced.
#include "k5/comparison/K5Comparison.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// Waits up to 300 s. The run counts as successful only on a normal exit with code 0, and standard
// output is collected even when it fails.
bool comparisonRun(const QString &program, const QStringList &arguments,
                   QByteArray *out = nullptr) {
    QProcess process;
    process.start(program, arguments);
    const bool ok = process.waitForFinished(300000) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (out)
        *out = process.readAllStandardOutput();
    return ok;
}

// A white picture of `size` for `seconds`, optionally with a tone from `soundAt` on.
QString makeClip(const QString &path, const QString &size, double seconds, int fps = 30,
                 std::optional<double> soundAt = std::nullopt) {
    // The lavfi colour source makes a white picture; for example `1280x720`, 6 s and 30 frames per
    // second.
    QStringList arguments{u"-y"_s,
                          u"-v"_s,
                          u"error"_s,
                          u"-f"_s,
                          u"lavfi"_s,
                          u"-i"_s,
                          u"color=c=white:s=%1:d=%2:r=%3"_s.arg(size).arg(seconds).arg(fps)};
    // `-itsoffset` delays the tone input by `soundAt`. The tone lasts `seconds - soundAt`, so both
    // end together: a 6 s clip with sound at 2 gets a 4 s tone from 2 s to 6 s.
    if (soundAt) {
        arguments << u"-itsoffset"_s << QString::number(*soundAt) << u"-f"_s << u"lavfi"_s
                  << u"-i"_s << u"sine=f=440:d=%1"_s.arg(seconds - *soundAt);
        arguments << u"-c:a"_s << u"aac"_s;
    }
    arguments << u"-c:v"_s << u"libx264"_s << u"-preset"_s << u"ultrafast"_s << u"-pix_fmt"_s
              << u"yuv420p"_s;
    arguments << path;
    EXPECT_TRUE(comparisonRun(u"ffmpeg"_s, arguments)) << path.toStdString();
    return path;
}

// If ffprobe fails, its output does not parse, and the result is an empty object whose lookups
// read as zero or empty.
QJsonObject probe(const QString &path) {
    QByteArray out;
    comparisonRun(
        u"ffprobe"_s,
        {u"-v"_s, u"error"_s, u"-show_streams"_s, u"-show_format"_s, u"-of"_s, u"json"_s, path},
        &out);
    return QJsonDocument::fromJson(out).object();
}

// Returns the first stream of the given codec type, or an empty object when there is none.
QJsonObject streamOf(const QJsonObject &probed, const QString &kind) {
    for (const QJsonValue &s : probed[u"streams"_s].toArray())
        if (s[u"codec_type"_s].toString() == kind)
            return s.toObject();
    return {};
}

// With `-ss` before `-i` the input is seeked before decoding. A failed extraction leaves no PNG,
// and loading it gives a null image.
QImage frameAt(const QString &path, double seconds, const QString &png) {
    comparisonRun(u"ffmpeg"_s, {u"-y"_s, u"-v"_s, u"error"_s, u"-ss"_s, QString::number(seconds),
                                u"-i"_s, path, u"-frames:v"_s, u"1"_s, png});
    return QImage(png);
}

// The first and last bright pixel along a row (or a column) inside [from, to).
std::pair<int, int> brightSpan(const QImage &image, bool row, int at, int from, int to) {
    // A pixel counts as bright when its grey value is above 128. If no pixel in the range is
    // bright, the span is (-1, -1).
    int first = -1, last = -1;
    for (int i = from; i < to; ++i) {
        const QRgb p = row ? image.pixel(i, at) : image.pixel(at, i);
        if (qGray(p) > 128) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    return {first, last};
}

// The media is built once, on the first `shared()` call, and reused by every test. Its folder
// lasts until the program exits.
struct ComparisonMedia {
    QTemporaryDir dir;
    QString reference, candidate, portrait, uhd, rotated, fast;
    static ComparisonMedia &shared() {
        static ComparisonMedia media;
        return media;
    }
    ComparisonMedia() {
        // A grey 10 s reference, so the white new version stands out on its half.
        reference = dir.filePath(u"ref.mp4"_s);
        // The reference is 1280x720 and 10 s long with a 220 Hz tone, so it is longer than the 6 s
        // candidate.
        comparisonRun(u"ffmpeg"_s, {u"-y"_s,
                                    u"-v"_s,
                                    u"error"_s,
                                    u"-f"_s,
                                    u"lavfi"_s,
                                    u"-i"_s,
                                    u"color=c=gray:s=1280x720:d=10:r=30"_s,
                                    u"-f"_s,
                                    u"lavfi"_s,
                                    u"-i"_s,
                                    u"sine=f=220:d=10"_s,
                                    u"-c:v"_s,
                                    u"libx264"_s,
                                    u"-preset"_s,
                                    u"ultrafast"_s,
                                    u"-pix_fmt"_s,
                                    u"yuv420p"_s,
                                    u"-c:a"_s,
                                    u"aac"_s,
                                    reference});
        // The candidate is 6 s of white with its tone starting at 2 s.
        candidate = makeClip(dir.filePath(u"cand.mp4"_s), u"1280x720"_s, 6, 30, 2.0);
        portrait = makeClip(dir.filePath(u"portrait.mp4"_s), u"1080x1920"_s, 2);
        uhd = makeClip(dir.filePath(u"uhd.mp4"_s), u"3840x2160"_s, 2);
        // Stored landscape, shown a quarter turn round: upright it is portrait.
        const QString landscape = makeClip(dir.filePath(u"landscape.mp4"_s), u"1920x1080"_s, 2);
        rotated = dir.filePath(u"rotated.mp4"_s);
        // The stream is copied without re-encoding; only the rotation metadata on the first video
        // stream is added.
        comparisonRun(u"ffmpeg"_s, {u"-y"_s, u"-v"_s, u"error"_s, u"-i"_s, landscape, u"-c"_s,
                                    u"copy"_s, u"-metadata:s:v:0"_s, u"rotate=90"_s, rotated});
        // At 120 frames per second this clip is above the film's frame-rate cap.
        fast = makeClip(dir.filePath(u"fast.mp4"_s), u"640x360"_s, 2, 120);
    }
};

// Matches the hidden temporary files that an export writes beside its output. Every test expects
// none to remain.
QStringList leftovers(const QString &folder) {
    return QDir(folder).entryList({u".lk5-compare-*"_s}, QDir::Files | QDir::Hidden);
}

} // namespace

// The reference is 10 s and the candidate 6 s, so the film is 6 s long. Its sound and its 30
// frames per second both come from the candidate.
TEST(K5Comparison, FilmIsFullHDAsLongAsTheShorterSideWithTheNewVersionsSoundInStep) {
    ComparisonMedia &media = ComparisonMedia::shared();
    QTemporaryDir out;
    const QString film = out.filePath(u"film.mp4"_s);
    const K5Result<K5Done> made = K5Comparison::exportFilm(media.reference, media.candidate, film);
    ASSERT_TRUE(made.ok()) << made.message().toStdString();
    const QJsonObject probed = probe(film);
    const QJsonObject video = streamOf(probed, u"video"_s);
    EXPECT_EQ(video[u"width"_s].toInt(), 1920);
    EXPECT_EQ(video[u"height"_s].toInt(), 1080);
    EXPECT_NEAR(probed[u"format"_s][u"duration"_s].toString().toDouble(), 6.0, 0.1);
    const QJsonObject audio = streamOf(probed, u"audio"_s);
    ASSERT_FALSE(audio.isEmpty()) << "the new version's sound is kept";
    // AAC's priming moves the start a few hundredths.
    EXPECT_NEAR(audio[u"start_time"_s].toString().toDouble(), 2.0, 0.1);
    EXPECT_EQ(video[u"r_frame_rate"_s].toString(), u"30/1"_s);
    EXPECT_TRUE(leftovers(out.path()).isEmpty());

    // The grey reference fills the left cell, the white new version the right one.
    const QImage frame = frameAt(film, 1.0, out.filePath(u"f.png"_s));
    ASSERT_FALSE(frame.isNull());
    // The cell centres are at x 480 (left) and x 1440 (right), with y 540. The grey must read
    // about 128 ± 20 and the white above 230.
    EXPECT_NEAR(qGray(frame.pixel(480, 540)), 128, 20);
    EXPECT_GT(qGray(frame.pixel(1440, 540)), 230);
}

// Each cell is 960x1080. A 1080x1920 picture scaled by 1080/1920 = 0.5625 is 607.5 wide, centred
// at 960 + (960 − 607.5)/2 = 1136.25. A 3840x2160 picture scaled by 960/3840 = 0.25 is 540 high,
// centred at (1080 − 540)/2 = 270.
TEST(K5Comparison, PicturesAreFittedUprightAndCentredInTheirCells) {
    ComparisonMedia &media = ComparisonMedia::shared();
    QTemporaryDir out;
    struct Case {
        const char *what;
        QString reference, candidate;
        bool row; // measure along the row y 540 or the column x 480
        double first, length;
    };
    const Case cases[] = {
        // 1080 x 1920 at 0.5625: 607.5 wide from x 1136.25.
        {"portrait new version", media.reference, media.portrait, true, 1136.25, 607.5},
        // Turned upright, the same.
        {"rotated new version", media.reference, media.rotated, true, 1136.25, 607.5},
        // 3840 x 2160 at 0.25: 540 high from y 270.
        {"4K reference", media.uhd, media.portrait, false, 270, 540},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString film = out.filePath(QString::fromUtf8(c.what) + u".mp4"_s);
        const K5Result<K5Done> made = K5Comparison::exportFilm(c.reference, c.candidate, film);
        ASSERT_TRUE(made.ok()) << made.message().toStdString();
        const QImage frame = frameAt(film, 0.5, film + u".png"_s);
        ASSERT_EQ(frame.size(), QSize(1920, 1080));
        // A row case scans y 540 across the right cell only. A column case scans x 480 down the
        // full height of the left cell.
        const auto [first, last] = c.row ? brightSpan(frame, true, 540, 960, 1920)
                                         : brightSpan(frame, false, 480, 0, 1080);
        EXPECT_NEAR(first, c.first, 1.0);
        // The tolerance of one pixel allows for the half-pixel sizes and positions worked out in
        // the cases.
        EXPECT_NEAR(last - first + 1, c.length, 1.0);
    }
}

// The film takes the new version's frame rate but caps it at 60. Rates such as 0, 0.5, NaN and
// infinity fall back to 30, while 24 is kept unchanged.
TEST(K5Comparison, FrameRateIsTheNewVersionsAtMost60) {
    ComparisonMedia &media = ComparisonMedia::shared();
    QTemporaryDir out;
    const QString film = out.filePath(u"fast.mp4"_s);
    ASSERT_TRUE(K5Comparison::exportFilm(media.reference, media.fast, film).ok());
    EXPECT_EQ(streamOf(probe(film), u"video"_s)[u"r_frame_rate"_s].toString(), u"60/1"_s);
    EXPECT_EQ(K5Comparison::filmFrameRate(24), 24);
    EXPECT_EQ(K5Comparison::filmFrameRate(120), 60);
    for (double unusable : {0.0, 0.5, double(std::nan("")), double(INFINITY)})
        EXPECT_EQ(K5Comparison::filmFrameRate(unusable), 30);
}

TEST(K5Comparison, RefusalsComeBeforeAnythingIsWritten) {
    ComparisonMedia &media = ComparisonMedia::shared();
    QTemporaryDir out;
    const QString existing = out.filePath(u"taken.mp4"_s);
    // Creates an empty file, so the output path is already taken.
    QFile(existing).open(QIODevice::WriteOnly);
    // The output test comes first, even for two identical inputs.
    EXPECT_EQ(K5Comparison::exportFilm(media.reference, media.reference, existing).message(),
              K5Comparison::Text::outputExists);
    // The same file through a dot-dot path.
    QDir(media.dir.path()).mkpath(u"a"_s);
    // The path goes into `a` and back out, so it names the same reference file under different
    // text and must still be refused as the same video.
    const QString roundabout = media.dir.path() + u"/a/../ref.mp4"_s;
    EXPECT_EQ(
        K5Comparison::exportFilm(roundabout, media.reference, out.filePath(u"x.mp4"_s)).message(),
        K5Comparison::Text::sameVideo);
    // A file without pictures.
    const QString text = out.filePath(u"notes.mp4"_s);
    QFile notes(text);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a film");
    notes.close();
    // A file of plain text has no video stream, so the export must fail.
    EXPECT_FALSE(K5Comparison::exportFilm(media.reference, text, out.filePath(u"y.mp4"_s)).ok());
    EXPECT_FALSE(QFileInfo::exists(out.filePath(u"x.mp4"_s)));
    EXPECT_FALSE(QFileInfo::exists(out.filePath(u"y.mp4"_s)));
    EXPECT_TRUE(leftovers(out.path()).isEmpty());
}

TEST(K5Comparison, AnOutputMadeMeanwhileIsKeptAndACancelLeavesNothing) {
    ComparisonMedia &media = ComparisonMedia::shared();
    QTemporaryDir out;
    const QString film = out.filePath(u"film.mp4"_s);
    // The hook writes a file at the output path just before the finished film would be moved
    // there. The export must then keep that file, report that the output exists, and clean up its
    // own temporary file.
    K5Comparison::beforeMoveForTesting = [film] {
        QFile mine(film);
        mine.open(QIODevice::WriteOnly);
        mine.write("mine");
    };
    const K5Result<K5Done> raced = K5Comparison::exportFilm(media.reference, media.portrait, film);
    // The hook is cleared at once so the later export in this test, and other tests, run without
    // it.
    K5Comparison::beforeMoveForTesting = nullptr;
    EXPECT_EQ(raced.message(), K5Comparison::Text::outputExists);
    QFile kept(film);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "mine");
    EXPECT_TRUE(leftovers(out.path()).isEmpty());

    // The cancel flag is already set when the export starts, so it must stop with the cancelled
    // sentence and leave neither output nor temporary files.
    const std::atomic<bool> cancel{true};
    const QString second = out.filePath(u"second.mp4"_s);
    EXPECT_EQ(K5Comparison::exportFilm(media.reference, media.candidate, second, &cancel).message(),
              K5Comparison::Text::cancelled);
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_TRUE(leftovers(out.path()).isEmpty());
}
