// export and export_status on a real tab: the argument checks, the file name the export gets,
// the finish that never replaces a file, and a real export waited for and probed.
#include "../platform/MediaFixtures.h"
#include "McpSmallCutFixture.h"
#include "export/ExportQueue.h"
#include "media/MediaStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

using namespace Qt::Literals::StringLiterals;

namespace {

// Turns Qt's loop and the tab's manual loop (where the exporter reports) until `ready`.
bool secondExportSpin(SecondGroupFixture &f, const std::function<bool()> &ready,
                      int limitMs = 60000) {
    // The loop advances by the real time since the last turn in seconds, so a 2 ms sleep moves the
    // exporter's clock by about 0.002; the limit turns a stuck export into a false return instead
    // of a hang.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    while (!ready()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(2);
        const qint64 now = clock.elapsed();
        f.loop.advance(double(now - last) / 1000.0);
        last = now;
    }
    return true;
}

// Runs one tool call and spins up to 120 s for its answer; if none arrives, the returned answer
// carries the text "no answer", so the checks fail instead of blocking.
MCPTools::ToolAnswer secondExportCall(SecondGroupFixture &f, const QString &name,
                                      const QJsonObject &arguments,
                                      std::shared_ptr<MCPDraft> draft = {}) {
    std::optional<MCPTools::ToolAnswer> answer;
    MCPTools::ToolCall call;
    call.name = name;
    call.arguments = arguments;
    call.model = f.model.get();
    call.draft = std::move(draft);
    MCPTools::call(call, [&](MCPTools::ToolAnswer a) { answer = std::move(a); });
    secondExportSpin(
        f, [&] { return answer.has_value(); }, 120000);
    return answer.value_or(MCPTools::ToolAnswer{{}, u"no answer"_s, {}});
}

// Parses the answer's text as JSON; text that isn't a JSON object gives an empty object, so the
// checks below see missing fields.
QJsonObject secondExportReply(const MCPTools::ToolAnswer &a) {
    return QJsonDocument::fromJson(SecondGroupFixture::textOf(a).toUtf8()).object();
}

// Builds a 2-second 320×240, 30 fps test picture with a 440 Hz stereo tone at 48 kHz, encoded as
// H.264 and AAC, which later tests check against.
QString secondClipWithSound() {
    return makeMedia(u"second-group-clip.mp4"_s,
                     {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-f",
                      "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v",
                      "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-shortest"});
}

// A project of the clip's picture and sound, its runtime opened in the tab's store.
Project secondRealProject(SecondGroupFixture &f, const QString &path) {
    // A failed probe is reported but not fatal; the asset is then added without duration, size or
    // runtime.
    const auto probed = MediaStore::probe(path);
    EXPECT_TRUE(probed.has_value());
    Project p;
    // The project size matches the clip's 320×240.
    p.width = 320;
    p.height = 240;
    MediaAsset asset;
    asset.path = path;
    asset.name = QFileInfo(path).fileName();
    if (probed) {
        asset.duration = probed->info.duration;
        asset.width = probed->info.width;
        asset.height = probed->info.height;
        asset.fps = probed->info.fps;
        asset.hasAudio = true;
        // The runtime is keyed by the asset's id in the tab's media store, which is what the
        // export queue is handed later.
        f.model->media().runtimes.insert(asset.id, probed->runtime);
    }
    p.assets.append(asset);
    Clip picture(p.videoTracks[0].id, ClipKind::video, 0, 2);
    picture.assetID = asset.id;
    Clip sound(p.audioTracks[0].id, ClipKind::audio, 0, 2);
    sound.assetID = asset.id;
    // One shared link id pairs the picture and sound clips made from the same asset over the same
    // 0, 2 span.
    picture.linkID = sound.linkID = QUuid::createUuid();
    p.clips = {picture, sound};
    return p;
}

// Runs ffprobe for up to 30 s and returns its JSON streams and format; if the run fails, the
// output is empty and the result is an empty object.
QJsonObject secondProbe(const QString &path) {
    QProcess probe;
    probe.start(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-print_format"_s, u"json"_s,
                               u"-show_streams"_s, u"-show_format"_s, path});
    probe.waitForFinished(30000);
    return QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
}

} // namespace

