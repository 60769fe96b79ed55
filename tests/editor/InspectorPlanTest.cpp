/*
 * Checks how the inspector turns a selection into a plan and menus. InspectorScene builds one
 * mixed project, and the tests feed it to InspectorPlan::make, SectionMenu::items, the add-effect
 * and playback menus, and the clip-update helpers. Most tests are tables of named cases, and each
 * row's name is streamed into every expectation so a failing row can be identified. The tests that
 * run edits go through a model from EditorFixture, then check the resulting project, the undo
 * stack size and UserDefaults.
 */
#include "EditorFixtures.h"

#include "editor/inspector/InspectorEdits.h"
#include "editor/inspector/InspectorPlan.h"
#include "editor/inspector/SectionMenu.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A mixed timeline: a video with its linked sound, an image, a solid, a text, a freeze frame,
// a second video on a locked track with its sound on an open one, and a caption track.
struct InspectorScene {
    // The initialisers below index [1] on both track lists, so a default Project must already hold
    // at least two video and two audio tracks.
    Project p;
    // These members are declared after p, so their default initialisers read a project that has
    // already been constructed.
    QUuid v1 = p.videoTracks[0].id, v2 = p.videoTracks[1].id;
    QUuid a1 = p.audioTracks[0].id, a2 = p.audioTracks[1].id;
    // The constructor fills in each of these with the id that add returns.
    QUuid video, sound, image, solid, text, freeze, lockedVideo, lockedSound, other;

    // The inspector tests expect the title "beach walk", which comes from this asset's name. Every
    // footage clip refers to the asset through beach.id.
    InspectorScene() {
        MediaAsset beach;
        beach.name = u"beach walk"_s;
        p.assets.append(beach);
        // Both clips share this link id, which puts them in one link group; the playback tests
        // rely on that pairing.
        const QUuid link = QUuid::createUuid();
        video = add(ClipKind::video, v1, 0, [&](Clip &c) {
            c.assetID = beach.id;
            c.linkID = link;
        });
        sound = add(ClipKind::audio, a1, 0, [&](Clip &c) {
            c.assetID = beach.id;
            c.linkID = link;
        });
        // Every clip from add lasts 4, so v1 holds 0–4 video, 4–8 image, 8–12 solid, 12–16 text
        // and 16–20 freeze, end to end.
        image = add(ClipKind::image, v1, 4);
        solid = add(ClipKind::solid, v1, 8);
        // The plan test expects the title "Hello there", so the line break must become a space in
        // the title.
        text = add(ClipKind::text, v1, 12, [](Clip &c) { c.text.string = u"Hello\nthere"_s; });
        freeze = add(ClipKind::video, v1, 16, [&](Clip &c) {
            c.assetID = beach.id;
            c.freeze = true;
        });
        const QUuid link2 = QUuid::createUuid();
        // The new third video track is locked. Its partner sound goes on a2, which stays open,
        // giving a link group with one locked member.
        p.videoTracks.append(Track(TrackKind::video));
        const QUuid v3 = p.videoTracks.back().id;
        p.updateTrack(v3, [](Track &t) { t.locked = true; });
        lockedVideo = add(ClipKind::video, v3, 20, [&](Clip &c) {
            c.assetID = beach.id;
            c.linkID = link2;
        });
        lockedSound = add(ClipKind::audio, a2, 20, [&](Clip &c) {
            c.assetID = beach.id;
            c.linkID = link2;
        });
        // This clip has no link id, so it stands alone; the playback tests use it for "two
        // unlinked clips".
        other = add(ClipKind::video, v2, 0, [&](Clip &c) { c.assetID = beach.id; });
        // An empty caption track is enough to make the captions face available; a later test
        // resets it to show the fallback.
        p.captions = CaptionTrack{};
    }
    // The tweak runs before the append, so the stored copy carries its changes. The returned id is
    // how callers find the clip again.
    QUuid add(ClipKind kind, const QUuid &track, double start,
              const std::function<void(Clip &)> &tweak = {}) {
        Clip c(track, kind, start, 4);
        if (tweak)
            tweak(c);
        p.clips.append(c);
        return c.id;
    }
    // The id must name a clip in p, because the pointer from editClip is dereferenced without a
    // check.
    void edit(const QUuid &id, const std::function<void(Clip &)> &change) {
        change(*p.editClip(id));
    }
};

} // namespace

