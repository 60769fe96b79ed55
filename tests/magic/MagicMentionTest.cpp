/*
 * Checks how MagicMention turns a project into labels and reads @ mentions in request text against
 * them. The label functions build marker, clip and folder names from a Project. find takes the
 * text with media, clip, marker and folder labels and returns each mention's start, length and
 * target. spelledOut and markersAsTimes rewrite text using those labels. Time text, the completion
 * index, and the playhead, selection and range pointers read from an EditorModel are checked
 * alongside.
 */
#include "magic/MagicMention.h"
#include "../model/ModelFixtures.h"
#include "editor/EditorModel.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::Literals::StringLiterals;
using namespace fixtures;

namespace {

// Builds a marker; the tint is set for the cases whose blank names fall back to a tint-based
// label.
Marker mentionTestMarker(double time, const QString &name,
                         Marker::Tint tint = Marker::Tint::white) {
    Marker m;
    m.time = time;
    m.name = name;
    m.tint = tint;
    return m;
}

QStringList mentionTestNames(const QList<MagicMention::MarkerLabel> &labels) {
    QStringList out;
    for (const auto &l : labels)
        out.append(l.name);
    return out;
}

QStringList mentionTestNames(const QList<MagicMention::ClipLabel> &labels) {
    QStringList out;
    for (const auto &l : labels)
        out.append(l.name);
    return out;
}

// Names the asset by the part after the last slash, so /m/Jump.mov is named Jump.mov.
MediaAsset mentionTestAsset(const QString &path) {
    MediaAsset a;
    a.path = path;
    a.name = path.section(u'/', -1);
    return a;
}

// Adds an asset and a clip of it on the given track at the given start, and returns the clip id.
// The clip labels seen in the tests come from the asset name set here.
QUuid mentionTestNamedClip(Project &p, const QUuid &track, double start, const QString &name,
                           ClipKind kind = ClipKind::video) {
    MediaAsset a = mentionTestAsset(u"/m/"_s + name);
    a.name = name;
    p.assets.append(a);
    Clip c(track, kind, start, 1);
    c.assetID = a.id;
    p.clips.append(c);
    return c.id;
}

} // namespace

// Markers are labelled in time order, not list order, with surrounding blanks trimmed. Names equal
// when case is ignored get ·2, ·3 in that order while keeping their own case, so the trimmed Intro
// at time 3 becomes Intro·3. Blank names fall back to the tint's name plus marker. With no marker
// list at all, the labels are empty.
TEST(MagicMentionLabels, MarkersAreTrimmedAndNumberedIgnoringCase) {
    Project p;
    EXPECT_TRUE(MagicMention::markerLabels(p).isEmpty());
    p.markers = SharedList<Marker>{};
    p.markers->append(mentionTestMarker(3, u"Intro "_s));
    p.markers->append(mentionTestMarker(1, u"Intro"_s));
    p.markers->append(mentionTestMarker(2, u"intro"_s));
    p.markers->append(mentionTestMarker(4, u"   "_s, Marker::Tint::yellow));
    p.markers->append(mentionTestMarker(5, u""_s, Marker::Tint::green));
    const auto labels = MagicMention::markerLabels(p);
    EXPECT_EQ(mentionTestNames(labels), (QStringList{u"Intro"_s, u"intro·2"_s, u"Intro·3"_s,
                                                     u"Yellow marker"_s, u"Green marker"_s}));
    EXPECT_EQ(labels[3].tint, Marker::Tint::yellow);
    EXPECT_EQ(labels[2].time, 3);
}

