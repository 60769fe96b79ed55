/*
 * Checks the per-shot evidence view against reference media built on demand: a keyframe image
 * whose decoded time falls inside the shot, the subtitle cues that overlap the shot, and the
 * measured sound. Each test builds a view from a scan and a shot row, starts it with load() or
 * switches rows with setRow(), and waits for loading() to clear before reading results. Other
 * cases cover a file with no text or audio track, a file changed after its scan, and a row switch
 * whose first load must leave no trace.
 */
#include "K5ReferenceFixtures.h"

#include "k5/rea/K5LocalShotEvidence.h"

#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Four shots with a sine and one tx3g cue from 1 s to 3 s.
QString evidenceCaptioned() {
    // The SRT is written only when absent, so later runs reuse it. Its single cue spans
    // 1.000–3.000 s, which the cue checks below depend on.
    const QString srt = k5ReferencePath(u"evidence.srt"_s);
    if (!QFile::exists(srt)) {
        QFile file(srt);
        file.open(QIODevice::WriteOnly);
        file.write("1\n00:00:01,000 --> 00:00:03,000\n源字幕一句\n\n");
    }
    // Muxes the four-shot video stream-copied, a generated sine encoded as AAC, and the SRT
    // converted to a mov_text track, cut to 20 s. The result has one video, one audio and one text
    // track.
    return k5ReferenceMedia(u"evidence-captioned.mp4"_s,
                            {"-i",   k5FourShots(), "-f",   "lavfi", "-i",   "sine=duration=20",
                             "-i",   srt,           "-map", "0:v",   "-map", "1:a",
                             "-map", "2:s",         "-c:v", "copy",  "-c:a", "aac",
                             "-c:s", "mov_text",    "-t",   "20"});
}

// A failed scan is only a non-fatal expectation, and a default scan is returned, so the caller
// still has a value to build a view from.
K5ReferenceScan evidenceScan(const QString &path) {
    const auto scanned = K5ReferenceScan::scan(QUrl::fromLocalFile(path));
    EXPECT_TRUE(scanned.ok()) << scanned.message().toStdString();
    return scanned.ok() ? scanned.value() : K5ReferenceScan();
}

// A row with a fresh id and the given bounds in seconds. The other fields are empty and the
// trailing optional is unset.
K5REAShot evidenceRow(double start, double end) {
    return {QUuid::createUuid(), start, end, u"镜头"_s, {}, {}, {}, {}, std::nullopt};
}

// Processes events while polling, for at most 180 s. Returns false if the view is still loading at
// the deadline.
bool evidenceSettles(const K5LocalShotEvidence &view) {
    return QTest::qWaitFor([&] { return !view.loading(); }, 180000);
}

} // namespace

TEST(K5LocalShotEvidence, KeyframeTextSubtitlesAndSound) {
    const QString path = evidenceCaptioned();
    ASSERT_FALSE(path.isEmpty());
    // Row 2.5–4.0 s overlaps the 1–3 s cue by half a second, so exactly that cue is expected.
    K5LocalShotEvidence view(evidenceScan(path), evidenceRow(2.5, 4.0));
    // A new view already reports loading before load() is called.
    EXPECT_TRUE(view.loading());
    view.load();
    ASSERT_TRUE(evidenceSettles(view));
    ASSERT_FALSE(view.failure()) << view.failure()->toStdString();
    EXPECT_FALSE(view.image().isNull());
    // The decoded keyframe must lie in the half-open range [start, end).
    EXPECT_GE(view.time(), 2.5);
    EXPECT_LT(view.time(), 4.0);
    EXPECT_TRUE(view.decodedTimeLine().startsWith(u"实际解码关键帧 "_s));
    EXPECT_TRUE(view.keyframeLabel().startsWith(u"原片关键帧，"_s));
    ASSERT_TRUE(view.textLine());
    EXPECT_EQ(view.cueLines(), QStringList{u"源字幕 1.000–3.000 秒：源字幕一句"_s});
    ASSERT_TRUE(view.sound());
    EXPECT_EQ(view.sound()->status, u"measured"_s);

    // A cue that ends exactly at the shot's start is not shown; the file has text tracks.
    view.setRow(evidenceRow(3.0, 5.0));
    // setRow() starts the new load by itself. Row 3.0–5.0 touches the cue only at the cue's end,
    // which is not an overlap, so the no-cue line appears rather than the no-track line.
    ASSERT_TRUE(evidenceSettles(view));
    EXPECT_EQ(view.cueLines(), QStringList{u"此时段没有源字幕。"_s});
}

TEST(K5LocalShotEvidence, NoTextTracksNoSoundAndAChangedFile) {
    // The bare four-shot source has neither a text nor an audio track, so both results report
    // absence rather than a failure.
    K5LocalShotEvidence view(evidenceScan(k5FourShots()), evidenceRow(0, 5));
    view.load();
    ASSERT_TRUE(evidenceSettles(view));
    EXPECT_EQ(view.cueLines(), QStringList{u"原片无容器字幕轨。"_s});
    ASSERT_TRUE(view.sound());
    EXPECT_EQ(view.sound()->status, u"no_audio_track"_s);
    EXPECT_EQ(view.sound()->summary(), u"无音轨"_s);

    // The copy is scanned first and then grows by one byte, so its content no longer matches the
    // scan the view is given.
    const QString copy = k5ReferenceCopy(k5FourShots(), u"evidence-changing.mp4"_s);
    const K5ReferenceScan scan = evidenceScan(copy);
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("x");
    file.close();
    K5LocalShotEvidence changed(scan, evidenceRow(0, 5));
    changed.load();
    ASSERT_TRUE(evidenceSettles(changed));
    // A changed file yields a failure message and leaves both the image and the sound empty.
    EXPECT_EQ(changed.failure(), u"参考原片的内容或身份已改变，请重新审片。"_s);
    EXPECT_TRUE(changed.image().isNull());
    EXPECT_FALSE(changed.sound());
}

TEST(K5LocalShotEvidence, ASwitchedRowNeverShowsTheEarlierRowsResults) {
    const QString path = evidenceCaptioned();
    const K5ReferenceScan scan = evidenceScan(path);
    K5LocalShotEvidence view(scan, evidenceRow(0, 5));
    view.load();
    const K5REAShot second = evidenceRow(10, 15);
    view.setRow(second); // at once: the first load is cancelled
    ASSERT_TRUE(evidenceSettles(view));
    // All results belong to the second row, 10–15 s, which starts after the cue ends; hence the
    // no-cue line.
    EXPECT_GE(view.time(), 10.0);
    EXPECT_LT(view.time(), 15.0);
    EXPECT_EQ(view.cueLines(), QStringList{u"此时段没有源字幕。"_s});
    // Nothing of the first load lands later.
    QTest::qWait(200);
    // A result from the cancelled first load would put the time below 10 s.
    EXPECT_GE(view.time(), 10.0);
}