// The edits below give the video Color and Levels, the sound Voice Isolation and the image Mask,
// so those sections appear in the expected lists.
TEST(InspectorPlan, FaceIconTitleAndSectionsFollowTheSelection) {
    InspectorScene s;
    s.edit(s.video, [](Clip &c) {
        c.grade = ColorGrade();
        c.levels = LevelsAdjust();
    });
    s.edit(s.sound, [](Clip &c) { c.voiceIsolation = VoiceIsolation(); });
    s.edit(s.image, [](Clip &c) { c.mask = ClipMask(); });
    // propertiesMenu has no column here; the loop derives its expected value from the selection
    // and the face.
    struct Case {
        const char *name;
        IDSet selection;
        QSet<QString> captions;
        bool focused;
        InspectorFace face;
        QString symbol;
        QString title;
        QStringList sections;
        bool addEffect;
    };
    // Both rows that end on the project face share this list: the empty selection and the unknown
    // ids.
    const QStringList project = {u"Frame"_s, u"Frame rate"_s, u"Dynamic range"_s};
    // Notable rows: the image has no asset, so its title is "Missing". The solid has an empty
    // symbol and relies on solidIcon instead. Text plus video falls back to "2 clips" with only
    // the shared sections. A selection containing text never offers Add Effect.
    const Case cases[] = {
        {"nothing, captions not focused",
         {},
         {},
         false,
         InspectorFace::project,
         u"rectangle.on.rectangle"_s,
         u"Sequence"_s,
         project,
         false},
        {"captions focused",
         {},
         {},
         true,
         InspectorFace::captions,
         u"captions.bubble"_s,
         u"Captions"_s,
         {u"Caption"_s, u"Style"_s},
         false},
        {"one caption",
         {},
         {u"a"_s},
         false,
         InspectorFace::captions,
         u"captions.bubble"_s,
         u"Caption"_s,
         {u"Caption"_s, u"Style"_s},
         false},
        {"three captions",
         {},
         {u"a"_s, u"b"_s, u"c"_s},
         false,
         InspectorFace::captions,
         u"captions.bubble"_s,
         u"3 captions"_s,
         {u"Caption"_s, u"Style"_s},
         false},
        {"a clip wins over captions",
         {s.image},
         {u"a"_s},
         true,
         InspectorFace::clips,
         u"photo"_s,
         u"Missing"_s,
         {u"Transform"_s, u"Transitions"_s, u"Fade"_s, u"Mask"_s},
         true},
        {"video with its linked sound",
         {s.video, s.sound},
         {},
         false,
         InspectorFace::clips,
         u"film"_s,
         u"beach walk"_s,
         {u"Playback"_s, u"Transform"_s, u"Transitions"_s, u"Video fade"_s, u"Audio fade"_s,
          u"Color"_s, u"Levels"_s, u"Voice Isolation"_s},
         true},
        {"lone sound",
         {s.sound},
         {},
         false,
         InspectorFace::clips,
         u"waveform"_s,
         u"beach walk"_s,
         {u"Playback"_s, u"Fade"_s, u"Voice Isolation"_s},
         true},
        {"lone solid",
         {s.solid},
         {},
         false,
         InspectorFace::clips,
         QString(),
         u"Solid"_s,
         {u"Solid"_s, u"Transform"_s, u"Transitions"_s, u"Fade"_s},
         true},
        {"lone text",
         {s.text},
         {},
         false,
         InspectorFace::clips,
         u"textformat"_s,
         u"Hello there"_s,
         {u"Text"_s, u"Outline"_s, u"Shadow"_s, u"Transform"_s, u"Transitions"_s, u"Fade"_s},
         false},
        {"text and video",
         {s.text, s.other},
         {},
         false,
         InspectorFace::clips,
         u"square.stack"_s,
         u"2 clips"_s,
         {u"Playback"_s, u"Transform"_s, u"Transitions"_s, u"Fade"_s},
         false},
        {"freeze frame has no Playback",
         {s.freeze},
         {},
         false,
         InspectorFace::clips,
         u"film"_s,
         u"beach walk"_s,
         {u"Transform"_s, u"Transitions"_s, u"Fade"_s},
         true},
        {"locked video and its open sound",
         {s.lockedVideo, s.lockedSound},
         {},
         false,
         InspectorFace::clips,
         u"film"_s,
         u"beach walk"_s,
         {u"Playback"_s, u"Transform"_s, u"Transitions"_s, u"Video fade"_s, u"Audio fade"_s},
         true},
        {"ids that match nothing",
         {QUuid::createUuid()},
         {},
         false,
         InspectorFace::project,
         u"rectangle.on.rectangle"_s,
         u"Sequence"_s,
         project,
         false},
    };
    // All rows share one scene, because make only reads the project.
    for (const Case &c : cases) {
        const InspectorPlan plan = InspectorPlan::make(s.p, c.selection, c.captions, c.focused);
        EXPECT_EQ(plan.face, c.face) << c.name;
        EXPECT_EQ(plan.symbol, c.symbol) << c.name;
        EXPECT_EQ(plan.title, c.title) << c.name;
        EXPECT_EQ(plan.titles(), c.sections) << c.name;
        EXPECT_EQ(plan.addEffect, c.addEffect) << c.name;
        // The menu is expected only for a non-empty selection on the clips face. So the
        // unknown-ids row, which has a selection but shows the project face, expects false.
        EXPECT_EQ(plan.propertiesMenu, !c.selection.isEmpty() && c.face == InspectorFace::clips)
            << c.name;
    }
}