// Clip labels run by start. At the same start they go by track, from the top video track down to
// audio. The two linked Pair.mov clips give one label carrying the picture's id. A text clip is
// named by its text, cut to 22 characters and an ellipsis when too long. selectedInTimelineOrder
// and trackRow follow the same top-down order.
TEST(MagicMentionLabels, ClipsOfferPictureOfLinkedPairAndKeepTimelineOrder) {
    Project p;
    const QUuid v1 = videoTrack(p, 0), v2 = videoTrack(p, 1), a1 = audioTrack(p, 0);
    // Same start: the top track (the last video track) comes first, audio after video.
    const QUuid onAudio = mentionTestNamedClip(p, a1, 0, u"Voice.wav"_s, ClipKind::audio);
    const QUuid onLower = mentionTestNamedClip(p, v1, 0, u"Lower.mov"_s);
    const QUuid onTop = mentionTestNamedClip(p, v2, 0, u"Top.mov"_s);
    // A linked picture and sound: one label, the picture's.
    const QUuid pic = mentionTestNamedClip(p, v1, 5, u"Pair.mov"_s);
    const QUuid snd = mentionTestNamedClip(p, a1, 5, u"Pair.mov"_s, ClipKind::audio);
    link(p, {pic, snd});
    // A text clip: 38 characters are cut to 22 and "…"; 24 stay whole.
    Clip longTitle(v2, ClipKind::text, 9, 1);
    longTitle.text.string = u"A very long title for the opening shot"_s;
    ASSERT_EQ(longTitle.text.string.size(), 38);
    p.clips.append(longTitle);
    Clip shortTitle(v2, ClipKind::text, 10, 1);
    shortTitle.text.string = u"Twenty four characters!!"_s;
    ASSERT_EQ(shortTitle.text.string.size(), 24);
    p.clips.append(shortTitle);

    const auto labels = MagicMention::clipLabels(p);
    EXPECT_EQ(mentionTestNames(labels),
              (QStringList{u"Top.mov"_s, u"Lower.mov"_s, u"Voice.wav"_s, u"Pair.mov"_s,
                           u"A very long title for…"_s, u"Twenty four characters!!"_s}));
    EXPECT_EQ(labels[0].track, u"V2"_s);
    EXPECT_EQ(labels[2].track, u"A1"_s);
    EXPECT_EQ(labels[3].id, pic);
    EXPECT_EQ(selectedInTimelineOrder(p, {onAudio, onLower, onTop}),
              (QList<QUuid>{onTop, onLower, onAudio}));
    EXPECT_EQ(trackRow(p, v2), 1);
    EXPECT_EQ(trackRow(p, v1), 2);
    EXPECT_EQ(trackRow(p, audioTrack(p, 1)), 4);
    EXPECT_EQ(trackRow(p, QUuid::createUuid()), 3);
}

// Duplicate names are numbered, skipping any number a literal name already uses. In the first case
// the third clip is literally Interview·2, so the second Interview becomes Interview·3. Each
// label, looked up as @clip:name, must then resolve to exactly its own clip.
TEST(MagicMentionLabels, NumberedWordNeverCollidesWithALiteralName) {
    const struct {
        QStringList clips; // in timeline order
        QStringList want;
    } cases[] = {
        {{u"Interview"_s, u"Interview"_s, u"Interview·2"_s},
         {u"Interview"_s, u"Interview·3"_s, u"Interview·2"_s}},
        {{u"Interview·2"_s, u"Interview"_s, u"interview"_s},
         {u"Interview·2"_s, u"Interview"_s, u"interview·3"_s}},
        {{u"Interview"_s, u"Interview"_s, u"Interview"_s},
         {u"Interview"_s, u"Interview·2"_s, u"Interview·3"_s}},
    };
    for (const auto &c : cases) {
        Project p;
        for (qsizetype i = 0; i < c.clips.size(); ++i)
            mentionTestNamedClip(p, videoTrack(p), double(i), c.clips[i]);
        const auto labels = MagicMention::clipLabels(p);
        EXPECT_EQ(mentionTestNames(labels), c.want) << c.clips.join(u", "_s).toStdString();
        // Every label finds its own clip.
        for (const auto &l : labels) {
            const auto found = MagicMention::find(u"@clip:"_s + l.name, {}, labels, {}, {});
            ASSERT_EQ(found.size(), 1);
            EXPECT_EQ(found[0].mention, MagicMention::clip(l.id));
        }
    }
}

