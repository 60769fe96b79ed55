/*
 * Checks the editor model's marker and in/out editing. Each test builds a fresh model through
 * modelWith, calls one marker method, and reads back the marker list, the open marker editor and
 * the undo stack. Many checks are about what must not be recorded: unknown ids, no-op updates,
 * empty clears and opening a nearby marker all leave the undo stack alone. Renames and drags show
 * that a run of live changes becomes one undo step, closed by a pause on the fixture's loop or by
 * commitLiveEdit.
 */
#include "EditorFixtures.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Sets only time and name; every other field, id and tint included, keeps what Marker's default
// construction gives it.
Marker marker(double time, const QString &name) {
    Marker m;
    m.time = time;
    m.name = name;
    return m;
}

// A model at 30 fps whose project holds the given markers (none: the list is absent).
std::unique_ptr<EditorModel> modelWith(EditorFixture &f, QList<Marker> markers) {
    auto m = f.makeModel();
    Project p = m->project();
    if (!markers.isEmpty()) {
        // A SharedList is made only when there is something to put in it, so tests that start
        // empty see markers unset rather than set to an empty list.
        p.markers = SharedList<Marker>();
        for (const Marker &mk : markers)
            p.markers->append(mk);
    }
    // The project goes in through setProject, not commitEdit, which is why tests can expect an
    // empty undo stack right after building the model.
    m->setProject(p);
    return m;
}

} // namespace

TEST(Markers, AddMarkerAtThePlayheadMakesTheFirstList) {
    EditorFixture f;
    auto m = modelWith(f, {});
    m->setPlayhead(1.0);
    m->addMarker();
    ASSERT_TRUE(m->project().markers);
    ASSERT_EQ(m->project().markers->size(), 1);
    const Marker &added = (*m->project().markers)[0];
    EXPECT_EQ(added.name, u"Marker 1"_s);
    EXPECT_EQ(added.time, 1.0);
    EXPECT_EQ(added.tint, Marker::Tint::yellow);
    EXPECT_EQ(m->undoStack().size(), 1);
    EXPECT_FALSE(m->editingMarker());
}

TEST(Markers, AddMarkerSnapsThePlayheadToTheFrameGrid) {
    EditorFixture f;
    auto m = modelWith(f, {});
    // 0.4/30 s is four tenths of a frame past 2.0, so rounding to the nearest frame lands back on
    // 2.0.
    m->setPlayhead(2.0 + 0.4 / 30);
    m->addMarker();
    EXPECT_DOUBLE_EQ((*m->project().markers)[0].time, 2.0);
}

