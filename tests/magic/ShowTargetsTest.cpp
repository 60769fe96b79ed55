// Where a show's agents act, and what it lights on the timeline, over the fake window.
#include "ShowFixtures.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Adds a 12.5 s clip at 0 s on the first video track and a 1.25 s clip at 20 s on the second, then
// runs a show over an empty plan. With x = 176 + 80·t, the wide clip spans x 176 to 1176 at y 530,
// and the narrow one spans x 1776 to 1876 at y 593.
struct TargetsFixture : ShowFixture {
    std::shared_ptr<ShowRun> show;
    QUuid wide;   // 12.5 s: 1000 points at 80 pps
    QUuid narrow; // 1.25 s: 100 points

    TargetsFixture() {
        Project p = model->project();
        p.clips.append(Clip(v1, ClipKind::solid, 0, 12.5));
        wide = p.clips.back().id;
        p.clips.append(Clip(v2, ClipKind::solid, 20, 1.25));
        narrow = p.clips.back().id;
        model->setProject(p);
        show = std::make_shared<ShowRun>(*model, MagicPlan{p, {}}, geometry);
    }
};

} // namespace

TEST(ShowTargets, TheInspectorAreaFallsBackToTheRightHandColumn) {
    TargetsFixture f;
    // With no inspector anchor, the area is the column right of the timeline: x 1160, 320 wide up
    // to the window's 1480, and 440 high while the timeline starts at 500.
    EXPECT_EQ(f.show->inspectorArea(), QRectF(1160, 52, 320, 440));
    f.geometry.timeline.moveTop(200);
    // Moving the timeline up to 200 would shrink the column, so it keeps its 300-point minimum
    // height.
    EXPECT_EQ(f.show->inspectorArea(), QRectF(1160, 52, 320, 300)) << "at least 300 high";
    f.geometry.anchors.insert(u"inspector"_s, QRectF(900, 60, 330, 500));
    // A registered inspector anchor replaces the fallback column outright.
    EXPECT_EQ(f.show->inspectorArea(), QRectF(900, 60, 330, 500));

    f.geometry.anchors.clear();
    f.geometry.timeline.moveTop(500);
    ShowSchedule::Input input;
    const MagicPlan plan = f.show->plan();
    input.plan = &plan;
    input.inspectorArea = f.show->inspectorArea();
    input.actionPoints = [](const MagicEdit &, const ShowScript &) {
        return std::pair(QPointF(), QPointF());
    };
    // A 320 by 440 area gives cards of 296 by 96 points and three rows.
    const ShowScript script = ShowSchedule::make(input);
    EXPECT_EQ(script.cardSize, QSizeF(296, 96));
    EXPECT_EQ(script.cardSlots, 3);
}

TEST(ShowTargets, ActionPointsByEdit) {
    TargetsFixture f;
    // W and N are the fake window's rectangles for the two clips; the expected points below are
    // offsets from them.
    const QRectF W = *f.geometry.clipRect(*f.model->project().findClip(f.wide), f.model->project());
    const QRectF N =
        *f.geometry.clipRect(*f.model->project().findClip(f.narrow), f.model->project());
    const Clip wideClip = *f.model->project().findClip(f.wide);
    Clip narrowCopy = *f.model->project().findClip(f.narrow);
    const QPointF centre = f.geometry.timeline.center();
    ShowScript script;
    script.finalProject = f.model->project();
    const struct {
        const char *name;
        MagicEdit edit;
        QPointF grab, release;
    } rows[] = {
        {"place of a 1000-pt clip", MagicEdit::place({wideClip}, QUuid::createUuid()),
         QPointF(125, 450 + 18), QPointF(W.left() + 78, W.center().y())},
        {"place of a 100-pt clip", MagicEdit::place({narrowCopy}), QPointF(160 + 13, 90 + 13),
         QPointF(N.left() + 30, N.center().y())},
        {"gain 0 to -60 dB", MagicEdit::gain(f.wide, 0, -60),
         QPointF(W.left() + 70, W.top() + 0.3 * 62), QPointF(W.left() + 70, W.top() + 0.92 * 62)},
        {"gain on a narrow clip", MagicEdit::gain(f.narrow, 12, 0),
         QPointF(N.left() + 50, N.top() + 0.1 * 62), QPointF(N.left() + 50, N.top() + 0.3 * 62)},
        {"fade-out to 0 s", MagicEdit::fadeOut(f.wide, 0), QPointF(W.right() - 6, W.top() + 8),
         QPointF(W.right() - 6, W.top() + 8)},
        {"fade-in to 1 s", MagicEdit::fadeIn(f.wide, 1), QPointF(W.left() + 6, W.top() + 8),
         QPointF(W.left() + 80, W.top() + 8)},
        {"look without a card", MagicEdit::look(f.wide, u"Warm"_s),
         QPointF(W.center().x(), 500 - 160), QPointF(W.center().x(), 500 - 160)},
        {"blade", MagicEdit::blade({f.wide}, 3, {}), QPointF(f.geometry.timeX(3), W.center().y()),
         QPointF(f.geometry.timeX(3), W.center().y())},
        {"transition", MagicEdit::transition(f.wide, Transition{}),
         QPointF(W.left(), W.center().y()), QPointF(W.left() + 62, W.center().y() + 20)},
        {"move of a missing clip", MagicEdit::move({QUuid::createUuid()}, 0, 4), centre, centre},
        {"trim of nothing", MagicEdit::trimHead({}, 0, 1), centre, centre},
    };
    // Each row checks where an agent grabs and releases. A place drops at mid height 78 points
    // into the wide clip or 30 into the narrow one. Gains drag vertically at 70 or 50 points in,
    // and fades act 6 points inside the edge. A look without a card acts 160 points above the
    // timeline, and a blade acts at its cut time. A move of a clip not in the project, or a trim
    // of nothing, stays at the timeline centre.
    for (const auto &r : rows) {
        const auto [grab, release] = f.show->actionPoints(r.edit, script);
        EXPECT_EQ(grab, r.grab) << r.name;
        EXPECT_EQ(release, r.release) << r.name;
    }
}

