/*
 * Tests MagicEdit::apply at a progress value: how each kind of edit moves its clips or values as
 * progress goes from 0 to 1, which edits only act at the end, and how they snap to the frame grid.
 * Further tests cover progress outside 0...1 being clamped, non-finite values leaving the project
 * unchanged, refusal of clip ids the project already has, and overwrite pieces getting the same
 * ids on every application. ApplyScene gives each test the same starting project, and appliedAt
 * applies an edit to a copy so the scene itself is never changed.
 */
#include "../model/ModelFixtures.h"
#include "magic/MagicEdit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// A 30 fps project: picture A on V1 over 1...5 s with its linked sound on A1, picture B on V1
// over 6...8 s, a 0.6 s title T and picture M over 4...5 s on V2.
struct ApplyScene {
    Project p;
    QUuid a, sound, b, title, m;

    // The title's 0.3 s fade-out lets the fade cases show how an existing fade is treated.
    ApplyScene() {
        a = fixtures::placeClip(p, fixtures::videoTrack(p), 1, 4);
        sound = fixtures::placeClip(p, fixtures::audioTrack(p), 1, 4, ClipKind::audio);
        fixtures::link(p, {a, sound});
        b = fixtures::placeClip(p, fixtures::videoTrack(p), 6, 2);
        title = fixtures::placeClip(p, fixtures::videoTrack(p, 1), 0, 0.6, ClipKind::text);
        p.editClip(title)->fadeOut = 0.3;
        m = fixtures::placeClip(p, fixtures::videoTrack(p, 1), 4, 1);
    }
    // Callers pass only ids the scene placed.
    const Clip &clip(const QUuid &id) const { return *p.findClip(id); }
};

// apply changes the project in place, so a copy keeps every case starting from the same scene.
Project appliedAt(const Project &p, const MagicEdit &edit, double t) {
    Project out = p;
    edit.apply(out, t);
    return out;
}

} // namespace

