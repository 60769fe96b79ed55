// The placing and timing tools through MCPTools::call on a real model: each row live and on a
// draft of the same project, refusals in the order the checks run, and the answers' shapes.
#include "McpEditToolsFixtures.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Looks the clip up by id and records a non-fatal failure when it is missing. It then returns a
// static default Clip, so the caller's field checks keep running instead of dereferencing null.
const Clip &editClipOf(const Project &p, const QUuid &id) {
    static const Clip none;
    const Clip *clip = p.findClip(id);
    EXPECT_NE(clip, nullptr);
    return clip ? *clip : none;
}

// Returns the first clip on the given track whose start is within 1e-6 of the given time, or null.
// The tolerance lets starts that were snapped to frames match the whole seconds the rows ask for.
const Clip *editClipAt(const Project &p, const QUuid &track, double start) {
    for (const Clip &c : p.clips)
        if (c.trackID == track && std::fabs(c.start - start) < 1e-6)
            return &c;
    return nullptr;
}

// Reads the "added" array from the tool's JSON answer. A missing key gives an empty array, so the
// size checks fail cleanly.
QJsonArray editAdded(const QString &answer) {
    return editJson(answer).toObject().value(u"added"_s).toArray();
}

// Changes only the locked flag, through updateTrack. The prepare lambdas below use it to lock a
// track before the rows run.
void editLockTrack(Project &p, const QUuid &track) {
    p.updateTrack(track, [](Track &t) { t.locked = true; });
}

} // namespace

