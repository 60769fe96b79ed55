// What the inspector's text, playback, transition, fade and caption-style rows write, on a
// real editor model with a manual clock: the project after each gesture and its undo steps.
#include "EditorFixtures.h"

#include "editor/inspector/PlaybackEdits.h"
#include "editor/inspector/TextEdits.h"
#include "editor/inspector/TransitionRows.h"
#include "model/Timecode.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Each test builds a Project by hand and hands it to a model made by the shared EditorFixture.
// f.loop is the manual clock: edits that close on a pause only reach the undo stack when a test
// moves it on with f.loop.advance.
class InspectorRowEdits : public ::testing::Test {
  protected:
    // Sets the host arguments before makeModel, so the model is built under those launch
    // arguments. It then replaces the model's project with p, and the test owns the returned
    // model.
    std::unique_ptr<EditorModel> model(const Project &p) {
        f.host.args = QStringList{QStringLiteral("lumo-k5"), QStringLiteral("--selftest")};
        auto m = f.makeModel();
        m->setProject(p);
        return m;
    }
    // A 100 s video asset and a clip of it.
    Clip rowEditsVideo(Project &p, double start, double duration, double sourceStart = 10,
                       int track = 0) {
        // The asset is added only once, so every clip made here plays p.assets[0], which is 100 s
        // long. A clip's media ends at sourceStart plus its length at speed 1: 95 + 4 = 99 leaves
        // 1 s before the asset's end.
        if (p.assets.isEmpty()) {
            MediaAsset a;
            a.kind = MediaKind::video;
            a.path = QStringLiteral("/media/take.mov");
            a.name = QStringLiteral("take.mov");
            a.duration = 100;
            a.width = 1920;
            a.height = 1080;
            a.fps = 30;
            a.hasAudio = true;
            p.assets.append(a);
        }
        // Adds video tracks until index track exists. On a fresh project, which already has track
        // 0, track 2 adds two tracks.
        while (p.videoTracks.size() <= track)
            p.addTrack(TrackKind::video);
        Clip c(p.videoTracks[track].id, ClipKind::video, start, duration);
        c.assetID = p.assets[0].id;
        c.sourceStart = sourceStart;
        p.clips.append(c);
        return c;
    }
    // A missing id records a test failure but still returns a default Clip held in a static, so
    // the test goes on reading fields instead of crashing.
    static const Clip &rowEditsClip(const EditorModel &m, const QUuid &id) {
        const Clip *c = m.project().findClip(id);
        EXPECT_NE(c, nullptr);
        static const Clip none;
        return c ? *c : none;
    }

    EditorFixture f;
};

// A 4 s text clip at 0 on the first video track, with no asset.
Clip rowEditsText(Project &p) {
    Clip c(p.videoTracks[0].id, ClipKind::text, 0, 4);
    p.clips.append(c);
    return c;
}

} // namespace

TEST_F(InspectorRowEdits, OutlineAndShadowRowsCreateTheirPartSwitchedOn) {
    Project p;
    const QUuid id = rowEditsText(p).id;
    auto m = model(p);
    const TextStyle &t = rowEditsClip(*m, id).text;
    // A clip with no outline still shows the row's defaults: off, 6 wide.
    EXPECT_FALSE(TextEdits::shownOutline(t).on);
    EXPECT_EQ(TextEdits::shownOutline(t).width, 6);

    // Editing the outline of a clip that has none starts from the shown default switched on
    // (black, 6), then applies the lambda; wholeNumber(10.4) gives 10.
    TextEdits::outline(*m, id, [](TextOutline &o) { o.width = TextEdits::wholeNumber(10.4); });
    // Closes the open live edit into one undo step, the first of the two counted below.
    m->commitLiveEdit();
    ASSERT_TRUE(rowEditsClip(*m, id).text.outline);
    EXPECT_EQ(*rowEditsClip(*m, id).text.outline, (TextOutline{true, RGBA::black(), 10}));
    EXPECT_TRUE(rowEditsClip(*m, id).text.hasOutline());

    TextEdits::shadow(*m, id, [](TextShadow &s) { s.opacity = TextEdits::opacityFromPercent(37); });
    m->commitLiveEdit();
    // Only the opacity was set: black, 14 and 5 come from the shadow's defaults, which the toggle
    // test sees too.
    EXPECT_EQ(*rowEditsClip(*m, id).text.shadow, (TextShadow{true, RGBA::black(), 0.37, 14, 5}));
    EXPECT_EQ(m->undoStack().size(), 2);

    // Halves go away from zero; typed 33.4 % stores 0.33.
    EXPECT_EQ(TextEdits::wholeNumber(13.5), 14);
    EXPECT_EQ(TextEdits::wholeNumber(12.4), 12);
    EXPECT_DOUBLE_EQ(TextEdits::opacityFromPercent(33.4), 0.33);
}