// With three solids the title counts the clips and the "Solid" section drops out, leaving only the
// shared sections.
TEST(InspectorPlan, SolidsDrawTheSolidIconAndCaptionsNeedATrack) {
    InspectorScene s;
    const QUuid second = s.add(ClipKind::solid, s.v2, 8);
    const QUuid third = s.add(ClipKind::solid, s.v2, 12);
    InspectorPlan plan = InspectorPlan::make(s.p, {s.solid, second, third}, {}, false);
    EXPECT_TRUE(plan.solidIcon);
    EXPECT_EQ(plan.title, u"3 clips"_s);
    EXPECT_EQ(plan.titles(), (QStringList{u"Transform"_s, u"Transitions"_s, u"Fade"_s}));

    // Once the caption track is gone, both a caption selection and caption focus fall back to the
    // project face.
    s.p.captions.reset();
    plan = InspectorPlan::make(s.p, {}, {u"a"_s, u"b"_s}, true);
    EXPECT_EQ(plan.face, InspectorFace::project);
    EXPECT_EQ(plan.title, u"Sequence"_s);
}

// Values within 0.001 of neutral count as unmarked, as in the 1.0005 / -0.0005 row. A -3 dB gain,
// a 1.5x speed or any ramp marks the section.
TEST(InspectorPlan, PlaybackIsMarkedBeyondAThousandth) {
    InspectorScene s;
    struct Case {
        double speed;
        double gainDB;
        bool ramp;
        bool marked;
    };
    const Case cases[] = {
        {1.0005, -0.0005, false, false},
        {1, -3, false, true},
        {1.5, 0, false, true},
        {1, 0, true, true},
    };
    for (const Case &c : cases) {
        // One sound clip is reused across rows, so every field the plan reads is set again on each
        // pass.
        s.edit(s.sound, [&](Clip &x) {
            x.speed = c.speed;
            x.gainDB = c.gainDB;
            // Clearing the ramp first keeps an earlier row's ramp from leaking into a later one,
            // whatever the row order.
            x.ramp.reset();
            if (c.ramp)
                x.ramp = SpeedRamp();
        });
        const InspectorPlan plan = InspectorPlan::make(s.p, {s.sound}, {}, false);
        EXPECT_EQ(plan.playbackMarked(), c.marked) << c.speed << " " << c.gainDB << " " << c.ramp;
    }
}

// collapseKey builds the UserDefaults key by prefixing "inspector.collapsed." to the section
// title; the add-effect run test writes to such a key.
TEST(InspectorPlan, CollapseDefaultsAndKeys) {
    for (const QString &t : {u"Dynamic range"_s, u"Transform"_s, u"Transitions"_s, u"Outline"_s,
                             u"Shadow"_s, u"Video fade"_s, u"Audio fade"_s, u"Fade"_s})
        EXPECT_TRUE(InspectorPlan::startsCollapsed(t)) << t.toStdString();
    for (const QString &t : {u"Frame"_s, u"Frame rate"_s, u"Solid"_s, u"Playback"_s,
                             u"Voice Isolation"_s, u"Levels"_s, u"Caption"_s, u"Style"_s})
        EXPECT_FALSE(InspectorPlan::startsCollapsed(t)) << t.toStdString();
    EXPECT_EQ(InspectorPlan::collapseKey(u"Voice Isolation"_s),
              u"inspector.collapsed.Voice Isolation"_s);
}