TEST(McpEditTools, AddClipPlacesPictureAndSoundLinked) {
    // From how they are used, the EditRow fields are: label, tool, an argument builder over the
    // bench, the expected refusal text (empty for success), and a check run on the resulting
    // project and answer.
    const QList<EditRow> rows{
        {"only the item: after the last clip of V1, sound on the first free audio track",
         u"add_clip"_s,
         [](const EditBench &b) {
             return QJsonObject{{u"asset_id"_s, EditBench::idText(b.talk)}};
         },
         {},
         [](const EditBench &b, const Project &p, const QString &answer) {
             // Talk is a 10 s file (as the refusal below states), so placed at 6 it ends at 6 + 10
             // = 16. With no source_start it plays from 0. The picture and its sound share one
             // nonzero linkID.
             const QJsonArray added = editAdded(answer);
             ASSERT_EQ(added.size(), 2);
             const QJsonObject picture = added[0].toObject(), sound = added[1].toObject();
             EXPECT_EQ(picture.value(u"track"_s).toString(), u"V1"_s);
             EXPECT_EQ(sound.value(u"track"_s).toString(), u"A1"_s);
             EXPECT_EQ(picture.value(u"start"_s).toDouble(), 6);
             EXPECT_EQ(picture.value(u"end"_s).toDouble(), 16);
             const Clip *made = editClipAt(p, b.base.videoTracks[0].id, 6);
             const Clip *heard = editClipAt(p, b.base.audioTracks[0].id, 6);
             ASSERT_TRUE(made && heard);
             EXPECT_TRUE(made->linkID && made->linkID == heard->linkID);
             EXPECT_EQ(made->duration, 10);
             EXPECT_EQ(made->sourceStart, 0);
         }},
        {"by name, at a start off the frame grid, from 9.9 s of the file: a tenth, whatever "
         "the duration asked",
         u"add_clip"_s,
         [](const EditBench &) {
             // 20.011 snaps to the frame at 20. Starting 9.9 s into a 10 s file leaves 0.1 s, so
             // the end is 20.1 and the duration of 30 is cut short.
             return QJsonObject{{u"asset_id"_s, u"Talk"_s},
                                {u"start"_s, 20.011},
                                {u"source_start"_s, 9.9},
                                {u"duration"_s, 30}};
         },
         {},
         [](const EditBench &, const Project &, const QString &answer) {
             const QJsonObject picture = editAdded(answer)[0].toObject();
             EXPECT_EQ(picture.value(u"start"_s).toDouble(), 20);
             EXPECT_EQ(picture.value(u"end"_s).toDouble(), 20.1);
         }},
        {"source_start past the end",
         u"add_clip"_s,
         [](const EditBench &b) {
             // The id in lower case still finds Talk. 9.96 leaves too little of the file, and the
             // refusal names the file's length.
             return QJsonObject{{u"asset_id"_s, EditBench::idText(b.talk).toLower()},
                                {u"source_start"_s, 9.96}};
         },
         u"source_start is past the end of Talk (10s)."_s,
         {}},
        {"a photo lasts 5 s and plays from 0",
         u"add_clip"_s,
         [](const EditBench &) {
             // -3 is clamped to 0. A photo ignores source_start 50 and plays from 0, with a
             // default length of 5 s.
             return QJsonObject{
                 {u"asset_id"_s, u"Photo"_s}, {u"start"_s, -3}, {u"source_start"_s, 50}};
         },
         {},
         [](const EditBench &b, const Project &p, const QString &answer) {
             const QJsonArray added = editAdded(answer);
             ASSERT_EQ(added.size(), 1);
             EXPECT_EQ(added[0].toObject().value(u"start"_s).toDouble(), 0) << "negative: 0";
             EXPECT_EQ(added[0].toObject().value(u"end"_s).toDouble(), 5);
             for (const Clip &c : p.clips) {
                 if (c.assetID == b.photo) {
                     EXPECT_EQ(c.sourceStart, 0);
                 }
             }
         }},
        {"a photo is held to an hour",
         u"add_clip"_s,
         [](const EditBench &) {
             // A duration of 5000 is held to 3600 s, so end minus start is exactly one hour.
             return QJsonObject{{u"asset_id"_s, u"Photo"_s}, {u"duration"_s, 5000}};
         },
         {},
         [](const EditBench &, const Project &, const QString &answer) {
             const QJsonObject added = editAdded(answer)[0].toObject();
             EXPECT_EQ(added.value(u"end"_s).toDouble() - added.value(u"start"_s).toDouble(), 3600);
         }},
        {"a length of 0 is one frame",
         u"add_clip"_s,
         [](const EditBench &) {
             // A duration of 0 becomes one frame: 6 + 1/30 = 6.0333…, which the answer reports
             // rounded to 6.033. Silent has no sound, so only one clip is added.
             return QJsonObject{{u"asset_id"_s, u"Silent"_s}, {u"duration"_s, 0}};
         },
         {},
         [](const EditBench &, const Project &, const QString &answer) {
             const QJsonArray added = editAdded(answer);
             ASSERT_EQ(added.size(), 1) << "no sound, no sound clip";
             EXPECT_EQ(added[0].toObject().value(u"end"_s).toDouble(), 6.033);
         }},
        {"a sound file on a2",
         u"add_clip"_s,
         [](const EditBench &) {
             // A leading space and a lower-case letter still name A2. The song starts at 3 because
             // the hum occupies A2 up to 3.
             return QJsonObject{{u"asset_id"_s, u"Song"_s}, {u"track"_s, u" a2"_s}};
         },
         {},
         [](const EditBench &, const Project &, const QString &answer) {
             const QJsonObject added = editAdded(answer)[0].toObject();
             EXPECT_EQ(added.value(u"track"_s).toString(), u"A2"_s);
             EXPECT_EQ(added.value(u"start"_s).toDouble(), 3) << "after the hum";
         }},
        {"a sound file on a video track",
         u"add_clip"_s,
         [](const EditBench &) {
             // A sound-only file on a video track is refused, and the message names the kind of
             // track expected.
             return QJsonObject{{u"asset_id"_s, u"Song"_s}, {u"track"_s, u"V2"_s}};
         },
         u"V2 isn't a audio track (A1, A2…)."_s,
         {}},
        {"V0",
         u"add_clip"_s,
         [](const EditBench &) {
             // V0 and a bare V are malformed names. v9 is well formed but beyond the two video
             // tracks, so it gets a different message.
             return QJsonObject{{u"asset_id"_s, u"Talk"_s}, {u"track"_s, u"V0"_s}};
         },
         u"V0 isn't a video track (V1, V2…)."_s,
         {}},
        {"V alone",
         u"add_clip"_s,
         [](const EditBench &) {
             return QJsonObject{{u"asset_id"_s, u"Talk"_s}, {u"track"_s, u"V"_s}};
         },
         u"V isn't a video track (V1, V2…)."_s,
         {}},
        {"v9",
         u"add_clip"_s,
         [](const EditBench &) {
             return QJsonObject{{u"asset_id"_s, u"Talk"_s}, {u"track"_s, u"v9"_s}};
         },
         u"There's no V9; there are 2. add_track adds one."_s,
         {}},
        {"no asset",
         u"add_clip"_s,
         [](const EditBench &) { return QJsonObject{}; },
         u"asset_id is needed (see list_media)."_s,
         {}},
        {"unknown asset",
         u"add_clip"_s,
         [](const EditBench &) {
             // "talk" is neither a UUID nor the name "Talk", so name lookup is case-sensitive
             // here.
             return QJsonObject{{u"asset_id"_s, u"talk"_s}};
         },
         u"No library item with id talk. list_media has them."_s,
         {}},
        {"a start beyond a day",
         u"add_clip"_s,
         [](const EditBench &) {
             // 1e308 is refused before any placement is attempted.
             return QJsonObject{{u"asset_id"_s, u"Talk"_s}, {u"start"_s, 1e308}};
         },
         u"start is too large."_s,
         {}},
    };
    runEditRows(rows);
}