TEST(McpSecondGroupExport, ChecksItsArgumentsAndNamesTheFile) {
    SecondGroupFixture f;
    Project base = secondGroupBase(f.ids);
    base.exportDir = f.dir.filePath(u"out"_s);
    QDir().mkpath(*base.exportDir);
    f.model->setProject(base);
    const QString folder = *base.exportDir;

    // Each row holds the arguments as JSON text, the expected refusal or an empty one, the size
    // the reply reports, and optionally the expected file name.
    const struct {
        QString arguments;
        QString error;
        QString size = {};
        QString file = {}; // the file name, when the row checks it
    } rows[] = {
        {u"{\"shape\": \"Square\"}"_s, u"shape is original, vertical, square or portrait."_s},
        {u"{\"height\": 143}"_s, u"height is 144…4320."_s},
        {u"{\"height\": 4321}"_s, u"height is 144…4320."_s},
        {u"{\"loudness\": -4.9}"_s, u"loudness is a LUFS target, -40…-5 (like -14)."_s},
        {u"{\"loudness\": -41}"_s, u"loudness is a LUFS target, -40…-5 (like -14)."_s},
        {u"{\"range_only\": true}"_s, u"There's no in/out range; set_in_out sets one."_s},
        {u"{\"height\": 144, \"loudness\": -40}"_s, {}, u"256×144"_s},
        {u"{\"height\": 4320, \"loudness\": -5}"_s, {}, u"7680×4320"_s},
        {u"{\"height\": 144.5}"_s, {}, u"1920×1080"_s},
        {u"{\"height\": \"720\"}"_s, {}, u"1920×1080"_s},
        {u"{\"shape\": \"vertical\"}"_s, {}, u"1080×1920"_s},
        {u"{\"format\": \"audio\", \"name\": \"  My/cut: take two \"}"_s,
         {},
         u"audio"_s,
         u"My-cut- take two.wav"_s},
        {u"{\"format\": \"Audio\", \"name\": \"My/cut: take two\"}"_s,
         {},
         u"1920×1080"_s,
         u"My-cut- take two.mp4"_s},
        {u"{\"format\": \"wav\", \"name\": \"My/cut: take two\"}"_s,
         {},
         u"1920×1080"_s,
         u"My-cut- take two 2.mp4"_s},
        {u"{\"format\": \"audio\", \"name\": \"a\\u0001b\\nc\"}"_s, {}, u"audio"_s, u"a-b-c.wav"_s},
        {u"{\"format\": \"audio\", \"name\": \" \\t \"}"_s,
         {},
         u"audio"_s,
         f.model->documentName() + u".wav"_s},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.arguments.toStdString());
        // The queue length is taken before each call, so a refused row must leave it unchanged and
        // an accepted row must add exactly one item.
        const qsizetype queued = f.model->exports().items().size();
        const MCPTools::ToolAnswer a = secondExportCall(f, u"export"_s, f.arguments(row.arguments));
        if (!row.error.isEmpty()) {
            EXPECT_EQ(a.error.value_or(QString()), row.error);
            EXPECT_EQ(f.model->exports().items().size(), queued) << "nothing queued";
            continue;
        }
        // Accepted rows show the rules: bounds 144 and 4320 and -40 and -5 are inclusive, a
        // fractional or string height leaves the default 1920×1080, format is case-sensitive so
        // "Audio" and "wav" give an .mp4, and a queued name counts as taken, which is why the
        // "wav" row gets " 2".
        ASSERT_FALSE(a.error.has_value()) << a.error->toStdString();
        const QJsonObject reply = secondExportReply(a);
        EXPECT_EQ(reply.value(u"size"_s).toString(), row.size);
        EXPECT_EQ(reply.value(u"status"_s).toString(), u"started"_s);
        EXPECT_EQ(f.model->exports().items().size(), queued + 1);
        // Names are trimmed, and "/", ":" and control characters each become "-"; a name of only
        // whitespace falls back to the tab's document name.
        if (!row.file.isEmpty()) {
            EXPECT_EQ(reply.value(u"file"_s).toString(), QDir(folder).filePath(row.file));
        }
    }

    // A file on disk takes its name too, and the clean name keeps within 200 bytes.
    writeBytes(QDir(folder).filePath(u"Taken.wav"_s), "x");
    const auto taken = secondExportReply(
        secondExportCall(f, u"export"_s, {{u"format"_s, u"audio"_s}, {u"name"_s, u"Taken"_s}}));
    // An existing file on disk also forces the next free number, here " 2".
    EXPECT_EQ(taken.value(u"file"_s).toString(), QDir(folder).filePath(u"Taken 2.wav"_s));
    const auto longName = secondExportReply(secondExportCall(
        f, u"export"_s, {{u"format"_s, u"audio"_s}, {u"name"_s, QString(300, QChar(0xE9))}}));
    // 300 copies of é are 600 bytes in UTF-8; the cut keeps 100 characters, 200 bytes, never
    // splitting a two-byte character.
    const QString longFile = QFileInfo(longName.value(u"file"_s).toString()).completeBaseName();
    EXPECT_EQ(longFile, QString(100, QChar(0xE9))) << "cut at a character's edge";

    // The last item is the long-name audio export, whose reframe was not given and so sits at the
    // centre.
    const ExportQueue::Item &last = f.model->exports().items().constLast();
    EXPECT_EQ(last.settings.reframe, QPointF(0.5, 0.5));
    secondExportCall(f, u"export"_s,
                     {{u"format"_s, u"audio"_s}, {u"reframe_x"_s, 3}, {u"reframe_y"_s, u"0"_s}});
    // reframe_x 3 is clamped to 1, while the string "0" for reframe_y is ignored and leaves 0.5.
    EXPECT_EQ(f.model->exports().items().constLast().settings.reframe, QPointF(1, 0.5));

    // Refusals that come before any argument is read.
    auto draft = MCPDraft::make(base, f.model.get());
    // "Square" is not a valid shape, yet the draft refusal wins, showing it is checked before any
    // argument.
    EXPECT_EQ(f.say(u"export"_s, {{u"shape"_s, u"Square"_s}}, draft),
              u"export isn't available while making a Magic edit; the person can export it when "
              "it's done."_s);
    draft->close();
    Project silent = base;
    // With every audio clip removed, an audio export is refused.
    silent.clips.removeIf([](const Clip &c) { return c.kind == ClipKind::audio; });
    f.model->setProject(silent);
    EXPECT_EQ(f.say(u"export"_s, {{u"format"_s, u"audio"_s}}),
              u"There's no sound on the timeline."_s);
    f.model->setProject(Project());
    // Height 1 is out of range, but the empty-timeline refusal comes first.
    EXPECT_EQ(f.say(u"export"_s, {{u"height"_s, 1}}), u"The timeline is empty."_s);
    // Every queued export must finish before the fixture goes, so none reports to a destroyed
    // loop.
    EXPECT_TRUE(secondExportSpin(f, [&] { return !f.model->exports().hasUnfinished(); }));
}

