// The second group's editing tools through MCPTools::call on a real tab: one case table per
// tool, each row in a draft and live.
#include "McpSmallCutFixture.h"
#include "mcp/MCPToolBodies.h"
#include "mcp/MCPToolError.h"

#include <QFontDatabase>
#include <QRandomGenerator>

using namespace Qt::Literals::StringLiterals;

namespace {

// Looks up a clip by id for the checks. When the id is missing it records a failure and returns a
// reference to a static default Clip instead of dereferencing null. A row that expects a field
// then fails on the value rather than crashing, and the reference stays valid for the whole run.
const Clip &secondClip(const Project &p, const QUuid &id) {
    static const Clip none;
    const Clip *clip = p.findClip(id);
    EXPECT_NE(clip, nullptr);
    return clip ? *clip : none;
}

// Parses a tool's text answer as a JSON object. Text that isn't a JSON object gives an empty
// QJsonObject, so a `value()` lookup on it returns undefined and the comparison fails cleanly.
QJsonObject secondObject(const QString &answer) {
    return QJsonDocument::fromJson(answer.toUtf8()).object();
}

// Same as `secondObject`, but for answers that list clips as a JSON array. The rows count its
// entries to learn how many clips a call touched.
QJsonArray secondArray(const QString &answer) {
    return QJsonDocument::fromJson(answer.toUtf8()).array();
}

// The clips on a track, by start.
QList<Clip> secondOnTrack(const Project &p, const QUuid &track) {
    // Copies, so the checks can index the result by position after sorting without touching the
    // project.
    QList<Clip> out;
    for (const Clip &c : p.clips)
        if (c.trackID == track)
            out.append(c);
    // Sorts by start so index 0 is the earliest piece on the track. `std::sort` isn't stable, so
    // clips that start at the same time come out in no fixed order.
    std::sort(out.begin(), out.end(),
              [](const Clip &a, const Clip &b) { return a.start < b.start; });
    return out;
}

// Locks the track at `index` of the given kind. Prepare hooks call it so a row can test either a
// refusal or what a locked track keeps. The index has to exist, since `tracks(kind)` is indexed
// without a check.
void secondLock(Project &p, TrackKind kind, int index) {
    const QUuid id = p.tracks(kind)[index].id;
    p.updateTrack(id, [](Track &t) { t.locked = true; });
}

// Gives the linked video and sound the same new length, so the pair stays the same size.
// `editClip` is dereferenced without a check, so both ids must still be in the project.
void secondSetLength(Project &p, const SecondGroupIDs &ids, double duration) {
    for (const QUuid &id : {ids.video, ids.audio})
        p.editClip(id)->duration = duration;
}

// Builds a transform with only scale and position set and every other field left at its default.
// It serves both to seed prepare hooks and as the expected value in checks.
ClipTransform secondTransform(double scale, double x, double y) {
    ClipTransform t;
    t.scale = scale;
    t.x = x;
    t.y = y;
    return t;
}

// The one refusal every hex colour reader path throws. The reader table and the tool rows
// (`add_solid`, `set_title_style`) compare against this same text.
const QString hexRefusal = u"Colors are hex, like #FF4A1C."_s;

} // namespace

// Covers `set_marker`, `delete_markers` and `set_in_out`. Each row goes through
// `runSecondGroupCases`, so it runs on a fresh base in a draft and live, and both ends must match.
TEST(McpSecondGroup, MarkerAndRangeTools) {
    SecondGroupFixture f;
    const SecondGroupIDs ids;
    // Finds a marker by name in time order. On a miss it adds a failure and returns a default
    // Marker, so the field checks after it fail instead of reading garbage.
    const auto markerNamed = [](const Project &p, const QString &name) {
        for (const Marker &m : p.sortedMarkers())
            if (m.name == name)
                return m;
        ADD_FAILURE() << "no marker " << name.toStdString();
        return Marker();
    };
    // Expected when a colour name isn't one of the six listed. The rows show that "Red" is
    // refused, so names are case-sensitive. With `marker_id` "nope" plus a bad colour, the colour
    // message wins, so the colour is checked before the marker lookup.
    const QString colours = u"color is white, yellow, green, blue, purple, red."_s;
    runSecondGroupCases(
        f, {
               {u"set_marker"_s,
                u"{\"time\": -3}"_s,
                {},
                [&](const Project &p, const QString &a) {
                    // The base holds two markers, so a new unnamed one is expected to be called
                    // "Marker 3". A time of -3 is expected to be clamped to 0 and the tint to
                    // default to yellow. The same values must come back in the JSON answer.
                    const Marker m = markerNamed(p, u"Marker 3"_s);
                    EXPECT_EQ(m.time, 0);
                    EXPECT_EQ(m.tint, Marker::Tint::yellow);
                    EXPECT_EQ(secondObject(a).value(u"time"_s).toDouble(), 0);
                    EXPECT_EQ(secondObject(a).value(u"color"_s).toString(), u"yellow"_s);
                }},
               {u"set_marker"_s,
                u"{\"time\": 1.01, \"name\": \"Cut\", \"color\": \"red\"}"_s,
                {},
                [&](const Project &p, const QString &a) {
                    // 1.01 is expected to land on exactly 1.0.
                    EXPECT_DOUBLE_EQ(markerNamed(p, u"Cut"_s).time, 1.0);
                    // The answer must write the time as a bare 1, not 1.0. It may sit either
                    // before a comma or last in the object before a newline, so both spellings are
                    // accepted.
                    EXPECT_EQ(a.contains(u"\"time\": 1\n"_s) || a.contains(u"\"time\": 1,"_s), true)
                        << a.toStdString();
                }},
               {u"set_marker"_s,
                u"{\"time\": 2, \"color\": 5}"_s,
                {},
                [&](const Project &p, const QString &) {
                    // A colour that isn't a string (5 here) isn't refused like "Red" is. The new
                    // marker falls back to the default yellow.
                    EXPECT_EQ(markerNamed(p, u"Marker 3"_s).tint, Marker::Tint::yellow);
                }},
               {u"set_marker"_s,
                u"{\"marker_id\": \"$m2\", \"name\": \"Intro\"}"_s,
                {},
                [&](const Project &p, const QString &) {
                    // `$m2` is substituted in lower case while `get_project` writes upper case, so
                    // marker ids are expected to match regardless of case. Only the name may
                    // change: the time 3 and the green tint from the base must stay.
                    const Marker m = markerNamed(p, u"Intro"_s);
                    EXPECT_EQ(m.id, ids.marker2);
                    EXPECT_EQ(m.time, 3) << "only the name changes";
                    EXPECT_EQ(m.tint, Marker::Tint::green);
                }},
               {u"set_marker"_s, u"{\"time\": 1e308}"_s, u"time is too large."_s},
               {u"set_marker"_s, u"{\"time\": 1, \"color\": \"Red\"}"_s, colours},
               {u"set_marker"_s, u"{\"marker_id\": \"nope\", \"color\": \"Red\"}"_s, colours},
               {u"set_marker"_s, u"{\"marker_id\": \"nope\"}"_s,
                u"No marker nope; get_project lists them."_s},
               {u"set_marker"_s, u"{}"_s, u"time is needed for a new marker."_s},
               {u"set_marker"_s, u"{\"name\": \"x\"}"_s, u"time is needed for a new marker."_s},
               {u"delete_markers"_s,
                u"{\"all\": true}"_s,
                {},
                [](const Project &p, const QString &a) {
                    // After deleting all markers, the optional list is expected to be unset, not
                    // left as an empty list. A later row expects the same call to be refused when
                    // the markers are already unset.
                    EXPECT_FALSE(p.markers.has_value());
                    EXPECT_EQ(a, u"0 markers left."_s);
                }},
               {u"delete_markers"_s,
                u"{\"marker_ids\": [\"$M1\", \"word\"]}"_s,
                {},
                [](const Project &p, const QString &a) {
                    // "word" matches no marker and is skipped while `$M1` is removed. This leaves
                    // one marker and the singular wording. A list with no match at all, or with a
                    // non-string entry, is refused instead.
                    EXPECT_EQ(p.sortedMarkers().size(), 1);
                    EXPECT_EQ(a, u"1 marker left."_s);
                }},
               {u"delete_markers"_s,
                u"{\"all\": true}"_s,
                u"Give marker_ids, or all: true."_s,
                {},
                [](Project &p) { p.markers.reset(); }},
               {u"delete_markers"_s, u"{\"marker_ids\": [\"word\"]}"_s,
                u"Give marker_ids, or all: true."_s},
               {u"delete_markers"_s, u"{\"marker_ids\": [\"$M1\", 5]}"_s,
                u"Give marker_ids, or all: true."_s},
               {u"set_in_out"_s,
                u"{\"in\": 5}"_s,
                {},
                [](const Project &p, const QString &a) {
                    // The prepare hook sets out to 3, which lies before the new in of 5, so the
                    // out point is expected to be dropped. The answer reports out as 10, the end
                    // of the 10 s cut.
                    EXPECT_EQ(p.inPoint, 5);
                    EXPECT_FALSE(p.outPoint.has_value());
                    EXPECT_EQ(secondObject(a), (QJsonObject{{u"in"_s, 5}, {u"out"_s, 10}}));
                },
                [](Project &p) { p.outPoint = 3; }},
               {u"set_in_out"_s,
                u"{\"clear\": true, \"in\": 4}"_s,
                {},
                [](const Project &p, const QString &a) {
                    // `clear` wins over an `in` given in the same call. The in of 1 set by the
                    // prepare hook is removed and neither point is left.
                    EXPECT_FALSE(p.inPoint || p.outPoint);
                    EXPECT_EQ(a, u"No in/out range."_s);
                },
                [](Project &p) { p.inPoint = 1; }},
               {u"set_in_out"_s,
                u"{\"in\": 10}"_s,
                {},
                [](const Project &, const QString &a) {
                    // An in at 10, the very end of the cut, leaves no range, and the answer
                    // reports both ends as null. The next rows expect out 2.01 after in 2 to be
                    // refused just like out 2.
                    EXPECT_EQ(secondObject(a), (QJsonObject{{u"in"_s, QJsonValue::Null},
                                                            {u"out"_s, QJsonValue::Null}}));
                }},
               {u"set_in_out"_s, u"{\"in\": 2, \"out\": 2.01}"_s, u"out has to be after in."_s},
               {u"set_in_out"_s, u"{\"in\": 2, \"out\": 2}"_s, u"out has to be after in."_s},
               {u"set_in_out"_s, u"{}"_s, u"Give in and/or out, or clear: true."_s},
               {u"set_in_out"_s, u"{\"out\": -1e308}"_s, u"out is too large."_s},
           });
}