TEST(McpEditTools, AddClipSoundFallsBackToTheFirstAudioTrack) {
    // Both audio tracks busy over the span (A2 locked): the sound goes to A1 all the same.
    runEditRows({{"busy or locked audio tracks",
                  u"add_clip"_s,
                  [](const EditBench &) {
                      // A1 is busy at 0 and A2 is locked, yet the sound still lands on A1 rather
                      // than failing.
                      return QJsonObject{{u"asset_id"_s, u"Talk"_s}, {u"start"_s, 0}};
                  },
                  {},
                  [](const EditBench &, const Project &, const QString &answer) {
                      const QJsonArray added = editAdded(answer);
                      ASSERT_EQ(added.size(), 2);
                      EXPECT_EQ(added[1].toObject().value(u"track"_s).toString(), u"A1"_s);
                  }}},
                [](Project &p) { editLockTrack(p, p.audioTracks[1].id); });
    // A locked target video track refuses the whole add.
    runEditRows({{"a locked V1",
                  u"add_clip"_s,
                  [](const EditBench &) {
                      return QJsonObject{{u"asset_id"_s, u"Talk"_s}};
                  },
                  u"V1 is locked."_s,
                  {}}},
                [](Project &p) { editLockTrack(p, p.videoTracks[0].id); });
}

TEST(McpEditTools, AddTitleFindsAFreeTrackAboveV1OrBringsOne) {
    const QList<EditRow> rows{
        {"blank text",
         u"add_title"_s,
         [](const EditBench &) {
             // Whitespace-only text counts as no text, so the text is trimmed before the emptiness
             // check.
             return QJsonObject{{u"text"_s, u"  "_s}};
         },
         u"The title needs some text."_s,
         {}},
        {"no text",
         u"add_title"_s,
         [](const EditBench &) { return QJsonObject{}; },
         u"The title needs some text."_s,
         {}},
        {"longer than a frame shows",
         u"add_title"_s,
         [](const EditBench &) {
             // 1001 characters is one over the limit.
             return QJsonObject{{u"text"_s, u"a"_s.repeated(1001)}};
         },
         u"The title's text is too long: at most 1,000 characters."_s,
         {}},
        {"as long as a frame shows, spaces around it aside",
         u"add_title"_s,
         [](const EditBench &) {
             // Each 🎬 lies outside the Basic Multilingual Plane and takes two UTF-16 units in
             // QString, so this is 2000 units. It is still accepted, which shows the limit counts
             // characters after trimming, not QString length. The surrounding spaces and newline
             // are stripped from the stored text.
             return QJsonObject{{u"text"_s, u"  "_s + u"🎬"_s.repeated(1000) + u"\n"_s}};
         },
         {},
         [](const EditBench &, const Project &p, const QString &) {
             const Clip *title = editClipAt(p, p.videoTracks[2].id, 0);
             ASSERT_TRUE(title);
             EXPECT_EQ(title->text.string, u"🎬"_s.repeated(1000));
         }},
        {"V2 busy at 0–3: a new V3 in the same step",
         u"add_title"_s,
         [](const EditBench &) {
             // V2 is busy from 0 to 3, so a third video track is added in the same step. The
             // default title length is 3 s, and the text is trimmed to "Hello".
             return QJsonObject{{u"text"_s, u" Hello \n"_s}};
         },
         {},
         [](const EditBench &, const Project &p, const QString &answer) {
             const QJsonObject added = editJson(answer).toObject().value(u"added"_s).toObject();
             EXPECT_EQ(added.value(u"track"_s).toString(), u"V3"_s);
             EXPECT_EQ(added.value(u"start"_s).toDouble(), 0);
             EXPECT_EQ(added.value(u"end"_s).toDouble(), 3);
             ASSERT_EQ(p.videoTracks.size(), 3);
             const Clip *title = editClipAt(p, p.videoTracks[2].id, 0);
             ASSERT_TRUE(title);
             EXPECT_EQ(title->text.string, u"Hello"_s);
             EXPECT_EQ(title->kind, ClipKind::text);
         }},
        {"V2 free from 8 s; 0.1 s gives 0.2 s",
         u"add_title"_s,
         [](const EditBench &) {
             // From 8 s V2 is free, so no track is added. The 0.1 s duration is raised to 0.2 s: 8
             // + 0.2 = 8.2.
             return QJsonObject{{u"text"_s, u"Later"_s}, {u"start"_s, 8}, {u"duration"_s, 0.1}};
         },
         {},
         [](const EditBench &, const Project &p, const QString &answer) {
             const QJsonObject added = editJson(answer).toObject().value(u"added"_s).toObject();
             EXPECT_EQ(added.value(u"track"_s).toString(), u"V2"_s);
             EXPECT_EQ(added.value(u"end"_s).toDouble(), 8.2);
             EXPECT_EQ(p.videoTracks.size(), 2);
         }},
        {"named track",
         u"add_title"_s,
         [](const EditBench &) {
             // A named video track is used as given instead of searching for a free one.
             return QJsonObject{{u"text"_s, u"On"_s}, {u"track"_s, u"V1"_s}};
         },
         {},
         [](const EditBench &, const Project &, const QString &answer) {
             const QJsonObject added = editJson(answer).toObject().value(u"added"_s).toObject();
             EXPECT_EQ(added.value(u"track"_s).toString(), u"V1"_s);
         }},
        {"named audio track",
         u"add_title"_s,
         [](const EditBench &) {
             return QJsonObject{{u"text"_s, u"On"_s}, {u"track"_s, u"A1"_s}};
         },
         u"A1 isn't a video track (V1, V2…)."_s,
         {}},
    };
    runEditRows(rows);
}