// Judging by the rows, the aggregate order is copy action, paste action, copyable flag, reset
// action, resettable flag, remove action. A flag set without its action yields disabled items.
TEST(SectionMenuItems, FollowCopyableResettableAndRemove) {
    const auto noop = [] {};
    struct Case {
        const char *name;
        SectionMenu menu;
        QStringList texts; // disabled items end in "-"
    };
    const Case cases[] = {
        {"empty", SectionMenu{}, {}},
        {"copyable without paste",
         SectionMenu{noop, {}, true, {}, false, {}},
         {u"Copy Voice Isolation"_s, u"Paste Voice Isolation-"_s}},
        {"resettable without reset", SectionMenu{{}, {}, false, {}, true, {}}, {u"Reset-"_s}},
        {"only removable", SectionMenu{{}, {}, false, {}, false, noop}, {u"Remove Effect"_s}},
        {"everything",
         SectionMenu{noop, noop, true, noop, true, noop},
         {u"Copy Voice Isolation"_s, u"Paste Voice Isolation"_s, u"|"_s, u"Reset"_s,
          u"Remove Effect"_s}},
    };
    for (const Case &c : cases) {
        QStringList texts;
        // Each item is flattened to its text plus "-" when disabled, or to "|" for a separator, so
        // a whole menu compares as one string list.
        for (const SectionMenuItem &item : c.menu.items(u"Voice Isolation"_s))
            texts.append(item.kind == SectionMenuItem::Kind::separator
                             ? u"|"_s
                             : item.text + (item.enabled ? u""_s : u"-"_s));
        EXPECT_EQ(texts, c.texts) << c.name;
        // isEmpty must agree with items producing nothing, for every row.
        EXPECT_EQ(c.menu.isEmpty(), c.texts.isEmpty()) << c.name;
    }
    // With everything present, only paste, reset and remove discard focus; copy and separators
    // leave it alone.
    SectionMenu all{noop, noop, true, noop, true, noop};
    for (const SectionMenuItem &item : all.items(u"Levels"_s))
        EXPECT_EQ(item.discardsFocus, item.kind != SectionMenuItem::Kind::copy &&
                                          item.kind != SectionMenuItem::Kind::separator);
}

// The second video already has Levels and Mask, so a menu for it alone omits those adds. In
// titles, "" marks a separator.
TEST(InspectorAddEffect, EntriesCoverClipsThatLackTheEffect) {
    InspectorScene s;
    const QUuid second = s.add(ClipKind::video, s.v2, 4);
    s.edit(second, [](Clip &c) {
        c.levels = LevelsAdjust();
        c.mask = ClipMask();
    });
    Clip levelsCopy, maskCopy, viCopy;
    levelsCopy.levels = LevelsAdjust{true, 10, 200, std::nullopt};
    maskCopy.mask = ClipMask();
    viCopy.voiceIsolation = VoiceIsolation{true, 40};
    const QMap<QString, Clip> copies = {
        {u"Levels"_s, levelsCopy}, {u"Mask"_s, maskCopy}, {u"Voice Isolation"_s, viCopy}};
    // InspectorSelection::of splits the ids into the lists the menu factories take, such as
    // visual, audio, timed and selected.
    const auto clips = [&](const IDSet &ids) { return InspectorSelection::of(s.p, ids); };
    struct Case {
        const char *name;
        IDSet selection;
        std::optional<GradeCopy> grade;
        QMap<QString, Clip> copies;
        QStringList titles;
    };
    // GradeCopy holds three optional parts; this one carries only the colour grade, so it yields
    // one "Paste Grade" entry.
    const GradeCopy colourOnly{ColorGrade(), std::nullopt, std::nullopt};
    // Expected behaviour, row by row. A solid only offers Mask. An audio clip adds Voice Isolation
    // after a separator. Pastes appear only where the copy covers a section. A lone clip that
    // already has the effect gets no paste entry. A grade copy with no parts adds nothing. A
    // selection of locked clips leaves the menu empty.
    const Case cases[] = {
        {"one video",
         {s.other},
         {},
         {},
         {u"Color"_s, u"Hue/Saturation"_s, u"Levels"_s, u""_s, u"Mask"_s, u"Green Screen"_s}},
        {"one solid", {s.solid}, {}, {}, {u"Mask"_s}},
        {"video with sound",
         {s.video, s.sound},
         {},
         {},
         {u"Color"_s, u"Hue/Saturation"_s, u"Levels"_s, u""_s, u"Mask"_s, u"Green Screen"_s, u""_s,
          u"Voice Isolation"_s}},
        {"two videos, one with levels and mask: pastes cover both",
         {s.other, second},
         colourOnly,
         copies,
         {u"Color"_s, u"Hue/Saturation"_s, u"Levels"_s, u""_s, u"Mask"_s, u"Green Screen"_s, u""_s,
          u"Paste Grade"_s, u"Paste Levels"_s, u"Paste Mask"_s}},
        {"a lone clip with the effect pastes from its section",
         {second},
         {},
         copies,
         {u"Color"_s, u"Hue/Saturation"_s, u""_s, u"Green Screen"_s}},
        {"an empty grade copy offers nothing",
         {second},
         GradeCopy{std::nullopt, std::nullopt, std::nullopt},
         {},
         {u"Color"_s, u"Hue/Saturation"_s, u""_s, u"Green Screen"_s}},
        {"sound only with a copy",
         {s.sound},
         {},
         copies,
         {u"Voice Isolation"_s, u""_s, u"Paste Voice Isolation"_s}},
        {"only locked clips", {s.lockedVideo}, colourOnly, copies, {}},
    };
    for (const Case &c : cases) {
        const InspectorSelection sel = clips(c.selection);
        // The visual clips are passed only when all of them are transformable; otherwise an empty
        // list stands in, so no visual entries are built.
        const auto menu = InspectorEdits::AddEffectMenu::make(
            s.p, c.grade, c.copies, sel.allVisualTransformable() ? sel.visual : QList<Clip>(),
            sel.audio);
        EXPECT_EQ(menu.titles(), c.titles) << c.name;
        EXPECT_EQ(menu.isEmpty(), c.titles.isEmpty()) << c.name;
    }
    // "Levels" adds only to the clip without; the paste overwrites both.
    const InspectorSelection both = clips({s.other, second});
    const auto menu =
        InspectorEdits::AddEffectMenu::make(s.p, colourOnly, copies, both.visual, both.audio);
    EXPECT_EQ(menu.levels->targets, IDSet{s.other});
    EXPECT_EQ(menu.pastes[1].targets, (IDSet{s.other, second}));
    EXPECT_EQ(menu.pastes[0].reveals, (QStringList{u"Color"_s, u"Hue/Saturation"_s, u"Levels"_s}));
    EXPECT_TRUE(menu.hueSaturation->resetsHueRange);
}

