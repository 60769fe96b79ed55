/*
 * Tests K5RenoiseSelection, K5RenoiseReport and the analyze path of K5RenoiseClient, using media
 * that ffmpeg builds through k5ReferenceMedia and that ffprobe reads back. A selection is made
 * from a project URL, a source URL, an optional identity record and a time range, and then exports
 * a clip whose size, orientation, metadata and audio offset are checked. The make tests show bad
 * ranges, a project URL that is not a local file, and identity records that differ from the file
 * being refused. The report tests feed hand-built JSON replies to K5RenoiseReport::make and check
 * which replies are refused and how timeline times are shifted by the selection start into source
 * times. The client test drives a fake tool script through consent, sign-in, a successful run and
 * a cancel, and each time checks that the temporary folder ends empty.
 */
#include "K5ReferenceFixtures.h"

#include "k5/reference/K5ReferenceIdentity.h"
#include "k5/renoise/K5RenoiseClient.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <thread>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// 4 s of 1080p with a title, a location and a creation time, its sound starting 2 s in.
QString renoiseTagged() {
    // The second input is delayed 2 s by -itsoffset, so the 2 s sine fills seconds 2 to 4 of the 4
    // s video. The three -metadata tags are exactly what the export must strip.
    return k5ReferenceMedia(u"renoise-tagged.mp4"_s,
                            {"-f",         "lavfi",
                             "-i",         "testsrc2=s=1920x1080:r=25:d=4",
                             "-itsoffset", "2",
                             "-f",         "lavfi",
                             "-i",         "sine=d=2",
                             "-map",       "0:v",
                             "-map",       "1:a",
                             "-c:v",       "libx264",
                             "-preset",    "ultrafast",
                             "-c:a",       "aac",
                             "-metadata",  "title=Secret title",
                             "-metadata",  "location=+12.3+045.6/",
                             "-metadata",  "creation_time=2020-01-01T00:00:00Z"});
}