TEST_F(InspectorRowEdits, EyeTogglesKeepColourAndWidth) {
    Project p;
    const QUuid id = rowEditsText(p).id;
    auto m = model(p);
    // The first toggle on a clip without an outline creates it switched on with the defaults.
    TextEdits::toggleOutline(*m, id);
    EXPECT_EQ(*rowEditsClip(*m, id).text.outline, (TextOutline{true, RGBA::black(), 6}));
    // The colour pick is a live edit and is left open here; nothing commits it until the next
    // toggle.
    TextEdits::outline(*m, id, [](TextOutline &o) { o.color = RGBA::white(); });
    // Toggling flips only the on flag and keeps the white colour and the 6 width.
    TextEdits::toggleOutline(*m, id);
    EXPECT_EQ(*rowEditsClip(*m, id).text.outline, (TextOutline{false, RGBA::white(), 6}));
    TextEdits::toggleOutline(*m, id);
    EXPECT_EQ(*rowEditsClip(*m, id).text.outline, (TextOutline{true, RGBA::white(), 6}));

    TextEdits::toggleShadow(*m, id);
    EXPECT_EQ(*rowEditsClip(*m, id).text.shadow, (TextShadow{true, RGBA::black(), 0.6, 14, 5}));
    // One step per toggle, one for the colour pick the next toggle committed.
    EXPECT_EQ(m->undoStack().size(), 5);
    // An outline that is on but 0 wide draws nothing and leaves the section unmarked.
    TextStyle thin;
    thin.outline = TextOutline{true, RGBA::black(), 0};
    EXPECT_FALSE(thin.hasOutline());
}

TEST_F(InspectorRowEdits, TypingPausesIntoOneStepWhileWeightStepsAtOnce) {
    Project p;
    const QUuid id = rowEditsText(p).id;
    auto m = model(p);
    QString typed;
    // Each keystroke lands 0.3 s after the one before, so typing never leaves a long enough pause
    // to close the step; the extra 0.8 s of quiet does.
    for (QChar ch : QStringLiteral("Hello")) {
        typed += ch;
        TextEdits::style(*m, id, [&](TextStyle &t) { t.string = typed; });
        f.loop.advance(0.3);
    }
    EXPECT_EQ(m->undoStack().size(), 0);
    f.loop.advance(0.8);
    EXPECT_EQ(m->undoStack().size(), 1);
    EXPECT_EQ(rowEditsClip(*m, id).text.string, QStringLiteral("Hello"));

    // Bold is a discrete choice and adds its own step at once on every call: 1 typing step + 2 =
    // 3.
    TextEdits::setBold(*m, id, false);
    TextEdits::setBold(*m, id, true);
    EXPECT_EQ(m->undoStack().size(), 3);
    // A clip that has gone is left alone and adds nothing.
    TextEdits::setBold(*m, QUuid::createUuid(), false);
    // Neither the immediate path nor the pause-closed path adds a step for an unknown id, even
    // after 1 s of quiet.
    TextEdits::style(*m, QUuid::createUuid(), [](TextStyle &t) { t.size = 40; });
    f.loop.advance(1);
    EXPECT_EQ(m->undoStack().size(), 3);
}

