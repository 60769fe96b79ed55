// Movies of upright and odd-width frames, and a landscape movie of mixed clips, exported with
// every picture buffer fenced: a scaler writing past a picture's end faults at the write.
#include "ExportTestSupport.h"

#include "../platform/OddSizedClips.h"

#include <gtest/gtest.h>

namespace {

// The fence member lives as long as the test, so every export the test makes runs with it in
// place.
class OddSizedExportTest : public ExportTest {
  protected:
    FencedPictures fence;
};

} // namespace

TEST_F(OddSizedExportTest, MoviesOfEverySizeAreWholeAndDecode) {
    struct Case {
        QString name;
        QSize frame;
        QList<QSize> clips; // one second each, in turn
    };
    QList<Case> cases;
    // Each odd size becomes its own case, named "WxH", whose movie frame and single clip share
    // that size.
    for (const QSize size : oddPictureSizes())
        cases.append({QStringLiteral("%1x%2").arg(size.width()).arg(size.height()), size, {size}});
    // Three one-second clips play in turn inside one 1920x1080 frame: a landscape clip of the same
    // size, an upright one and a smaller landscape one.
    cases.append(
        {"mixed", QSize(1920, 1080), {QSize(1920, 1080), QSize(1080, 1920), QSize(854, 480)}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        Project p;
        p.width = c.frame.width();
        p.height = c.frame.height();
        p.fps = 30;
        // Clip i starts at i seconds and lasts one second, and its sound clip uses the same asset
        // and timing, so three clips make a three-second movie.
        for (qsizetype i = 0; i < c.clips.size(); ++i) {
            const QString media = oddSizedClip(c.clips[i], true);
            ASSERT_FALSE(media.isEmpty());
            Clip picture(p.videoTracks[0].id, ClipKind::video, double(i), 1);
            picture.assetID = addMedia(p, media);
            p.clips.append(picture);
            Clip sound(p.audioTracks[0].id, ClipKind::audio, double(i), 1);
            sound.assetID = picture.assetID;
            p.clips.append(sound);
        }
        const QString path = outPath(c.name + ".mp4");
        const ExportQueue::Item item = exportOnce(p, ExportSettings(), path);
        ASSERT_EQ(item.status, ExportQueue::Status::done) << qPrintable(item.failure);
        const QJsonObject video = streamOf(probeFile(path), "video");
        EXPECT_EQ(video.value("width").toInt(), c.frame.width());
        EXPECT_EQ(video.value("height").toInt(), c.frame.height());
        // At 30 fps each one-second clip adds 30 frames, so one clip gives "30" and the mixed case
        // "90". The probe's count is read as a string.
        EXPECT_EQ(video.value("nb_frames").toString(), QString::number(30 * c.clips.size()));
        // An empty byte array means decoding the whole file reported nothing.
        EXPECT_EQ(decodeErrors(path), QByteArray());
    }
}