TEST(MagicApply, ExamplesOfEachCase) {
    const ApplyScene s;
    const QUuid v1 = fixtures::videoTrack(s.p), v2 = fixtures::videoTrack(s.p, 1);
    const QUuid a1 = fixtures::audioTrack(s.p), a2 = fixtures::audioTrack(s.p, 1);
    const QUuid piece = QUuid::createUuid();
    const QUuid newLink = QUuid::createUuid();
    using Check = std::function<void(const Project &)>;
    const struct {
        const char *name;
        MagicEdit edit;
        double t;
        Check check;
    } cases[] = {
        {"trimHead glides on the frame grid", MagicEdit::trimHead({s.a}, 1, 2), 0.25,
         [&](const Project &p) {
             EXPECT_DOUBLE_EQ(p.findClip(s.a)->start, 32.0 / 30);
             EXPECT_DOUBLE_EQ(p.findClip(s.a)->end(), 5);
         }},
        {"trimHead ends at its target", MagicEdit::trimHead({s.a, s.sound}, 1, 2), 1,
         [&](const Project &p) {
             EXPECT_DOUBLE_EQ(p.findClip(s.a)->start, 2);
             EXPECT_DOUBLE_EQ(p.findClip(s.sound)->start, 2);
             EXPECT_DOUBLE_EQ(p.findClip(s.a)->sourceStart, 1);
         }},
        {"trimTail", MagicEdit::trimTail({s.b}, 8, 7), 1,
         [&](const Project &p) { EXPECT_DOUBLE_EQ(p.findClip(s.b)->end(), 7); }},
        {"move keeps its tracks before half-way", MagicEdit::move({s.m, s.b}, 4, 2, {{s.b, v2}}),
         0.4,
         [&](const Project &p) {
             EXPECT_EQ(p.findClip(s.b)->trackID, v1);
             // The shift is the eased offset snapped to the grid, and both clips move by that same
             // amount, so they stay 2 s apart.
             const double d = p.snapToFrame(4 + MagicEase::inOut(0.4) * -2) - 4;
             EXPECT_DOUBLE_EQ(p.findClip(s.m)->start, 4 + d);
             EXPECT_DOUBLE_EQ(p.findClip(s.b)->start, 6 + d);
         }},
        {"move switches tracks at half-way", MagicEdit::move({s.m, s.b}, 4, 2, {{s.b, v2}}), 0.5,
         [&](const Project &p) {
             EXPECT_EQ(p.findClip(s.b)->trackID, v2);
             // m changes too, though it was not given a new track.
             EXPECT_EQ(p.findClip(s.m)->trackID, v2);
         }},
        {"move lands clips together", MagicEdit::move({s.m, s.b}, 4, 2, {{s.b, v2}}), 1,
         [&](const Project &p) {
             EXPECT_DOUBLE_EQ(p.findClip(s.m)->start, 2);
             EXPECT_DOUBLE_EQ(p.findClip(s.b)->start, 4);
         }},
        {"move from between frames shifts at once", MagicEdit::move({s.b}, 4.01, 2), 0,
         [&](const Project &p) { EXPECT_NEAR(p.findClip(s.b)->start, 5.99, 1e-12); }},
        {"blade on the start does nothing", MagicEdit::blade({s.a}, 1, {{s.a, piece}}), 1,
         [&](const Project &p) { EXPECT_EQ(p, s.p); }},
        {"blade on the end does nothing", MagicEdit::blade({s.a}, 5, {{s.a, piece}}), 1,
         [&](const Project &p) { EXPECT_EQ(p, s.p); }},
        {"blade outside does nothing", MagicEdit::blade({s.a}, 9, {{s.a, piece}}), 1,
         [&](const Project &p) { EXPECT_EQ(p, s.p); }},
        {"blade without a piece id does nothing", MagicEdit::blade({s.a}, 3, {}), 1,
         [&](const Project &p) { EXPECT_EQ(p, s.p); }},
        {"blade of a linked clip links the piece",
         MagicEdit::blade({s.a}, 3, {{s.a, piece}}, newLink), 1,
         [&](const Project &p) {
             // A starts at 1 with source start 0, so the piece from 3 plays from source 2.
             ASSERT_EQ(p.clips.back().id, piece) << "the piece comes last";
             EXPECT_EQ(p.clips.back().linkID, newLink);
             EXPECT_DOUBLE_EQ(p.clips.back().start, 3);
             EXPECT_DOUBLE_EQ(p.clips.back().sourceStart, 2);
             EXPECT_DOUBLE_EQ(p.findClip(s.a)->end(), 3);
         }},
        {"blade of an unlinked clip leaves the piece unlinked",
         MagicEdit::blade({s.b}, 7, {{s.b, piece}}, newLink), 1,
         [&](const Project &p) {
             ASSERT_EQ(p.clips.back().id, piece);
             EXPECT_FALSE(p.clips.back().linkID);
         }},
        {"blade before the end", MagicEdit::blade({s.a}, 3, {{s.a, piece}}), 0.99,
         [&](const Project &p) { EXPECT_EQ(p, s.p); }},
        {"remove with ripple closes the gap", MagicEdit::remove({s.a}, true), 1,
         [&](const Project &p) {
             EXPECT_FALSE(p.findClip(s.a));
             // Ripple pulls b back by a's 4 s, from 6 to 2.
             EXPECT_DOUBLE_EQ(p.findClip(s.b)->start, 2);
         }},
        {"remove without ripple leaves the gap", MagicEdit::remove({s.a}, false), 1,
         [&](const Project &p) { EXPECT_DOUBLE_EQ(p.findClip(s.b)->start, 6); }},
        {"remove before the end", MagicEdit::remove({s.a}, true), 0.99,
         [&](const Project &p) { EXPECT_EQ(p, s.p); }},
        {"change runs at the end",
         MagicEdit::change(std::nullopt, u"Rate"_s, [](Project &p) { p.fps = 25; }), 1,
         [&](const Project &p) { EXPECT_EQ(p.fps, 25); }},
        {"change waits for the end",
         MagicEdit::change(std::nullopt, u"Rate"_s, [](Project &p) { p.fps = 25; }), 0.99,
         [&](const Project &p) { EXPECT_EQ(p.fps, 30); }},
        {"type writes whole characters", MagicEdit::type(s.title, u"Summer"_s), 0.34,
         [&](const Project &p) { EXPECT_EQ(p.findClip(s.title)->text.string, u"Su"_s); }},
        {"type at 0 is empty", MagicEdit::type(s.title, u"Summer"_s), 0,
         [&](const Project &p) { EXPECT_EQ(p.findClip(s.title)->text.string, u""_s); }},
        {"gain half-way", MagicEdit::gain(s.sound, -12, 0), 0.5,
         [&](const Project &p) { EXPECT_DOUBLE_EQ(p.findClip(s.sound)->gainDB, -6); }},
        {"gain rounds halves away from zero", MagicEdit::gain(s.sound, -4.25, -4.25), 0.3,
         [&](const Project &p) { EXPECT_DOUBLE_EQ(p.findClip(s.sound)->gainDB, -4.3); }},
        {"fadeIn is clamped to the clip", MagicEdit::fadeIn(s.title, 1.0), 1,
         [&](const Project &p) {
             // The 1 s fade-in is cut to the 0.6 s title, and the existing 0.3 s fade-out drops to
             // 0.
             EXPECT_DOUBLE_EQ(p.findClip(s.title)->fadeIn, 0.6);
             EXPECT_DOUBLE_EQ(p.findClip(s.title)->fadeOut, 0);
         }},
        {"fadeOut grows from 0", MagicEdit::fadeOut(s.title, 0.4), 0.5,
         [&](const Project &p) { EXPECT_DOUBLE_EQ(p.findClip(s.title)->fadeOut, 0.2); }},
        {"look on a clip without a grade", MagicEdit::look(s.a, u"Vivid"_s), 1,
         [&](const Project &p) {
             // A clip with no grade gets a default grade with only the look set, at full
             // intensity.
             ColorGrade want;
             want.look = u"Vivid"_s;
             EXPECT_EQ(p.findClip(s.a)->grade, want);
             EXPECT_EQ(p.findClip(s.a)->grade->lookIntensity, 1.0);
         }},
        {"look waits for the end", MagicEdit::look(s.a, u"Vivid"_s), 0.99,
         [&](const Project &p) { EXPECT_FALSE(p.findClip(s.a)->grade); }},
        {"grade sets one knob", MagicEdit::grade(s.b, MagicGradeKey::contrast, 20), 1,
         [&](const Project &p) {
             // Exposure 1 is set on b before the grade edit runs; it must survive while only
             // contrast changes.
             EXPECT_EQ(p.findClip(s.b)->grade->exposure, 1.0);
             EXPECT_EQ(p.findClip(s.b)->grade->contrast, 20);
         }},
        {"transition not at 0.84", MagicEdit::transition(s.b, {TransitionKind::wipe, 0.5}), 0.84,
         [&](const Project &p) { EXPECT_FALSE(p.findClip(s.b)->transitionIn); }},
        {"transition at 0.85", MagicEdit::transition(s.b, {TransitionKind::wipe, 0.5}), 0.85,
         [&](const Project &p) {
             EXPECT_EQ(p.findClip(s.b)->transitionIn, (Transition{TransitionKind::wipe, 0.5}));
         }},
        {"move of a clip onto a track of the other kind keeps its track",
         MagicEdit::move({s.a, s.sound}, 1, 2, {{s.a, a2}, {s.sound, v2}}), 1,
         [&](const Project &p) {
             // A clip is never put on a track of the other kind, but it still moves in time.
             EXPECT_EQ(p.findClip(s.a)->trackID, v1);
             EXPECT_EQ(p.findClip(s.sound)->trackID, a1);
             EXPECT_DOUBLE_EQ(p.findClip(s.a)->start, 2) << "the time shift still applies";
         }},
        {"move onto a missing track keeps its track",
         MagicEdit::move({s.a}, 1, 0, {{s.a, QUuid::createUuid()}}), 1,
         [&](const Project &p) {
             EXPECT_EQ(p.findClip(s.a)->trackID, v1);
             EXPECT_DOUBLE_EQ(p.findClip(s.a)->start, 0);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Project base = s.p;
        // Grade cases start b with a grade whose exposure is 1, so the check can see the other
        // knobs are kept.
        if (c.edit.as<MagicEdit::Grade>()) {
            ColorGrade grade;
            grade.exposure = 1;
            base.editClip(s.b)->grade = grade;
        }
        c.check(appliedAt(base, c.edit, c.t));
    }
}

TEST(MagicApply, ProgressOutsideZeroToOneIsClamped) {
    const ApplyScene s;
    const QUuid v2 = fixtures::videoTrack(s.p, 1);
    // On V2 from 0.2 to 0.4, inside the 0-0.6 title.
    Clip placed(v2, ClipKind::video, 0.2, 0.2); // cuts the title in two
    const MagicEdit edits[] = {
        MagicEdit::place({placed}),
        MagicEdit::trimHead({s.a}, 1, 2),
        MagicEdit::trimTail({s.a}, 5, 4),
        MagicEdit::move({s.a}, 1.01, 3, {{s.a, v2}}),
        MagicEdit::blade({s.a}, 3, {{s.a, QUuid::createUuid()}}, QUuid::createUuid()),
        MagicEdit::remove({s.a}, true),
        MagicEdit::change(std::nullopt, u"x"_s, [](Project &p) { p.width = 1280; }),
        MagicEdit::type(s.title, u"Summer"_s),
        MagicEdit::gain(s.sound, -12, 0),
        MagicEdit::fadeIn(s.a, 1),
        MagicEdit::fadeOut(s.a, 1),
        MagicEdit::look(s.a, u"Vivid"_s),
        MagicEdit::grade(s.a, MagicGradeKey::saturation, 18),
        MagicEdit::transition(s.b, {}),
    };
    for (const MagicEdit &edit : edits) {
        EXPECT_EQ(appliedAt(s.p, edit, -0.5), appliedAt(s.p, edit, 0)) << qPrintable(edit.title());
        EXPECT_EQ(appliedAt(s.p, edit, 1.7), appliedAt(s.p, edit, 1)) << qPrintable(edit.title());
        // Place, blade and remove add or drop clips only at the end.
        EXPECT_EQ(appliedAt(s.p, edit, 0.99).clips.size(), s.p.clips.size())
            << qPrintable(edit.title()) << ": no clip comes or goes before the end";
    }
}

TEST(MagicApply, NonFiniteValuesAreSkipped) {
    const ApplyScene s;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A clip with a NaN duration, placed on V2.
    Clip bad(fixtures::videoTrack(s.p, 1), ClipKind::video, 2, nan);
    const MagicEdit edits[] = {
        MagicEdit::place({bad}),
        MagicEdit::trimHead({s.a}, 1, nan),
        MagicEdit::trimTail({s.a}, inf, 4),
        MagicEdit::move({s.a}, 1, -inf),
        MagicEdit::blade({s.a}, nan, {{s.a, QUuid::createUuid()}}),
        MagicEdit::gain(s.sound, nan, 0),
        MagicEdit::gain(s.sound, 0, inf),
        MagicEdit::fadeIn(s.a, inf),
        MagicEdit::fadeOut(s.a, nan),
        MagicEdit::grade(s.a, MagicGradeKey::exposure, nan),
        MagicEdit::transition(s.b, {TransitionKind::dissolve, inf}),
    };
    for (const MagicEdit &edit : edits)
        for (double t : {0.5, 1.0}) {
            const Project p = appliedAt(s.p, edit, t);
            EXPECT_EQ(p, s.p) << qPrintable(edit.title()) << " at " << t;
            // The unchanged result must also still be savable.
            EXPECT_TRUE(p.isSavable());
        }
}

TEST(MagicApply, IdsTheProjectHasAreNotPlacedOrCutAgain) {
    const ApplyScene s;
    Clip twin = s.clip(s.b);
    twin.start = 10;
    Clip fresh(fixtures::videoTrack(s.p), ClipKind::video, 12, 1);
    // twin carries b's id, so it is not placed and b stays at 6; only fresh is added.
    Project placed = appliedAt(s.p, MagicEdit::place({twin, fresh}), 1);
    EXPECT_EQ(placed.clips.size(), s.p.clips.size() + 1);
    EXPECT_DOUBLE_EQ(placed.findClip(s.b)->start, 6);
    EXPECT_TRUE(placed.findClip(fresh.id));

    // The piece of A would take B's id.
    EXPECT_EQ(appliedAt(s.p, MagicEdit::blade({s.a}, 3, {{s.a, s.b}}), 1), s.p);
}

TEST(MagicApply, OverwritePiecesAreNamedTheSameEveryTime) {
    const ApplyScene s;
    // A picture and its sound placed inside A and its sound cut both in two.
    Clip picture(fixtures::videoTrack(s.p), ClipKind::video, 2, 1);
    Clip sound(fixtures::audioTrack(s.p), ClipKind::audio, 2, 1);
    picture.linkID = sound.linkID = QUuid::createUuid();
    const MagicEdit place = MagicEdit::place({picture, sound});
    const Project once = appliedAt(s.p, place, 1);
    // Progress above 1 is clamped, and the pieces' ids are derived the same way both times, so the
    // projects are equal.
    EXPECT_EQ(once, appliedAt(s.p, place, 1.5));
    ASSERT_EQ(once.clips.size(), s.p.clips.size() + 4) << "two placed clips, two right parts";

    QList<const Clip *> rights;
    for (const Clip &c : once.clips)
        if (c.start == 3)
            rights.append(&c);
    ASSERT_EQ(rights.size(), 2);
    // Right parts get new ids that the scene never had.
    EXPECT_FALSE(s.p.findClip(rights[0]->id));
    EXPECT_FALSE(s.p.findClip(rights[1]->id));
    EXPECT_TRUE(rights[0]->linkID);
    EXPECT_EQ(rights[0]->linkID, rights[1]->linkID) << "the right parts are linked again";
}