TEST(McpEditTools, MoveClipMovesTheGroupAndOnlyTheNamedClipChangesTrack) {
    const QList<EditRow> rows{
        {"to 12.34 on V2",
         u"move_clip"_s,
         [](const EditBench &b) {
             // 12.34 × 30 = 370.2, which rounds to frame 370, so both clips start at 370/30 ≈
             // 12.333. The linked sound moves in time but stays on A1, and the answer lists both
             // moved clips.
             return QJsonObject{{u"clip_id"_s, EditBench::idText(b.picture)},
                                {u"start"_s, 12.34},
                                {u"track"_s, u"V2"_s}};
         },
         {},
         [](const EditBench &b, const Project &p, const QString &answer) {
             const Clip &picture = editClipOf(p, b.picture), &sound = editClipOf(p, b.sound);
             EXPECT_NEAR(picture.start, 370.0 / 30, 1e-9);
             EXPECT_NEAR(sound.start, 370.0 / 30, 1e-9);
             EXPECT_EQ(picture.trackID, b.base.videoTracks[1].id);
             EXPECT_EQ(sound.trackID, b.base.audioTracks[0].id);
             EXPECT_EQ(editJson(answer).toArray().size(), 2);
         }},
        {"negative start",
         u"move_clip"_s,
         [](const EditBench &b) {
             // A negative start is clamped to 0.
             return QJsonObject{{u"clip_id"_s, EditBench::idText(b.solid)}, {u"start"_s, -4}};
         },
         {},
         [](const EditBench &b, const Project &p, const QString &) {
             EXPECT_EQ(editClipOf(p, b.solid).start, 0);
         }},
        {"to a track of the other kind",
         u"move_clip"_s,
         [](const EditBench &b) {
             // The named clip must stay on a track of its own kind.
             return QJsonObject{{u"clip_id"_s, EditBench::idText(b.picture)},
                                {u"start"_s, 1},
                                {u"track"_s, u"A1"_s}};
         },
         u"A1 isn't a video track (V1, V2…)."_s,
         {}},
        {"no start",
         u"move_clip"_s,
         [](const EditBench &b) {
             // With a valid clip id and no start, the start check is the one that refuses.
             return QJsonObject{{u"clip_id"_s, EditBench::idText(b.picture)}};
         },
         u"start is needed, in seconds."_s,
         {}},
        {"no clip id",
         u"move_clip"_s,
         [](const EditBench &) {
             return QJsonObject{{u"start"_s, 1}};
         },
         u"clip_id is needed (see get_project)."_s,
         {}},
        {"not an id",
         u"move_clip"_s,
         [](const EditBench &) {
             // "abc" is not a UUID and reaches the same not-found message as an unknown id.
             return QJsonObject{{u"clip_id"_s, u"abc"_s}, {u"start"_s, 1}};
         },
         u"No clip with id abc. get_project has them."_s,
         {}},
    };
    runEditRows(rows);
}

