/*
 * Runs K5REABook::exportHandbook end to end on generated clips. The main test builds a four-shot
 * clip with a sine track and an MP4 timed text track made from an ASS script, scans it and turns
 * the scanned cut starts into a plan. It then checks the exported files, the handbook.json fields,
 * the captions as ffmpeg reads them, and the Markdown. Other tests cover findings that disagree
 * with the plan, a destination that exists already or appears during the export, cancelling while
 * keyframes are written, a rotated clip's size, and whether the forward KeyframeReader matches
 * per-shot keyframes. A background thread polls the parent folder with waitFor so it can act while
 * the export is running.
 */
#include "K5ReferenceFixtures.h"

#include "k5/rea/K5REAExport.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The four shots with a sine and a tx3g track whose cues hold line breaks, an empty line, a
// cue across the 5 s cut and markup characters.
QString fourShotsWithCaptions() {
    // The script is written only when absent, so later runs reuse it and the clip built from it.
    const QString ass = k5ReferencePath(u"captions.ass"_s);
    if (!QFile::exists(ass)) {
        QFile file(ass);
        file.open(QIODevice::WriteOnly);
        file.write(R"([Script Info]
ScriptType: v4.00+
PlayResX: 320
PlayResY: 240

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,DejaVu Sans,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,第一行\N第二行
Dialogue: 0,0:00:04.00,0:00:06.00,Default,,0,0,0,,跨切点\N\N空行之后
Dialogue: 0,0:00:11.00,0:00:12.00,Default,,0,0,0,,a <b> & c --> d
)");
    }
    // Copies the four-shot video, re-encodes a 440 Hz sine as AAC and converts the ASS cues to
    // mov_text, all cut to 20 s.
    return k5ReferenceMedia(
        u"four-shots-captions.mp4"_s,
        {"-i",   k5FourShots(), "-f",   "lavfi", "-i",   "sine=frequency=440:duration=20",
         "-i",   ass,           "-map", "0:v",   "-map", "1:a",
         "-map", "2:s",         "-c:v", "copy",  "-c:a", "aac",
         "-c:s", "mov_text",    "-t",   "20"});
}

// On failure the test failure is recorded and a default scan is returned. The callers' ASSERTs on
// the shot count then stop the test.
K5ReferenceScan exportScan(const QString &path) {
    const auto scanned = K5ReferenceScan::scan(QUrl::fromLocalFile(path));
    EXPECT_TRUE(scanned.ok()) << scanned.message().toStdString();
    return scanned.ok() ? scanned.value() : K5ReferenceScan();
}

// Each shot runs from one scanned start to the next, and the last one runs to scan.duration, so
// the rows tile the scan as checkPlan requires. For example, starts {0, 5} with duration 10 give
// 0–5 and 5–10. Each draft holds a line break, so the export sees multi-line text.
QList<K5REAShot> exportPlan(const K5ReferenceScan &scan) {
    QList<K5REAShot> shots;
    for (qsizetype i = 0; i < scan.starts.size(); ++i) {
        const double end = i + 1 < scan.starts.size() ? scan.starts[i + 1] : scan.duration;
        shots.append({QUuid::createUuid(), scan.starts[i], end, u"镜头 %1"_s.arg(i + 1),
                      u"保留构图"_s, u"换成新产品"_s, u"镜头稿 %1\n第二行"_s.arg(i + 1),
                      u"本地模板"_s, std::nullopt});
    }
    return shots;
}

// Builds one finding per shot with the same id and range, so the findings match the plan. All of
// them get the same code and label.
QList<K5REAFinding> findingsFor(const QList<K5REAShot> &shots, const QString &code) {
    QList<K5REAFinding> findings;
    for (const K5REAShot &shot : shots) {
        K5REAFinding f;
        f.id = shot.id;
        f.start = shot.start;
        f.end = shot.end;
        f.code = code;
        f.label = u"实拍"_s;
        findings.append(f);
    }
    return findings;
}

// An unreadable or invalid file yields an empty object.
QJsonObject readJson(const QString &path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(f.readAll()).object();
}

QStringList entries(const QString &folder) {
    // Hidden entries are included so that a dot-prefixed staging folder left behind would still be
    // seen.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// The folder lies under the build tree rather than in a temporary directory, so its contents
// remain after the test ends.
QString artifactsFolder() {
    return QDir::cleanPath(QStringLiteral(QT_TESTCASE_BUILDDIR "/../../artifacts/k5-handbook"));
}

// Polls pred every 10 ms and returns false after 120 s. The threads that call it ignore the result
// and act anyway.
template <class Pred> bool waitFor(Pred pred) {
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > 120000)
            return false;
        QThread::msleep(10);
    }
    return true;
}

} // namespace