TEST(ShowTargets, AGradeOnA330PointCardMovesAlongItsKnobRow) {
    TargetsFixture f;
    ShowScript script;
    script.cardSize = QSizeF(330, 96);
    ShowCard card;
    card.clip = f.wide;
    card.row = 1;
    script.cards.emplace(f.wide, card);
    // Cards are inset 12 points from the area's left. Row 0 starts 52 under the area's top and row
    // 1 sits 102 below it, giving 1172 by 52 + 52 + 102 = 206.
    const QRectF frame = f.show->cardFrame(card, script);
    EXPECT_EQ(frame, QRectF(1160 + 12, 52 + 52 + 102, 330, 96));
    // A grade knob drag runs along its row from 184 to 234 points into the card, 54 points down;
    // the look grab is at 119, 35.
    const auto [grab, release] =
        f.show->actionPoints(MagicEdit::grade(f.wide, MagicGradeKey::exposure, 1), script);
    EXPECT_EQ(grab, QPointF(frame.left() + 184, frame.top() + 54));
    EXPECT_EQ(release, QPointF(frame.left() + 234, frame.top() + 54));
    const auto [lookGrab, lookRelease] =
        f.show->actionPoints(MagicEdit::look(f.wide, u"Warm"_s), script);
    EXPECT_EQ(lookGrab, QPointF(frame.left() + 119, frame.top() + 35));
    // knobX for saturation at 100 on a 330-wide card is 84 + 200 = 284.
    EXPECT_EQ(ShowRun::knobX(MagicGradeKey::saturation, 100, 330), 84 + 200);
}

TEST(ShowTargets, LibraryItemsOutOfTheListActAtItsEdgeMarkers) {
    TargetsFixture f;
    const QUuid asset = QUuid::createUuid();
    // The list spans y 200 to 500 with its centre at x 125. Edge markers are 64 by 36, centred
    // there, with the top one 20 points below the list's top and the bottom one 30 points above
    // its bottom.
    f.geometry.anchors.insert(u"libraryList"_s, QRectF(0, 200, 250, 300));
    const QRectF top(125 - 32, 220, 64, 36);
    const QRectF bottom(125 - 32, 500 - 30, 64, 36);
    // Without an asset the default 26-point rectangle is used. An asset that no view can place is
    // shown at the bottom marker.
    EXPECT_EQ(f.show->libraryRect(std::nullopt), QRectF(160, 90, 26, 26)) << "no addText anchor";
    EXPECT_EQ(f.show->libraryRect(asset), bottom) << "no view and nothing listed";

    // A geometry that returns one set rectangle for any asset. It is registered in place of the
    // fixture's and put back at the end.
    struct ListedGeometry : FakeShowGeometry {
        std::optional<QRectF> at;
        std::optional<QRectF> assetRect(const QUuid &) const override { return at; }
    } listed;
    listed.anchors = f.geometry.anchors;
    MagicShow::setGeometry(&listed);
    auto show = std::make_shared<ShowRun>(*f.model, MagicPlan{f.model->project(), {}}, listed);
    listed.at = QRectF(10, 260, 200, 40);
    // A rectangle inside the list is used as is. One below the list clamps to the bottom marker,
    // and one above clamps to the top marker.
    EXPECT_EQ(show->libraryRect(asset), *listed.at);
    listed.at = QRectF(10, 900, 200, 40);
    EXPECT_EQ(show->libraryRect(asset), bottom);
    listed.at = QRectF(10, 0, 200, 40);
    EXPECT_EQ(show->libraryRect(asset), top);
    MagicShow::setGeometry(&f.geometry);
}