// Covers `set_track`, `add_solid` and `set_solid_color`. The base has V1 and V2 plus at least A1
// and A2, as the A2 row shows.
TEST(McpSecondGroup, TrackAndSolidTools) {
    SecondGroupFixture f;
    const SecondGroupIDs ids;
    runSecondGroupCases(
        f,
        {
            {u"set_track"_s,
             u"{\"track\": \" v2 \", \"muted\": true}"_s,
             {},
             [](const Project &p, const QString &a) {
                 // The track name is expected to be trimmed and read without regard to case, then
                 // written back as "V2". Muting a video track is stored even though it only
                 // matters for sound.
                 EXPECT_TRUE(p.videoTracks[1].muted) << "stored, though it matters for sound";
                 EXPECT_EQ(secondObject(a).value(u"track"_s).toString(), u"V2"_s);
             }},
            {u"set_track"_s,
             u"{\"track\": \"\\ta1 \", \"solo\": true}"_s,
             {},
             [](const Project &p, const QString &a) {
                 // A leading tab is trimmed as well, and solo lands on the first audio track.
                 EXPECT_TRUE(p.audioTracks[0].solo);
                 EXPECT_EQ(secondObject(a).value(u"track"_s).toString(), u"A1"_s);
             }},
            {u"set_track"_s,
             u"{\"track\": \"X1\", \"gain_db\": 30}"_s,
             {},
             [](const Project &p, const QString &a) {
                 // 30 dB is expected to be clamped to 12 dB, both in the project and in the
                 // answer.
                 EXPECT_EQ(p.audioTracks[0].gainDB, 12);
                 EXPECT_EQ(secondObject(a).value(u"gain_db"_s).toDouble(), 12);
             }},
            {u"set_track"_s,
             u"{\"track\": \"A2\", \"gain_db\": -6.5, \"locked\": true}"_s,
             {},
             [](const Project &p, const QString &a) {
                 // Two fields in one call both land, and a fractional gain is kept as given. The
                 // next row clamps -100 to -60, so the accepted gain spans -60 to 12 dB.
                 EXPECT_EQ(p.audioTracks[1].gainDB, -6.5);
                 EXPECT_TRUE(p.audioTracks[1].locked);
                 EXPECT_EQ(secondObject(a).value(u"gain_db"_s).toDouble(), -6.5);
             }},
            {u"set_track"_s,
             u"{\"track\": \"A1\", \"gain_db\": -100}"_s,
             {},
             [](const Project &p, const QString &) { EXPECT_EQ(p.audioTracks[0].gainDB, -60); }},
            {u"set_track"_s, u"{\"track\": \"V0\", \"muted\": true}"_s, u"There's no V0."_s},
            {u"set_track"_s, u"{\"track\": \"V\", \"muted\": true}"_s, u"There's no V."_s},
            {u"set_track"_s, u"{\"track\": \"V1.5\", \"muted\": true}"_s, u"There's no V1.5."_s},
            {u"set_track"_s, u"{\"track\": \"V-1\", \"muted\": true}"_s, u"There's no V-1."_s},
            {u"set_track"_s, u"{\"track\": \"V9\"}"_s, u"There's no V9."_s},
            {u"set_track"_s, u"{\"track\": \"V1\", \"hidden\": \"yes\"}"_s,
             u"Give hidden, muted, solo, locked or gain_db."_s},
            {u"set_track"_s, u"{\"hidden\": true}"_s, u"track is needed (V1, A1…)."_s},
            {u"add_solid"_s,
             u"{}"_s,
             {},
             [](const Project &p, const QString &a) {
                 // With no arguments the solid is expected at 0 for 3 s in black. V1 (video 0–10)
                 // and V2 (solid 0–3) are both taken at 0, so a third video track is expected to
                 // be added for it.
                 ASSERT_EQ(p.videoTracks.size(), 3) << "every track was taken: a new one";
                 const QList<Clip> top = secondOnTrack(p, p.videoTracks[2].id);
                 ASSERT_EQ(top.size(), 1);
                 EXPECT_EQ(top[0].kind, ClipKind::solid);
                 EXPECT_EQ(top[0].start, 0);
                 EXPECT_EQ(top[0].duration, 3);
                 EXPECT_EQ(top[0].color, RGBA::black());
                 EXPECT_EQ(secondArray(a).size(), 1) << "the answer lists only the solid";
             }},
            {u"add_solid"_s,
             u"{\"start\": 11, \"color\": \" ff4a1c\"}"_s,
             {},
             [](const Project &p, const QString &) {
                 // V1 is free from 10 s, so a start of 11 lands there beside the video. A leading
                 // space and a missing # are accepted, and each hex pair is divided by 255, so FF
                 // becomes 1. A later row expects a bad colour on A1 to be refused for the colour
                 // rather than the track, so the colour is read first.
                 const QList<Clip> v1 = secondOnTrack(p, p.videoTracks[0].id);
                 ASSERT_EQ(v1.size(), 2) << "V1 is free after 10 s";
                 EXPECT_EQ(v1[1].start, 11);
                 EXPECT_EQ(v1[1].color, (RGBA{1, 0x4A / 255.0, 0x1C / 255.0, 1}));
             }},
            {u"add_solid"_s,
             u"{\"start\": -5, \"duration\": 0, \"track\": \"v2\"}"_s,
             {},
             [&](const Project &p, const QString &) {
                 // A start of -5 is expected to be clamped to 0, and a duration of 0 raised to one
                 // frame, 1/30 s at the asset's 30 fps. "v2" is read without regard to case. The
                 // new solid covers the head of the old one, whose start is expected to move to
                 // 1/30.
                 const QList<Clip> v2 = secondOnTrack(p, p.videoTracks[1].id);
                 ASSERT_GE(v2.size(), 2);
                 EXPECT_EQ(v2[0].start, 0);
                 EXPECT_DOUBLE_EQ(v2[0].duration, 1.0 / 30);
                 EXPECT_DOUBLE_EQ(secondClip(p, ids.solid).start, 1.0 / 30)
                     << "the solid under it is trimmed";
             }},
            {u"add_solid"_s, u"{\"track\": \"A1\"}"_s, u"A1 isn't a video track (V1, V2…)."_s},
            {u"add_solid"_s, u"{\"track\": \"A1\", \"color\": \"#12345\"}"_s, hexRefusal},
            {u"add_solid"_s, u"{\"start\": 1e308}"_s, u"start is too large."_s},
            {u"add_solid"_s, u"{\"duration\": 1e308}"_s, u"duration is too large."_s},
            {u"set_solid_color"_s, u"{\"clip_id\": \"$V\", \"color\": \"bad\"}"_s,
             u"That clip isn't a solid."_s},
            {u"set_solid_color"_s, u"{\"clip_id\": \"$S\"}"_s, u"color is needed, like #000000."_s},
            {u"set_solid_color"_s, u"{\"clip_id\": \"$S\", \"color\": 5}"_s,
             u"color is needed, like #000000."_s},
            {u"set_solid_color"_s,
             u"{\"clip_id\": \"$S\", \"color\": \"\\t#ff4A1C \"}"_s,
             {},
             [&](const Project &p, const QString &) {
                 // Surrounding whitespace is trimmed and mixed-case hex digits are accepted. The
                 // next row locks V2 and expects a refusal, with both projects left unchanged.
                 EXPECT_EQ(secondClip(p, ids.solid).color,
                           (RGBA{1, 0x4A / 255.0, 0x1C / 255.0, 1}));
             }},
            {u"set_solid_color"_s,
             u"{\"clip_id\": \"$S\", \"color\": \"#00FF00\"}"_s,
             u"That clip is on a locked track."_s,
             {},
             [](Project &p) { secondLock(p, TrackKind::video, 1); }},
        });
}