TEST(K5REAExport, AWholeHandbookWithCaptionsAndNoFindings) {
    const QString source = fourShotsWithCaptions();
    ASSERT_FALSE(source.isEmpty());
    const K5ReferenceScan scan = exportScan(source);
    const QList<K5REAShot> shots = exportPlan(scan);
    ASSERT_EQ(shots.size(), 4);
    const QString destination = artifactsFolder();
    // The previous output is removed and only the parent is created, because exportHandbook
    // refuses a destination that already exists.
    QDir(destination).removeRecursively();
    QDir().mkpath(QFileInfo(destination).path());
    // Sets umask 022 for the export, so the published folder should get 0777 & ~022 = 0755. The
    // previous mask is restored right after.
    const mode_t before = ::umask(022);
    // No findings are given, and a method is marked for the third shot only.
    const auto exported =
        K5REABook::exportHandbook(scan, shots, {}, {{shots[2].id, u"AI 生成"_s}}, destination);
    ::umask(before);
    ASSERT_TRUE(exported.ok()) << exported.message().toStdString();

    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(destination).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "published with the mode a new folder gets";
    // No staging folder whose name contains .lumo-k5-book- may remain beside the destination.
    EXPECT_TRUE(entries(QFileInfo(destination).path()).filter(u".lumo-k5-book-"_s).isEmpty());
    for (const char *file : {"handbook.json", "制作手册.md", "VIDEO.md", "frames/shot-001.jpg",
                             "frames/shot-004.jpg", "video/timeline.md", "video/shots/04.md",
                             "video/sound.md", "video/packaging.md", "video/captions.vtt"})
        EXPECT_TRUE(QFile::exists(destination + u'/' + QString::fromUtf8(file))) << file;

    const QJsonObject report = readJson(destination + u"/handbook.json"_s);
    // False because no findings were passed, which is also why no record carries a "rea" key.
    EXPECT_FALSE(report.value("localRuleAnalysisRan"_L1).toBool());
    EXPECT_EQ(report.value("audioTracks"_L1).toInt(), 1);
    EXPECT_EQ(report.value("width"_L1).toInt(), 320);
    EXPECT_EQ(report.value("height"_L1).toInt(), 240);
    EXPECT_EQ(report.value("timedTextTracks"_L1).toInt(), 1);
    EXPECT_EQ(report.value("timedTextStatus"_L1).toString(), u"measured"_s);
    EXPECT_EQ(report.value("sourceSHA256"_L1).toString(), *scan.source.sha256);
    const QJsonArray records = report.value("records"_L1).toArray();
    ASSERT_EQ(records.size(), 4);
    for (qsizetype i = 0; i < 4; ++i) {
        const QJsonObject r = records[i].toObject();
        EXPECT_FALSE(r.contains("rea"_L1));
        // The keyframe time may fall up to 10 µs before the shot start and must fall before its
        // end.
        EXPECT_GE(r.value("decodedTime"_L1).toDouble(), shots[i].start - 0.00001);
        EXPECT_LT(r.value("decodedTime"_L1).toDouble(), shots[i].end);
        EXPECT_EQ(r.value("audio"_L1).toObject().value("status"_L1).toString(), u"measured"_s);
    }
    // The method marked for shot 3 selects the generation step as the second production step.
    EXPECT_EQ(records[2].toObject().value("reviewedMethod"_L1).toString(), u"AI 生成"_s);
    EXPECT_EQ(records[2].toObject().value("suggestedProductionSteps"_L1).toArray()[1].toString(),
              u"生成候选后，对照关键帧检查主体一致性、动作与切点。"_s);
    // The cue across the cut belongs to both shots; it ends at 6 s, inside the second.
    EXPECT_EQ(records[0].toObject().value("authoredCues"_L1).toArray().size(), 2);
    EXPECT_EQ(records[1].toObject().value("authoredCues"_L1).toArray().size(), 1);

    // Outside readers: Python's json and ffmpeg's WebVTT demuxer, which must see every cue.
    QProcess python;
    python.start(u"/usr/bin/python3"_s,
                 {u"-I"_s, u"-c"_s, u"import json,sys; json.load(open(sys.argv[1]))"_s,
                  destination + u"/handbook.json"_s});
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0);
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s, {u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-i"_s,
                               destination + u"/video/captions.vtt"_s, u"-f"_s, u"srt"_s, u"-"_s});
    ASSERT_TRUE(ffmpeg.waitForFinished(30000));
    const QString srt = QString::fromUtf8(ffmpeg.readAllStandardOutput()).remove(u'\r');
    EXPECT_EQ(ffmpeg.exitCode(), 0);
    // Three timing lines mean all three cues survived. The cue with an empty line comes out as two
    // lines joined by one newline.
    EXPECT_EQ(srt.count(QRegularExpression(u"^\\d\\d:\\d\\d:\\d\\d,\\d{3} --> "_s,
                                           QRegularExpression::MultilineOption)),
              3);
    EXPECT_TRUE(srt.contains(u"跨切点\n空行之后"_s)) << srt.toStdString();
    EXPECT_TRUE(srt.contains(u"第一行\n第二行"_s)) << srt.toStdString();

    const QString markdown = [&] {
        QFile f(destination + u"/制作手册.md"_s);
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }();
    // Frames are linked by relative path. The source-caption line turns the cue's line breaks into
    // spaces, so the empty line leaves two spaces between the text.
    EXPECT_TRUE(markdown.contains(u"![原片关键帧](frames/shot-001.jpg)"_s));
    EXPECT_TRUE(markdown.contains(u"- 源字幕（4.000–6.000 秒）：跨切点  空行之后"_s));
}