// Five labels come out: Trip A, its Day 1, Trip B, its Day 1, and Deep. Empty, which holds no
// media, gets none. The repeated Day 1 is shown with its root, while the unique Deep stays bare.
// files holds all media under a folder; direct holds only the media right in it.
TEST(MagicMentionLabels, FoldersAreNamedByDisplayPathWhenNamesRepeat) {
    Project p;
    p.folders = SharedList<MediaFolder>{};
    for (const QString &root : {u"/lib/Trip A"_s, u"/lib/Trip B"_s, u"/lib/Empty"_s}) {
        MediaFolder f;
        f.path = root;
        p.folders->append(f);
    }
    const MediaAsset a = mentionTestAsset(u"/lib/Trip A/a.mov"_s);
    const MediaAsset b = mentionTestAsset(u"/lib/Trip A/Day 1/b.mov"_s);
    const MediaAsset c = mentionTestAsset(u"/lib/Trip B/Day 1/c.mov"_s);
    const MediaAsset d = mentionTestAsset(u"/lib/Trip B/Day 1/Deep/d.mov"_s);
    for (const auto &x : {a, b, c, d})
        p.assets.append(x);
    const auto folders = MagicMention::folderLabels(p);
    QStringList names, labels;
    for (const auto &f : folders) {
        names.append(f.name);
        labels.append(f.label);
    }
    EXPECT_EQ(names, (QStringList{u"Trip A"_s, u"Trip A / Day 1"_s, u"Trip B"_s,
                                  u"Trip B / Day 1"_s, u"Deep"_s}));
    EXPECT_EQ(folders[0].files, (QList<QUuid>{a.id, b.id}));
    EXPECT_EQ(folders[0].direct, QList<QUuid>{a.id});
    EXPECT_TRUE(folders[0].offersOnly());
    // Trip B holds media only in sub folders: "only the folder" still gives all of it.
    EXPECT_TRUE(folders[2].direct.isEmpty());
    EXPECT_FALSE(folders[2].offersOnly());
    EXPECT_EQ(folders[2].filesFor(u"use only the folder"_s, false), (QList<QUuid>{c.id, d.id}));
    // When a folder has direct files, filesFor gives them for an only request and gives all files
    // otherwise.
    EXPECT_EQ(folders[0].filesFor(u"use it"_s, true), QList<QUuid>{a.id});
    EXPECT_EQ(folders[0].filesFor(u"use it"_s, false), (QList<QUuid>{a.id, b.id}));
}