TEST(McpSecondGroupExport, StatusListsTheQueue) {
    SecondGroupFixture f;
    // An empty queue lists no exports and explains why in a note.
    EXPECT_EQ(QJsonDocument::fromJson(f.say(u"export_status"_s).toUtf8()).object(),
              (QJsonObject{{u"exports"_s, QJsonArray()},
                           {u"note"_s, u"Nothing exporting, and nothing finished recently."_s}}));
    Project base = secondGroupBase(f.ids);
    base.exportDir = f.dir.path();
    f.model->setProject(base);
    // The asset's file is missing: the first export fails at once, the second waits its turn.
    f.say(u"export"_s, {{u"name"_s, u"one"_s}});
    f.say(u"export"_s, {{u"name"_s, u"two"_s}});
    const QJsonArray listed = QJsonDocument::fromJson(f.say(u"export_status"_s).toUtf8())
                                  .object()
                                  .value(u"exports"_s)
                                  .toArray();
    // Items are listed in the order they were queued.
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].toObject().value(u"file"_s).toString(), f.dir.filePath(u"one.mp4"_s));
    EXPECT_EQ(listed[1].toObject().value(u"file"_s).toString(), f.dir.filePath(u"two.mp4"_s));
    for (const QJsonValue &v : listed) {
        const QString status = v.toObject().value(u"status"_s).toString();
        EXPECT_TRUE(status == u"waiting"_s || status == u"running"_s ||
                    status.startsWith(u"failed: "_s))
            << status.toStdString();
        // Progress appears only on a running item.
        EXPECT_EQ(v.toObject().contains(u"progress"_s), status == u"running"_s);
    }
    // Nothing may still report to the tab's loop once the test is over.
    EXPECT_TRUE(secondExportSpin(f, [&] { return !f.model->exports().hasUnfinished(); }));
}

TEST(McpSecondGroupExport, AFinishNeverReplacesAFileMadeMeanwhile) {
    SecondGroupFixture f;
    const QString clip = secondClipWithSound();
    ASSERT_FALSE(clip.isEmpty());
    const Project project = secondRealProject(f, clip);
    ExportSettings wav;
    wav.format = ExportSettings::Format::wav;
    const QString path = f.dir.filePath(u"cut.wav"_s);
    ExportQueue &queue = f.model->exports();
    queue.enqueue(project, f.model->media(), wav, path, true);
    // Another program takes both names while the export runs.
    writeBytes(path, "mine");
    writeBytes(f.dir.filePath(u"cut 2.wav"_s), "mine too");
    ASSERT_TRUE(secondExportSpin(f, [&] { return !queue.hasUnfinished(); }));
    const ExportQueue::Item item = queue.items().constLast();
    ASSERT_EQ(item.status, ExportQueue::Status::done) << item.failure.toStdString();
    // Both earlier names are taken when the export finishes, so it lands on the next free one, "
    // 3".
    EXPECT_EQ(item.path, f.dir.filePath(u"cut 3.wav"_s));
    EXPECT_EQ(readBytes(path), "mine");
    EXPECT_EQ(readBytes(f.dir.filePath(u"cut 2.wav"_s)), "mine too");
    // Two seconds of 48 kHz stereo sound is far more than 1000 bytes, so this catches an empty or
    // truncated file.
    EXPECT_GT(QFileInfo(item.path).size(), 1000);
    // The export writes to a hidden ".part" file first; none may remain after the finish.
    EXPECT_EQ(QDir(f.dir.path()).entryList({u".*.part"_s}, QDir::Hidden | QDir::Files),
              QStringList())
        << "no temporary file is left";
}