// Calls the colour reader directly. Exactly six hex digits are accepted, with an optional single #
// and surrounding whitespace. Signs, other lengths, a doubled #, a 0x prefix, inner spaces and
// empty text are refused. Non-string values return nullopt without a refusal.
TEST(McpSecondGroup, ColourReaderTakesSixHexDigitsOnly) {
    // Each row holds the input, whether a refusal is expected, and the colour expected when there
    // isn't one.
    const struct {
        QJsonValue value;
        bool refused;
        std::optional<RGBA> colour;
    } rows[] = {
        {u"#FF4A1C"_s, false, RGBA{1, 0x4A / 255.0, 0x1C / 255.0, 1}},
        {u"ff4a1c"_s, false, RGBA{1, 0x4A / 255.0, 0x1C / 255.0, 1}},
        {u" \t#ff4a1c\t "_s, false, RGBA{1, 0x4A / 255.0, 0x1C / 255.0, 1}},
        {u"000000"_s, false, RGBA::black()},
        {u"+FFFFF"_s, true, {}},
        {u"-00000"_s, true, {}},
        {u"#FFF"_s, true, {}},
        {u"##FF4A1C"_s, true, {}},
        {u"FF4A1G"_s, true, {}},
        {u"FF4A1C00"_s, true, {}},
        {u"0xFF4A"_s, true, {}},
        {u"FF 4A1"_s, true, {}},
        {u""_s, true, {}},
        {QJsonValue(0xFF4A1C), false, std::nullopt},
        {QJsonValue(), false, std::nullopt},
    };
    // Reads each row and sorts it into returned or refused.
    for (const auto &row : rows) {
        // `toString()` is empty for the number and undefined rows, so their trace shows an empty
        // value.
        SCOPED_TRACE(row.value.toString().toStdString());
        // If the reader returns, the row must not be marked refused. If it throws, control skips
        // to the catch and the row must be marked refused, with the shared hex message.
        try {
            EXPECT_EQ(MCPTools::readHexColor(row.value), row.colour);
            EXPECT_FALSE(row.refused);
        } catch (const MCPToolError &e) {
            EXPECT_TRUE(row.refused);
            EXPECT_EQ(e.message, hexRefusal);
        }
    }
}