TEST(Markers, AddMarkerNearAMarkerOpensTheEarliestWithinHalfAFrame) {
    struct Case {
        const char *name;
        QList<double> times;
        int opened;
    };
    // Half a frame is 1/60 ≈ 0.0167 s around the playhead at 1.0, and 1.01, 1.012 and 0.99 all
    // fall inside it; with two inside, index 1 (0.99) opens because it is earlier in time, not
    // earlier in the list.
    const Case cases[] = {
        {"one marker 0.01 s away", {1.01}, 0},
        {"the earlier of two in time", {1.012, 0.99}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EditorFixture f;
        QList<Marker> markers;
        for (double t : c.times)
            markers.append(marker(t, u"M"_s));
        auto m = modelWith(f, markers);
        m->setPlayhead(1.0);
        m->addMarker();
        EXPECT_EQ(m->editingMarker(), markers[c.opened].id);
        EXPECT_EQ(m->project().markers->size(), c.times.size());
        EXPECT_TRUE(m->undoStack().isEmpty());
    }
}

TEST(Markers, NewMarkerIsNamedAfterTheCountOfMarkers) {
    EditorFixture f;
    auto m = modelWith(f, {marker(1, u"Marker 1"_s), marker(3, u"Marker 3"_s)});
    m->setPlayhead(5);
    m->addMarker();
    // Two markers exist, so the new one is named "Marker 3" although that name is taken: the name
    // comes from the count plus one.
    EXPECT_EQ(m->project().markers->back().name, u"Marker 3"_s);
}

TEST(Markers, DeletingTheOnlyMarkerLeavesNoList) {
    EditorFixture f;
    const Marker only = marker(1, u"Marker 1"_s);
    auto m = modelWith(f, {only});
    m->deleteMarker(only.id);
    // Removing the last marker returns the list to unset, the state of a project that never had
    // markers.
    EXPECT_FALSE(m->project().markers);
    EXPECT_EQ(m->undoStack().size(), 1);
}

TEST(Markers, DeletingAMarkerClosesOnlyItsOwnEditor) {
    EditorFixture f;
    const Marker a = marker(1, u"A"_s);
    const Marker b = marker(2, u"B"_s);
    auto m = modelWith(f, {a, b});
    m->setEditingMarker(a.id);
    m->deleteMarker(b.id);
    EXPECT_EQ(m->editingMarker(), a.id);
    m->deleteMarker(a.id);
    EXPECT_FALSE(m->editingMarker());
}

TEST(Markers, UnknownMarkerIdsChangeNothing) {
    EditorFixture f;
    auto m = modelWith(f, {marker(1, u"A"_s)});
    const QUuid unknown = QUuid::createUuid();
    m->deleteMarker(unknown);
    m->updateMarker(unknown, [](Marker &mk) { mk.tint = Marker::Tint::red; });
    m->dragMarker(unknown, [](Marker &mk) { mk.time = 9; });
    EXPECT_TRUE(m->undoStack().isEmpty());
    EXPECT_FALSE(m->liveSnapshot().has_value());
}

TEST(Markers, ClearAllMarkers) {
    EditorFixture f;
    const QUuid open = QUuid::createUuid();
    {
        SCOPED_TRACE("without markers");
        auto m = modelWith(f, {});
        m->setEditingMarker(open);
        m->clearAllMarkers();
        // With no markers the clear is a no-op: no step, and the open editor id stays although it
        // names no marker.
        EXPECT_TRUE(m->undoStack().isEmpty());
        EXPECT_EQ(m->editingMarker(), open);
    }
    {
        SCOPED_TRACE("with markers");
        auto m = modelWith(f, {marker(1, u"A"_s), marker(2, u"B"_s)});
        m->setEditingMarker(open);
        m->clearAllMarkers();
        EXPECT_FALSE(m->project().markers);
        EXPECT_FALSE(m->editingMarker());
        EXPECT_EQ(m->undoStack().size(), 1);
    }
}

TEST(Markers, UpdateChangesTheMarkerInOneStep) {
    EditorFixture f;
    const Marker a = marker(1, u"A"_s);
    auto m = modelWith(f, {a});
    m->updateMarker(a.id, [](Marker &mk) { mk.tint = Marker::Tint::green; });
    EXPECT_EQ((*m->project().markers)[0].tint, Marker::Tint::green);
    EXPECT_EQ(m->undoStack().size(), 1);
    m->updateMarker(a.id, [](Marker &mk) { mk.tint = Marker::Tint::green; });
    // The tint is already green, so nothing changes and no second step is recorded.
    EXPECT_EQ(m->undoStack().size(), 1);
}

TEST(Markers, TypingANameThenPausingIsOneStep) {
    EditorFixture f;
    const Marker a = marker(1, u"Marker 1"_s);
    auto m = modelWith(f, {a});
    QString typed;
    for (QChar c : u"Intro"_s) {
        typed += c;
        m->renameMarker(a.id, typed);
        f.loop.advance(0.2);
    }
    EXPECT_TRUE(m->undoStack().isEmpty());
    // One second after the last keystroke the five renames have become one step, and one undo goes
    // back past every letter.
    f.loop.advance(0.8);
    EXPECT_EQ(m->undoStack().size(), 1);
    EXPECT_EQ((*m->project().markers)[0].name, u"Intro"_s);
    m->undo();
    EXPECT_EQ((*m->project().markers)[0].name, u"Marker 1"_s);
}

TEST(Markers, DragAcrossTheTimelineIsOneStep) {
    EditorFixture f;
    const Marker a = marker(1, u"A"_s);
    auto m = modelWith(f, {a});
    for (double t = 1.5; t <= 10; t += 0.5)
        m->dragMarker(a.id, [t](Marker &mk) { mk.time = t; });
    f.loop.advance(5);
    EXPECT_TRUE(m->undoStack().isEmpty());
    m->commitLiveEdit();
    EXPECT_EQ(m->undoStack().size(), 1);
    EXPECT_EQ((*m->project().markers)[0].time, 10);
    m->undo();
    EXPECT_EQ((*m->project().markers)[0].time, 1);
}

TEST(Markers, InAndOutAtThePlayhead) {
    struct Case {
        const char *name;
        std::optional<double> in, out;
        bool setIn;
        std::optional<double> wantIn, wantOut;
    };
    // The playhead is 0.3 of a frame past 4.0 and snaps to 4.0. A mark set at or beyond the other
    // mark clears the other, including equal times; otherwise both stay.
    const Case cases[] = {
        {"in at 4 with out at 3", std::nullopt, 3.0, true, 4.0, std::nullopt},
        {"out at 4 with in at 4", 4.0, std::nullopt, false, std::nullopt, 4.0},
        {"in at 4 before out at 6", std::nullopt, 6.0, true, 4.0, 6.0},
        {"out at 4 after in at 1", 1.0, std::nullopt, false, 1.0, 4.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EditorFixture f;
        auto m = modelWith(f, {});
        Project p = m->project();
        p.inPoint = c.in;
        p.outPoint = c.out;
        m->setProject(p);
        m->setPlayhead(4.0 + 0.3 / 30);
        c.setIn ? m->setInAtPlayhead() : m->setOutAtPlayhead();
        EXPECT_EQ(m->project().inPoint, c.wantIn);
        EXPECT_EQ(m->project().outPoint, c.wantOut);
        EXPECT_EQ(m->undoStack().size(), 1);
    }
}

TEST(Markers, ClearInOutWithoutMarksLeavesNoStep) {
    EditorFixture f;
    auto m = modelWith(f, {});
    m->commitEdit([](Project &p) { p.fps = 25; });
    m->undo();
    m->clearInOut();
    EXPECT_TRUE(m->undoStack().isEmpty());
    // clearInOut with no marks neither records a step nor drops the redo entry left by undoing the
    // fps edit.
    EXPECT_EQ(m->redoStack().size(), 1);
}

TEST(Markers, DraggingTheInEdgePastTheOutEdgeKeepsBoth) {
    EditorFixture f;
    auto m = modelWith(f, {});
    m->setInPoint(2);
    m->setOutPoint(5);
    for (double t : {3.0, 5.0, 7.0})
        m->dragRangeEdge(true, t);
    m->commitLiveEdit();
    // A dragged edge neither clears nor clamps the other edge. setInPoint and setOutPoint each
    // record a step and the committed drag the third.
    EXPECT_EQ(m->project().inPoint, 7.0);
    EXPECT_EQ(m->project().outPoint, 5.0);
    EXPECT_EQ(m->undoStack().size(), 3);
}