TEST(McpSecondGroupExport, WaitsForARealExportAndReportsItsLoudness) {
    SecondGroupFixture f;
    const QString clip = secondClipWithSound();
    ASSERT_FALSE(clip.isEmpty());
    Project project = secondRealProject(f, clip);
    project.exportDir = f.dir.filePath(u"films"_s);
    QDir().mkpath(*project.exportDir);
    f.model->setProject(project);
    // With wait set, the call answers only when the export is done, with its measured loudness and
    // true peak.
    const MCPTools::ToolAnswer a = secondExportCall(
        f, u"export"_s, {{u"wait"_s, true}, {u"loudness"_s, -16}, {u"name"_s, u"Real"_s}});
    ASSERT_FALSE(a.error.has_value()) << a.error->toStdString();
    const QJsonObject reply = secondExportReply(a);
    EXPECT_EQ(reply.value(u"status"_s).toString(), u"done"_s);
    ASSERT_TRUE(reply.value(u"loudness_lufs"_s).isDouble())
        << SecondGroupFixture::textOf(a).toStdString();
    // The measured loudness must land within 1.5 LU of the -16 target.
    EXPECT_NEAR(reply.value(u"loudness_lufs"_s).toDouble(), -16, 1.5);
    EXPECT_TRUE(reply.value(u"true_peak_dbtp"_s).isDouble());
    const QString file = reply.value(u"file"_s).toString();
    // No format given, so the file is an .mp4 in the project's export folder.
    EXPECT_EQ(file, QDir(*project.exportDir).filePath(u"Real.mp4"_s));

    const QJsonObject probe = secondProbe(file);
    QJsonObject video, audio;
    for (const QJsonValue &s : probe.value(u"streams"_s).toArray()) {
        const QJsonObject stream = s.toObject();
        (stream.value(u"codec_type"_s).toString() == u"video"_s ? video : audio) = stream;
    }
    EXPECT_EQ(video.value(u"codec_name"_s).toString(), u"h264"_s);
    EXPECT_EQ(audio.value(u"codec_name"_s).toString(), u"aac"_s);
    EXPECT_EQ(audio.value(u"sample_rate"_s).toString(), u"48000"_s);
    // ffprobe gives the duration as a string; it must match the 2-second clip within 0.1 s.
    EXPECT_NEAR(probe.value(u"format"_s).toObject().value(u"duration"_s).toString().toDouble(), 2,
                0.1);

    const QJsonArray listed = QJsonDocument::fromJson(f.say(u"export_status"_s).toUtf8())
                                  .object()
                                  .value(u"exports"_s)
                                  .toArray();
    // The finished export stays listed with its status and loudness.
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].toObject().value(u"status"_s).toString(), u"done"_s);
    EXPECT_TRUE(listed[0].toObject().value(u"loudness_lufs"_s).isDouble());
}

TEST(McpSecondGroupExport, AWaitEndsWhenItsTabCloses) {
    SecondGroupFixture f;
    const QString clip = secondClipWithSound();
    ASSERT_FALSE(clip.isEmpty());
    Project project = secondRealProject(f, clip);
    project.exportDir = f.dir.path();
    f.model->setProject(project);
    std::optional<MCPTools::ToolAnswer> answer;
    MCPTools::ToolCall call;
    call.name = u"export"_s;
    call.arguments = {{u"wait"_s, true}};
    call.model = f.model.get();
    MCPTools::call(call, [&](MCPTools::ToolAnswer a) { answer = std::move(a); });
    // A waiting export cannot answer at once; the answer comes only through the callback.
    EXPECT_FALSE(answer.has_value());
    // Destroying the model closes the tab, which must end the wait with an error.
    f.model.reset();
    secondExportSpin(
        f, [&] { return answer.has_value(); }, 10000);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->error.value_or(QString()), u"The project was closed."_s);
    // The cancelled run removes its temporary file just before it reports to the loop.
    secondExportSpin(f, [&] {
        return QDir(f.dir.path()).entryList({u".*.part"_s}, QDir::Hidden | QDir::Files).isEmpty();
    });
    // The short sleep lets the run's final report arrive, and runPending delivers it before the
    // fixture is destroyed.
    QThread::msleep(50);
    f.loop.runPending();
}
