// The entries of the show when changes land at once: play, perform, the wait for a running
// show or a busy Magic, and the "magicShowWork" setting.
#include "../editor/EditorFixtures.h"
#include "../model/ModelFixtures.h"
#include "editor/MagicState.h"
#include "magic/MagicShow.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Resets the shared MagicState on both ends so that a busy flag or a queued perform never leaks
// into the next test. It also registers no window geometry, which is why a play that wants motion
// has nowhere to run.
struct EntryFixture : EditorFixture {
    std::unique_ptr<EditorModel> model = makeModel();
    QUuid track = model->project().videoTracks[0].id;

    EntryFixture() {
        MagicState::shared().reset();
        MagicShow::setGeometry(nullptr);
    }
    ~EntryFixture() { MagicState::shared().reset(); }

    // Three one-second solid clips at 0, 1 and 2 on the first video track, based on the model's
    // current project.
    MagicPlan threeTaskPlan() const {
        MagicPlan plan{model->project(), {}};
        for (int i = 0; i < 3; ++i)
            plan.tasks.append(MagicTask(MagicEdit::place({Clip(track, ClipKind::solid, i, 1)})));
        return plan;
    }
};

} // namespace

// Only a stored boolean false turns the show off; a missing value, a string or the integer 1 all
// leave it on.
TEST(MagicShowEntry, ShowsWorkFollowsTheStoredBooleanOnly) {
    EntryFixture f;
    const struct {
        QVariant stored;
        bool shows;
    } rows[] = {{QVariant(), true},
                {QVariant(u"no"_s), true},
                {QVariant(1), true},
                {QVariant(false), false},
                {QVariant(true), true}};
    for (const auto &row : rows) {
        // An invalid QVariant stands for no stored value at all.
        if (row.stored.isValid())
            UserDefaults::setValue(u"magicShowWork"_s, row.stored);
        else
            UserDefaults::remove(u"magicShowWork"_s);
        EXPECT_EQ(MagicShow::showsWork(), row.shows) << row.stored.toString().toStdString();
    }
}

// With the show off, play lands all three tasks at once: the completion has already run when play
// returns, and the history gains a single step.
TEST(MagicShowEntry, PlayAtOnceIsOneUndoStepAndRunsTheCompletionFirst) {
    EntryFixture f;
    UserDefaults::setValue(u"magicShowWork"_s, false);
    const MagicPlan plan = f.threeTaskPlan();
    bool completed = false;
    EXPECT_TRUE(MagicShow::play(plan, f.model.get(), [&] { completed = true; }));
    EXPECT_TRUE(completed);
    EXPECT_EQ(f.model->undoStack().size(), 1);
    EXPECT_EQ(f.model->project().clips.size(), 3);
}

TEST(MagicShowEntry, PlayRefusesEmptyStaleOrUnshowablePlans) {
    EntryFixture f;
    UserDefaults::setValue(u"magicShowWork"_s, false);
    bool completed = false;
    auto then = [&] { completed = true; };
    EXPECT_FALSE(MagicShow::play(MagicPlan{f.model->project(), {}}, f.model.get(), then));

    MagicPlan stale = f.threeTaskPlan();
    // The origin is taken before a track is added, so it no longer matches the model's project and
    // play refuses the plan.
    stale.origin = f.model->project();
    f.model->addTrack(TrackKind::video);
    EXPECT_FALSE(MagicShow::play(stale, f.model.get(), then)) << "made against another project";

    UserDefaults::setValue(u"magicShowWork"_s, true);
    EXPECT_FALSE(MagicShow::play(f.threeTaskPlan(), f.model.get(), then))
        << "motion wanted and no window registered";
    // A refused play never calls its completion and never touches the history.
    EXPECT_FALSE(completed);
    EXPECT_EQ(f.model->undoStack().size(), 1) << "only the added track";
}

// While Magic is busy every perform call waits, the empty one included. Clearing busy lands them
// in call order, each answering with its performer's start point, and only calls with edits add an
// undo step.
TEST(MagicShowEntry, PerformWaitsWhileBusyThenLandsInCallOrder) {
    EntryFixture f;
    MagicState::shared().setBusy(true);
    QStringList answers;
    auto performer = [&](const QString &name) {
        MagicShow::Performer p;
        p.name = name;
        p.start = QPointF(10, 20);
        // The name is copied into the callback because the parameter reference does not outlive
        // performer().
        p.done = [&answers, name](std::optional<QPointF> at) {
            answers.append(name + (at == QPointF(10, 20) ? u" at start"_s : u" elsewhere"_s));
        };
        return p;
    };
    MagicShow::perform({MagicEdit::place({Clip(f.track, ClipKind::solid, 0, 1)})}, f.model.get(),
                       performer(u"first"_s));
    MagicShow::perform({}, f.model.get(), performer(u"empty"_s));
    MagicShow::perform({MagicEdit::place({Clip(f.track, ClipKind::solid, 1, 1)}),
                        MagicEdit::place({Clip(f.track, ClipKind::solid, 2, 1)})},
                       f.model.get(), performer(u"second"_s));
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_EQ(MagicShow::waitingCount(), 3);

    MagicState::shared().setBusy(false);
    EXPECT_EQ(answers,
              (QStringList{u"first at start"_s, u"empty at start"_s, u"second at start"_s}));
    EXPECT_EQ(f.model->undoStack().size(), 2) << "one step per call, none for the empty one";
    EXPECT_EQ(f.model->project().clips.size(), 3);
}

// Closing the model answers its waiting perform through failed. The second wait, on another model,
// depends on its client; once that client is destroyed the wait is dropped without calling either
// callback, so done stays false and no wait is left.
TEST(MagicShowEntry, AWaitWhoseModelClosesAnswersThatTheProjectWasClosed) {
    EntryFixture f;
    MagicState::shared().setBusy(true);
    QString failure;
    bool done = false;
    MagicShow::Performer p;
    p.done = [&](std::optional<QPointF>) { done = true; };
    p.failed = [&](const QString &message) { failure = message; };
    MagicShow::perform({MagicEdit::place({Clip(f.track, ClipKind::solid, 0, 1)})}, f.model.get(),
                       p);

    auto client = std::make_unique<QObject>();
    MagicShow::Performer dropped;
    dropped.done = [&](std::optional<QPointF>) { done = true; };
    dropped.failed = [&](const QString &) { done = true; };
    dropped.client = client.get();
    dropped.waitsForClient = true;
    auto other = f.makeModel(u"other"_s);
    MagicShow::perform({}, other.get(), dropped);

    f.model.reset();
    EXPECT_EQ(failure, u"The project was closed."_s);
    client.reset();
    MagicState::shared().setBusy(false);
    EXPECT_FALSE(done);
    EXPECT_EQ(MagicShow::waitingCount(), 0);
}