TEST(McpEditTools, TrimClipIsHeldByTheFileAndAFrame) {
    const QList<EditRow> rows{
        {"start 5 on a clip whose file has 2 s before it: 8 (clip at 10)",
         u"trim_clip"_s,
         [](const EditBench &b) {
             // The prepare lambda puts after at 10 with sourceStart 2. Asking for start 5 would
             // need 5 s of file before it, but only 2 exist, so the start stops at 10 - 2 = 8 with
             // sourceStart 0.
             return QJsonObject{{u"clip_id"_s, EditBench::idText(b.after)}, {u"start"_s, 5}};
         },
         {},
         [](const EditBench &b, const Project &p, const QString &) {
             // after: 10–12 from 5 s of the file (moved in prepare).
             const Clip &after = editClipOf(p, b.after);
             EXPECT_NEAR(after.start, 8, 1e-9);
             EXPECT_NEAR(after.sourceStart, 0, 1e-9);
         }},
        {"end beyond the file: the file's end",
         u"trim_clip"_s,
         [](const EditBench &b) {
             // An end of 100 is pulled back to where the clip's file runs out, which lands at 18.
             return QJsonObject{{u"clip_id"_s, EditBench::idText(b.after)}, {u"end"_s, 100}};
         },
         {},
         [](const EditBench &b, const Project &p, const QString &) {
             EXPECT_NEAR(editClipOf(p, b.after).end(), 18, 1e-9);
         }},
        {"a title's end has no limit",
         u"trim_clip"_s,
         [](const EditBench &b) {
             // The title spans 1–5. Its start of -2 clamps to 0, and with no file behind it the
             // end of 500 stands.
             return QJsonObject{
                 {u"clip_id"_s, EditBench::idText(b.title)}, {u"start"_s, -2}, {u"end"_s, 500}};
         },
         {},
         [](const EditBench &b, const Project &p, const QString &) {
             EXPECT_EQ(editClipOf(p, b.title).start, 0);
             EXPECT_EQ(editClipOf(p, b.title).end(), 500);
         }},
        {"5 to 5.01 at 30 fps",
         u"trim_clip"_s,
         [](const EditBench &b) {
             // 5.01 × 30 = 150.3, which rounds to frame 150, the same frame as 5. Zero length is
             // refused.
             return QJsonObject{
                 {u"clip_id"_s, EditBench::idText(b.title)}, {u"start"_s, 5}, {u"end"_s, 5.01}};
         },
         u"That would leave the clip with no length."_s,
         {}},
        {"both edges of the linked pair",
         u"trim_clip"_s,
         [](const EditBench &b) {
             // Trimming the sound's end to 3 trims the linked picture too, and the answer lists
             // both clips.
             return QJsonObject{{u"clip_id"_s, EditBench::idText(b.sound)}, {u"end"_s, 3}};
         },
         {},
         [](const EditBench &b, const Project &p, const QString &answer) {
             EXPECT_EQ(editClipOf(p, b.picture).end(), 3);
             EXPECT_EQ(editClipOf(p, b.sound).end(), 3);
             EXPECT_EQ(editJson(answer).toArray().size(), 2);
         }},
    };
    // Every clip whose sourceStart is exactly 5 is moved to start 10 and given sourceStart 2. The
    // rows above rely on after being such a clip.
    runEditRows(rows, [](Project &p) {
        for (qsizetype i = 0; i < p.clips.size(); ++i)
            if (p.clips[i].sourceStart == 5) {
                p.clips.edit(i).start = 10;
                p.clips.edit(i).sourceStart = 2;
            }
    });

    // Nothing changes: the answer comes at once, with no step anywhere.
    EditToolsFixture f;
    const EditBench b = EditBench::make();
    f.model->setProject(b.base);
    const qsizetype steps = f.model->undoStack().size();
    // The solid already starts at 6, so the trim changes nothing. The answer still lists the clip,
    // and the model's undo stack gains no entry.
    const QString answer =
        f.say(u"trim_clip"_s, {{u"clip_id"_s, EditBench::idText(b.solid)}, {u"start"_s, 6}});
    EXPECT_EQ(editJson(answer).toArray().size(), 1);
    EXPECT_EQ(f.model->undoStack().size(), steps);
}