TEST_F(InspectorRowEdits, SpeedDragRecomputesFromItsOriginAndRipples) {
    Project p;
    const Clip a = rowEditsVideo(p, 0, 4);
    const Clip b = rowEditsVideo(p, 4, 3);
    auto m = model(p);
    // Sticky makes the speed change ripple, so b follows a's new end.
    m->setSticky(true);
    const Project before = m->project();
    const IDSet ids{a.id};
    // Returns a fresh step for each percent; percent is captured by value and divided by 100, so
    // 150 becomes speed 1.5.
    const auto setSpeed = [&](double percent) {
        return [&, percent](Project &pr) {
            pr.setSpeed(percent / 100, pr.withLinkedClips(ids), m->sticky());
        };
    };
    RetimeDrag drag;
    // begin records the project as the drag's origin. The run 120→200→300→200→100 ends exactly
    // equal to before, which holds only if each step is worked out from that origin and not from
    // the last result.
    drag.begin(m->project());
    for (double v : {120.0, 200.0, 300.0, 200.0, 100.0})
        ASSERT_TRUE(drag.apply(*m, setSpeed(v)));
    drag.end();
    m->commitLiveEdit();
    // Back to the starting speed, the commit finds nothing changed and adds no step.
    EXPECT_EQ(m->project(), before);
    EXPECT_EQ(m->undoStack().size(), 0);

    drag.begin(m->project());
    for (double v : {150.0, 300.0})
        drag.apply(*m, setSpeed(v));
    drag.end();
    m->commitLiveEdit();
    EXPECT_EQ(m->undoStack().size(), 1);
    // 300 % of a 4 s clip leaves 4 / 3 ≈ 1.33 s, checked to within 0.01.
    EXPECT_DOUBLE_EQ(rowEditsClip(*m, a.id).speed, 3);
    EXPECT_NEAR(rowEditsClip(*m, a.id).duration, 4.0 / 3, 1e-2);
    // The ripple moved b back so it starts where the shortened a now ends.
    EXPECT_NEAR(rowEditsClip(*m, b.id).start, rowEditsClip(*m, a.id).end(), 1e-9);
    // Without a drag the step is inert; the row then makes one committed edit.
    EXPECT_FALSE(drag.apply(*m, setSpeed(100)));
}

TEST_F(InspectorRowEdits, EditLandingBetweenTwoDragMovesIsKept) {
    Project p;
    const Clip a = rowEditsVideo(p, 0, 4);
    const Clip other = rowEditsVideo(p, 10, 2);
    auto m = model(p);
    const IDSet ids{a.id};
    RetimeDrag drag;
    drag.begin(m->project());
    drag.apply(*m, [&](Project &pr) { pr.setSpeed(2, ids, false); });
    // Another editor (an agent) changes a clip between two pointer events.
    m->commitEdit([&](Project &pr) { pr.editClip(other.id)->gainDB = -6; });
    drag.apply(*m, [&](Project &pr) { pr.setSpeed(4, ids, false); });
    drag.end();
    m->commitLiveEdit();
    // The next drag step did not put back the origin's gain for the other clip, so the edit that
    // landed mid-drag survives.
    EXPECT_EQ(rowEditsClip(*m, other.id).gainDB, -6);
    EXPECT_DOUBLE_EQ(rowEditsClip(*m, a.id).speed, 4);
    // Speed 4 on a 4 s clip leaves about 1 s.
    EXPECT_NEAR(rowEditsClip(*m, a.id).duration, 1, 1e-2);
}

TEST_F(InspectorRowEdits, VolumeStoresTenthsHalvesAwayFromZero) {
    Project p;
    Clip sound(p.audioTracks[0].id, ClipKind::audio, 0, 3);
    p.clips.append(sound);
    auto m = model(p);
    const struct {
        double typed, stored;
    } rows[] = {{-3.25, -3.3}, {-3.24, -3.2}, {-59.4, -59.4}, {11.96, 12}, {0.04, 0}};
    for (const auto &row : rows) {
        PlaybackEdits::setVolume(*m, {sound.id}, row.typed);
        // setVolume leaves a live edit; each row commits it before reading the stored gain.
        m->commitLiveEdit();
        EXPECT_DOUBLE_EQ(rowEditsClip(*m, sound.id).gainDB, row.stored) << row.typed;
    }
    // -60 dB is labelled as minus infinity, while -59.4 keeps its number; both labels use the
    // typographic minus sign.
    EXPECT_EQ(dbLabel(-60), QStringLiteral("−∞ dB"));
    EXPECT_EQ(dbLabel(-59.4), QStringLiteral("−59.4 dB"));
}

