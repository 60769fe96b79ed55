// The program itself, started offscreen with a scratch home on a document that holds one
// ffmpeg-made video with sound, edited by this test process over the loopback server: the video
// placed, trimmed, split, graded with a .cube the test writes and given a dissolve, exported
// with a wait (the movie checked by ffprobe) and saved; the saved document holds what
// get_project described.
#include "McpFixtures.h"
#include "model/SavedDocument.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Runs ffmpeg quietly, overwriting outputs. Its stderr is passed through to the test log. Returns
// true only if it exits normally with code 0 within 60 s.
bool realRunFfmpeg(const QStringList &arguments) {
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(u"ffmpeg"_s,
                 QStringList{u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-y"_s} << arguments);
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
           ffmpeg.exitCode() == 0;
}

// Sends the arguments as compact JSON to the program's loopback server and returns the raw result.
QJsonObject realRunTool(quint16 port, const QByteArray &name, const QJsonObject &arguments) {
    return mcpToolCall(port, name, QJsonDocument(arguments).toJson(QJsonDocument::Compact));
}

// Tool answers are JSON text. Text that isn't JSON comes back as an empty object.
QJsonValue realRunJson(const QJsonObject &result) {
    const QJsonDocument doc = QJsonDocument::fromJson(mcpText(result).toUtf8());
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

} // namespace

TEST(McpEditRealRun, AVideoIsPlacedTrimmedSplitGradedAndDissolved) {
    // Skipped when mcpWhyNoRealRun names a reason, such as the program or tools being unavailable.
    if (const QString why = mcpWhyNoRealRun(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString program = mcpProgram();
    QTemporaryDir home;
    const QString video = home.filePath(u"Walk.mp4"_s);
    // A 6 s, 160×120, 30 fps H.264 video with a 440 Hz tone as 48 kHz AAC; -shortest keeps both
    // streams at the same length.
    ASSERT_TRUE(realRunFfmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s,
                               u"testsrc2=size=160x120:rate=30:duration=6"_s, u"-f"_s, u"lavfi"_s,
                               u"-i"_s, u"sine=frequency=440:sample_rate=48000:duration=6"_s,
                               u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-pix_fmt"_s,
                               u"yuv420p"_s, u"-c:a"_s, u"aac"_s, u"-shortest"_s, video}));
    // A warming table of two points a side.
    const QString cube = home.filePath(u"Warm.cube"_s);
    {
        QFile file(cube);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("TITLE \"Warm\"\nLUT_3D_SIZE 2\n");
        // Red varies fastest, then green, then blue. Red is scaled by 1.1 and capped at 1, green
        // is unchanged and blue is scaled by 0.9. White maps to 1 1 0.9 and black stays 0 0 0.
        for (int b = 0; b < 2; ++b)
            for (int g = 0; g < 2; ++g)
                for (int r = 0; r < 2; ++r)
                    file.write(QByteArray::number(std::min(1.0, r * 1.1)) + ' ' +
                               QByteArray::number(g) + ' ' + QByteArray::number(b * 0.9) + '\n');
    }
    // Written before the program starts. The project is twice the video's size and exports into
    // the scratch home.
    const QString document = home.filePath(u"Cut.wick"_s);
    {
        SavedDocument start;
        MediaAsset asset;
        asset.path = video;
        asset.name = u"Walk.mp4"_s;
        asset.kind = MediaKind::video;
        asset.duration = 6;
        asset.width = 160;
        asset.height = 120;
        asset.fps = 30;
        asset.hasAudio = true;
        start.project.assets.append(asset);
        start.project.width = 320;
        start.project.height = 240;
        start.project.exportDir = home.path();
        ASSERT_TRUE(start.write(document, SavedDocument::Layout::pretty));
    }

    // Starts the program on the document with the scratch home. Everything after this talks to it
    // over its port.
    McpEditorProcess run(program, home, {u"--open"_s, document});
    ASSERT_TRUE(run.listening()) << "the program never listened";
    // The document is open once its item can be placed.
    QJsonObject placed;
    // Retries add_clip until it stops answering "No library item", for up to 30 s. The first call
    // that gets through is itself the placement, so no separate add follows.
    mcpSpinUntil(
        [&] {
            placed = realRunTool(run.port, "add_clip", {{u"asset_id"_s, u"Walk.mp4"_s}});
            return !mcpText(placed).startsWith(u"No library item"_s);
        },
        30000);
    ASSERT_FALSE(placed.value(u"isError"_s).toBool()) << mcpText(placed).toStdString();
    const QJsonArray added = realRunJson(placed).toObject().value(u"added"_s).toArray();
    // The picture goes to V1 and its linked sound to A1, ending at the file's 6 s.
    ASSERT_EQ(added.size(), 2);
    EXPECT_EQ(added[0].toObject().value(u"track"_s).toString(), u"V1"_s);
    EXPECT_EQ(added[1].toObject().value(u"track"_s).toString(), u"A1"_s);
    EXPECT_EQ(added[0].toObject().value(u"end"_s).toDouble(), 6);
    const QString picture = added[0].toObject().value(u"id"_s).toString();

    // Trimming to 0.5–5.5 also changes the linked sound, so two clips come back.
    const QJsonObject trimmed = realRunTool(
        run.port, "trim_clip", {{u"clip_id"_s, picture}, {u"start"_s, 0.5}, {u"end"_s, 5.5}});
    ASSERT_FALSE(trimmed.value(u"isError"_s).toBool()) << mcpText(trimmed).toStdString();
    EXPECT_EQ(realRunJson(trimmed).toArray().size(), 2) << "the sound trims with it";

    // Splitting at 3 s splits both linked clips. The right-hand pair holds the second picture clip
    // needed for the grade and the dissolve.
    const QJsonObject split =
        realRunTool(run.port, "split_clip", {{u"clip_id"_s, picture}, {u"at"_s, 3}});
    ASSERT_FALSE(split.value(u"isError"_s).toBool()) << mcpText(split).toStdString();
    const QJsonArray right = realRunJson(split).toObject().value(u"right"_s).toArray();
    ASSERT_EQ(right.size(), 2);
    QString rightPicture;
    for (const QJsonValue &clip : right)
        if (clip.toObject().value(u"track"_s).toString() == u"V1"_s)
            rightPicture = clip.toObject().value(u"id"_s).toString();
    ASSERT_FALSE(rightPicture.isEmpty());

    const QJsonObject graded = realRunTool(run.port, "set_grade",
                                           {{u"clip_ids"_s, QJsonArray{picture, rightPicture}},
                                            {u"look"_s, u"~/Warm.cube"_s},
                                            {u"exposure"_s, 0.5}});
    ASSERT_FALSE(graded.value(u"isError"_s).toBool()) << mcpText(graded).toStdString();
    EXPECT_EQ(realRunJson(graded).toArray().size(), 2);

    const QJsonObject dissolved = realRunTool(
        run.port, "set_transition",
        {{u"clip_id"_s, rightPicture}, {u"kind"_s, u"dissolve"_s}, {u"duration"_s, 0.5}});
    ASSERT_FALSE(dissolved.value(u"isError"_s).toBool()) << mcpText(dissolved).toStdString();

    // With wait set, the answer comes only after the movie is written. It reports the status, the
    // measured loudness and the file.
    const QJsonObject exported = realRunTool(
        run.port, "export", {{u"wait"_s, true}, {u"name"_s, u"Walk cut"_s}, {u"loudness"_s, -16}});
    ASSERT_FALSE(exported.value(u"isError"_s).toBool()) << mcpText(exported).toStdString();
    const QJsonObject report = realRunJson(exported).toObject();
    EXPECT_EQ(report.value(u"status"_s).toString(), u"done"_s);
    EXPECT_TRUE(report.value(u"loudness_lufs"_s).isDouble());
    const QString movie = report.value(u"file"_s).toString();
    QProcess probe;
    probe.start(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_entries"_s,
                               u"stream=codec_name,sample_rate:format=duration"_s, u"-of"_s,
                               u"default=noprint_wrappers=1"_s, movie});
    ASSERT_TRUE(probe.waitForFinished(30000));
    const QString probed = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_TRUE(probed.contains(u"codec_name=h264"_s)) << probed.toStdString();
    EXPECT_TRUE(probed.contains(u"codec_name=aac"_s)) << probed.toStdString();
    EXPECT_TRUE(probed.contains(u"sample_rate=48000"_s)) << probed.toStdString();
    const qsizetype at = probed.indexOf(u"duration="_s);
    ASSERT_GE(at, 0);
    // The movie is expected to end where the trimmed clip ends, 5.5 s, within 0.15 s.
    EXPECT_NEAR(probed.mid(at + 9).section(u'\n', 0, 0).toDouble(), 5.5, 0.15)
        << "the cut ends at 5.5 s";

    // The project is saved first. The description taken next is then compared clip by clip with
    // the file read back from disk.
    EXPECT_EQ(mcpText(realRunTool(run.port, "save_project", {})), u"Saved."_s);
    const QJsonObject described = realRunJson(realRunTool(run.port, "get_project", {})).toObject();
    const auto saved = SavedDocument::read(document);
    ASSERT_TRUE(saved.has_value());
    const Project &reopened = saved->project;
    const QJsonArray clips = described.value(u"clips"_s).toArray();
    // Two pictures and two sounds: each linked clip in its two halves.
    ASSERT_EQ(clips.size(), 4);
    EXPECT_EQ(reopened.clips.size(), 4);
    for (const QJsonValue &value : clips) {
        const QJsonObject clip = value.toObject();
        const Clip *kept = reopened.findClip(QUuid::fromString(clip.value(u"id"_s).toString()));
        ASSERT_NE(kept, nullptr);
        EXPECT_NEAR(kept->start, clip.value(u"start"_s).toDouble(), 0.001);
        if (kept->kind == ClipKind::video) {
            ASSERT_TRUE(kept->grade.has_value());
            EXPECT_EQ(kept->grade->look, QDir(home.path()).filePath(u"Warm.cube"_s));
            EXPECT_EQ(kept->grade->exposure, 0.5);
        }
    }
    const Clip *dissolving = reopened.findClip(QUuid::fromString(rightPicture));
    ASSERT_NE(dissolving, nullptr);
    ASSERT_TRUE(dissolving->transitionIn.has_value());
    EXPECT_EQ(dissolving->transitionIn->kind, TransitionKind::dissolve);
    // The right half starts at the split point.
    EXPECT_NEAR(dissolving->start, 3, 1e-9);
}
