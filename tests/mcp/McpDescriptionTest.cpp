// What get_project shows of a project: a golden of one small project with each kind of clip,
// keys sorted in every object, and the clip objects' conditional keys.
#include "../model/ModelFixtures.h"
#include "mcp/MCPDescriptions.h"
#include "model/JsonText.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The number fills the last group, zero-padded to 12 digits: 3 becomes
// 00000000-0000-0000-0000-000000000003. Fixed ids let the golden text match from run to run.
QUuid mcpFixedID(int n) {
    return QUuid(u"00000000-0000-0000-0000-%1"_s.arg(n, 12, 10, QChar(u'0')));
}

Project mcpGoldenProject() {
    Project p(Project::Empty{});
    // The first two tracks are video and the last two audio; only the last audio track, A2 in the
    // golden, has a gain.
    for (int i = 0; i < 4; ++i) {
        Track track(i < 2 ? TrackKind::video : TrackKind::audio);
        track.id = mcpFixedID(901 + i);
        if (i == 3)
            track.gainDB = -3.5;
        (i < 2 ? p.videoTracks : p.audioTracks).append(track);
    }
    MediaAsset media;
    media.id = mcpFixedID(800);
    media.name = u"Beach.mov"_s;
    p.assets.append(media);

    // The source start of 1.0004 shows as 1. This clip and the sound clip share link id 700, and
    // the golden shows each one's linked_to as the other clip's id.
    Clip late(p.videoTracks[0].id, ClipKind::video, 5, 2.5);
    late.id = mcpFixedID(1);
    late.assetID = media.id;
    late.sourceStart = 1.0004;
    late.linkID = mcpFixedID(700);
    late.speed = 0.25;
    late.grade = ColorGrade();
    late.grade->look = u"Warm film"_s;
    late.grade->exposure = 0.5;
    // An empty font name shows as "System", and the name joins the two lines with a space.
    Clip early(p.videoTracks[0].id, ClipKind::text, 0, 2);
    early.id = mcpFixedID(2);
    early.text.string = u"Hello\nthere"_s;
    early.text.fontName = QString();
    // The sound clip has no asset, so the golden shows an empty asset_id and the name "Missing".
    Clip sound(p.audioTracks[0].id, ClipKind::audio, 3, 1);
    sound.id = mcpFixedID(3);
    sound.linkID = mcpFixedID(700);
    sound.fadeIn = 0.25;
    Clip solid(p.videoTracks[1].id, ClipKind::solid, 0, 1);
    solid.id = mcpFixedID(4);
    // The channels 68, 85 and 102 are written as #445566.
    solid.color = RGBA{68 / 255.0, 85 / 255.0, 102 / 255.0, 1};
    solid.transitionIn = Transition{TransitionKind::dipToBlack, 0.5};
    p.clips.append(late);
    p.clips.append(early);
    p.clips.append(sound);
    p.clips.append(solid);

    Marker marker;
    marker.id = mcpFixedID(500);
    // Written with three decimals: 1.23456 becomes 1.235.
    marker.time = 1.23456;
    marker.name = u"Drop"_s;
    marker.tint = Marker::Tint::blue;
    p.markers = SharedList<Marker>{marker};
    p.outPoint = 4.0;
    return p;
}

const char *const mcpGolden = R"({
    "captions": null,
    "clips": [
        {
            "asset_id": "",
            "duration": 1,
            "end": 4,
            "fade_in": 0.25,
            "gain_db": 0,
            "id": "00000000-0000-0000-0000-000000000003",
            "kind": "audio",
            "linked_to": "00000000-0000-0000-0000-000000000001",
            "name": "Missing",
            "source_start": 0,
            "start": 3,
            "track": "A1"
        },
        {
            "duration": 2,
            "end": 2,
            "id": "00000000-0000-0000-0000-000000000002",
            "kind": "text",
            "name": "Hello there",
            "start": 0,
            "style": {
                "bold": true,
                "color": "#FFFFFF",
                "font": "System",
                "size": 110,
                "x": 0.5,
                "y": 0.5
            },
            "text": "Hello\nthere",
            "track": "V1"
        },
        {
            "asset_id": "00000000-0000-0000-0000-000000000800",
            "duration": 2.5,
            "end": 7.5,
            "grade": {
                "exposure": 0.5,
                "look": "Warm film"
            },
            "id": "00000000-0000-0000-0000-000000000001",
            "kind": "video",
            "linked_to": "00000000-0000-0000-0000-000000000003",
            "name": "Beach.mov",
            "source_start": 1,
            "speed": 0.25,
            "start": 5,
            "track": "V1"
        },
        {
            "color": "#445566",
            "duration": 1,
            "end": 1,
            "id": "00000000-0000-0000-0000-000000000004",
            "kind": "solid",
            "name": "Solid",
            "start": 0,
            "track": "V2",
            "transition_in": {
                "duration": 0.5,
                "kind": "dipToBlack"
            }
        }
    ],
    "in_out": {
        "in": 0,
        "out": 4
    },
    "markers": [
        {
            "color": "blue",
            "id": "00000000-0000-0000-0000-000000000500",
            "name": "Drop",
            "time": 1.235
        }
    ],
    "name": "Cut",
    "playhead": 2.0005,
    "sequence": {
        "duration": 7.5,
        "fps": 30,
        "hdr": false,
        "height": 1080,
        "width": 1920
    },
    "tracks": [
        {
            "hidden": false,
            "kind": "video",
            "locked": false,
            "name": "V2"
        },
        {
            "hidden": false,
            "kind": "video",
            "locked": false,
            "name": "V1"
        },
        {
            "gain_db": 0,
            "kind": "audio",
            "locked": false,
            "muted": false,
            "name": "A1",
            "solo": false
        },
        {
            "gain_db": -3.5,
            "kind": "audio",
            "locked": false,
            "muted": false,
            "name": "A2",
            "solo": false
        }
    ]
})";

} // namespace