// Running one entry must call the reveal callback, push exactly one undo step, clear the stored
// collapsed state and apply the copy as a whole.
TEST(InspectorAddEffect, RunningAnEntryOpensItsSectionsAndIsOneStep) {
    EditorFixture fixture;
    auto model = fixture.makeModel();
    InspectorScene s;
    s.edit(s.other, [](Clip &c) { c.levels = LevelsAdjust(); });
    model->setProject(s.p);
    // Pre-collapsing Hue/Saturation lets the test confirm that running the entry expands it again.
    UserDefaults::setValue(u"inspector.collapsed.Hue/Saturation"_s, true);
    const GradeCopy colourOnly{ColorGrade(), std::nullopt, std::nullopt};
    // With no section copies, the grade copy is the only paste, which the ASSERT guards before
    // pastes[0] is indexed.
    const InspectorSelection sel = InspectorSelection::of(s.p, {s.other, s.image});
    const auto menu =
        InspectorEdits::AddEffectMenu::make(s.p, colourOnly, {}, sel.visual, sel.audio);
    ASSERT_EQ(menu.pastes.size(), 1);
    QString revealed;
    const auto before = model->undoStack().size();
    InspectorEdits::runEntry(*model, menu.pastes[0], [&](const QString &t) { revealed = t; });
    EXPECT_EQ(revealed, u"Color"_s);
    EXPECT_EQ(model->undoStack().size(), before + 1);
    EXPECT_EQ(UserDefaults::value(u"inspector.collapsed.Hue/Saturation"_s), QVariant(false));
    const Clip &after = *model->project().findClip(s.other);
    EXPECT_TRUE(after.grade.has_value());
    // The grade copy has no levels part, so applying it removes the Levels the clip had before.
    EXPECT_FALSE(after.levels.has_value()); // an absent part removes the field
}