// Covers `freeze_frame`, `reverse_clip`, `detach_audio` and `duplicate_clip` on the 10 s linked
// video and sound.
TEST(McpSecondGroup, FreezeReverseDetachAndDuplicate) {
    SecondGroupFixture f;
    const SecondGroupIDs ids;
    // `at` must lie strictly inside the clip: the rows at 0 and at 10 are both refused with this
    // text.
    const auto inside = u"at has to be inside the clip (0…10)."_s;
    const auto notVideo = u"Freeze frames are made from a video clip."_s;
    const auto notTimed = u"Only video and sound from a file can be reversed."_s;
    runSecondGroupCases(
        f,
        {
            {u"freeze_frame"_s,
             u"{\"clip_id\": \"$V\"}"_s,
             {},
             [&](const Project &p, const QString &a) {
                 // By default the frame is expected to be held at the clip's middle, 5 s, for 2 s.
                 // The video and its sound are cut at 5, and the held frame fills 5–7 from source
                 // 5. The tails of both move to 7, and A1 stays silent during the hold.
                 const QJsonArray reply = secondArray(a);
                 ASSERT_EQ(reply.size(), 1) << "only the held frame";
                 // The answer carries the held frame's id as a string, which is parsed back to
                 // look the clip up.
                 const auto held = QUuid::fromString(reply[0].toObject().value(u"id"_s).toString());
                 const Clip &frame = secondClip(p, held);
                 EXPECT_TRUE(frame.isFrozen());
                 EXPECT_EQ(frame.start, 5);
                 EXPECT_EQ(frame.duration, 2);
                 EXPECT_EQ(frame.sourceStart, 5);
                 EXPECT_EQ(secondClip(p, ids.video).end(), 5);
                 EXPECT_EQ(secondClip(p, ids.audio).end(), 5);
                 const QList<Clip> v1 = secondOnTrack(p, p.videoTracks[0].id);
                 const QList<Clip> a1 = secondOnTrack(p, p.audioTracks[0].id);
                 // V1 holds head 0–5, frame 5–7 and tail from 7, sorted by start so the tail is
                 // index 2.
                 ASSERT_EQ(v1.size(), 3);
                 ASSERT_EQ(a1.size(), 2) << "the sound is silent while the frame is held";
                 EXPECT_EQ(v1[2].start, 7);
                 EXPECT_EQ(a1[1].start, 7);
                 // The tail pieces of picture and sound share a link, so the cut pair stays
                 // together after the hold.
                 EXPECT_EQ(v1[2].linkID, a1[1].linkID);
                 EXPECT_EQ(secondClip(p, ids.title).start, 4) << "other tracks stay";
             }},
            {u"freeze_frame"_s,
             u"{\"clip_id\": \"$V\", \"at\": 2.51, \"seconds\": 0}"_s,
             {},
             [](const Project &p, const QString &) {
                 // `at` 2.51 is expected to snap to 2.5, and `seconds` 0 to become a single frame,
                 // 1/30 s.
                 const QList<Clip> v1 = secondOnTrack(p, p.videoTracks[0].id);
                 ASSERT_EQ(v1.size(), 3);
                 EXPECT_DOUBLE_EQ(v1[1].start, 2.5) << "snapped to the frame";
                 EXPECT_DOUBLE_EQ(v1[1].duration, 1.0 / 30) << "held one frame";
             }},
            {u"freeze_frame"_s,
             u"{\"clip_id\": \"$V\", \"seconds\": 0.5}"_s,
             {},
             [](const Project &p, const QString &) {
                 // A hold of 0.5 s is kept as asked, and the frame sits at index 1 between head
                 // and tail.
                 const QList<Clip> v1 = secondOnTrack(p, p.videoTracks[0].id);
                 ASSERT_EQ(v1.size(), 3);
                 EXPECT_DOUBLE_EQ(v1[1].duration, 0.5);
             }},
            {u"freeze_frame"_s,
             u"{\"clip_id\": \"$V\"}"_s,
             {},
             [&](const Project &p, const QString &) {
                 // With A1 locked, no sound is expected to start at or after 7, so the sound isn't
                 // shifted along with the picture.
                 for (const Clip &c : secondOnTrack(p, p.audioTracks[0].id))
                     EXPECT_LT(c.start, 7) << "clips on a locked track do not move";
             },
             [](Project &p) { secondLock(p, TrackKind::audio, 0); }},
            {u"freeze_frame"_s,
             u"{\"clip_id\": \"$V\"}"_s,
             {},
             [&](const Project &p, const QString &) {
                 // For a reversed clip the held frame's `sourceStart` is expected within 1e-9 of
                 // 10 − 5 − 0.001, counted from the source end because the clip plays backwards.
                 const QList<Clip> v1 = secondOnTrack(p, p.videoTracks[0].id);
                 ASSERT_EQ(v1.size(), 3);
                 EXPECT_NEAR(v1[1].sourceStart, 10 - 5 - 0.001, 1e-9)
                     << "a reversed clip holds the frame it shows";
             },
             [&](Project &p) { p.editClip(ids.video)->reversed = true; }},
            {u"freeze_frame"_s, u"{\"clip_id\": \"$V\", \"at\": 0}"_s, inside},
            {u"freeze_frame"_s, u"{\"clip_id\": \"$V\", \"at\": 10}"_s, inside},
            {u"freeze_frame"_s, u"{\"clip_id\": \"$V\", \"seconds\": 1e308}"_s,
             u"seconds is too large."_s},
            {u"freeze_frame"_s, u"{\"clip_id\": \"$V\", \"at\": 1e308}"_s, u"at is too large."_s},
            {u"freeze_frame"_s, u"{\"clip_id\": \"$A\"}"_s, notVideo},
            {u"freeze_frame"_s, u"{\"clip_id\": \"$S\"}"_s, notVideo},
            {u"freeze_frame"_s, u"{\"clip_id\": \"$T\"}"_s, notVideo},
            {u"freeze_frame"_s,
             u"{\"clip_id\": \"$V\"}"_s,
             notVideo,
             {},
             [&](Project &p) { p.editClip(ids.video)->freeze = true; }},
            {u"reverse_clip"_s,
             u"{\"clip_id\": \"$A\"}"_s,
             {},
             [&](const Project &p, const QString &a) {
                 // Reversing through the sound reverses its linked picture too. The prepare hook
                 // gives a 6 s span from source 1, which is 1–7 of the 10 s asset. Mirrored, it
                 // becomes 3–9 (10 − 7 = 3), so both expect a `sourceStart` of 3.
                 for (const QUuid &id : {ids.video, ids.audio}) {
                     EXPECT_TRUE(secondClip(p, id).isReversed());
                     EXPECT_DOUBLE_EQ(secondClip(p, id).sourceStart, 3);
                 }
                 EXPECT_EQ(secondArray(a).size(), 2);
             },
             [&](Project &p) {
                 // Length first, then both source starts, so picture and sound cover the same span
                 // before the reverse.
                 secondSetLength(p, ids, 6);
                 p.editClip(ids.video)->sourceStart = 1;
                 p.editClip(ids.audio)->sourceStart = 1;
             }},
            {u"reverse_clip"_s,
             u"{\"clip_id\": \"$V\"}"_s,
             {},
             [&](const Project &p, const QString &a) {
                 // With A1 locked, only the picture is reversed. The sound's `reversed` field
                 // stays unset rather than false, and the answer lists just one clip.
                 EXPECT_TRUE(secondClip(p, ids.video).isReversed());
                 EXPECT_FALSE(secondClip(p, ids.audio).reversed.has_value())
                     << "the sound on a locked track stays";
                 EXPECT_EQ(secondArray(a).size(), 1);
             },
             [](Project &p) { secondLock(p, TrackKind::audio, 0); }},
            {u"reverse_clip"_s, u"{\"clip_id\": \"$S\"}"_s, notTimed},
            {u"reverse_clip"_s, u"{\"clip_id\": \"$T\"}"_s, notTimed},
            {u"reverse_clip"_s,
             u"{\"clip_id\": \"$V\"}"_s,
             notTimed,
             {},
             [&](Project &p) { p.editClip(ids.video)->freeze = true; }},
            {u"reverse_clip"_s,
             u"{\"clip_id\": \"$V\"}"_s,
             notTimed,
             {},
             [&](Project &p) {
                 // A clip that already carries a `reversedFrom` source is refused with the same
                 // message as a solid, a title or a frozen clip.
                 p.editClip(ids.video)->reversedFrom = ReverseSource{ids.asset, 0};
             }},
            {u"detach_audio"_s,
             u"{\"clip_id\": \"$A\"}"_s,
             {},
             [&](const Project &p, const QString &a) {
                 // Detaching through the sound clears the link on both clips, and the answer lists
                 // both.
                 EXPECT_FALSE(secondClip(p, ids.video).linkID.has_value());
                 EXPECT_FALSE(secondClip(p, ids.audio).linkID.has_value());
                 EXPECT_EQ(secondArray(a).size(), 2);
             }},
            {u"detach_audio"_s, u"{\"clip_id\": \"$S\"}"_s,
             u"That clip isn't linked to anything."_s},
            {u"duplicate_clip"_s,
             u"{\"clip_id\": \"$V\"}"_s,
             {},
             [&](const Project &p, const QString &a) {
                 // By default the copy is expected right after the original at 10, with the sound
                 // copied onto A1 too.
                 const QList<Clip> v1 = secondOnTrack(p, p.videoTracks[0].id);
                 const QList<Clip> a1 = secondOnTrack(p, p.audioTracks[0].id);
                 ASSERT_EQ(v1.size(), 2);
                 ASSERT_EQ(a1.size(), 2);
                 EXPECT_EQ(v1[1].start, 10);
                 EXPECT_EQ(a1[1].start, 10);
                 // The copies get a link of their own, while the original pair keeps `ids.link`.
                 EXPECT_TRUE(v1[1].linkID && v1[1].linkID == a1[1].linkID);
                 EXPECT_NE(v1[1].linkID, ids.link) << "copies are linked to each other only";
                 EXPECT_EQ(secondClip(p, ids.video).linkID, ids.link);
                 EXPECT_EQ(secondArray(a).size(), 2);
             }},
            {u"duplicate_clip"_s,
             u"{\"clip_id\": \"$V\", \"start\": -3}"_s,
             {},
             [&](const Project &p, const QString &) {
                 // A start of -3 puts the copy over the whole original. The original picture and
                 // sound are both overwritten and gone, leaving one clip on V1.
                 EXPECT_EQ(p.findClip(ids.video), nullptr) << "overwritten by its copy";
                 EXPECT_EQ(p.findClip(ids.audio), nullptr);
                 EXPECT_EQ(secondOnTrack(p, p.videoTracks[0].id).size(), 1);
             }},
            {u"duplicate_clip"_s,
             u"{\"clip_id\": \"$V\", \"start\": 2}"_s,
             {},
             [&](const Project &p, const QString &a) {
                 // With A1 locked, only the picture is copied, at 2. A1 keeps its single sound,
                 // 0–10, untouched.
                 const QList<Clip> a1 = secondOnTrack(p, p.audioTracks[0].id);
                 ASSERT_EQ(a1.size(), 1) << "nothing is laid over a locked track";
                 EXPECT_EQ(a1[0].start, 0);
                 EXPECT_EQ(a1[0].duration, 10);
                 EXPECT_EQ(secondArray(a).size(), 1) << "only the picture is copied";
             },
             [](Project &p) { secondLock(p, TrackKind::audio, 0); }},
            {u"duplicate_clip"_s, u"{\"clip_id\": \"$V\", \"start\": 1e308}"_s,
             u"start is too large."_s},
            {u"duplicate_clip"_s,
             u"{\"clip_id\": \"$V\"}"_s,
             u"That clip is on a locked track."_s,
             {},
             [](Project &p) { secondLock(p, TrackKind::video, 0); }},
        });
}

// Reverses the same clip twice in one draft and checks that the second call undoes the first. The
// base gets a 4 s span from source 1.5 and a speed ramp on the video.
TEST(McpSecondGroup, ReverseTwiceRestoresAndNamesItsSteps) {
    SecondGroupFixture f;
    Project base = secondGroupBase(f.ids);
    secondSetLength(base, f.ids, 4);
    base.editClip(f.ids.video)->sourceStart = 1.5;
    base.editClip(f.ids.audio)->sourceStart = 1.5;
    base.editClip(f.ids.video)->ramp = SpeedRamp{0.5, 1, 2, 3, 0.5, 2};
    // The base is normalized again after the direct edits, as `secondGroupBase` does, before it
    // becomes both the live project and the draft's base.
    base.normalize();
    f.model->setProject(base);
    auto draft = MCPDraft::make(base, f.model.get());
    const QJsonObject arguments = f.arguments(u"{\"clip_id\": \"$V\"}"_s);
    // The first call must change the draft, or the round-trip check at the end would pass
    // trivially.
    ASSERT_FALSE(f.run(u"reverse_clip"_s, arguments, draft).error);
    EXPECT_NE(draft->project(), base);
    ASSERT_FALSE(f.run(u"reverse_clip"_s, arguments, draft).error);
    ASSERT_EQ(draft->steps().size(), 2);
    // `steps()[i][0]` is the first edit of step i. The first call is expected to be titled
    // "Reverse" and the second "Forwards".
    EXPECT_EQ(draft->steps()[0][0].title(), u"Reverse"_s);
    EXPECT_EQ(draft->steps()[1][0].title(), u"Forwards"_s);
    // A ramped source length is integrated, so the start comes back within rounding.
    Project back = draft->project();
    // With the ramp, the source length is integrated, so `sourceStart` is only expected back
    // within 1e-9.
    EXPECT_NEAR(back.findClip(f.ids.video)->sourceStart, 1.5, 1e-9);
    // Overwriting the one value that may drift lets the full equality below check every other
    // field exactly.
    back.editClip(f.ids.video)->sourceStart = 1.5;
    EXPECT_EQ(back, base) << "the reflection is its own inverse";
    draft->close();
}