// 2 s of a small picture turned a quarter for display, no sound.
QString renoiseTurned() {
    // The plain encode is made first and then remuxed with -c copy. The coded picture therefore
    // stays 320x240, and only the stream's rotate tag is added.
    const QString plain = k5ReferenceMedia(u"renoise-plain.mp4"_s,
                                           {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=2",
                                            "-c:v", "libx264", "-preset", "ultrafast"});
    return k5ReferenceMedia(u"renoise-turned.mp4"_s,
                            {"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
}

// Audio only, with no video stream at all; the export test below expects it to be refused as out
// of range.
QString renoiseSoundOnly() {
    return k5ReferenceMedia(u"renoise-sound.m4a"_s,
                            {"-f", "lavfi", "-i", "sine=d=2", "-c:a", "aac"});
}

// Waits up to 60 s and parses stdout as JSON. If the output is not JSON the result is an empty
// object, so the callers' size and value checks fail rather than reading real data.
QJsonObject renoiseProbe(const QString &path) {
    QProcess p;
    p.start(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-print_format"_s, u"json"_s, u"-show_streams"_s,
                           u"-show_format"_s, path});
    p.waitForFinished(60000);
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Both the project URL and the source URL point at the source file, and there is no project id and
// no identity record. A failed make is recorded as a test failure, and the test then continues
// with a default-constructed selection.
K5RenoiseSelection renoiseSelect(const QString &source, double start, double end) {
    const auto made =
        K5RenoiseSelection::make(QUrl::fromLocalFile(source), std::nullopt,
                                 QUrl::fromLocalFile(source), std::nullopt, start, end, u"notes"_s);
    EXPECT_TRUE(made.ok()) << made.message().toStdString();
    return made.ok() ? made.value() : K5RenoiseSelection{};
}

} // namespace

TEST(K5RenoiseSelection, TheClipIsSmallUprightStrippedAndKeepsTheSoundInPlace) {
    const QString source = renoiseTagged();
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir out;
    const QString clip = out.filePath(u"selected-clip.mp4"_s);
    // Exports the whole 0–4 s range of the tagged 1080p source.
    const auto exported = renoiseSelect(source, 0, 4).exportClip(clip);
    ASSERT_TRUE(exported.ok()) << exported.message().toStdString();
    const QJsonObject info = renoiseProbe(clip);
    const QJsonArray streams = info.value("streams"_L1).toArray();
    ASSERT_EQ(streams.size(), 2);
    const QJsonObject video = streams[0].toObject();
    const QJsonObject audio = streams[1].toObject();
    // The 1920x1080 source comes out at 1280x720, so a large source is scaled down and keeps its
    // 16:9 shape.
    EXPECT_EQ(video.value("width"_L1).toInt(), 1280);
    EXPECT_EQ(video.value("height"_L1).toInt(), 720);
    EXPECT_EQ(audio.value("codec_type"_L1).toString(), u"audio"_s);
    // The sine begins at 2 s in the source and the range begins at 0, so the clip's audio must
    // still start about 2 s in rather than being moved to 0. The tolerance is 0.1 s.
    EXPECT_NEAR(audio.value("start_time"_L1).toString().toDouble(), 2.0, 0.1);
    const QJsonObject tags = info.value("format"_L1).toObject().value("tags"_L1).toObject();
    // encoder is listed because ffmpeg writes that tag by default, so the export must drop it as
    // well as the three tags set on the source.
    for (const char *name : {"title", "location", "creation_time", "encoder"})
        EXPECT_FALSE(tags.contains(QLatin1String(name))) << name;
    // creation_time can also sit on each stream, and the container tags checked above do not cover
    // those.
    for (const QJsonValue &s : streams)
        EXPECT_FALSE(s.toObject().value("tags"_L1).toObject().contains("creation_time"_L1));

    // Sound that ends before the segment starts gives a clip without sound, not a failure.
    const QString late = out.filePath(u"late.mp4"_s);
    ASSERT_TRUE(renoiseSelect(source, 0.5, 1.5).exportClip(late).ok());
    const QJsonArray lateStreams = renoiseProbe(late).value("streams"_L1).toArray();
    // Only the first stream is required to be video. Whether an empty audio stream is also kept is
    // left open by the GE check.
    EXPECT_GE(lateStreams.size(), 1);
    EXPECT_EQ(lateStreams[0].toObject().value("codec_type"_L1).toString(), u"video"_s);
}

TEST(K5RenoiseSelection, ATurnedSourceStaysUprightAndASmallOneIsNotEnlarged) {
    const QString source = renoiseTurned();
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir out;
    const QString clip = out.filePath(u"clip.mp4"_s);
    ASSERT_TRUE(renoiseSelect(source, 0, 2).exportClip(clip).ok());
    const QJsonObject video = renoiseProbe(clip).value("streams"_L1).toArray()[0].toObject();
    // The source is 320x240 and turned by 90, so upright it is 240 wide and 320 high. These are
    // the coded dimensions, which means the turn was applied to the pixels. The frame is also
    // smaller than 1280x720, so it keeps its size.
    EXPECT_EQ(video.value("width"_L1).toInt(), 240);
    EXPECT_EQ(video.value("height"_L1).toInt(), 320);
    // Searching the whole serialized stream object finds the word rotation whether it sits in tags
    // or in side data.
    EXPECT_FALSE(QJsonDocument(video).toJson().contains("rotation"));
}

TEST(K5RenoiseSelection, TheProgramDecodesAndEncodesOnTheCoresItIsGiven) {
    // Each pair gives the thread count passed in and the value expected after both -threads
    // options. A count of 0 is turned into 1 instead of being passed through.
    for (const auto &[threads, expected] :
         {std::pair{2, "2"}, std::pair{8, "8"}, std::pair{0, "1"}}) {
        const QStringList arguments =
            K5RenoiseSelection::clipArguments(u"/a.mp4"_s, 1, 2, u"/b.mp4"_s, threads);
        // The first -threads must come before -i so that it applies to decoding the input, and the
        // last must come after libx264 so that it applies to encoding.
        const qsizetype input = arguments.indexOf(u"-i"_s);
        const qsizetype decoding = arguments.indexOf(u"-threads"_s);
        const qsizetype encoding = arguments.lastIndexOf(u"-threads"_s);
        ASSERT_GE(decoding, 0);
        EXPECT_LT(decoding, input) << threads;
        EXPECT_GT(encoding, arguments.indexOf(u"libx264"_s)) << threads;
        // QStringList::value returns an empty string past the end, so a trailing -threads with no
        // value fails the comparison instead of reading out of range.
        EXPECT_EQ(arguments.value(decoding + 1), QLatin1String(expected));
        EXPECT_EQ(arguments.value(encoding + 1), QLatin1String(expected));
    }
}

TEST(K5RenoiseSelection, TheEndMayPassTheDurationByATenThousandthOnly) {
    const QString source = renoiseTurned(); // 2.000 s, video only
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir out;
    // The source lasts 2.000 s. An end 0.0001 past it is accepted and an end 0.0002 past it is
    // refused, so the allowance lies between those two values.
    EXPECT_TRUE(renoiseSelect(source, 1, 2.0001).exportClip(out.filePath(u"a.mp4"_s)).ok());
    EXPECT_EQ(renoiseSelect(source, 1, 2.0002).exportClip(out.filePath(u"b.mp4"_s)).message(),
              K5RenoiseSelection::outOfRange);
    const QString sound = renoiseSoundOnly();
    ASSERT_FALSE(sound.isEmpty());
    // A source without video is refused with the same outOfRange message, even though the range
    // 0–1 lies inside its 2 s of sound.
    EXPECT_EQ(renoiseSelect(sound, 0, 1).exportClip(out.filePath(u"c.mp4"_s)).message(),
              K5RenoiseSelection::outOfRange);
}

TEST(K5RenoiseSelection, MakingChecksTheRangeAndTheReviewedIdentity) {
    const QString source = renoiseTurned();
    ASSERT_FALSE(source.isEmpty());
    const QUrl project = QUrl::fromLocalFile(source);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each pair is refused: an empty range, a negative start, NaN at either end, and an end before
    // the start. NaN compares false with everything, so each end gets its own case.
    const QList<std::pair<double, double>> wrong{{1, 1}, {-0.5, 1}, {nan, 1}, {0, nan}, {2, 1}};
    for (const auto &[start, end] : wrong)
        EXPECT_EQ(K5RenoiseSelection::make(project, std::nullopt, QUrl::fromLocalFile(source),
                                           std::nullopt, start, end, {})
                      .message(),
                  K5RenoiseSelection::invalidRange);
    // The range 0–1 is valid here, so the invalidRange message comes from the https project URL
    // alone.
    EXPECT_EQ(K5RenoiseSelection::make(QUrl(u"https://x/p.lumo"_s), std::nullopt,
                                       QUrl::fromLocalFile(source), std::nullopt, 0, 1, {})
                  .message(),
              K5RenoiseSelection::invalidRange);

    // The record is read from the very file being selected, so make should accept it and store it
    // unchanged in the selection's file field.
    auto reviewed = K5ReferenceIdentity::read(QUrl::fromLocalFile(source), true);
    ASSERT_TRUE(reviewed.ok());
    K5ReferenceFile record = reviewed.value();
    const auto same = K5RenoiseSelection::make(project, QUuid::createUuid(),
                                               QUrl::fromLocalFile(source), record, 0, 1, {});
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same.value().file, record);
    // A byte count that is off by one no longer matches the file, and make refuses it with
    // mismatch even when no project id is given.
    record.bytes += 1;
    EXPECT_EQ(K5RenoiseSelection::make(project, std::nullopt, QUrl::fromLocalFile(source), record,
                                       0, 1, {})
                  .message(),
              K5RenoiseSelection::mismatch);
    // A changed modification date is let through here; the export's identity check refuses it
    // when the record has no digest.
    record = reviewed.value();
    // 100 is taken off the stored modification time and the digest is dropped, so the record
    // differs from the file only in its time.
    record.modified -= 100;
    record.sha256.reset();
    const auto dated = K5RenoiseSelection::make(project, std::nullopt, QUrl::fromLocalFile(source),
                                                record, 0, 1, {});
    ASSERT_TRUE(dated.ok());
    QTemporaryDir out;
    EXPECT_FALSE(dated.value().exportClip(out.filePath(u"d.mp4"_s)).ok());
}