TEST_F(InspectorRowEdits, RampButtonAddsTowardTheClipSpeedAndRemovesKeepingIt) {
    // A ramp starts at speed 1 and ends at the clip's speed. A clip at 1, or at 1.0005, which
    // counts as 1, ramps to 0.5 instead; a clip at 2 keeps 2.
    const struct { double speed, rampTo; } rows[] = {{1.0, 0.5}, {1.0005, 0.5}, {2.0, 2.0}};
    for (const auto &row : rows) {
        Project p;
        Clip a = rowEditsVideo(p, 0, 4);
        p.editClip(a.id)->speed = row.speed;
        auto m = model(p);
        PlaybackEdits::toggleRamp(*m, rowEditsClip(*m, a.id), {a.id});
        const Clip ramped = rowEditsClip(*m, a.id);
        ASSERT_TRUE(ramped.hasSpeedRamp()) << row.speed;
        EXPECT_DOUBLE_EQ(ramped.speed, row.rampTo);
        EXPECT_DOUBLE_EQ(ramped.ramp->startSpeed, 1);
        // Removing the ramp keeps the speed it ended on, so the second toggle does not restore 1.
        // Each toggle is one step: 2 in all.
        PlaybackEdits::toggleRamp(*m, ramped, {a.id});
        EXPECT_FALSE(rowEditsClip(*m, a.id).ramp);
        EXPECT_DOUBLE_EQ(rowEditsClip(*m, a.id).speed, row.rampTo);
        EXPECT_EQ(m->undoStack().size(), 2);
    }
}

TEST_F(InspectorRowEdits, TransitionRowsFollowTheCutsOfThePictureClips) {
    Project p;
    const Clip first = rowEditsVideo(p, 0, 4);
    const Clip middle = rowEditsVideo(p, 4, 4);
    const Clip last = rowEditsVideo(p, 8, 4);
    // Clips on tracks 1 and 2 meet nothing on their own tracks.
    const Clip alone = rowEditsVideo(p, 20, 2, 10, 1);
    const Clip alone2 = rowEditsVideo(p, 30, 2, 10, 2);

    // A single clip with no neighbour hides the section. Two such clips show it with an
    // explanatory line and no rows.
    EXPECT_FALSE(TransitionSection::make(p, {alone}).shown);
    const TransitionSection none = TransitionSection::make(p, {alone, alone2});
    EXPECT_TRUE(none.shown);
    EXPECT_EQ(none.emptyLine, QStringLiteral("None of these clips meet another on their track."));
    EXPECT_TRUE(none.rows.isEmpty());

    // Transitions are stored on the incoming clip. The middle clip's In row therefore edits middle
    // itself, and its Out row edits the clip after the cut, last. No transition exists yet, so the
    // section is not marked.
    const TransitionSection between = TransitionSection::make(p, {middle});
    ASSERT_EQ(between.rows.size(), 2);
    EXPECT_EQ(between.rows[0].label, QStringLiteral("In"));
    EXPECT_EQ(between.rows[0].ids, IDSet{middle.id});
    EXPECT_EQ(between.rows[1].label, QStringLiteral("Out"));
    EXPECT_EQ(between.rows[1].ids, IDSet{last.id});
    EXPECT_FALSE(between.marked);

    // Both sides of one cut selected: the later clip's In row and the earlier clip's Out row.
    const TransitionSection pair = TransitionSection::make(p, {first, middle});
    ASSERT_EQ(pair.rows.size(), 2);
    EXPECT_EQ(pair.rows[0].ids, IDSet{middle.id});
    // first has no cut before it, so it has no In row. Its Out cut is middle's In, and middle's
    // Out belongs to last, giving {middle, last}.
    EXPECT_EQ(pair.rows[1].ids, (IDSet{middle.id, last.id}));

    // A locked track keeps its clips out of the row's edits.
    Project locked = p;
    locked.updateTrack(p.videoTracks[0].id, [](Track &t) { t.locked = true; });
    EXPECT_TRUE(TransitionSection::make(locked, {middle}).rows[0].ids.isEmpty());
}