// Moving one start by 1 ms, or dropping the last finding, makes the findings disagree with the
// plan. Both cases give findingsMismatch, and the parent stays empty, so not even a staging folder
// is left.
TEST(K5REAExport, FindingsMustMatchThePlan) {
    const K5ReferenceScan scan = exportScan(k5FourShots());
    const QList<K5REAShot> shots = exportPlan(scan);
    QTemporaryDir parent;
    const QString destination = parent.filePath(u"book"_s);
    QList<K5REAFinding> shifted = findingsFor(shots, u"ai_video"_s);
    shifted[2].start += 0.001;
    QList<K5REAFinding> fewer = findingsFor(shots, u"ai_video"_s);
    fewer.removeLast();
    for (const auto &findings : {shifted, fewer}) {
        EXPECT_EQ(K5REABook::exportHandbook(scan, shots, findings, {}, destination).message(),
                  K5REABook::findingsMismatch);
        EXPECT_TRUE(entries(parent.path()).isEmpty());
    }

    // Matching findings: every record carries its finding, a reviewer's choice wins.
    const auto exported = K5REABook::exportHandbook(scan, shots, findingsFor(shots, u"ai_video"_s),
                                                    {{shots[0].id, u"实拍"_s}}, destination);
    ASSERT_TRUE(exported.ok()) << exported.message().toStdString();
    const QJsonObject report = readJson(destination + u"/handbook.json"_s);
    EXPECT_TRUE(report.value("localRuleAnalysisRan"_L1).toBool());
    const QJsonArray records = report.value("records"_L1).toArray();
    for (const QJsonValue &r : records)
        EXPECT_TRUE(r.toObject().contains("rea"_L1));
    EXPECT_EQ(records[0].toObject().value("suggestedProductionSteps"_L1).toArray()[1].toString(),
              u"先排练动作，再按该段时长拍摄并对齐入点和出点。"_s);
    EXPECT_EQ(records[1].toObject().value("suggestedProductionSteps"_L1).toArray()[1].toString(),
              u"生成候选后，对照关键帧检查主体一致性、动作与切点。"_s);
    // The plain four-shot clip has no timed text, so no captions file is written.
    EXPECT_FALSE(QFile::exists(destination + u"/video/captions.vtt"_s)) << "no text tracks";
}

// A destination that already exists is refused before anything is created, so the parent still
// holds only "book".
TEST(K5REAExport, AnExistingDestinationIsNeverReplaced) {
    const K5ReferenceScan scan = exportScan(k5FourShots());
    const QList<K5REAShot> shots = exportPlan(scan);
    QTemporaryDir parent;
    const QString destination = parent.filePath(u"book"_s);
    ASSERT_TRUE(QDir().mkdir(destination));
    EXPECT_EQ(K5REABook::exportHandbook(scan, shots, {}, {}, destination).message(),
              K5REABook::destinationExists);
    EXPECT_EQ(entries(parent.path()), QStringList{u"book"_s});
    QDir(destination).removeRecursively();

    // Made by someone else while the handbook was being built.
    std::thread other([&] {
        waitFor([&] { return !entries(parent.path()).isEmpty(); });
        QDir().mkdir(destination);
        QFile mine(destination + u"/mine.txt"_s);
        mine.open(QIODevice::WriteOnly);
    });
    const auto raced = K5REABook::exportHandbook(scan, shots, {}, {}, destination);
    other.join();
    EXPECT_EQ(raced.message(), K5REABook::destinationExists);
    EXPECT_EQ(entries(parent.path()), QStringList{u"book"_s}) << "the staging folder is gone";
    EXPECT_EQ(entries(destination), QStringList{u"mine.txt"_s});
}