TEST(K5RenoiseReport, RepliesOfAnotherFormAreRefused) {
    K5RenoiseSelection selection;
    selection.start = 12.5;
    selection.end = 20;
    // The smallest reply that is accepted: version v1, mode template, target video, a non-empty
    // model, an analysis object with a non-empty summary, and a top-level prompt.
    const QJsonObject good{{"version"_L1, "v1"_L1},
                           {"mode"_L1, "template"_L1},
                           {"target"_L1, "video"_L1},
                           {"model"_L1, "m"_L1},
                           {"analysis"_L1, QJsonObject{{"summary"_L1, "s"_L1}}},
                           {"prompt"_L1, "p"_L1}};
    ASSERT_TRUE(K5RenoiseReport::make(good, selection, u"0"_s).ok());
    // Returns make's message for the good reply with one key replaced, or with that key removed
    // when the value is Undefined. An empty message means the reply was accepted.
    const auto changed = [&](const QString &key, const QJsonValue &value) {
        QJsonObject reply = good;
        if (value.isUndefined())
            reply.remove(key);
        else
            reply.insert(key, value);
        return K5RenoiseReport::make(reply, selection, u"0"_s).message();
    };
    EXPECT_EQ(changed(u"version"_s, u"v2"_s), K5RenoiseReport::unusable);
    // The number 1 is refused as well, so the version's type is checked, not only its value.
    EXPECT_EQ(changed(u"version"_s, 1), K5RenoiseReport::unusable);
    EXPECT_EQ(changed(u"mode"_s, u"free"_s), K5RenoiseReport::unusable);
    EXPECT_EQ(changed(u"target"_s, u"image"_s), K5RenoiseReport::unusable);
    EXPECT_EQ(changed(u"model"_s, u""_s), K5RenoiseReport::unusable);
    EXPECT_EQ(changed(u"prompt"_s, QJsonValue::Undefined), K5RenoiseReport::unusable);
    EXPECT_EQ(changed(u"analysis"_s, QJsonObject{{"summary"_L1, ""_L1}}),
              K5RenoiseReport::unusable);
    // Extra keys inside analysis, even one named prompt, do not make an otherwise good reply
    // unusable.
    EXPECT_EQ(changed(u"analysis"_s, QJsonObject{{"summary"_L1, "s"_L1}, {"prompt"_L1, "p"_L1}}),
              u""_s);
    // A prompt that appears only inside analysis does not count, because the top-level prompt is
    // required.
    QJsonObject inner = good;
    inner.remove("prompt"_L1);
    inner.insert("analysis"_L1, QJsonObject{{"summary"_L1, "s"_L1}, {"prompt"_L1, "p"_L1}});
    EXPECT_EQ(K5RenoiseReport::make(inner, selection, u"0"_s).message(), K5RenoiseReport::unusable);
}