TEST_F(InspectorRowEdits, KindMenuAndLengthWriteTheIncomingClips) {
    Project p;
    rowEditsVideo(p, 0, 4);
    const Clip b = rowEditsVideo(p, 4, 4);
    const Clip c = rowEditsVideo(p, 8, 4);
    p.editClip(c.id)->transitionIn = Transition{TransitionKind::dissolve, 1.2};
    auto m = model(p);
    const IDSet both{b.id, c.id};
    // No common transition shown: a clip without one gets 0.5 s, a clip with one keeps its own.
    TransitionEdits::pickKind(*m, both, TransitionKind::wipe, 0.5);
    EXPECT_EQ(*rowEditsClip(*m, b.id).transitionIn, (Transition{TransitionKind::wipe, 0.5}));
    EXPECT_EQ(*rowEditsClip(*m, c.id).transitionIn, (Transition{TransitionKind::wipe, 1.2}));
    EXPECT_EQ(m->undoStack().size(), 1);

    // Length drags are live edits; endDuration closes them into one step, the second on the stack.
    TransitionEdits::setDuration(*m, both, 1.0);
    TransitionEdits::setDuration(*m, both, 1.234);
    TransitionEdits::endDuration(*m, both);
    // The stored length keeps hundredths: 1.234 is stored as 1.23.
    EXPECT_DOUBLE_EQ(rowEditsClip(*m, b.id).transitionIn->duration, 1.23);
    EXPECT_EQ(m->undoStack().size(), 2);

    // No kind removes the incoming transition from both clips.
    TransitionEdits::pickKind(*m, both, std::nullopt, 0);
    EXPECT_FALSE(rowEditsClip(*m, b.id).transitionIn);
    EXPECT_FALSE(rowEditsClip(*m, c.id).transitionIn);
}

TEST_F(InspectorRowEdits, LengthBeyondTheMediaIsFittedAsASecondStep) {
    Project p;
    const Clip a = rowEditsVideo(p, 0, 4, 95); // ends at source 99: 1 s of media after the cut
    const Clip b = rowEditsVideo(p, 4, 6, 0.5);
    p.editClip(b.id)->transitionIn = Transition{TransitionKind::dissolve, 1};
    auto m = model(p);
    // a has only 1 s of media past the cut, so a 3 s transition cannot be fully supplied from it.
    TransitionEdits::setDuration(*m, {b.id}, 3);
    TransitionEdits::endDuration(*m, {b.id});
    // One step stores the typed length and a second step fits the clips to the media.
    EXPECT_EQ(m->undoStack().size(), 2);
    // The head gave up what the media could not supply.
    EXPECT_LT(rowEditsClip(*m, b.id).duration, 6);
    EXPECT_GT(rowEditsClip(*m, b.id).sourceStart, 0.5);
    // Undo takes back the fitting alone; the typed length stays.
    m->undo();
    EXPECT_EQ(rowEditsClip(*m, b.id).duration, 6);
    EXPECT_EQ(rowEditsClip(*m, b.id).transitionIn->duration, 3);
    // a only sits before the cut; the test reads none of its fields.
    Q_UNUSED(a);
}