TEST(McpEditTools, SpeedAndRamps) {
    // The speed rows all target the hum, and with merges each row's extra keys into its clip_id
    // object.
    const auto clipID = [](const EditBench &b) {
        return QJsonObject{{u"clip_id"_s, EditBench::idText(b.hum)}};
    };
    const auto with = [clipID](QJsonObject extra) {
        return [clipID, extra](const EditBench &b) {
            QJsonObject o = clipID(b);
            for (auto it = extra.begin(); it != extra.end(); ++it)
                o.insert(it.key(), it.value());
            return o;
        };
    };
    // Ramp points are given as fractions of the hum's 10 s file span, so a fraction x is checked
    // as file second 10 + 10x.
    const auto ramp = [](double inStart, double inEnd, double outStart, double outEnd) {
        return [=](const EditBench &b, const Project &p, const QString &) {
            const Clip &hum = editClipOf(p, b.hum);
            ASSERT_TRUE(hum.ramp.has_value());
            // Stored as file seconds of the span 10...20.
            EXPECT_NEAR(hum.ramp->inFrom, 10 + 10 * inStart, 1e-9);
            EXPECT_NEAR(hum.ramp->inTo, 10 + 10 * inEnd, 1e-9);
            EXPECT_NEAR(hum.ramp->outFrom, 10 + 10 * outStart, 1e-9);
            EXPECT_NEAR(hum.ramp->outTo, 10 + 10 * outEnd, 1e-9);
        };
    };
    const QList<EditRow> rows{
        {"speed 1000 → 100",
         u"set_speed"_s,
         with({{u"speed"_s, 1000}}),
         {},
         [](const EditBench &b, const Project &p, const QString &) {
             // 1000 is held to the top speed of 100.
             EXPECT_EQ(editClipOf(p, b.hum).speed, 100);
         }},
        {"speed 0.01 → 0.05",
         u"set_speed"_s,
         with({{u"speed"_s, 0.01}}),
         {},
         [](const EditBench &b, const Project &p, const QString &) {
             // 0.01 is raised to the bottom speed of 0.05.
             EXPECT_EQ(editClipOf(p, b.hum).speed, 0.05);
         }},
        {"half speed on the 4 s picture pushes the clip after it",
         u"set_speed"_s,
         [](const EditBench &b) {
             return QJsonObject{{u"clip_id"_s, EditBench::idText(b.picture)}, {u"speed"_s, 0.5}};
         },
         {},
         [](const EditBench &b, const Project &p, const QString &) {
             // 4 s at half speed lasts 8 s. The linked sound stretches with it, and after is
             // pushed from 4 to 8.
             EXPECT_NEAR(editClipOf(p, b.picture).duration, 8, 1e-9);
             EXPECT_NEAR(editClipOf(p, b.sound).duration, 8, 1e-9);
             EXPECT_NEAR(editClipOf(p, b.after).start, 8, 1e-9);
         }},
        {"double speed leaves the next clip",
         u"set_speed"_s,
         [](const EditBench &b) {
             return QJsonObject{{u"clip_id"_s, EditBench::idText(b.picture)}, {u"speed"_s, 2}};
         },
         {},
         [](const EditBench &b, const Project &p, const QString &) {
             // At double speed the picture lasts 2 s. The gap is left open, and after stays at 4.
             EXPECT_NEAR(editClipOf(p, b.picture).duration, 2, 1e-9);
             EXPECT_NEAR(editClipOf(p, b.after).start, 4, 1e-9);
         }},
        {"no speed", u"set_speed"_s, with({}), u"speed is needed, in seconds."_s, {}},
        {"a title has no speed (before speed is read)",
         u"set_speed"_s,
         [](const EditBench &b) {
             // The clip-kind check runs before speed is read, so even without a speed the refusal
             // is about the title.
             return QJsonObject{{u"clip_id"_s, EditBench::idText(b.title)}};
         },
         u"Only video and sound clips have a speed."_s,
         {}},
        {"the ramp example",
         u"set_speed_ramp"_s,
         with({{u"speed"_s, 0.25}, {u"from"_s, 14}, {u"to"_s, 16}}),
         {},
         ramp(0.36, 0.4, 0.6, 0.64)},
        {"speed 4 from 12 to the end",
         u"set_speed_ramp"_s,
         with({{u"speed"_s, 4}, {u"from"_s, 12}}),
         {},
         ramp(0.16, 0.2, 1, 1)},
        {"only to 10: an ease at the start",
         u"set_speed_ramp"_s,
         with({{u"speed"_s, 4}, {u"to"_s, 10}}),
         {},
         ramp(0, 0, 0, 0.04)},
        {"only to the end",
         u"set_speed_ramp"_s,
         with({{u"speed"_s, 4}, {u"to"_s, 20}}),
         u"That ramp would sit outside the clip: from and to should be inside its part of the "
         "file (10.00–20.00s)."_s,
         {}},
        {"from before the clip, no to",
         u"set_speed_ramp"_s,
         with({{u"speed"_s, 4}, {u"from"_s, 5}, {u"ease"_s, 0}}),
         u"That ramp would sit outside the clip: from and to should be inside its part of the "
         "file (10.00–20.00s)."_s,
         {}},
        {"neither from nor to",
         u"set_speed_ramp"_s,
         with({{u"speed"_s, 4}}),
         u"Give from and/or to (seconds in the file); for one speed throughout, use set_speed."_s,
         {}},
        {"remove false and no speed",
         u"set_speed_ramp"_s,
         with({{u"remove"_s, false}}),
         u"speed is needed (or remove: true)."_s,
         {}},
        {"remove needs no speed",
         u"set_speed_ramp"_s,
         with({{u"remove"_s, true}}),
         {},
         [](const EditBench &b, const Project &p, const QString &) {
             EXPECT_FALSE(editClipOf(p, b.hum).ramp.has_value());
         }},
    };
    // The hum plays file seconds 10 to 20, and already has a ramp the remove row takes away.
    runEditRows(rows, [](Project &p) {
        for (qsizetype i = 0; i < p.clips.size(); ++i)
            if (p.clips[i].trackID == p.audioTracks[1].id) {
                Clip &hum = p.clips.edit(i);
                hum.sourceStart = 10;
                hum.duration = 10;
                hum.ramp = SpeedRamp{};
            }
    });
}

TEST(McpEditTools, RampWordsAndEaseClamp) {
    EditToolsFixture f;
    EditBench b = EditBench::make();
    f.model->setProject(b.base);
    auto draft = MCPDraft::make(b.base, f.model.get());
    const QString hum = EditBench::idText(b.hum);
    // Hum plays file seconds 0 to 3 here.
    f.run(u"set_speed_ramp"_s,
          {{u"clip_id"_s, hum}, {u"speed"_s, 0.25}, {u"from"_s, 1}, {u"to"_s, 2}}, draft);
    f.run(u"set_speed_ramp"_s,
          {{u"clip_id"_s, hum}, {u"speed"_s, 4}, {u"around"_s, 1}, {u"from"_s, 1}}, draft);
    ASSERT_EQ(draft->edits().size(), 2);
    // Edit titles follow the speed: below 1 they read as slow, above 1 as speed.
    EXPECT_EQ(draft->edits()[0].title(), u"Slow-mo ramp"_s);
    EXPECT_EQ(draft->edits()[1].title(), u"Speed ramp"_s);
    f.run(u"set_speed"_s, {{u"clip_id"_s, hum}, {u"speed"_s, 1.5}}, draft);
    f.run(u"set_speed"_s, {{u"clip_id"_s, hum}, {u"speed"_s, 0.5}}, draft);
    EXPECT_EQ(draft->edits()[2].title(), u"Speed ×1.5"_s);
    EXPECT_EQ(draft->edits()[3].title(), u"Slow ×0.5"_s);
    draft->close();
}