TEST(ShowTargets, StoredPointsStayWhenTheTimelineScrolls) {
    ShowFixture f;
    const auto ids = f.seedClips(2);
    ASSERT_TRUE(MagicShow::play(
        MagicPlan{f.model->project(), {MagicTask(MagicEdit::gain(ids[1], 0, -6))}}, f.model.get()));
    ShowRun *show = MagicShow::current();
    // Points stored when the show starts don't move when the zoom changes from 80 to 200 points
    // per second.
    const auto stored = show->points(0, true);
    f.geometry.pps = 200;
    EXPECT_EQ(show->points(0, true), stored);
    // Two hover queries for the same slot and agent agree.
    EXPECT_EQ(show->hoverPoint(0, show->script().agents[0]),
              show->hoverPoint(0, show->script().agents[0]));
}

TEST(ShowTargets, MarksFollowEachSlotsProgress) {
    ShowFixture f;
    const auto ids = f.seedClips(3);
    const QUuid link = QUuid::createUuid();
    Project p = f.model->project();
    p.editClip(ids[1])->linkID = link;
    p.editClip(ids[2])->linkID = link;
    f.model->setProject(p);
    const Clip placed(f.v2, ClipKind::solid, 8, 1);
    // A head trim, then a blade of two linked clips, then a placement, each waiting on the task
    // before it.
    MagicPlan plan{p,
                   {MagicTask(MagicEdit::trimHead({ids[0]}, 0, 0.5)),
                    MagicTask(MagicEdit::blade({ids[1], ids[2]}, 3, {}), {0}),
                    MagicTask(MagicEdit::place({placed}), {1})}};
    ASSERT_TRUE(MagicShow::play(plan, f.model.get()));
    ShowRun *show = MagicShow::current();
    const auto &table = show->script().slotTable;
    auto slotOf = [&](int task) -> const ShowSlot & {
        for (const ShowSlot &s : table)
            if (s.task == task)
                return s;
        return table.first();
    };
    const ShowSlot &trim = slotOf(0);
    const double span = trim.end - trim.start;
    const struct {
        double t;
        bool snap, left, selected;
    } trimRows[] = {{trim.start + 0.5 * span, false, true, true},
                    {trim.start + 0.8 * span, true, true, true},
                    {trim.end + 0.05, false, false, true},
                    {trim.end + 0.2, false, false, false}};
    // Halfway through the trim, the clip is marked left but not snapped, and at 80% a snap shows.
    // 0.05 s after the end only the selection remains, and by 0.2 s that is gone too.
    for (const auto &r : trimRows) {
        const MagicMarks m = show->marks(r.t);
        EXPECT_EQ(!m.snaps.isEmpty(), r.snap) << r.t;
        EXPECT_EQ(m.left.contains(ids[0]), r.left) << r.t;
        EXPECT_EQ(m.selected.contains(ids[0]), r.selected) << r.t;
    }
    const ShowSlot &blade = slotOf(1);
    EXPECT_EQ(show->marks((blade.start + blade.end) / 2).cuts.size(), 2)
        << "one cut line per linked clip";
    const ShowSlot &place = slotOf(2);
    // A placed clip is selected only once its slot has ended.
    EXPECT_FALSE(show->marks(place.end - 0.01).selected.contains(placed.id));
    EXPECT_TRUE(show->marks(place.end + 0.01).selected.contains(placed.id));
}

TEST(ShowTargets, TheBackdropFadesOverAFifteenthOfASecondAndCountsItsCards) {
    ShowFixture f;
    const auto ids = f.seedClips(3);
    MagicPlan plan{f.model->project(), {}};
    for (const QUuid &id : ids)
        plan.tasks.append(MagicTask(MagicEdit::grade(id, MagicGradeKey::exposure, 0.5)));
    ASSERT_TRUE(MagicShow::play(plan, f.model.get()));
    ShowRun *show = MagicShow::current();
    // backdropSpan holds the backdrop's start and end times.
    const auto [s, e] = show->script().backdropSpan;
    // Opacity is half 0.075 s after the start, full in between, half again 0.075 s after the end,
    // and zero by 0.2 s after the end.
    EXPECT_DOUBLE_EQ(show->backdropOpacity(s + 0.075), 0.5);
    EXPECT_DOUBLE_EQ(show->backdropOpacity((s + e) / 2), 1);
    EXPECT_DOUBLE_EQ(show->backdropOpacity(e + 0.075), 0.5);
    EXPECT_DOUBLE_EQ(show->backdropOpacity(e + 0.2), 0);
    double allUp = 0;
    for (const auto &[id, card] : show->script().cards)
        allUp = std::max(allUp, card.appear);
    // Once every card has appeared, the label counts them as "3 clips"; at the end of the span it
    // is empty.
    EXPECT_EQ(show->backdropCount(allUp), u"3 clips"_s);
    EXPECT_EQ(show->backdropCount(e), QString());
}