// Covers `set_effects`: mask, voice isolation, green screen, hue/saturation and levels, with their
// ranges and per-kind refusals.
TEST(McpSecondGroup, EffectsTool) {
    SecondGroupFixture f;
    const SecondGroupIDs ids;
    // Returns a copy of the video clip, because the lambda's deduced return type is a plain Clip.
    const auto video = [&](const Project &p) { return secondClip(p, ids.video); };
    runSecondGroupCases(
        f,
        {
            {u"set_effects"_s,
             u"{\"clip_id\": \"$V\", \"mask\": {}}"_s,
             {},
             [&](const Project &p, const QString &) { EXPECT_EQ(video(p).mask, ClipMask()); }},
            {u"set_effects"_s,
             u"{\"clip_id\": \"$V\", \"mask\": {\"remove\": false}}"_s,
             {},
             [&](const Project &p, const QString &) {
                 // The prepare hook stores a mask that is off with x 0.2. `remove` false is
                 // expected to switch it on and keep its x.
                 ASSERT_TRUE(video(p).mask);
                 EXPECT_TRUE(video(p).mask->on) << "a mask that was off is switched on";
                 EXPECT_EQ(video(p).mask->x, 0.2);
             },
             [&](Project &p) {
                 ClipMask m;
                 m.on = false;
                 m.x = 0.2;
                 p.editClip(ids.video)->mask = m;
             }},
            {u"set_effects"_s,
             u"{\"clip_id\": \"$V\", \"mask\": false}"_s,
             {},
             [&](const Project &p, const QString &) { EXPECT_FALSE(video(p).mask); },
             [&](Project &p) { p.editClip(ids.video)->mask = ClipMask(); }},
            {u"set_effects"_s,
             u"{\"clip_id\": \"$V\", \"mask\": {\"remove\": true}}"_s,
             {},
             [&](const Project &p, const QString &) { EXPECT_FALSE(video(p).mask); },
             [&](Project &p) { p.editClip(ids.video)->mask = ClipMask(); }},
            {u"set_effects"_s,
             u"{\"clip_id\": \"$V\", \"mask\": {\"x\": 5, \"width\": 0, \"shadow\": 300}}"_s,
             {},
             [&](const Project &p, const QString &) {
                 // x 5 is expected to be clamped to 2, width 0 raised to 0.02, and shadow 300
                 // clamped to 100.
                 ASSERT_TRUE(video(p).mask);
                 EXPECT_EQ(video(p).mask->x, 2);
                 EXPECT_EQ(video(p).mask->width, 0.02);
                 EXPECT_EQ(video(p).mask->shadow, 100);
             }},
            {u"set_effects"_s,
             u"{\"clip_id\": \"$A\", \"mask\": {}, \"voice_isolation\": {\"amount\": 40}}"_s,
             {},
             [&](const Project &p, const QString &) {
                 // On a sound clip the mask is ignored when voice isolation comes with it, and
                 // isolation turns on at 40. A mask alone on the sound is refused by a later row.
                 const Clip &sound = secondClip(p, ids.audio);
                 EXPECT_EQ(sound.voiceIsolation, (VoiceIsolation{true, 40}));
                 EXPECT_FALSE(sound.mask) << "picture effects are not read for sound";
             }},
            {u"set_effects"_s,
             u"{\"clip_id\": \"$V\", \"voice_isolation\": {\"amount\": 150}}"_s,
             {},
             [&](const Project &p, const QString &a) {
                 // Voice isolation asked of the picture lands on its linked sound, with 150
                 // clamped to 100, and the picture gets none. The next rows expect a refusal
                 // naming the asset when the link is gone or A1 is locked.
                 EXPECT_EQ(secondClip(p, ids.audio).voiceIsolation, (VoiceIsolation{true, 100}));
                 EXPECT_FALSE(video(p).voiceIsolation);
                 EXPECT_EQ(secondArray(a).size(), 1) << "the reply lists only the given clip";
             }},
            {u"set_effects"_s, u"{\"clip_id\": \"$A\", \"mask\": {}}"_s,
             u"Sound takes voice_isolation; the other effects are for pictures."_s},
            {u"set_effects"_s,
             u"{\"clip_id\": \"$V\", \"voice_isolation\": {}, \"mask\": {}}"_s,
             u"Beach dog has no sound to enhance."_s,
             {},
             [&](Project &p) { p.unlinkClips({ids.video}); }},
            {u"set_effects"_s,
             u"{\"clip_id\": \"$V\", \"voice_isolation\": {}}"_s,
             u"Beach dog has no sound to enhance."_s,
             {},
             [](Project &p) { secondLock(p, TrackKind::audio, 0); }},
            {u"set_effects"_s, u"{\"clip_id\": \"$S\", \"voice_isolation\": {}}"_s,
             u"Solid has no sound to enhance."_s},
            {u"set_effects"_s,
             u"{\"clip_id\": \"$V\", \"green_screen\": {\"screen\": \"blue\"}}"_s,
             {},
             [&](const Project &p, const QString &) {
                 // `screen` "blue" is expected to give `ChromaKey{true, true, 40, 10}`.
                 EXPECT_EQ(video(p).greenScreen, (ChromaKey{true, true, 40, 10}));
             }},
            {u"set_effects"_s,
             u"{\"clip_id\": \"$V\", \"green_screen\": {\"screen\": \"Blue\", \"threshold\": "
             "-4}}"_s,
             {},
             [&](const Project &p, const QString &) {
                 // "Blue" with a capital isn't taken as blue: the second field is false. A
                 // threshold of -4 drops the third field from 40 to 0.
                 EXPECT_EQ(video(p).greenScreen, (ChromaKey{true, false, 0, 10}));
             }},
            {u"set_effects"_s,
             u"{\"clip_id\": \"$V\", \"hue_saturation\": {\"range\": \"Reds\", \"hue\": 30}}"_s,
             {},
             [&](const Project &p, const QString &) {
                 // "Reds" is read without regard to case. The blues shift from the prepare hook
                 // stays beside the new reds one, giving two shifts.
                 ASSERT_TRUE(video(p).hueSaturation);
                 EXPECT_EQ(video(p).hueSaturation->shift(HueSaturation::Range::reds).hue, 30);
                 EXPECT_EQ(video(p).hueSaturation->shifts.size(), 2) << "blues kept";
             },
             [&](Project &p) {
                 HueSaturation h;
                 h.shifts.insert(HueSaturation::Range::blues, {5, 0, 0});
                 p.editClip(ids.video)->hueSaturation = h;
             }},
            {u"set_effects"_s,
             u"{\"clip_id\": \"$V\", \"hue_saturation\": {\"range\": \"reds\", \"hue\": 0}}"_s,
             {},
             [&](const Project &p, const QString &) {
                 // A hue of 0 removes the reds shift and leaves the list empty, but the
                 // Hue/Saturation setting itself stays present.
                 ASSERT_TRUE(video(p).hueSaturation);
                 EXPECT_TRUE(video(p).hueSaturation->shifts.isEmpty());
             },
             [&](Project &p) {
                 HueSaturation h;
                 h.shifts.insert(HueSaturation::Range::reds, {30, 0, 0});
                 p.editClip(ids.video)->hueSaturation = h;
             }},
            {u"set_effects"_s,
             u"{\"clip_id\": \"$V\", \"hue_saturation\": {\"range\": \"pinks\", \"hue\": 400}}"_s,
             {},
             [&](const Project &p, const QString &) {
                 // An unknown range ("pinks") is expected to fall back to master, and hue 400 is
                 // clamped to 180.
                 ASSERT_TRUE(video(p).hueSaturation);
                 EXPECT_EQ(video(p).hueSaturation->shift(HueSaturation::Range::master).hue, 180);
             }},
            {u"set_effects"_s,
             u"{\"clip_id\": \"$V\", \"levels\": {\"black\": 200, \"white\": 100}}"_s,
             {},
             [&](const Project &p, const QString &) {
                 // A white of 100 below a black of 200 is expected to be raised to 201, just above
                 // black, with no gamma.
                 EXPECT_EQ(video(p).levels, (LevelsAdjust{true, 200, 201, std::nullopt}));
             }},
            {u"set_effects"_s,
             u"{\"clip_id\": \"$V\", \"levels\": {\"black\": 200, \"white\": 100, \"midtones\": "
             "150}}"_s,
             {},
             [&](const Project &p, const QString &) {
                 // The same call with midtones 150 still yields no gamma.
                 EXPECT_EQ(video(p).levels, (LevelsAdjust{true, 200, 201, std::nullopt}))
                     << "no gamma";
             }},
            {u"set_effects"_s,
             u"{\"clip_id\": \"$V\", \"levels\": {\"black\": 254}}"_s,
             {},
             [&](const Project &p, const QString &) {
                 // A black of 254 pushes white to 255.
                 EXPECT_EQ(video(p).levels, (LevelsAdjust{true, 254, 255, std::nullopt}));
             }},
            {u"set_effects"_s,
             u"{\"clip_id\": \"$S\", \"levels\": false}"_s,
             {},
             [&](const Project &p, const QString &) {
                 // `false` removes the levels set by the prepare hook.
                 EXPECT_FALSE(secondClip(p, ids.solid).levels);
             },
             [&](Project &p) { p.editClip(ids.solid)->levels = LevelsAdjust(); }},
            {u"set_effects"_s, u"{\"clip_id\": \"$S\", \"green_screen\": {}}"_s,
             u"A solid has no screen to take out."_s},
            {u"set_effects"_s, u"{\"clip_id\": \"$S\", \"hue_saturation\": {}}"_s,
             u"Hue/Saturation is for video and photos."_s},
            {u"set_effects"_s, u"{\"clip_id\": \"$S\", \"levels\": {}}"_s,
             u"Levels is for video and photos."_s},
            {u"set_effects"_s, u"{\"clip_id\": \"$T\", \"mask\": {}}"_s,
             u"Titles have their own outline and shadow: set_title_style."_s},
            {u"set_effects"_s, u"{\"clip_id\": \"nope\"}"_s,
             u"No clip with id nope. get_project has them."_s},
            {u"set_effects"_s, u"{\"clip_id\": 5}"_s, u"clip_id is needed (see get_project)."_s},
        });
}