TEST(McpEditTools, SplitAndDelete) {
    const QList<EditRow> rows{
        {"a linked pair: two left, two right linked to each other",
         u"split_clip"_s,
         [](const EditBench &b) {
             // 1.01 snaps to frame 1. The left side keeps the picture's id. The two new right-hand
             // clips share a fresh linkID that differs from the left pair's.
             return QJsonObject{{u"clip_id"_s, EditBench::idText(b.picture)}, {u"at"_s, 1.01}};
         },
         {},
         [](const EditBench &b, const Project &p, const QString &answer) {
             const QJsonObject o = editJson(answer).toObject();
             const QJsonArray left = o.value(u"left"_s).toArray(),
                              right = o.value(u"right"_s).toArray();
             ASSERT_EQ(left.size(), 2);
             ASSERT_EQ(right.size(), 2);
             EXPECT_EQ(left[0].toObject().value(u"id"_s).toString(), EditBench::idText(b.picture));
             const QUuid r0 = QUuid::fromString(right[0].toObject().value(u"id"_s).toString());
             const QUuid r1 = QUuid::fromString(right[1].toObject().value(u"id"_s).toString());
             ASSERT_FALSE(r0.isNull() || r1.isNull());
             const Clip &a = editClipOf(p, r0), &c = editClipOf(p, r1);
             EXPECT_NEAR(a.start, 1, 1e-9) << "1.01 lands on the frame at 1";
             EXPECT_TRUE(a.linkID && a.linkID == c.linkID);
             EXPECT_NE(a.linkID, editClipOf(p, b.picture).linkID);
         }},
        {"at the start",
         u"split_clip"_s,
         [](const EditBench &b) {
             // The title spans 1–5. A cut exactly at its start is refused.
             return QJsonObject{{u"clip_id"_s, EditBench::idText(b.title)}, {u"at"_s, 1}};
         },
         u"1s isn't inside the clip (1–5)."_s,
         {}},
        {"within half a frame of the end",
         u"split_clip"_s,
         [](const EditBench &b) {
             // 4.99 snaps to 5, the end, and the refusal shows the snapped value.
             return QJsonObject{{u"clip_id"_s, EditBench::idText(b.title)}, {u"at"_s, 4.99}};
         },
         u"5s isn't inside the clip (1–5)."_s,
         {}},
        {"no at",
         u"split_clip"_s,
         [](const EditBench &b) {
             return QJsonObject{{u"clip_id"_s, EditBench::idText(b.title)}};
         },
         u"at is needed, in seconds."_s,
         {}},
        {"delete a linked pair", u"delete_clips"_s,
         [](const EditBench &b) {
             // Deleting the picture takes its linked sound too. Without ripple, after keeps its
             // start of 4.
             return QJsonObject{{u"clip_ids"_s, QJsonArray{EditBench::idText(b.picture)}}};
         },
         u""_s,
         [](const EditBench &b, const Project &p, const QString &answer) {
             EXPECT_EQ(answer, u"Deleted 2 clips."_s);
             EXPECT_FALSE(p.findClip(b.sound));
             EXPECT_EQ(editClipOf(p, b.after).start, 4) << "no ripple";
         }},
        {"delete a title, rippling", u"delete_clips"_s,
         [](const EditBench &b) {
             // With ripple, removing the 4 s title at 1–5 closes the gap, so the solid moves from
             // 6 to 6 - 4 = 2.
             return QJsonObject{{u"clip_ids"_s, QJsonArray{EditBench::idText(b.title)}},
                                {u"ripple"_s, true}};
         },
         u""_s,
         [](const EditBench &b, const Project &p, const QString &answer) {
             EXPECT_EQ(answer, u"Deleted 1 clip."_s);
             EXPECT_EQ(editClipOf(p, b.solid).start, 2);
         }},
        {"one unknown among good ones",
         u"delete_clips"_s,
         [](const EditBench &b) {
             // One unknown id refuses the whole call, naming that id, and the title is kept.
             return QJsonObject{{u"clip_ids"_s, QJsonArray{EditBench::idText(b.title), u"nope"_s}}};
         },
         u"No clip with id nope."_s,
         {}},
        {"a number among the ids",
         u"delete_clips"_s,
         [](const EditBench &b) {
             // A number in the list leaves nothing deletable, so the title survives as well.
             return QJsonObject{{u"clip_ids"_s, QJsonArray{EditBench::idText(b.title), 3}}};
         },
         u"Nothing to delete (locked tracks?)."_s,
         {}},
        {"empty",
         u"delete_clips"_s,
         [](const EditBench &) {
             return QJsonObject{{u"clip_ids"_s, QJsonArray{}}};
         },
         u"Nothing to delete (locked tracks?)."_s,
         {}},
    };
    runEditRows(rows);
}