TEST(K5RenoiseReport, TimelineTimesBecomeSourceTimesOrAreMarked) {
    K5RenoiseSelection selection;
    selection.projectURL = u"/p/工程.lumo"_s;
    selection.file.path = u"/v/广告.mp4"_s;
    selection.file.bytes = 1234;
    selection.file.modified = 0.75; // 2001-01-01T00:00:00.75Z
    selection.start = 12.5;
    selection.end = 20;
    selection.notes = u"慢推"_s;
    // The entries cover a valid span with an extra key, two ends just past and further past the
    // selection, an empty span, a negative start, a missing end, and a missing visual.
    const QJsonArray timeline{
        QJsonObject{{"start"_L1, 1}, {"end"_L1, 3}, {"visual"_L1, "A"_L1}, {"extra"_L1, 7}},
        QJsonObject{{"start"_L1, 0}, {"end"_L1, 7.5009}, {"visual"_L1, "B"_L1}},
        QJsonObject{{"start"_L1, 0}, {"end"_L1, 7.502}, {"visual"_L1, "C"_L1}},
        QJsonObject{{"start"_L1, 2}, {"end"_L1, 2}, {"visual"_L1, "D"_L1}},
        QJsonObject{{"start"_L1, -1}, {"end"_L1, 2}},
        QJsonObject{{"start"_L1, 1}},
        QJsonObject{{"start"_L1, 1}, {"end"_L1, 2}},
    };
    // The unknown unread key must survive, because provider_result below has to equal this reply
    // exactly.
    const QJsonObject reply{
        {"version"_L1, "v1"_L1},
        {"mode"_L1, "template"_L1},
        {"target"_L1, "video"_L1},
        {"model"_L1, "m1"_L1},
        {"unread"_L1, QJsonArray{1, 2}},
        {"analysis"_L1, QJsonObject{{"summary"_L1, "s"_L1}, {"timeline"_L1, timeline}}},
        {"prompt"_L1, "p"_L1}};
    // The third argument here is a 64-character string, while the first report test passes a
    // single character; make accepts both.
    const auto report = K5RenoiseReport::make(reply, selection, QString(64, u'a'));
    ASSERT_TRUE(report.ok());
    // With a start of 12.5, A's 1–3 becomes 13.5–15.5. B's end of 7.5009 maps to 20.0009, which is
    // just past the selection end of 20, and is shown clamped to 20.000. C's 7.502 maps to 20.002
    // and is marked instead. D is empty, E starts below zero and F has no end, so all three are
    // marked. G has no visual, so its text after the times is empty.
    EXPECT_EQ(report.value().timeline,
              (QStringList{u"13.500–15.500 s  A"_s, u"12.500–20.000 s  B"_s, u"时码待核 · C"_s,
                           u"时码待核 · D"_s, u"时码待核 · "_s, u"时码待核 · "_s,
                           u"13.500–14.500 s  "_s}));
    const QJsonObject document = QJsonDocument::fromJson(report.value().document).object();
    EXPECT_EQ(document.value("provider"_L1).toString(), u"Renoise"_s);
    EXPECT_EQ(document.value("provider_result"_L1).toObject(), reply);
    const QJsonArray entries = document.value("source_timeline"_L1).toArray();
    // entries[0] is A: its start of 1 plus the selection start of 12.5 gives 13.5, and its own
    // extra key is copied into the source entry.
    EXPECT_EQ(entries[0].toObject().value("source_start_seconds"_L1).toDouble(), 13.5);
    EXPECT_EQ(entries[0].toObject().value("extra"_L1).toInt(), 7);
    EXPECT_FALSE(entries[0].toObject().contains("timecode_valid"_L1));
    // entries[2] is C, which falls out of range, so it carries timecode_valid false. A valid entry
    // has no such key at all.
    EXPECT_EQ(entries[2].toObject().value("timecode_valid"_L1), QJsonValue(false));
    const QJsonObject local = document.value("local_context"_L1).toObject();
    // Only the file names of the project and the source are kept, not their folders.
    EXPECT_EQ(local.value("project"_L1).toString(), u"工程.lumo"_s);
    EXPECT_EQ(local.value("source"_L1).toString(), u"广告.mp4"_s);
    EXPECT_EQ(local.value("source_size_bytes"_L1).toInt(), 1234);
    // The modification value of 0.75 is written without its fraction, so the reported time is in
    // whole seconds.
    EXPECT_EQ(local.value("source_modified_at"_L1).toString(), u"2001-01-01T00:00:00Z"_s);
    EXPECT_EQ(local.value("director_notes_local"_L1).toString(), u"慢推"_s);
    // No project id was set and the file record has no digest, so neither key is written.
    EXPECT_FALSE(local.contains("project_id"_L1));
    EXPECT_FALSE(local.contains("source_sha256"_L1));
    // Pretty, keys sorted.
    EXPECT_TRUE(report.value().document.startsWith("{\n    \"local_context\""));

    // A timeline with one element that is not an object gives no lines at all.
    QJsonObject odd = reply;
    odd.insert(
        "analysis"_L1,
        QJsonObject{{"summary"_L1, "s"_L1},
                    {"timeline"_L1, QJsonArray{QJsonObject{{"start"_L1, 0}, {"end"_L1, 1}}, 3}}});
    // The first element is a valid object, so the rule is all or nothing. make still succeeds, but
    // one non-object element drops every line.
    EXPECT_TRUE(K5RenoiseReport::make(odd, selection, {}).value().timeline.isEmpty());
}