// Covers `set_transform`: reset, zoom moves, focus, position and x moves. The prepare hooks often
// change the clip's length because the move times depend on it.
TEST(McpSecondGroup, TransformTool) {
    SecondGroupFixture f;
    const SecondGroupIDs ids;
    const auto transform = [&](const Project &p) { return secondClip(p, ids.video).transform; };
    // Returns a prepare hook that sets the video and sound to length d. It captures the fixture's
    // ids by reference and d by value.
    const auto length = [&](double d) {
        return [&ids = f.ids, d](Project &p) { secondSetLength(p, ids, d); };
    };
    // Compares the four time points of a zoom move, each as a double.
    const auto zoomed = [](ZoomMove z, double p1, double p2, double p3, double p4) {
        EXPECT_DOUBLE_EQ(z.p1, p1);
        EXPECT_DOUBLE_EQ(z.p2, p2);
        EXPECT_DOUBLE_EQ(z.p3, p3);
        EXPECT_DOUBLE_EQ(z.p4, p4);
    };
    runSecondGroupCases(
        f,
        {
            {u"set_transform"_s,
             u"{\"clip_id\": \"$V\", \"reset\": true}"_s,
             {},
             [&](const Project &p, const QString &) { EXPECT_FALSE(transform(p)); },
             [&](Project &p) { p.editClip(ids.video)->transform = secondTransform(2, 0.1, 0); }},
            {u"set_transform"_s,
             u"{\"clip_id\": \"$V\", \"reset\": true, \"scale\": 1.5}"_s,
             {},
             [&](const Project &p, const QString &) {
                 // `reset` drops the old scale 2 and x 0.1 before scale 1.5 is applied, so x comes
                 // back to 0.
                 EXPECT_EQ(transform(p), (secondTransform(1.5, 0, 0)));
             },
             [&](Project &p) { p.editClip(ids.video)->transform = secondTransform(2, 0.1, 0); }},
            {u"set_transform"_s,
             u"{\"clip_id\": \"$V\", \"zoom\": \"in\"}"_s,
             {},
             [&](const Project &p, const QString &) {
                 // Zooming in on an 8 s clip is expected to give scale 2, smoothing on, no start
                 // scale, and points 0, 2, 8, 8.
                 ASSERT_TRUE(transform(p) && transform(p)->zoom);
                 EXPECT_EQ(transform(p)->scale, 2);
                 EXPECT_FALSE(transform(p)->zoom->from);
                 EXPECT_TRUE(transform(p)->zoom->smooth);
                 zoomed(*transform(p)->zoom, 0, 2, 8, 8);
             },
             length(8)},
            {u"set_transform"_s,
             u"{\"clip_id\": \"$V\", \"zoom\": \"in_out\"}"_s,
             {},
             [&](const Project &p, const QString &) {
                 ASSERT_TRUE(transform(p) && transform(p)->zoom);
                 // in_out on a 1 s clip gives points 0, 0.5, 0.5, 1.
                 zoomed(*transform(p)->zoom, 0, 0.5, 0.5, 1);
             },
             length(1)},
            {u"set_transform"_s,
             u"{\"clip_id\": \"$V\", \"zoom\": \"out\", \"zoom_start\": 3, \"zoom_seconds\": 1}"_s,
             {},
             [&](const Project &p, const QString &) {
                 ASSERT_TRUE(transform(p) && transform(p)->zoom);
                 // Zooming out from 3 for 1 s on the 10 s clip gives points 0, 0, 3, 4.
                 zoomed(*transform(p)->zoom, 0, 0, 3, 4);
             }},
            {u"set_transform"_s,
             u"{\"clip_id\": \"$V\", \"zoom\": \"in\", \"zoom_seconds\": 0, \"zoom_from\": 0.5}"_s,
             {},
             [&](const Project &p, const QString &) {
                 ASSERT_TRUE(transform(p) && transform(p)->zoom);
                 // `zoom_seconds` 0 gives points 0, 0.05, 10, 10, and the start scale 0.5 is kept.
                 zoomed(*transform(p)->zoom, 0, 0.05, 10, 10);
                 EXPECT_EQ(transform(p)->zoom->from, 0.5);
             }},
            {u"set_transform"_s,
             u"{\"clip_id\": \"$V\", \"zoom\": \"in_out\", \"zoom_seconds\": 100, \"zoom_from\": "
             "1.00005}"_s,
             {},
             [&](const Project &p, const QString &) {
                 ASSERT_TRUE(transform(p) && transform(p)->zoom);
                 // in_out for 100 s on a 6 s clip gives points 0, 3, 3, 6. A start scale of
                 // 1.00005 is expected to be dropped.
                 zoomed(*transform(p)->zoom, 0, 3, 3, 6);
                 EXPECT_FALSE(transform(p)->zoom->from);
             },
             length(6)},
            {u"set_transform"_s,
             u"{\"clip_id\": \"$V\", \"zoom_smooth\": false}"_s,
             {},
             [&](const Project &p, const QString &) {
                 // `zoom_smooth` alone changes only the smoothing, and the prepared points 1, 2,
                 // 8, 9 stay.
                 ASSERT_TRUE(transform(p) && transform(p)->zoom);
                 EXPECT_FALSE(transform(p)->zoom->smooth);
                 zoomed(*transform(p)->zoom, 1, 2, 8, 9);
             },
             [&](Project &p) {
                 ClipTransform t = secondTransform(2, 0, 0);
                 t.zoom = ZoomMove{MoveMode::inOut, std::nullopt, 1, 2, 8, 9, true};
                 p.editClip(ids.video)->transform = t;
             }},
            {u"set_transform"_s,
             u"{\"clip_id\": \"$V\", \"focus_x\": 1, \"scale\": 2}"_s,
             {},
             [&](const Project &p, const QString &) {
                 ASSERT_TRUE(transform(p));
                 // focus_x 1 at scale 2 is expected to give x -0.5.
                 EXPECT_EQ(transform(p)->x, -0.5);
             }},
            {u"set_transform"_s,
             u"{\"clip_id\": \"$V\", \"x\": 0.8, \"scale\": 1.2}"_s,
             {},
             [&](const Project &p, const QString &) {
                 ASSERT_TRUE(transform(p));
                 // With scale 1.2, an x of 0.8 comes back as 0.1, which equals (1.2 − 1) / 2.
                 // Without a scale in the call, the next row keeps 0.8.
                 EXPECT_NEAR(transform(p)->x, 0.1, 1e-12);
             }},
            {u"set_transform"_s,
             u"{\"clip_id\": \"$V\", \"x\": 0.8}"_s,
             {},
             [&](const Project &p, const QString &) {
                 ASSERT_TRUE(transform(p));
                 EXPECT_EQ(transform(p)->x, 0.8);
             }},
            {u"set_transform"_s,
             u"{\"clip_id\": \"$V\", \"x_from\": -0.3}"_s,
             {},
             [&](const Project &p, const QString &) {
                 ASSERT_TRUE(transform(p) && transform(p)->xMove);
                 // `x_from` alone on a 5 s clip starts a move expected as `AxisMove{zoomIn, -0.3,
                 // 0, 5, 5, 5, true}`.
                 EXPECT_EQ(*transform(p)->xMove,
                           (AxisMove{MoveMode::zoomIn, -0.3, 0, 5, 5, 5, true}));
             },
             length(5)},
            {u"set_transform"_s,
             u"{\"clip_id\": \"$V\", \"x_move\": \"in_out\", \"x_seconds\": 10}"_s,
             {},
             [&](const Project &p, const QString &) {
                 ASSERT_TRUE(transform(p) && transform(p)->xMove);
                 // in_out for 10 s on a 4 s clip gives points 0, 2, 2, 4.
                 EXPECT_EQ(*transform(p)->xMove, (AxisMove{MoveMode::inOut, 0, 0, 2, 2, 4, true}));
             },
             length(4)},
            {u"set_transform"_s,
             u"{\"clip_id\": \"$V\", \"x_start\": 1}"_s,
             {},
             [&](const Project &p, const QString &) {
                 ASSERT_TRUE(transform(p) && transform(p)->xMove);
                 // `x_start` 1 moves the first two points from 0 and 0.5 to 1 and 1.5. The later
                 // points 3.5 and 4 and the start value 0.1 are kept. The rows after this expect
                 // mode words in lower case only.
                 EXPECT_EQ(*transform(p)->xMove,
                           (AxisMove{MoveMode::inOut, 0.1, 1, 1.5, 3.5, 4, true}));
             },
             [&](Project &p) {
                 secondSetLength(p, ids, 4);
                 ClipTransform t;
                 t.xMove = AxisMove{MoveMode::inOut, 0.1, 0, 0.5, 3.5, 4, true};
                 p.editClip(ids.video)->transform = t;
             }},
            {u"set_transform"_s, u"{\"clip_id\": \"$V\", \"x_move\": \"Off\"}"_s,
             u"x_move is in, in_out, out or off."_s},
            {u"set_transform"_s, u"{\"clip_id\": \"$V\", \"y_move\": \"up\"}"_s,
             u"y_move is in, in_out, out or off."_s},
            {u"set_transform"_s, u"{\"clip_id\": \"$V\", \"zoom\": \"In\"}"_s,
             u"zoom is in, in_out, out or off."_s},
            {u"set_transform"_s, u"{\"clip_id\": \"$T\", \"scale\": 2}"_s,
             u"Titles are placed with set_title_style."_s},
            {u"set_transform"_s, u"{\"clip_id\": \"$A\", \"scale\": 2}"_s,
             u"Sound has no picture to move."_s},
        });
}