TEST(McpEditTools, LockedTracksKeepTheirClips) {
    // A2 locked: the hum can't be named; A1 locked: the picture moves without its sound.
    runEditRows({{"delete on a locked track",
                  u"delete_clips"_s,
                  [](const EditBench &b) {
                      // With A2 locked, the hum can be neither deleted nor moved.
                      return QJsonObject{{u"clip_ids"_s, QJsonArray{EditBench::idText(b.hum)}}};
                  },
                  u"Nothing to delete (locked tracks?)."_s,
                  {}},
                 {"move on a locked track",
                  u"move_clip"_s,
                  [](const EditBench &b) {
                      return QJsonObject{{u"clip_id"_s, EditBench::idText(b.hum)}, {u"start"_s, 9}};
                  },
                  u"That clip is on a locked track."_s,
                  {}}},
                [](Project &p) { editLockTrack(p, p.audioTracks[1].id); });
    runEditRows(
        {{"linked sound on a locked track stays",
          u"move_clip"_s,
          [](const EditBench &b) {
              // With A1 locked, the picture moves to 20 while its sound stays at 0, and the answer
              // lists one clip.
              return QJsonObject{{u"clip_id"_s, EditBench::idText(b.picture)}, {u"start"_s, 20}};
          },
          {},
          [](const EditBench &b, const Project &p, const QString &answer) {
              EXPECT_EQ(editClipOf(p, b.picture).start, 20);
              EXPECT_EQ(editClipOf(p, b.sound).start, 0);
              EXPECT_EQ(editJson(answer).toArray().size(), 1);
          }},
         {"delete leaves it too",
          u"delete_clips"_s,
          [](const EditBench &b) {
              return QJsonObject{{u"clip_ids"_s, QJsonArray{EditBench::idText(b.picture)}}};
          },
          {},
          [](const EditBench &, const Project &, const QString &answer) {
              EXPECT_EQ(answer, u"Deleted 1 clip."_s);
          }}},
        [](Project &p) { editLockTrack(p, p.audioTracks[0].id); });
}

TEST(McpEditTools, AWaitingCallIsCheckedAgainOnTheProjectItLandsOn) {
    // Each call waits while Magic is busy; meanwhile the person changes the project.
    const struct {
        const char *what;
        QString tool;
        std::function<QJsonObject(const EditBench &)> arguments;
        std::function<void(Project &, const EditBench &)> meanwhile;
        QString error;
    } rows[] = {
        {"the clip went",
         u"set_audio"_s,
         [](const EditBench &b) {
             return QJsonObject{{u"clip_id"_s, EditBench::idText(b.solid)}, {u"gain_db"_s, -6}};
         },
         [](Project &p, const EditBench &b) { p.deleteClips({b.solid}, false); },
         {}},
        {"its track was locked", u"move_clip"_s,
         [](const EditBench &b) {
             return QJsonObject{{u"clip_id"_s, EditBench::idText(b.title)}, {u"start"_s, 9}};
         },
         [](Project &p, const EditBench &b) {
             p.updateTrack(b.base.videoTracks[1].id, [](Track &t) { t.locked = true; });
         },
         u"That clip is on a locked track."_s},
        {"the neighbour moved away", u"set_transition"_s,
         [](const EditBench &b) {
             return QJsonObject{{u"clip_id"_s, EditBench::idText(b.after)}};
         },
         [](Project &p, const EditBench &b) { p.editClip(b.after)->start = 7; },
         u"Nothing ends where this clip starts on its track, so there's nothing to transition "
         "from."_s},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        EditToolsFixture f;
        const EditBench b = EditBench::make();
        f.model->setProject(b.base);
        MagicState::shared().setBusy(true);
        std::optional<MCPTools::ToolAnswer> answer;
        MCPTools::ToolCall call;
        call.name = row.tool;
        call.arguments = row.arguments(b);
        call.model = f.model.get();
        MCPTools::call(call, [&](MCPTools::ToolAnswer a) { answer = std::move(a); });
        EXPECT_FALSE(answer.has_value()) << "held while Magic is busy";
        // The change goes through the model while the call is held, so the call must be checked
        // against the new project.
        f.model->commitEdit([&](Project &p) { row.meanwhile(p, b); });
        const Project changed = f.model->project();
        MagicState::shared().setBusy(false);
        // Clearing busy alone is not enough; wake releases the held call, and the spin waits for
        // its answer.
        MagicShow::wake();
        mcpSpinUntil([&] { return answer.has_value(); });
        ASSERT_TRUE(answer.has_value());
        const QString expected =
            row.error.isEmpty()
                ? u"No clip with id "_s + EditBench::idText(b.solid) + u". get_project has them."_s
                : row.error;
        EXPECT_EQ(answer->error.value_or(QString()), expected);
        // Each row ends in a refusal, so the project after the wait must equal the snapshot taken
        // right after the meanwhile edit.
        EXPECT_EQ(f.model->project(), changed) << "nothing lands on the changed project";
    }
}
