// The rows offered under the prompt for a typed "@" query, over a real project value.
#include "magic/MentionOptions.h"

#include <QStringList>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

MediaAsset mofAsset(const QString &path, MediaKind kind, double duration) {
    MediaAsset a;
    a.path = path;
    // The name is the last path segment, so "/lib/Trip/Day 1/Sunset.mov" gives "Sunset.mov".
    a.name = path.section(u'/', -1);
    a.kind = kind;
    a.duration = duration;
    return a;
}

// Two root folders, Trip (with the sub-folder Day 1) and Flat, and four assets. The clips are a
// Beach picture linked to its own sound, a text clip and music on the second audio track, plus one
// red marker at 75.5 s.
struct MofProject {
    Project p;
    IDSet selection;
    QUuid videoClip, linkedSound, textClip;

    MofProject() {
        // folders is given an empty list first, so the roots can be appended through it.
        p.folders = SharedList<MediaFolder>{};
        for (const QString &root : {u"/lib/Trip"_s, u"/lib/Flat"_s}) {
            MediaFolder f;
            f.path = root;
            p.folders->append(f);
        }
        const MediaAsset beach = mofAsset(u"/lib/Trip/Beach.mov"_s, MediaKind::video, 95.6);
        const MediaAsset day = mofAsset(u"/lib/Trip/Day 1/Sunset.mov"_s, MediaKind::video, 5);
        const MediaAsset song = mofAsset(u"/lib/Flat/Music.m4a"_s, MediaKind::audio, 30);
        const MediaAsset still = mofAsset(u"/lib/Flat/Map.png"_s, MediaKind::image, 0);
        for (const auto &a : {beach, day, song, still})
            p.assets.append(a);
        Clip v(p.videoTracks[0].id, ClipKind::video, 0, 4);
        v.assetID = beach.id;
        v.linkID = QUuid::createUuid();
        Clip s(p.audioTracks[0].id, ClipKind::audio, 0, 4);
        s.assetID = beach.id;
        s.linkID = v.linkID;
        Clip t(p.videoTracks[0].id, ClipKind::text, 4, 2);
        t.text.string = u"My clip title"_s;
        Clip m(p.audioTracks[1].id, ClipKind::audio, 0, 10);
        m.assetID = song.id;
        for (const auto &c : {v, s, t, m})
            p.clips.append(c);
        videoClip = v.id;
        linkedSound = s.id;
        textClip = t.id;
        Marker mk;
        mk.time = 75.5;
        mk.name = u"Mid"_s;
        mk.tint = Marker::Tint::red;
        p.markers = SharedList<Marker>{mk};
    }

    // The playhead defaults to 5.5 s, which is shown as "0:05.5".
    QList<MentionOption> options(const QString &q, double playhead = 5.5) const {
        return MentionOptions::options(q, p, selection, playhead);
    }
};

QStringList mofNames(const QList<MentionOption> &options) {
    QStringList out;
    for (const auto &o : options)
        out.append(o.name);
    return out;
}

} // namespace