// Covers `set_title_style`: font lookup, outline, shadow, clamped sizes, text length and colour
// refusals.
TEST(McpSecondGroup, TitleStyleTool) {
    SecondGroupFixture f;
    const SecondGroupIDs ids;
    const auto style = [&](const Project &p) { return secondClip(p, ids.title).text; };
    // Finds an installed DejaVu Sans without regard to case, keeping the name as the font database
    // spells it.
    QString dejaVu;
    for (const QString &family : QFontDatabase::families())
        if (family.compare(u"dejavu sans"_s, Qt::CaseInsensitive) == 0)
            dejaVu = family;
    // Refusal for a font that isn't installed. The trailing space in the row's font name doesn't
    // appear in the message.
    const QString fontMissing = u"Comic Nonsense isn't installed on this computer. Try System, "
                                "Helvetica Neue, Futura, Avenir Next, Georgia or Didot."_s;
    // Expected when no style field is usable. A colour of 5 counts as nothing given.
    const QString nothing =
        u"Give at least one of text, font, size, bold, color, x, y, outline…, shadow…."_s;
    // "System" (padded, any case) and an empty font both clear the font name.
    QList<SecondGroupCase> rows{
        {u"set_title_style"_s,
         u"{\"clip_id\": \"$T\", \"font\": \" SYSTEM\\t\"}"_s,
         {},
         [&](const Project &p, const QString &) { EXPECT_EQ(style(p).fontName, QString()); }},
        {u"set_title_style"_s,
         u"{\"clip_id\": \"$T\", \"font\": \"\"}"_s,
         {},
         [&](const Project &p, const QString &) { EXPECT_EQ(style(p).fontName, QString()); }},
        {u"set_title_style"_s,
         u"{\"clip_id\": \"$T\", \"outline_width\": 3}"_s,
         {},
         [&](const Project &p, const QString &) {
             // `outline_width` alone turns the outline on in black at width 3.
             EXPECT_EQ(style(p).outline, (TextOutline{true, RGBA::black(), 3}));
         }},
        {u"set_title_style"_s,
         u"{\"clip_id\": \"$T\", \"outline\": false}"_s,
         {},
         [&](const Project &p, const QString &) {
             // `outline` false stores an outline that is off, in black, at width 6.
             EXPECT_EQ(style(p).outline, (TextOutline{false, RGBA::black(), 6}));
         }},
        {u"set_title_style"_s,
         u"{\"clip_id\": \"$T\", \"shadow_opacity\": 2, \"shadow_blur\": -5, \"size\": 5, \"x\": "
         "1.5, \"color\": \"ff4a1c\"}"_s,
         {},
         [&](const Project &p, const QString &) {
             // Shadow opacity 2 is expected to be clamped to 1, blur -5 to 0, and distance
             // defaults to 5. Size 5 is raised to 12 and x 1.5 clamped to 1.
             const TextStyle s = style(p);
             ASSERT_TRUE(s.shadow);
             EXPECT_EQ(s.shadow->opacity, 1);
             EXPECT_EQ(s.shadow->blur, 0);
             EXPECT_EQ(s.shadow->distance, 5);
             EXPECT_EQ(s.size, 12);
             EXPECT_EQ(s.x, 1);
             EXPECT_EQ(s.color, (RGBA{1, 0x4A / 255.0, 0x1C / 255.0, 1}));
             EXPECT_FALSE(s.outline) << "an outline not named stays absent";
         }},
        {u"set_title_style"_s,
         u"{\"clip_id\": \"$T\", \"text\": \"Hello\"}"_s,
         {},
         [&](const Project &p, const QString &) {
             // Setting the text alone must leave everything else at its default. Resetting the
             // string lets the whole style be compared at once.
             EXPECT_EQ(style(p).string, u"Hello"_s);
             TextStyle rest = style(p);
             rest.string = TextStyle().string;
             EXPECT_EQ(rest, TextStyle()) << "nothing else written";
         }},
        // Words as long as a frame can show, an emoji counted once; one more is refused.
        {u"set_title_style"_s,
         u"{\"clip_id\": \"$T\", \"text\": \""_s + u"🎬"_s.repeated(1000) + u"\"}"_s,
         {},
         [&](const Project &p, const QString &) {
             // Each emoji is two UTF-16 units in a QString, so this text has length 2000 but must
             // count as 1000 characters and be accepted. 1001 plain letters are refused.
             EXPECT_EQ(style(p).string, u"🎬"_s.repeated(1000));
         }},
        {u"set_title_style"_s,
         u"{\"clip_id\": \"$T\", \"text\": \""_s + u"a"_s.repeated(1001) + u"\"}"_s,
         u"The title's text is too long: at most 1,000 characters."_s},
        {u"set_title_style"_s, u"{\"clip_id\": \"$T\", \"font\": \"Comic Nonsense \"}"_s,
         fontMissing},
        {u"set_title_style"_s, u"{\"clip_id\": \"$T\", \"color\": \"#FFF\"}"_s, hexRefusal},
        {u"set_title_style"_s, u"{\"clip_id\": \"$T\", \"color\": \"+FFFFF\"}"_s, hexRefusal},
        {u"set_title_style"_s,
         u"{\"clip_id\": \"$T\", \"text\": \"Hi\", \"shadow_color\": \"x\"}"_s, hexRefusal},
        {u"set_title_style"_s, u"{\"clip_id\": \"$T\", \"color\": 5}"_s, nothing},
        {u"set_title_style"_s, u"{\"clip_id\": \"$V\", \"text\": \"Hi\"}"_s,
         u"That clip isn't a title."_s},
    };
    // The DejaVu row is only added when that font is installed, so the table still runs on
    // machines without it.
    if (!dejaVu.isEmpty())
        rows.append(
            {u"set_title_style"_s,
             u"{\"clip_id\": \"$T\", \"font\": \"dejavu SANS\"}"_s,
             {},
             [&](const Project &p, const QString &) { EXPECT_EQ(style(p).fontName, dejaVu); }});
    runSecondGroupCases(f, rows);
}