TEST(McpDescription, ProjectGoldenWithSortedKeys) {
    const Project p = mcpGoldenProject();
    JsonWriter writer;
    // A playhead of 2.0004 is written as 2, so the golden's 2.0005 is swapped for 2 before
    // comparing.
    MCPTools::writeProject(writer, p, u"Cut"_s, 2.0004);
    // keysInOrder reports whether every object's keys were written in sorted order.
    EXPECT_TRUE(writer.keysInOrder());
    const QByteArray text = writer.take();
    QByteArray expected(mcpGolden);
    expected.replace("\"playhead\": 2.0005", "\"playhead\": 2");
    EXPECT_EQ(text.toStdString(), expected.toStdString());
    // Read back and written by the tree writer, it is the same text: sorted, same layout.
    QByteArray again =
        JsonText::write(QJsonDocument::fromJson(text).object(), JsonText::Layout::pretty);
    // The tree writer's output has one more trailing byte than take() gives, so it is dropped
    // before comparing.
    again.chop(1);
    EXPECT_EQ(again, text);
}

// Keys appear only where a clip differs from a plain one: a gain adds gain_db; freezing adds
// freeze_frame, and the ramp adds no key; a default transform adds nothing; a clip on an unknown
// track with no asset has no source keys.
TEST(McpDescription, ClipKeysFollowWhatDiffersFromAPlainClip) {
    Project p;
    Clip plain(p.videoTracks[0].id, ClipKind::video, 0, 2);
    Clip quiet = plain;
    quiet.gainDB = -20;
    Clip frozen = plain;
    frozen.freeze = true;
    frozen.ramp = SpeedRamp{};
    Clip moved = plain;
    moved.transform = ClipTransform();
    Clip lost(QUuid::createUuid(), ClipKind::image, 0, 1);
    for (Clip *c : {&plain, &quiet, &frozen, &moved, &lost}) {
        c->id = QUuid::createUuid();
        p.clips.append(*c);
    }
    const struct {
        QUuid id;
        QStringList keys;
    } rows[] = {
        {plain.id,
         {"asset_id", "duration", "end", "id", "kind", "name", "source_start", "start", "track"}},
        {quiet.id,
         {"asset_id", "duration", "end", "gain_db", "id", "kind", "name", "source_start", "start",
          "track"}},
        {frozen.id,
         {"asset_id", "duration", "end", "freeze_frame", "id", "kind", "name", "source_start",
          "start", "track"}},
        {moved.id,
         {"asset_id", "duration", "end", "id", "kind", "name", "source_start", "start", "track"}},
        {lost.id, {"duration", "end", "id", "kind", "name", "start", "track"}},
    };
    for (const auto &row : rows) {
        // The extra random id matches no clip and is skipped, so each call describes exactly one
        // clip.
        const QJsonArray described =
            QJsonDocument::fromJson(MCPTools::describeClips({row.id, QUuid::createUuid()}, p))
                .array();
        ASSERT_EQ(described.size(), 1);
        EXPECT_EQ(described[0].toObject().keys(), row.keys);
    }
    EXPECT_EQ(
        QJsonDocument::fromJson(MCPTools::describeClips({lost.id}, p))[0][u"track"_s].toString(),
        u"?"_s);
    EXPECT_EQ(MCPTools::hexColor(0, 0, 0), u"#000000"_s);
    EXPECT_EQ(MCPTools::hexColor(1, 1, 1), u"#FFFFFF"_s);
    // Channels are clamped before writing: 2 gives FF, while -1 and NaN give 00.
    EXPECT_EQ(MCPTools::hexColor(2, -1, std::nan("")), u"#FF0000"_s);
}