// The thread searches subdirectories, hidden staging folders included, for the first keyframe file
// and then cancels. The export must report cancellation and leave the parent empty.
TEST(K5REAExport, CancelInTheKeyframeLoopLeavesNothing) {
    const K5ReferenceScan scan = exportScan(k5FourShots());
    const QList<K5REAShot> shots = exportPlan(scan);
    QTemporaryDir parent;
    const auto cancel = std::make_shared<K5ReferenceCancel>();
    std::thread canceller([&] {
        waitFor([&] {
            QDirIterator it(parent.path(), {u"shot-001.jpg"_s},
                            QDir::Files | QDir::Hidden | QDir::AllDirs,
                            QDirIterator::Subdirectories);
            return it.hasNext();
        });
        cancel->cancel();
    });
    const auto exported =
        K5REABook::exportHandbook(scan, shots, {}, {}, parent.filePath(u"book"_s), cancel);
    canceller.join();
    EXPECT_TRUE(exported.isCancelled()) << exported.message().toStdString();
    EXPECT_TRUE(entries(parent.path()).isEmpty());
}

TEST(K5REAExport, ATurnedClipReportsItsDisplayedSize) {
    const QString plain =
        k5ReferenceMedia(u"rea-landscape.mp4"_s,
                         {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=2", "-c:v", "libx264"});
    // Stream copy with rotate=90 metadata keeps the stored 320x180 frames. The report must give
    // the displayed size with width and height swapped, no audio tracks and no_text_tracks.
    const QString turned = k5ReferenceMedia(
        u"rea-turned.mp4"_s, {"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    const K5ReferenceScan scan = exportScan(turned);
    QTemporaryDir parent;
    const auto exported =
        K5REABook::exportHandbook(scan, exportPlan(scan), {}, {}, parent.filePath(u"book"_s));
    ASSERT_TRUE(exported.ok()) << exported.message().toStdString();
    const QJsonObject report = readJson(parent.filePath(u"book/handbook.json"_s));
    EXPECT_EQ(report.value("width"_L1).toInt(), 180);
    EXPECT_EQ(report.value("height"_L1).toInt(), 320);
    EXPECT_EQ(report.value("audioTracks"_L1).toInt(), 0);
    EXPECT_EQ(report.value("timedTextStatus"_L1).toString(), u"no_text_tracks"_s);
}

TEST(K5REAExport, KeyframesReadForwardAreTheOnesEachShotAloneGives) {
    const K5ReferenceScan scan = exportScan(k5FourShots());
    // Eight rows, two of them short enough to take a tolerance of their own.
    QList<K5REAShot> rows;
    // The rows from 5 to 5.06 and from 12.5 to 12.54 are 60 ms and 40 ms long. The text fields are
    // empty because only the ranges matter to the keyframe readers.
    const double cuts[] = {0, 2.5, 5, 5.06, 7.5, 10, 12.5, 12.54, 15, 17.5};
    for (qsizetype i = 0; i + 1 < qsizetype(std::size(cuts)); ++i)
        rows.append({QUuid::createUuid(), cuts[i], cuts[i + 1], {}, {}, {}, {}, {}, std::nullopt});
    // A single reader is used for all rows in order. Each result must have the same time and
    // identical image bytes as K5ReferenceEvidence::keyframe gives for that row on its own.
    K5ReferenceEvidence::KeyframeReader reader(k5FourShots());
    for (const K5REAShot &row : rows) {
        const auto forward = reader.read(row, scan.fps);
        const auto alone = K5ReferenceEvidence::keyframe(k5FourShots(), row, scan.fps);
        ASSERT_TRUE(forward.ok() && alone.ok()) << row.start;
        EXPECT_EQ(forward.value().time, alone.value().time) << row.start;
        EXPECT_TRUE(forward.value().image == alone.value().image) << row.start;
    }
}