// Matching ignores case, a missing apostrophe, and a hyphen or space in sub-folders. use the sub
// folder and everything in the folder still ask for all files.
TEST(MagicMentionLabels, AsksDirectOnlyPhrases) {
    const struct {
        const char16_t *request;
        bool want;
    } cases[] = {
        {u"Only what's in it", true},
        {u"ONLY WHATS IN", true},
        {u"just the top-level files", true},
        {u"skip the sub-folders", true},
        {u"no sub folders please", true},
        {u"use the sub folder", false},
        {u"leave out the folders inside", true},
        {u"not nested", true},
        {u"everything in the folder", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MagicMention::FolderLabel::asksDirectOnly(QString::fromUtf16(c.request)), c.want)
            << QString::fromUtf16(c.request).toStdString();
}

// folder, sub-folders and directory count in any case; the shorter fold and empty text do not.
TEST(MagicMentionFolderRequest, FolderWordsInAnySpelling) {
    const struct {
        const char16_t *request;
        bool want;
    } cases[] = {
        {u"Edit everything in the Beach folder", true},
        {u"use the SUB-FOLDERS too", true},
        {u"the whole directory", true},
        {u"cut the fold", false},
        {u"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MagicMention::isFolderRequest(QString::fromUtf16(c.request)), c.want)
            << QString::fromUtf16(c.request).toStdString();
}

TEST(MagicMentionFind, Table) {
    const MediaAsset jump = mentionTestAsset(u"/m/Jump.mov"_s);
    const MediaAsset beach = mentionTestAsset(u"/m/Beach.mov"_s);
    const MediaAsset beachDay = mentionTestAsset(u"/m/Beach day.mov"_s);
    const MediaAsset markerFile = mentionTestAsset(u"/m/marker.mov"_s);
    const QList<MediaAsset> media{jump, beach, beachDay, markerFile};
    // A marker and a media file are both named Jump. A bare @Jump finds the media, and only
    // @marker:Jump finds the marker.
    const MagicMention::MarkerLabel jumpMarker{QUuid::createUuid(), u"Jump"_s, 4, {}};
    // Clips are found only through @clip:, so the bare @Interview·2 finds nothing.
    const MagicMention::ClipLabel interview{QUuid::createUuid(), u"Interview·2"_s, ClipKind::video,
                                            u"V1"_s, 0};
    // Trip has one direct file out of two, so :only is honoured. Flat's only file is direct, so
    // @folder:Flat:only matches just the 12 characters of @folder:Flat and leaves :only as text.
    MagicMention::FolderLabel trip{
        u"/lib/Trip"_s, u"Trip"_s, u"Trip"_s, {jump.id, beach.id}, {jump.id}};
    MagicMention::FolderLabel flat{u"/lib/Flat"_s, u"Flat"_s, u"Flat"_s, {beach.id}, {beach.id}};
    using M = MagicMention;
    using F = M::Found;
    // Each expected Found is a start, a length and a target. An @ right after a letter or an
    // underscore starts no mention, which also drops the second @Jump in @Jump@Jump. After @Beach,
    // a full stop, a bracket or an emoji ends the name, but a letter does not, so Beachball and
    // Beaché find nothing. The longer Beach day wins over Beach. Keywords, media names and the
    // media: prefix ignore case.
    const struct {
        QString text;
        QList<F> want;
    } cases[] = {
        {u"no mentions"_s, {}},
        {u"@playhead"_s, {{0, 9, M::of(M::Kind::playhead)}}},
        {u"at @Playhead and @PLAYHEAD"_s,
         {{3, 9, M::of(M::Kind::playhead)}, {17, 9, M::of(M::Kind::playhead)}}},
        {u"@in-out"_s, {{0, 7, M::of(M::Kind::range)}}},
        {u"@selected, now"_s, {{0, 9, M::of(M::Kind::selected)}}},
        {u"use @Jump"_s, {{4, 5, M::media(jump.id)}}},
        {u"use @marker:Jump"_s, {{4, 12, M::marker(jumpMarker.id)}}},
        {u"use @Jump.mov"_s, {{4, 9, M::media(jump.id)}}},
        {u"use @media:jump"_s, {{4, 11, M::media(jump.id)}}},
        {u"me@Jump"_s, {}},
        {u"_@Jump"_s, {}},
        {u"é@Jump"_s, {}},
        {u"@Beach day"_s, {{0, 10, M::media(beachDay.id)}}},
        {u"@Beach"_s, {{0, 6, M::media(beach.id)}}},
        {u"@Beachball"_s, {}},
        {u"@Beach."_s, {{0, 6, M::media(beach.id)}}},
        {u"@Beach)"_s, {{0, 6, M::media(beach.id)}}},
        {u"@Beach😀"_s, {{0, 6, M::media(beach.id)}}},
        {u"@Beaché"_s, {}},
        {u"@clip:Interview·2"_s, {{0, 17, M::clip(interview.id)}}},
        {u"@Interview·2"_s, {}},
        {u"@folder:Trip:only"_s, {{0, 17, M::folder(u"/lib/Trip"_s, true)}}},
        {u"@folder:Trip"_s, {{0, 12, M::folder(u"/lib/Trip"_s, false)}}},
        {u"@folder:Flat:only"_s, {{0, 12, M::folder(u"/lib/Flat"_s, false)}}},
        {u"@marker:Nothing"_s, {}},
        {u"@Jump@Jump"_s, {{0, 5, M::media(jump.id)}}},
        {u"@Jump and @jump"_s, {{0, 5, M::media(jump.id)}, {10, 5, M::media(jump.id)}}},
        {u"@"_s, {}},
        {u"@marker:"_s, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(M::find(c.text, media, {interview}, {jumpMarker}, {trip, flat}), c.want)
            << c.text.toStdString();
}

// Times read m:ss, with hours once a full hour is reached, and a fraction rounded to hundredths
// without trailing zeros. Rounding carries over, so 59.999 becomes 1:00, and 3725.5 is 1 hour, 2
// minutes and 5.5 seconds. Negative, infinite and NaN input give 0:00. Hours are not capped, so
// 360000000.5 seconds shows as 100000 hours.
TEST(MagicMentionTimeText, Table) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double seconds;
        const char *want;
    } cases[] = {
        {0, "0:00"},
        {59.999, "1:00"},
        {60.5, "1:00.5"},
        {3725.5, "1:02:05.5"},
        {-3, "0:00"},
        {12.25, "0:12.25"},
        {5.5, "0:05.5"},
        {75, "1:15"},
        {720.25, "12:00.25"},
        {3600, "1:00:00"},
        {inf, "0:00"},
        {-inf, "0:00"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00"},
        {360000000.5, "100000:00:00.5"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MagicMention::timeText(c.seconds), QString::fromUtf8(c.want)) << c.seconds;
}

TEST(MagicMentionSpelledOut, PointersMediaClipsMarkersAndFolders) {
    QList<MediaAsset> media;
    // Makes 23 files, f00 to f22, with the number padded to two digits.
    for (int i = 0; i < 23; ++i)
        media.append(mentionTestAsset(u"/lib/Trip/f%1.mov"_s.arg(i, 2, 10, QChar(u'0'))));
    MagicMention::FolderLabel trip{u"/lib/Trip"_s, u"Trip"_s, u"Trip"_s, {}, {}};
    for (const auto &m : media)
        trip.files.append(m.id);
    // Trip holds all 23 files, with the first two direct. Twenty holds 20 files and TwentyOne 21,
    // neither with direct files.
    trip.direct = trip.files.mid(0, 2);
    MagicMention::FolderLabel twenty = trip;
    twenty.path = u"/lib/Twenty"_s;
    twenty.name = u"Twenty"_s;
    twenty.label = u"Lib / Twenty"_s;
    twenty.files = trip.files.mid(0, 20);
    twenty.direct = {};
    MagicMention::FolderLabel twentyOne = twenty;
    twentyOne.path = u"/lib/TwentyOne"_s;
    twentyOne.name = u"TwentyOne"_s;
    twentyOne.label = u"TwentyOne"_s;
    twentyOne.files = trip.files.mid(0, 21);
    const MagicMention::ClipLabel clip{QUuid::createUuid(), u"Interview·2"_s, ClipKind::video,
                                       u"V1"_s, 0};
    const MagicMention::MarkerLabel marker{QUuid::createUuid(), u"Drop"_s, 62.5, {}};
    const QList<MagicMention::FolderLabel> folders{trip, twenty, twentyOne};
    QStringList first20;
    for (int i = 0; i < 20; ++i)
        first20.append(media[i].name);
    // A folder spells out its label and up to 20 file names, adding and N more past that: 23 files
    // give 3 more, and 21 give 1 more. Twenty shows its label, Lib / Twenty, rather than its name.
    // Only the :only suffix selects direct files; only this folder later in the text stays as
    // plain words. A marker becomes its time, so 62.5 gives 1:02.5, and me@Drop is not a mention.
    const struct {
        QString text;
        QString want;
    } cases[] = {
        {u"cut at @playhead, @selected and @in-out."_s,
         u"cut at the playhead, the selected clips and the marked range."_s},
        {u"trim @f01 and @clip:Interview·2 at @Drop"_s,
         u"trim f01.mov and the clip Interview·2 at 1:02.5"_s},
        {u"use @folder:Trip:only"_s,
         u"use the files directly in the folder Trip (f00.mov, f01.mov)"_s},
        {u"use @folder:Trip, only this folder"_s,
         u"use the files in the folder Trip (f00.mov, f01.mov), only this folder"_s},
        {u"use @folder:Twenty"_s,
         u"use the files in the folder Lib / Twenty ("_s + first20.join(u", "_s) + u")"_s},
        {u"use @folder:TwentyOne"_s,
         u"use the files in the folder TwentyOne ("_s + first20.join(u", "_s) + u", and 1 more)"_s},
        {u"use @folder:Trip"_s,
         u"use the files in the folder Trip ("_s + first20.join(u", "_s) + u", and 3 more)"_s},
        {u"mail me@Drop"_s, u"mail me@Drop"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MagicMention::spelledOut(c.text, media, {clip}, {marker}, folders), c.want)
            << c.text.toStdString();
}

// With no marker list, the text comes back unchanged. Only marker mentions turn into times;
// @playhead stays as typed.
TEST(MagicMentionSpelledOut, MarkersAsTimes) {
    Project p;
    EXPECT_EQ(MagicMention::markersAsTimes(u"at @Jump"_s, p), u"at @Jump"_s);
    p.markers = SharedList<Marker>{};
    p.markers->append(mentionTestMarker(90, u"Jump"_s));
    p.markers->append(mentionTestMarker(5.5, u"Drop"_s));
    EXPECT_EQ(MagicMention::markersAsTimes(u"from @Drop to @marker:Jump, @playhead"_s, p),
              u"from 0:05.5 to 1:30, @playhead"_s);
    // A media file of the same word wins the tie and stays as typed.
    p.assets.append(mentionTestAsset(u"/m/Jump.mov"_s));
    EXPECT_EQ(MagicMention::markersAsTimes(u"at @Jump, @Drop"_s, p), u"at @Jump, 0:05.5"_s);
}

// Options match the query ignoring case, so bea also finds Sub beach. Each media file is offered
// with and without its extension, media come before clips, and clips carry their clip: prefix.
TEST(MagicMentionIndex, OptionsFollowTheQueryIgnoringCase) {
    const MediaAsset beach = mentionTestAsset(u"/m/Beach.mov"_s);
    const MediaAsset sub = mentionTestAsset(u"/m/Sub beach.mov"_s);
    const MagicMention::ClipLabel clip{QUuid::createUuid(), u"Beach.mov"_s, ClipKind::video,
                                       u"V1"_s, 0};
    const MentionIndex index({beach, sub}, {clip}, {}, {});
    const struct {
        QString query;
        QStringList want;
    } cases[] = {
        {u"bea"_s,
         {u"Beach.mov"_s, u"Beach"_s, u"Sub beach.mov"_s, u"Sub beach"_s, u"clip:Beach.mov"_s}},
        {u"clip:B"_s, {u"clip:Beach.mov"_s}},
        {u"PLAY"_s, {u"playhead"_s}},
        {u"zzz"_s, {}},
    };
    for (const auto &c : cases) {
        QStringList words;
        for (const auto &e : index.options(c.query, 10))
            words.append(e.word);
        EXPECT_EQ(words, c.want) << c.query.toStdString();
    }
    // The second argument caps the count: b matches more than two entries but returns two.
    EXPECT_EQ(index.options(u"b"_s, 2).size(), 2);
    // find on the index reads both mentions, with the clip name matched ignoring case.
    EXPECT_EQ(index.find(u"@Sub beach and @clip:beach.mov"_s).size(), 2);
}

// MagicPointers::of reads the model's playhead, in/out range and selection. The selection, set as
// later, onAudio, onTop, comes back in timeline order: the two clips at 0 first, with the top
// video track before audio, then the clip at 3.
TEST(MagicMentionPointers, OfAModel) {
    ManualMainLoop loop;
    EditorModel model(QString(), false, nullptr, &loop);
    Project p;
    const QUuid onAudio = placeClip(p, audioTrack(p), 0, 1, ClipKind::audio);
    const QUuid onTop = placeClip(p, videoTrack(p, 1), 0, 1);
    const QUuid later = placeClip(p, videoTrack(p), 3, 1);
    p.inPoint = 1;
    p.outPoint = 4;
    model.setProject(p);
    model.setSelection({later, onAudio, onTop});
    model.setPlayhead(2.5);
    const MagicPointers pointers = MagicPointers::of(model);
    EXPECT_EQ(pointers.playhead, 2.5);
    EXPECT_EQ(pointers.selected, (QList<QUuid>{onTop, onAudio, later}));
    ASSERT_TRUE(pointers.range);
    EXPECT_EQ(*pointers.range, std::make_pair(1.0, 4.0));
}
