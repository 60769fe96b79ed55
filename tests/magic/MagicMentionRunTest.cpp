// A library of ffmpeg-made files in folders, found by the real folder scan, read back through
// the labels, the scanner and the spelled-out request.
#include "magic/MagicMention.h"
#include "media/MediaLibrary.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

// Makes one media file with ffmpeg, creating its folder first. Success needs the run to end within
// 60 seconds, normally, with exit code 0, and the output file to exist. A false result stops the
// test at its ASSERT.
bool mentionRunMake(const QString &path, const QStringList &input) {
    QDir().mkpath(QFileInfo(path).path());
    QProcess p;
    p.start(u"ffmpeg"_s, QStringList{u"-v"_s, u"error"_s, u"-y"_s} + input + QStringList{path});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit &&
           p.exitCode() == 0 && QFileInfo(path).isFile();
}

} // namespace

TEST(MagicMentionRun, FolderClipAndMarkerMentionsOfARealLibrary) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Trip holds Arrival.mp4 directly, and Day 1 holds Beach.mp4 and Waves.wav, so Trip has both
    // direct and nested files.
    const QString root = dir.path() + u"/Trip"_s;
    const QStringList video = {
        u"-f"_s,   u"lavfi"_s,   u"-i"_s,       u"testsrc2=size=160x120:rate=25:duration=1"_s,
        u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s};
    const QStringList tone = {u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=1"_s};
    ASSERT_TRUE(mentionRunMake(root + u"/Arrival.mp4"_s, video));
    ASSERT_TRUE(mentionRunMake(root + u"/Day 1/Beach.mp4"_s, video));
    ASSERT_TRUE(mentionRunMake(root + u"/Day 1/Waves.wav"_s, tone));

    Project p;
    MediaFolder folder;
    folder.path = root;
    p.folders = SharedList<MediaFolder>{};
    p.folders->append(folder);
    QStringList found = scanMediaFiles(root);
    // Sorted so the asset order, and with it the order of names in the spelled-out folder lists,
    // does not depend on scan order.
    found.sort();
    ASSERT_EQ(found.size(), 3);
    for (const QString &path : found) {
        MediaAsset a;
        a.path = path;
        a.name = QFileInfo(path).fileName();
        a.kind = path.endsWith(u".wav"_s) ? MediaKind::audio : MediaKind::video;
        a.duration = 1;
        p.assets.append(a);
    }
    Clip beach(p.videoTracks[0].id, ClipKind::video, 2, 1);
    for (const MediaAsset &a : p.assets)
        if (a.name == u"Beach.mp4"_s)
            beach.assetID = a.id;
    p.clips.append(beach);
    Marker drop;
    // 75.5 seconds is 1 minute 15.5 seconds, written 1:15.5 in both expected strings.
    drop.time = 75.5;
    drop.name = u"Drop"_s;
    p.markers = SharedList<Marker>{};
    p.markers->append(drop);

    const QList<MediaAsset> media(p.assets.begin(), p.assets.end());
    const auto folders = MagicMention::folderLabels(p);
    // One label for Trip and one for Day 1. Trip offers :only because some of its files lie
    // directly in it.
    ASSERT_EQ(folders.size(), 2);
    EXPECT_TRUE(folders[0].offersOnly());
    const QString request =
        u"make a cut of @folder:Trip:only, then @clip:Beach.mp4 at @Drop, and @folder:Day 1"_s;
    // :only keeps just Arrival.mp4, the clip keeps its file name, and the marker turns into its
    // time. The sub folder is named by its display path, Trip / Day 1.
    EXPECT_EQ(MagicMention::spelledOut(request, media, MagicMention::clipLabels(p),
                                       MagicMention::markerLabels(p), folders),
              u"make a cut of the files directly in the folder Trip (Arrival.mp4), then the clip "
              u"Beach.mp4 at 1:15.5, and the files in the folder Trip / Day 1 (Beach.mp4, "
              u"Waves.wav)"_s);
    EXPECT_EQ(MagicMention::markersAsTimes(u"cut at @Drop"_s, p), u"cut at 1:15.5"_s);
}