// Copy needs the selection to be one link group or a single clip. Pasting "Playback" needs an
// unlocked timed target. Pasting "Playback volume" needs an unlocked audio clip. Clips on locked
// tracks block both pastes.
TEST(InspectorPlayback, MenuOffersCopyForOneLinkGroupAndPasteForUnlockedTargets) {
    InspectorScene s;
    Clip stored;
    stored.speed = 2;
    struct Case {
        const char *name;
        IDSet selection;
        QStringList copied;
        bool canCopy;
        bool canPaste;
    };
    const Case cases[] = {
        {"linked pair, nothing copied", {s.video, s.sound}, {}, true, false},
        {"two unlinked clips, speed copied", {s.other, s.video}, {u"Playback"_s}, false, true},
        {"volume copy and an unlocked sound", {s.sound}, {u"Playback volume"_s}, true, true},
        {"volume copy and a video alone", {s.other}, {u"Playback volume"_s}, true, false},
        {"all on locked tracks",
         {s.lockedVideo},
         {u"Playback"_s, u"Playback volume"_s},
         true,
         false},
    };
    for (const Case &c : cases) {
        // Copies are keyed by section title; each row stores the same speed-2 clip under the keys
        // it lists.
        QMap<QString, Clip> copies;
        for (const QString &k : c.copied)
            copies.insert(k, stored);
        const InspectorSelection sel = InspectorSelection::of(s.p, c.selection);
        const auto m =
            InspectorEdits::PlaybackMenu::make(s.p, copies, sel.selected, sel.timed, sel.audio);
        EXPECT_EQ(m.canCopy, c.canCopy) << c.name;
        EXPECT_EQ(m.canPaste, c.canPaste) << c.name;
    }
}

// The video's ramp must be cleared by the paste, and its linked sound must follow the new speed.
// The group containing the locked video keeps speed 1, but the unlocked sound in it still takes
// the volume.
TEST(InspectorPlayback, PasteLeavesOutALinkGroupWithALockedMember) {
    EditorFixture fixture;
    auto model = fixture.makeModel();
    InspectorScene s;
    s.edit(s.video, [](Clip &c) { c.ramp = SpeedRamp(); });
    model->setProject(s.p);
    Clip fast = *s.p.findClip(s.other);
    fast.speed = 2;
    Clip loud = fast;
    loud.gainDB = -6;
    // Both stored clips run at speed 2, and the second also carries -6 dB, so the checks below see
    // speed 2 and gain -6.
    model->copyPlaybackSection(fast, loud);
    // The locked picture's sound is selected on an open track: its group stays untouched.
    const IDSet timed{s.video, s.lockedSound};
    InspectorEdits::pastePlayback(*model, timed, {s.sound, s.lockedSound});
    const Project &p = model->project();
    EXPECT_EQ(p.findClip(s.video)->speed, 2);
    EXPECT_FALSE(p.findClip(s.video)->ramp.has_value());
    EXPECT_EQ(p.findClip(s.sound)->speed, 2); // the linked partner follows
    EXPECT_EQ(p.findClip(s.lockedSound)->speed, 1);
    EXPECT_EQ(p.findClip(s.lockedVideo)->speed, 1);
    EXPECT_EQ(p.findClip(s.sound)->gainDB, -6);
    EXPECT_EQ(p.findClip(s.lockedSound)->gainDB, -6); // volume goes to any unlocked sound
    // Retime and volume changes together count as one undo step.
    EXPECT_EQ(model->undoStack().size(), 1);
    // A sound whose link partner is locked is not a retime target by itself.
    EXPECT_EQ(InspectorEdits::playbackRetimeTargets(p, {s.lockedSound}), IDSet());
}

// updateClips ignores unknown ids, and addDefault resets an existing section rather than keeping
// its values.
TEST(InspectorClipUpdates, UpdateOnlyTheNamedClips) {
    InspectorScene s;
    Project p = s.p;
    InspectorEdits::updateClips(p, {s.image, QUuid::createUuid()},
                                [](Clip &c) { InspectorEdits::addDefault(c, u"Levels"_s); });
    EXPECT_TRUE(p.findClip(s.image)->levels.has_value());
    EXPECT_FALSE(p.findClip(s.video)->levels.has_value());
    // The empty id set only exercises the no-target path; nothing below depends on it.
    InspectorEdits::updateClips(p, {}, [](Clip &c) { c.gainDB = 5; });
    // Moving black to 30 lets the next addDefault show that it overwrites with defaults instead of
    // keeping the existing Levels.
    p.editClip(s.image)->levels->black = 30;
    InspectorEdits::updateClips(p, {s.image},
                                [](Clip &c) { InspectorEdits::addDefault(c, u"Levels"_s); });
    EXPECT_EQ(p.findClip(s.image)->levels, LevelsAdjust());
}