TEST(K5RenoiseClient, AnalysisExportsRunsAndReportsThenLeavesNothing) {
    const QString source = renoiseTagged();
    ASSERT_FALSE(source.isEmpty());
    QTemporaryDir config;
    QTemporaryDir temporary;
    // The fake tool keeps its mode file and log in the fake-renoise folder under XDG_CONFIG_HOME.
    QDir(config.path()).mkpath(u"fake-renoise"_s);
    // Run folders go into this private folder so the test can see that nothing is left behind. The
    // hook is static and is reset at the end.
    K5RenoiseClient::setTemporaryForTesting(temporary.path());
    K5RenoiseClient::setEnvironmentForTesting(
        {u"PATH=/usr/bin:/bin"_s, u"XDG_CONFIG_HOME="_s + config.path()});
    const K5RenoiseClient client(QStringLiteral(LUMO_K5_TESTS_DIR "/fake_renoise.py"));
    const K5RenoiseSelection selection = renoiseSelect(source, 1, 3);

    // Without consent the call is refused before the tool is launched, which is why no log file
    // exists afterwards.
    EXPECT_EQ(client.analyze(selection, u"k"_s, false).message(), K5RenoiseClient::noConsent);
    EXPECT_FALSE(QFile::exists(config.filePath(u"fake-renoise/log.jsonl"_s)));
    EXPECT_EQ(client.analyze(selection, std::nullopt, true).message(),
              K5RenoiseClient::notSignedIn);

    const auto report = client.analyze(selection, u"key-1"_s, true);
    ASSERT_TRUE(report.ok()) << report.message().toStdString();
    EXPECT_EQ(report.value().model, u"renoise-fake-1"_s);
    // Times are shifted by the selection start of 1, so 1.000–2.500 corresponds to 0–1.5 in the
    // clip. The second entry falls outside the clip and is marked.
    EXPECT_EQ(report.value().timeline,
              (QStringList{u"1.000–2.500 s  彩条"_s, u"时码待核 · 越界"_s}));
    const QJsonObject document = QJsonDocument::fromJson(report.value().document).object();
    // provider_result holds the tool's reply, so a clip_bytes value above 1000 shows that the tool
    // received a real clip.
    EXPECT_GT(document.value("provider_result"_L1).toObject().value("clip_bytes"_L1).toInt(), 1000);
    EXPECT_EQ(document.value("local_context"_L1)
                  .toObject()
                  .value("sent_clip_sha256"_L1)
                  .toString()
                  .size(),
              64);
    // Both the exported clip and its work folder are gone after a successful run.
    EXPECT_TRUE(QDir(temporary.path()).isEmpty());

    // A cancel while the tool runs: cancelled, the work folder and the clip gone.
    QFile mode(config.filePath(u"fake-renoise/mode"_s));
    ASSERT_TRUE(mode.open(QIODevice::WriteOnly));
    mode.write("analyze=hang\n");
    mode.close();
    const auto cancel = std::make_shared<K5ReferenceCancel>();
    // The stopper waits up to 120 s for the fake to write pid-analyze. The cancel therefore
    // arrives while the tool is running, not before the launch.
    std::thread stopper([&] {
        QDeadlineTimer deadline(120000);
        while (!QFile::exists(config.filePath(u"fake-renoise/pid-analyze"_s)) &&
               !deadline.hasExpired())
            QThread::msleep(20);
        cancel->cancel();
    });
    EXPECT_TRUE(client.analyze(selection, u"key-1"_s, true, cancel).isCancelled());
    stopper.join();
    EXPECT_TRUE(QDir(temporary.path()).isEmpty());
    // Both hooks are static, so they are cleared here for the tests that follow.
    K5RenoiseClient::setTemporaryForTesting({});
    K5RenoiseClient::setEnvironmentForTesting({});
}
