// Shared set-up of the export tests: a manual main loop pumped while exports run, media made
// by ffmpeg, and written files read back with independent tools (ffprobe, ffmpeg, libebur128).
#pragma once

#include "../media/MediaTestSupport.h"
#include "export/ExportJob.h"
#include "export/ExportQueue.h"
#include "media/MediaStore.h"
#include "render/CompositionBuilder.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <ebur128.h>

#include <csignal>
#include <sys/resource.h>

#include <cmath>
#include <optional>
#include <vector>

// Yields an empty array when the file cannot be opened, so a missing file and an empty file read
// the same.
inline QByteArray readBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates any existing file; if it cannot be opened, nothing is written and nothing is reported.
inline void writeBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// exitCode stays -1, and out and err stay empty, when the tool timed out, crashed or never
// started.
struct ToolRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Blocks until the tool ends or timeoutMs passes (two minutes by default); output is collected
// only after a normal exit.
inline ToolRun runTool(const QString &program, const QStringList &args, int timeoutMs = 120000) {
    QProcess process;
    // Runs in the child between fork and exec: setpgid(0, 0) makes the tool the leader of its own
    // process group, so signals sent to the test's group, such as a terminal interrupt, do not
    // reach it.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start(program, args);
    ToolRun run;
    // A crash counts as a failure here even though QProcess has finished, so a crashed tool never
    // shows up as exit code 0.
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// ffprobe's view of a file: format and streams as JSON.
inline QJsonObject probeFile(const QString &path) {
    // If ffprobe fails, out is empty, fromJson gives a null document and the caller gets an empty
    // object.
    const ToolRun run = runTool(QStringLiteral("ffprobe"), {"-v", "error", "-print_format", "json",
                                                            "-show_format", "-show_streams", path});
    return QJsonDocument::fromJson(run.out).object();
}

// Returns the first stream whose codec_type matches, for example "audio"; an empty object when
// there is none or the probe failed.
inline QJsonObject streamOf(const QJsonObject &probe, const QString &type) {
    for (const QJsonValue &s : probe.value("streams").toArray())
        if (s.toObject().value("codec_type").toString() == type)
            return s.toObject();
    return {};
}

// Times of the video key frames, seconds.
inline std::vector<double> keyFrameTimes(const QString &path) {
    // With csv=p=0 each packet prints as "pts_time,flags", for example "1.001000,K__"; a key
    // frame's flags begin with K.
    const ToolRun run = runTool(QStringLiteral("ffprobe"),
                                {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "packet=pts_time,flags", "-of", "csv=p=0", path});
    std::vector<double> times;
    for (const QByteArray &line : run.out.split('\n')) {
        const QList<QByteArray> parts = line.split(',');
        if (parts.size() >= 2 && parts[1].startsWith('K'))
            times.push_back(parts[0].toDouble());
    }
    // Packets come out in decode order, which differs from presentation order when frames are
    // reordered, so the times are sorted.
    std::sort(times.begin(), times.end());
    return times;
}

// `ffmpeg -v error -f null`: an empty error text means every packet decoded.
inline QByteArray decodeErrors(const QString &path) {
    // A failed run gives exit code -1 and empty err, which still turns into a non-empty text, so a
    // caller expecting empty sees the failure.
    const ToolRun run =
        runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-f", "null", "-"});
    return run.exitCode == 0 ? run.err
                             : run.err + "(exit code " + QByteArray::number(run.exitCode) + ")";
}

// The types of the top-level boxes of an MP4 file, in order.
inline QStringList topLevelBoxes(const QString &path) {
    // Each box starts with a 4-byte big-endian size followed by a 4-byte type; size 1 means a
    // 64-bit size follows in the next 8 bytes. A header "00 00 00 18" then "ftyp" gives length 24,
    // so the next box is read 24 bytes on.
    QFile file(path);
    QStringList boxes;
    if (!file.open(QIODevice::ReadOnly))
        return boxes;
    qint64 at = 0;
    const qint64 size = file.size();
    // A box header needs at least 8 bytes, so a shorter tail is not read.
    while (at + 8 <= size) {
        file.seek(at);
        const QByteArray head = file.read(16);
        quint64 length = (quint8(head[0]) << 24) | (quint8(head[1]) << 16) |
                         (quint8(head[2]) << 8) | quint8(head[3]);
        boxes << QString::fromLatin1(head.mid(4, 4));
        if (length == 1) {
            length = 0;
            for (int i = 8; i < 16; ++i)
                length = (length << 8) | quint8(head[i]);
        }
        // Size 0 (box runs to end of file) or a corrupt size below 8 ends the walk; the box's type
        // has already been recorded.
        if (length < 8)
            break;
        at += qint64(length);
    }
    return boxes;
}

// lufs is the integrated loudness; truePeakDB is the louder channel's true peak in dB.
struct Loudness {
    double lufs = 0;
    double truePeakDB = 0;
};

// libebur128 over the file's sound decoded by ffmpeg to 48 kHz stereo float.
inline std::optional<Loudness> ebur128Loudness(const QString &path) {
    // -vn drops the picture; f32le writes raw interleaved 32-bit floats to stdout, two channels at
    // 48000 Hz to match the ebur128 state.
    const ToolRun run =
        runTool(QStringLiteral("ffmpeg"),
                {"-v", "error", "-i", path, "-vn", "-ac", "2", "-ar", "48000", "-f", "f32le", "-"});
    if (run.exitCode != 0 || run.out.isEmpty())
        return std::nullopt;
    ebur128_state *state = ebur128_init(2, 48000, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    const auto *samples = reinterpret_cast<const float *>(run.out.constData());
    // One stereo frame is two 4-byte floats, so the frame count is the byte count divided by 8.
    ebur128_add_frames_float(state, samples, size_t(run.out.size()) / 8);
    Loudness result;
    ebur128_loudness_global(state, &result.lufs);
    double peak = 0;
    for (unsigned c = 0; c < 2; ++c) {
        double p = 0;
        ebur128_true_peak(state, c, &p);
        peak = std::max(peak, p);
    }
    ebur128_destroy(&state);
    // The 1e-12 floor keeps the logarithm finite on silence: 20·log10(1e-12) gives -240 dB.
    result.truePeakDB = 20 * std::log10(std::max(peak, 1e-12));
    return result;
}

// Fixture for export tests: store shares the fixture's loop, and out is a temporary directory for
// written files, removed with the fixture.
class ExportTest : public MediaTest {
  protected:
    void SetUp() override {
        MediaTest::SetUp();
        BaseVideo::loaded();
        ASSERT_TRUE(out.isValid());
    }
    void TearDown() override {
        // Clears the testing hooks so one test's pump hook or timing cannot leak into the next
        // test.
        ExportJob::setPumpHookForTesting({});
        ExportJob::setTimingForTesting({});
        MediaTest::TearDown();
    }

    // An asset for `path` with its runtime opened in the store.
    QUuid addMedia(Project &project, const QString &path, MediaKind kind = MediaKind::video) {
        // When probing fails the test records a failure but goes on, and the asset is still added
        // with only path, name and kind.
        const auto probed = MediaStore::probe(path);
        EXPECT_TRUE(probed.has_value()) << qPrintable(path);
        MediaAsset asset;
        asset.path = path;
        asset.name = QFileInfo(path).fileName();
        asset.kind = kind;
        if (probed) {
            asset.duration = probed->info.duration;
            asset.width = probed->info.width;
            asset.height = probed->info.height;
            asset.fps = probed->info.fps;
            asset.hasAudio = probed->runtime->audioTrack.has_value();
            // The opened runtime is keyed by the asset's id, which is how the store is linked to
            // the project's asset.
            store.runtimes.insert(asset.id, probed->runtime);
        }
        project.assets.append(asset);
        return asset.id;
    }

    // A small project: `seconds` of a picture clip on the first video track, with its sound
    // on the first audio track when the file has some.
    Project smallProject(const QString &media, double seconds, qint64 width = 320,
                         qint64 height = 240, double fps = 30) {
        // Indexes videoTracks[0] and audioTracks[0], so it relies on a new Project having at least
        // one track of each kind.
        Project p;
        p.width = width;
        p.height = height;
        p.fps = fps;
        const QUuid id = addMedia(p, media);
        Clip picture(p.videoTracks[0].id, ClipKind::video, 0, seconds);
        picture.assetID = id;
        p.clips.append(picture);
        // assets[0] is the asset addMedia just appended; a file with no audio track gets only the
        // picture clip.
        if (p.assets[0].hasAudio) {
            Clip sound(p.audioTracks[0].id, ClipKind::audio, 0, seconds);
            sound.assetID = id;
            p.clips.append(sound);
        }
        return p;
    }

    QString outPath(const QString &name) const { return out.filePath(name); }

    // Runs one export through a queue to its end.
    ExportQueue::Item exportOnce(const Project &project, const ExportSettings &settings,
                                 const QString &path, double seconds = 120) {
        // The queue lives only inside this call, so pumping must finish before it returns; seconds
        // bounds the wait and a timeout fails the expectation.
        ExportQueue queue(loop);
        queue.enqueue(project, store, settings, path);
        EXPECT_TRUE(pump([&] { return !queue.hasUnfinished(); }, seconds));
        // QList::value gives a default Item when the queue holds none.
        return queue.items().value(0);
    }

    QStringList filesIn(const QString &dir) const {
        // Hidden files are listed too, so dot-named files left in a folder are counted.
        return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    MediaStore store{loop};
    QTemporaryDir out;
};

// Every setting but the format keeps its default.
inline ExportSettings fcpxml() {
    ExportSettings s;
    s.format = ExportSettings::Format::fcpxml;
    return s;
}