// For "m", the command rows come first, then names starting with m in project order (Music, Map),
// then names that only contain m (Beach, Sunset). Kind words such as video, sound, images or
// Photos match by media kind. The Beach sound linked to its picture is not listed as a clip of its
// own.
TEST(MentionFieldOptions, QueriesGiveRowsInOrder) {
    const MofProject m;
    const struct {
        QString query;
        QStringList want;
    } cases[] = {
        {u""_s,
         {u"selected"_s, u"playhead"_s, u"media:"_s, u"folder:"_s, u"clip:"_s, u"marker:"_s}},
        {u"s"_s, {u"selected"_s, u"Sunset.mov"_s, u"Music.m4a"_s}},
        {u"m"_s,
         {u"media:"_s, u"marker:"_s, u"marker:Mid"_s, u"Music.m4a"_s, u"Map.png"_s, u"Beach.mov"_s,
          u"Sunset.mov"_s}},
        {u"clip:video"_s, {u"clip:Beach.mov"_s}},
        {u"clip:sound"_s, {u"clip:Music.m4a"_s}},
        {u"clip:my cl"_s, {u"clip:My clip title"_s}},
        {u"clip:cl"_s, {u"clip:My clip title"_s}},
        {u"clip:images"_s, {}},
        {u"media:images"_s, {u"Map.png"_s}},
        {u"media:Photos"_s, {u"Map.png"_s}},
        {u"media:"_s, {u"Beach.mov"_s, u"Sunset.mov"_s, u"Music.m4a"_s, u"Map.png"_s}},
        {u"marker:"_s, {u"marker:Mid"_s}},
        {u"folder:"_s,
         {u"folder:Flat"_s, u"folder:Trip"_s, u"folder:Trip:only"_s, u"folder:Day 1"_s}},
        {u"folder:trip:o"_s, {u"folder:Trip:only"_s}},
        {u"folder:flat:"_s, {}},
        {u"folder:trip / d"_s, {u"folder:Day 1"_s}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mofNames(m.options(c.query)), c.want) << c.query.toStdString();
}

TEST(MentionFieldOptions, RowsCarryDetailsStatesAndTints) {
    MofProject m;
    m.p.inPoint = 1;
    m.p.outPoint = 62.2;
    auto top = m.options(u""_s);
    // Setting in and out points adds an "in-out" row, giving seven top rows instead of six.
    ASSERT_EQ(top.size(), 7);
    EXPECT_EQ(top[0].detail, u"Select clips first"_s);
    EXPECT_FALSE(top[0].enabled);
    EXPECT_EQ(top[1].detail, u"0:05.5"_s);
    EXPECT_EQ(top[2].name, u"in-out"_s);
    EXPECT_EQ(top[2].detail, u"0:01.0 to 1:02.2"_s);
    EXPECT_EQ(top[3].detail, u"4 files  \u203a"_s);
    EXPECT_TRUE(top[3].opensList);
    // The project has four clips, but the linked picture and sound count as one, which gives 3.
    EXPECT_EQ(top[5].detail, u"3 on the timeline  \u203a"_s);
    EXPECT_FALSE(top[1].opensList);

    // A picture and its linked sound count as one clip; an unknown id counts as none.
    m.selection = {m.videoClip, m.linkedSound, QUuid::createUuid()};
    top = m.options(u""_s);
    // The linked pair counts as one clip and the unknown id as none; adding the text clip makes 2.
    EXPECT_EQ(top[0].detail, u"1 clip"_s);
    EXPECT_TRUE(top[0].enabled);
    m.selection.insert(m.textClip);
    EXPECT_EQ(m.options(u"sel"_s)[0].detail, u"2 clips"_s);

    const auto marker = m.options(u"marker:mid"_s);
    ASSERT_EQ(marker.size(), 1);
    // A marker at 75.5 s is shown as the clock time 1:15.5.
    EXPECT_EQ(marker[0].detail, u"Marker  \u00b7  1:15.5"_s);
    EXPECT_EQ(marker[0].tint, Marker::rgb(Marker::Tint::red));
    const auto media = m.options(u"media:"_s);
    // Beach lasts 95.6 s; as a length it rounds to 1:36, while its clock time would be 1:35.6.
    EXPECT_EQ(media[0].detail, u"1:36  \u00b7  Video"_s);
    EXPECT_EQ(media[2].detail, u"0:30  \u00b7  Audio"_s);
    EXPECT_EQ(media[3].detail, u"Photo"_s);
    for (const auto &o : media)
        EXPECT_FALSE(o.tint.has_value());
    const auto clips = m.options(u"clip:"_s);
    EXPECT_EQ(clips[0].detail, u"V1  \u00b7  0:00.0  \u00b7  Video"_s);
    const auto folders = m.options(u"folder:"_s);
    // Trip holds 2 files including Sunset in Day 1; its ":only" row counts just the 1 file
    // directly inside Trip.
    EXPECT_EQ(folders[1].detail, u"2 files"_s);
    EXPECT_EQ(folders[2].detail, u"no sub-folders, 1 file"_s);
    EXPECT_EQ(folders[2].id, folders[1].id + u":only"_s);
}

TEST(MentionFieldOptions, ChangedProjectIsReadAgain) {
    MofProject m;
    EXPECT_EQ(mofNames(m.options(u"media:b"_s)), QStringList{u"Beach.mov"_s});
    m.p.assets.edit(0).name = u"Harbour.mov"_s;
    // Options are read from the project passed on each call, so a renamed asset shows at once.
    EXPECT_EQ(mofNames(m.options(u"media:b"_s)), QStringList{u"Harbour.mov"_s});
}

TEST(MentionFieldOptions, ClockAndLengthRoundThenSplit) {
    // The clock rounds to tenths before splitting off minutes, so 59.96 becomes 60.0 and shows as
    // 1:00.0, not 0:60.0. Length rounds to whole seconds, so 75.5 gives 1:16. Negative and NaN
    // input show as zero.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double seconds;
        const char16_t *clock;
        const char16_t *length;
    } cases[] = {
        {75.5, u"1:15.5", u"1:16"},
        {5.5, u"0:05.5", u"0:06"},
        {-3, u"0:00.0", u"0:00"},
        {59.96, u"1:00.0", u"1:00"},
        {95.6, u"1:35.6", u"1:36"},
        {nan, u"0:00.0", u"0:00"},
        {1e300, u"16666666666:40.0", u"16666666666:40"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(MentionOption::clock(c.seconds), QString::fromUtf16(c.clock)) << c.seconds;
        EXPECT_EQ(MentionOption::length(c.seconds), QString::fromUtf16(c.length)) << c.seconds;
    }
}