TEST_F(InspectorRowEdits, ShortenedTransitionsExplainThemselves) {
    Project p;
    const Clip a = rowEditsVideo(p, 0, 4, 95.6); // 0.4 s of media left past the cut
    const Clip b = rowEditsVideo(p, 4, 4, 0);    // none before its head
    p.editClip(b.id)->transitionIn = Transition{TransitionKind::dissolve, 1};
    // The test accepts either note, depending on whether transitionSpan finds any blendable span
    // at this cut.
    const auto span = p.transitionSpan(*p.findClip(a.id), *p.findClip(b.id));
    const TransitionSection one = TransitionSection::make(p, {*p.findClip(b.id)});
    ASSERT_EQ(one.rows.size(), 1);
    if (span && span->end - span->start > 0)
        EXPECT_EQ(one.rows[0].note,
                  QString::asprintf("Shortened to %.2fs: no more media beyond the cut.",
                                    span->end - span->start));
    else
        EXPECT_EQ(one.rows[0].note,
                  QStringLiteral("Needs media beyond the cut to blend; try Dip to Black."));
    // The section is marked when a row carries a note.
    EXPECT_TRUE(one.marked);

    // Plenty of media on both sides: no note.
    Project roomy;
    rowEditsVideo(roomy, 0, 4, 10);
    const Clip d = rowEditsVideo(roomy, 4, 4, 40);
    roomy.editClip(d.id)->transitionIn = Transition{TransitionKind::dissolve, 1};
    EXPECT_TRUE(TransitionSection::make(roomy, {*roomy.findClip(d.id)}).rows[0].note.isEmpty());

    // Three cuts, two without media beyond them.
    Project three;
    // t1 and t3 end exactly at the asset's 100 s, and t2 and t4 start at source 0. That leaves the
    // t1|t2 and t3|t4 cuts without media, while t4 runs to source 4 and leaves room before t5.
    const Clip t1 = rowEditsVideo(three, 0, 4, 96);
    const Clip t2 = rowEditsVideo(three, 4, 4, 0);
    const Clip t3 = rowEditsVideo(three, 8, 4, 96);
    const Clip t4 = rowEditsVideo(three, 12, 4, 0);
    const Clip t5 = rowEditsVideo(three, 16, 4, 40);
    for (const QUuid &id : {t2.id, t4.id, t5.id})
        three.editClip(id)->transitionIn = Transition{TransitionKind::dissolve, 1};
    QList<Clip> picked;
    for (const QUuid &id : {t2.id, t4.id, t5.id})
        picked.append(*three.findClip(id));
    const TransitionSection many = TransitionSection::make(three, picked);
    // With several clips picked, the first row's note counts the shortened ones instead of giving
    // a length.
    EXPECT_EQ(many.rows[0].note, QStringLiteral("2 of these are shorter: no more media beyond "
                                                "the cut."));
    Q_UNUSED(t1);
    Q_UNUSED(t3);
}

TEST_F(InspectorRowEdits, FadesSnapToFramesAndNeverOverlapOrGoNegative) {
    Project p;
    // At 30 fps one frame is 1/30 s, and fades are stored in whole frames.
    p.fps = 30;
    const Clip a = rowEditsVideo(p, 0, 2);
    auto m = model(p);
    const IDSet ids{a.id};
    const struct {
        double fadeOutBefore, typedIn, storedIn;
    } rows[] = {
        {0, 0.51, 0.5}, {0, 0.52, 16.0 / 30}, {1.5, 1.0, 0.5}, {0, 5, 2}, {3, 0.5, 0},
    };
    for (const auto &row : rows) {
        // Resets the clip before each row so the rows do not build on one another.
        m->commitEdit([&](Project &pr) {
            pr.editClip(a.id)->fadeIn = 0;
            pr.editClip(a.id)->fadeOut = row.fadeOutBefore;
        });
        m->liveEdit(false, [&](Project &pr) { FadeEdits::setFadeIn(pr, ids, row.typedIn); });
        m->commitLiveEdit();
        EXPECT_NEAR(rowEditsClip(*m, a.id).fadeIn, row.storedIn, 1e-9)
            << row.fadeOutBefore << " " << row.typedIn;
    }
    Project shortClip;
    // These clips are never added to the project; rangeEnd is asked about the clip alone.
    Clip tiny(shortClip.videoTracks[0].id, ClipKind::solid, 0, 0.05);
    Clip longClip(shortClip.videoTracks[0].id, ClipKind::solid, 0, 25);
    // A 0.05 s clip still gets a 0.1 s slider range, a 25 s clip stops at 10 s, and the 2 s clip's
    // range is its length.
    EXPECT_DOUBLE_EQ(FadeEdits::rangeEnd(tiny), 0.1);
    EXPECT_DOUBLE_EQ(FadeEdits::rangeEnd(longClip), 10);
    EXPECT_DOUBLE_EQ(FadeEdits::rangeEnd(*m->project().findClip(a.id)), 2);
}