// A draft handed over later must not undo what the person changed on the clip meanwhile:
// the edits carry what the call named, not the clip's whole effect set or transform.
TEST(McpSecondGroup, EffectAndTransformEditsWriteOnlyWhatTheCallNamed) {
    // Builds a draft holding one mask edit and one transform edit on the video. It then replays
    // the draft's edits onto a copy of the base that was changed in between.
    SecondGroupFixture f;
    const Project base = secondGroupBase(f.ids);
    f.model->setProject(base);
    auto draft = MCPDraft::make(base, f.model.get());
    ASSERT_FALSE(
        f.run(u"set_effects"_s, f.arguments(u"{\"clip_id\": \"$V\", \"mask\": {}}"_s), draft)
            .error);
    ASSERT_FALSE(
        f.run(u"set_transform"_s, f.arguments(u"{\"clip_id\": \"$V\", \"y\": 0.25}"_s), draft)
            .error);
    draft->close();

    // The copy gets levels and a transform the draft never saw.
    Project changed = base;
    Clip *clip = changed.editClip(f.ids.video);
    clip->levels = LevelsAdjust{true, 10, 240, std::nullopt};
    clip->transform = secondTransform(1.5, 0.1, 0);
    // Replays every edit of every step onto the changed copy.
    for (const auto &step : draft->steps())
        for (const MagicEdit &edit : step)
            edit.apply(changed, 1);
    // The mask is added, the levels set in between survive, and only y joins the transform's scale
    // 1.5 and x 0.1.
    const Clip &after = *changed.findClip(f.ids.video);
    EXPECT_EQ(after.mask, ClipMask());
    EXPECT_EQ(after.levels, (LevelsAdjust{true, 10, 240, std::nullopt}));
    EXPECT_EQ(after.transform, (secondTransform(1.5, 0.1, 0.25)));
}

// A live call that waited for its turn is checked again on the project it lands on.
TEST(McpSecondGroup, AWaitingCallIsCheckedAgainWhereItLands) {
    // Sets the live project, then marks Magic busy so the `freeze_frame` call below is held
    // instead of answered.
    SecondGroupFixture f;
    f.model->setProject(secondGroupBase(f.ids));
    MagicState::shared().setBusy(true);
    std::optional<MCPTools::ToolAnswer> answer;
    MCPTools::ToolCall call;
    call.name = u"freeze_frame"_s;
    call.arguments = f.arguments(u"{\"clip_id\": \"$V\"}"_s);
    call.model = f.model.get();
    // The answer comes through the callback. While Magic is busy, none is expected yet.
    MCPTools::call(call, [&](MCPTools::ToolAnswer a) { answer = std::move(a); });
    EXPECT_FALSE(answer.has_value()) << "held while Magic is busy";
    // Deletes the video on the live project while the call waits, so the call lands on a project
    // without its clip.
    f.model->commitEdit([&](Project &p) { p.deleteClips({f.ids.video}, false); });
    const Project moved = f.model->project();
    MagicState::shared().setBusy(false);
    // Clears busy and wakes the held call, then spins the event loop until the callback has run.
    MagicShow::wake();
    mcpSpinUntil([&] { return answer.has_value(); });
    ASSERT_TRUE(answer.has_value());
    // The call is refused for the missing clip, naming the id in upper case without braces, and
    // the live project is left as it was after the delete.
    EXPECT_EQ(answer->error.value_or(QString()),
              u"No clip with id "_s + f.ids.video.toString(QUuid::WithoutBraces).toUpper() +
                  u". get_project has them."_s);
    EXPECT_EQ(f.model->project(), moved);
}

// Every edit a tool records is a pure function of the project it lands on, so a draft rebuilt
// from its base on undo and redo is the project the calls made, cut pieces' ids included.
TEST(McpSecondGroup, RandomToolCallsOnADraftKeepItsBaseWithItsSteps) {
    // Runs 60 random rounds of tool calls, undos and redos on one draft. After each round the
    // draft must equal its base with its recorded steps replayed.
    SecondGroupFixture f;
    const Project base = secondGroupBase(f.ids);
    f.model->setProject(base);
    auto draft = MCPDraft::make(base, f.model.get());
    // A fixed seed makes every run pick the same sequence.
    QRandomGenerator random(45);
    // Each template names its tool inside the JSON, and `%1` is filled with a random time.
    const QStringList calls{
        u"{\"tool\": \"freeze_frame\", \"clip_id\": \"$V\", \"at\": %1}"_s,
        u"{\"tool\": \"duplicate_clip\", \"clip_id\": \"$V\", \"start\": %1}"_s,
        u"{\"tool\": \"set_marker\", \"time\": %1}"_s,
        u"{\"tool\": \"add_solid\", \"start\": %1, \"duration\": 2}"_s,
        u"{\"tool\": \"reverse_clip\", \"clip_id\": \"$A\"}"_s,
        u"{\"tool\": \"set_in_out\", \"in\": %1}"_s,
        u"{\"tool\": \"set_effects\", \"clip_id\": \"$V\", \"levels\": {\"black\": %1}}"_s,
        u"{\"tool\": \"set_transform\", \"clip_id\": \"$V\", \"zoom\": \"in_out\"}"_s,
        u"{\"tool\": \"detach_audio\", \"clip_id\": \"$V\"}"_s,
    };
    int recorded = 0;
    for (int round = 0; round < 60; ++round) {
        // `bounded(size + 2)` picks a call, or one of the two extra values, which mean undo and
        // redo.
        const int pick = random.bounded(int(calls.size()) + 2);
        if (pick == calls.size()) {
            draft->undo();
        } else if (pick == calls.size() + 1) {
            draft->redo();
        } else {
            QString text = calls[pick];
            if (text.contains(u"%1"_s))
                text = text.arg(random.bounded(0, 120) / 10.0, 0, 'f', 1);
            QJsonObject arguments = f.arguments(text);
            // The tool name is taken out of the object so only the real arguments reach the call.
            const QString tool = arguments.take(u"tool"_s).toString();
            // Refusals (a clip gone, a time outside it) are part of the run.
            if (!f.run(tool, arguments, draft).error)
                ++recorded;
        }
        // Replays the draft's steps onto the base, normalizing after each step, and compares the
        // result with the draft. After an undo, `steps()` is expected to hold only the steps still
        // in effect.
        Project rebuilt = base;
        for (const auto &step : draft->steps()) {
            for (const MagicEdit &edit : step)
                edit.apply(rebuilt, 1.0);
            rebuilt.normalize();
        }
        ASSERT_EQ(draft->project(), rebuilt) << "round " << round;
    }
    // At least 21 of the 60 rounds must be accepted calls, so the run exercises real edits and not
    // just refusals.
    EXPECT_GT(recorded, 20);
    // Undoing everything must bring the draft back to its base, and the live project must never
    // have moved.
    while (draft->canUndo())
        draft->undo();
    EXPECT_EQ(draft->project(), base);
    EXPECT_EQ(f.model->project(), base) << "the live project never moved";
    draft->close();
}