TEST_F(InspectorRowEdits, FadeResetKeepsCurvesAndPastedFadesLeaveRoomForEachOther) {
    Project p;
    const Clip a = rowEditsVideo(p, 0, 2);
    const Clip source = rowEditsVideo(p, 10, 8);
    p.editClip(a.id)->fadeIn = 0.5;
    p.editClip(a.id)->fadeInCurve = FadeCurve::smooth;
    p.editClip(source.id)->fadeIn = 3;
    p.editClip(source.id)->fadeOut = 3;
    p.editClip(source.id)->fadeOutCurve = FadeCurve::easeIn;
    auto m = model(p);
    // Clearing zeroes the fade lengths but keeps the chosen curves.
    m->commitEdit([&](Project &pr) { FadeEdits::clearFades(pr, {a.id}); });
    EXPECT_EQ(rowEditsClip(*m, a.id).fadeIn, 0);
    EXPECT_EQ(rowEditsClip(*m, a.id).fadeInCurve, FadeCurve::smooth);

    m->setSectionCopy(QStringLiteral("Fade"), rowEditsClip(*m, source.id));
    m->pasteSection(QStringLiteral("Fade"), {a.id});
    // Pasting a 3 s fade-in onto a 2 s clip fits it to 2 s, which leaves the pasted 3 s fade-out
    // no room, so it becomes 0.
    EXPECT_EQ(rowEditsClip(*m, a.id).fadeIn, 2);
    EXPECT_EQ(rowEditsClip(*m, a.id).fadeOut, 0);
    // Curves are pasted as they are, so source's missing in-curve replaces a's smooth one.
    EXPECT_EQ(rowEditsClip(*m, a.id).fadeInCurve, std::nullopt);
    EXPECT_EQ(rowEditsClip(*m, a.id).fadeOutCurve, FadeCurve::easeIn);
    // A copy stored under another title is not offered here.
    EXPECT_FALSE(m->canPasteSection(QStringLiteral("Video fade"), {a.id}));
}

TEST_F(InspectorRowEdits, CaptionStyleRowsRoundAndStepAsTheyShould) {
    Project p;
    // The caption track lives while a clip is captioned.
    Clip talk(p.audioTracks[0].id, ClipKind::audio, 0, 5);
    // The captioned audio clip is the reason the caption track exists in this project.
    talk.captioned = true;
    p.clips.append(talk);
    p.captions = CaptionTrack{};
    p.captions->style.size = 40;
    auto m = model(p);
    // Sizes are rounded by the row (52.2 → 52, 90.4 → 90). This call form keeps one live edit open
    // across all three until commitLiveEdit, giving one step.
    for (double v : {52.2, 70.0, 90.4})
        m->editCaptionStyle(true, false, [&](CaptionStyle &s) { s.size = std::round(v); });
    m->commitLiveEdit();
    EXPECT_EQ(m->project().captions->style.size, 90);
    EXPECT_EQ(m->undoStack().size(), 1);
    // The undo stack only counts steps that can be undone, so the next count starts from 0 again.
    m->undo();
    EXPECT_EQ(m->project().captions->style.size, 40);

    // This call form groups picks by pause: three colours 0.3 s apart, then 0.8 s of quiet, make
    // one step.
    for (RGBA c : {RGBA::black(), RGBA{1, 0, 0, 1}, RGBA{0, 1, 0, 1}}) {
        m->editCaptionStyle(true, true, [&](CaptionStyle &s) { s.textColor = c; });
        f.loop.advance(0.3);
    }
    f.loop.advance(0.8);
    EXPECT_EQ(m->undoStack().size(), 1);
    // This call form commits each flip at once: two steps, bringing the count to 3, and two flips
    // leave outline where it started.
    for (int i = 0; i < 2; ++i)
        m->editCaptionStyle(false, false, [](CaptionStyle &s) { s.outline = !s.outline; });
    EXPECT_EQ(m->undoStack().size(), 3);
    EXPECT_TRUE(m->project().captions->style.outline);

    Project bare;
    auto n = model(bare);
    // A project with no caption track gets no edit, no step and no caption track.
    n->editCaptionStyle(false, false, [](CaptionStyle &s) { s.highlight = !s.highlight; });
    EXPECT_EQ(n->undoStack().size(), 0);
    EXPECT_FALSE(n->project().captions);
}
