// The sequence and project tools live and in a draft, the draft record itself, and the common
// edit path's wait for its turn.
#include "mcp/MCPTools.h"
#include "McpFixtures.h"
#include "editor/MagicState.h"
#include "magic/MCPDraft.h"
#include "magic/MagicShow.h"
#include "mcp/MCPPerform.h"
#include "mcp/MCPReaders.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace {

using McpToolsFixture = McpToolFixture;

} // namespace

// f.say returns a tool's answer text. The live calls show that kind is matched exactly: "Audio" is
// not "audio" and yields a video track (V3), while "audio" yields A3. Each add is one undo step on
// the model.
TEST(McpTools, AddTrackIsOneUndoStepLiveAndOneDraftStep) {
    McpToolsFixture f;
    EXPECT_EQ(f.say(u"add_track"_s, {{u"kind"_s, u"Audio"_s}}), u"Added V3."_s);
    EXPECT_EQ(f.model->undoStack().size(), 1);
    EXPECT_EQ(f.say(u"add_track"_s, {{u"kind"_s, u"audio"_s}}), u"Added A3."_s);
    EXPECT_EQ(f.model->undoStack().size(), 2);

    const Project live = f.model->project();
    auto draft = MCPDraft::make(live, f.model.get());
    EXPECT_EQ(f.say(u"add_track"_s, {{u"kind"_s, u"audio"_s}}, draft), u"Added A4."_s);
    EXPECT_EQ(draft->steps().size(), 1);
    EXPECT_EQ(f.model->project(), live) << "the live project is untouched";
    // Undo in a draft steps back the draft's own history, not the model's undo stack. The answer
    // reports the clip count of the draft project.
    EXPECT_EQ(f.say(u"history"_s, {{u"action"_s, u"undo"_s}}, draft),
              u"Done. 0 clips on the timeline."_s);
    EXPECT_EQ(draft->project().audioTracks.size(), 3);
    EXPECT_EQ(f.say(u"history"_s, {{u"action"_s, u"undo"_s}}, draft), u"Nothing to undo."_s);
    f.say(u"history"_s, {{u"action"_s, u"redo"_s}}, draft);
    EXPECT_EQ(draft->project().audioTracks.size(), 4);
    // Every call made through the draft counts, including the undo that found nothing: add_track,
    // undo, undo, redo makes 4.
    EXPECT_EQ(draft->calls(), 4);
    EXPECT_EQ(draft->lastTool(), u"history"_s);
    // Closing removes the draft from the token registry that MCPDraft::find searches.
    draft->close();
}

TEST(McpTools, SetSequenceChecksSizesAndSnapsRates) {
    McpToolsFixture f;
    // Rows run in order against one fixture, so each expected width, height and fps is the state
    // left after that row, not a fresh default.
    const struct {
        QJsonObject arguments;
        QString error;
        qint64 width, height;
        double fps;
    } rows[] = {
        {{{u"width"_s, 8192}, {u"height"_s, 16}}, {}, 8192, 16, 30},
        {{{u"width"_s, 8193}, {u"height"_s, 1080}},
         u"Width and height are 16…8192."_s,
         8192,
         16,
         30},
        {{{u"width"_s, 1920}}, {}, 8192, 16, 30},
        {{{u"width"_s, 1920.5}, {u"height"_s, 1080}}, {}, 8192, 16, 30},
        {{{u"fps"_s, 24.5}}, {}, 8192, 16, 24},
        {{{u"fps"_s, 27}}, {}, 8192, 16, 25},
        {{{u"fps"_s, 28}}, {}, 8192, 16, 29.97},
        {{{u"fps"_s, 0}}, {}, 8192, 16, 30},
        {{{u"fps"_s, 1000}}, {}, 8192, 16, 120},
        {{{u"fps"_s, u"24"_s}}, {}, 8192, 16, 120},
    };
    // Traced: 8192x16 is accepted at the upper and lower bounds; 8193 fails and leaves 8192x16; a
    // width alone, or a non-integer width, changes nothing and gives no error; fps 24.5, 27 and 28
    // snap to 24, 25 and 29.97; 0 gives 30; 1000 is held to 120; a string fps is ignored.
    for (const auto &row : rows) {
        const auto answer = f.run(u"set_sequence"_s, row.arguments);
        EXPECT_EQ(answer.error.value_or(QString()), row.error)
            << QJsonDocument(row.arguments).toJson().constData();
        EXPECT_EQ(f.model->project().width, row.width);
        EXPECT_EQ(f.model->project().height, row.height);
        EXPECT_DOUBLE_EQ(f.model->project().fps, row.fps);
    }
    // One call that changes size, rate and hdr together is expected to push three separate undo
    // steps.
    const qsizetype steps = f.model->undoStack().size();
    f.run(u"set_sequence"_s,
          {{u"width"_s, 1280}, {u"height"_s, 720}, {u"fps"_s, 25}, {u"hdr"_s, true}});
    EXPECT_EQ(f.model->undoStack().size(), steps + 3) << "size, rate and range: three steps";
    // A call that sets only hdr answers with the full settings as JSON. Turning hdr off clears the
    // optional rather than storing false.
    const QJsonObject shown =
        QJsonDocument::fromJson(f.say(u"set_sequence"_s, {{u"hdr"_s, false}}).toUtf8()).object();
    EXPECT_EQ(
        shown,
        (QJsonObject{{u"width"_s, 1280}, {u"height"_s, 720}, {u"fps"_s, 25}, {u"hdr"_s, false}}));
    EXPECT_FALSE(f.model->project().hdr.has_value()) << "false stores no flag";

    auto draft = MCPDraft::make(f.model->project(), f.model.get());
    const Project live = f.model->project();
    // Even with no arguments the draft records a step, because the call also sets settingsLocked.
    f.run(u"set_sequence"_s, {}, draft);
    EXPECT_EQ(draft->steps().size(), 1) << "an empty call still locks the settings";
    EXPECT_TRUE(draft->project().settingsLocked);
    f.run(u"set_sequence"_s, {{u"width"_s, 640}, {u"height"_s, 480}}, draft);
    EXPECT_EQ(draft->project().width, 640);
    EXPECT_EQ(f.model->project(), live);
    draft->close();
}

TEST(McpTools, PlaybackAndHistoryAnswerInTheirWords) {
    McpToolsFixture f;
    // A negative seek is clamped to 0 rather than refused. The answer reports the playhead to two
    // decimals plus the play state.
    EXPECT_EQ(f.say(u"playback"_s, {{u"action"_s, u"seek"_s}, {u"time"_s, -5}}),
              u"Playhead at 0.00s, paused."_s);
    EXPECT_EQ(f.say(u"playback"_s, {{u"action"_s, u"seek"_s}}), u"time is needed, in seconds."_s);
    // 1e308 seconds is finite but still refused as too large, with a message apart from the
    // missing-time one.
    EXPECT_EQ(f.say(u"playback"_s, {{u"action"_s, u"seek"_s}, {u"time"_s, 1e308}}),
              u"time is too large."_s);
    EXPECT_EQ(f.say(u"playback"_s, {{u"action"_s, u"stop"_s}}),
              u"action is play, pause or seek."_s);
    EXPECT_EQ(f.say(u"playback"_s, {{u"action"_s, u"play"_s}}), u"Playhead at 0.00s, paused."_s)
        << "an empty timeline does not play";
    EXPECT_EQ(f.say(u"history"_s, {{u"action"_s, u"undo"_s}}), u"Nothing to undo."_s);
    EXPECT_EQ(f.say(u"history"_s, {{u"action"_s, u"back"_s}}), u"action is undo or redo."_s);

    // One committed live edit gives undo and redo something to act on. Their answers report the
    // clip count after the step, 0 then 1.
    f.model->commitEdit(
        [](Project &p) { p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, 0, 2)); });
    EXPECT_EQ(f.say(u"history"_s, {{u"action"_s, u"undo"_s}}), u"Done. 0 clips on the timeline."_s);
    EXPECT_EQ(f.say(u"history"_s, {{u"action"_s, u"redo"_s}}), u"Done. 1 clips on the timeline."_s);

    auto draft = MCPDraft::make(f.model->project(), f.model.get());
    // In a draft, seek and play only move a playhead reported in the answer: 12.345 is shown
    // rounded as 12.35, the play request answers the same way, and the model's own playhead stays
    // at 0.
    const QString running = u"Playhead at %1s. Playback is off while making a Magic edit; use "
                            "get_frame to see the cut."_s;
    EXPECT_EQ(f.say(u"playback"_s, {{u"action"_s, u"seek"_s}, {u"time"_s, 12.345}}, draft),
              running.arg(u"12.35"_s));
    EXPECT_EQ(f.say(u"playback"_s, {{u"action"_s, u"play"_s}}, draft), running.arg(u"12.35"_s));
    EXPECT_DOUBLE_EQ(f.model->playhead(), 0);
    draft->close();
}

TEST(McpTools, SaveAndRefusalsInAMagicEdit) {
    McpToolsFixture f;
    // A model with no file URL cannot be saved by the tool, so the answer asks for a manual save
    // instead.
    EXPECT_EQ(f.say(u"save_project"_s),
              u"This project has never been saved; ask the person to save it (File > Save)."_s);
    const QString path = f.dir.filePath(u"Cut.lumo"_s);
    ASSERT_TRUE(f.model->save(path));
    f.model->setFileURL(path);
    EXPECT_EQ(f.say(u"save_project"_s), u"Saved."_s);

    // The folder "gone" does not exist inside the scratch dir, so saving there fails and the error
    // begins with "Couldn't save".
    const QString unwritable = f.dir.filePath(u"gone/Cut.lumo"_s);
    f.model->setFileURL(unwritable);
    const auto failed = f.run(u"save_project"_s);
    ASSERT_TRUE(failed.error.has_value());
    EXPECT_TRUE(failed.error->startsWith(u"Couldn't save"_s)) << failed.error->toStdString();

    auto draft = MCPDraft::make(f.model->project(), f.model.get());
    // Refused tools still return a normal answer text that names the tool.
    for (const QString &tool : {u"save_project"_s, u"auto_edit"_s, u"import_media"_s})
        EXPECT_EQ(f.say(tool, {}, draft), tool + u" isn't available while making a Magic edit."_s);
    // The generation tools work on saved documents, never on a Magic edit's draft.
    EXPECT_EQ(f.say(u"k5_plan"_s, {}, draft),
              u"Generation tools aren't available while making a Magic edit."_s);
    // These three calls pass no draft, so they are not counted in draft->calls(): the 4 are the
    // three refused tools of the loop plus k5_plan. Tool names are matched exactly, and add_clip
    // without asset_id answers with what is needed.
    EXPECT_EQ(f.say(u"get_Project"_s), u"No tool called get_Project."_s);
    EXPECT_EQ(f.say(QString()), u"No tool called ."_s);
    EXPECT_EQ(f.say(u"add_clip"_s), u"asset_id is needed (see list_media)."_s);
    EXPECT_EQ(draft->calls(), 4) << "refused calls count too";
    draft->close();
}

TEST(McpTools, ALiveEditWaitsItsTurnAndChecksAgainWhenTheProjectMoved) {
    McpToolsFixture f;
    MagicState::shared().setBusy(true);
    QList<qsizetype> seen;
    // The outer optional stays empty until the done callback runs. The inner one is empty on
    // success and holds the error text otherwise.
    std::optional<std::optional<QString>> result;
    MCPTools::PerformCall call{f.model.get(), u"Agent"_s, {}, {}};
    // While MagicState is busy, perform is expected to hold the edit. The builder lambda records
    // the video track count it sees each time it is asked for edits.
    MCPTools::perform(
        call,
        [&](const Project &p) {
            seen.append(p.videoTracks.size());
            return QList<MagicEdit>{MCPTools::addTrackEdit(TrackKind::video, QUuid::createUuid())};
        },
        [&](std::optional<QString> error) { result = error; });
    EXPECT_FALSE(result.has_value()) << "held while Magic is busy";
    // Changing the live project while the call waits makes the first build stale. Clearing busy
    // and waking Magic lets the held call run: it builds again on the new project (2 then 3
    // tracks) and applies its one added track, ending at 4.
    f.model->addTrack(TrackKind::video);
    MagicState::shared().setBusy(false);
    MagicShow::wake();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(seen, (QList<qsizetype>{2, 3})) << "built again on the moved project";
    EXPECT_EQ(f.model->project().videoTracks.size(), 4);

    // With a 30 ms wait limit and Magic left busy, the held call gives up and reports the
    // not-ready message instead of running.
    MCPTools::setWaitLimitMs(30);
    MagicState::shared().setBusy(true);
    result.reset();
    MCPTools::perform(
        call, [](const Project &) { return QList<MagicEdit>{}; },
        [&](std::optional<QString> error) { result = error; });
    mcpSpinUntil([&] { return result.has_value(); });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->value_or(QString()), u"lumo-k5 isn't ready yet."_s);
}

TEST(McpTools, AWaitEndsWithItsTab) {
    McpToolsFixture f;
    MagicState::shared().setBusy(true);
    std::optional<std::optional<QString>> result;
    MCPTools::perform(
        MCPTools::PerformCall{f.model.get(), u"Agent"_s, {}, {}},
        [](const Project &) { return QList<MagicEdit>{}; },
        [&](std::optional<QString> error) { result = error; });
    // Destroying the model while the call is held must end the wait with the closed-project
    // message once Magic wakes.
    f.model.reset();
    MagicState::shared().setBusy(false);
    MagicShow::wake();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->value_or(QString()), u"The project was closed."_s);
}

// A default Project is taken to start with two audio and two video tracks, as the counts after
// undo show.
TEST(McpDraft, RecordsUndoesAndRedoesWholeSteps) {
    Project base;
    MCPDraft draft(base);
    const auto trackA = MCPTools::addTrackEdit(TrackKind::audio, QUuid::createUuid());
    const auto trackB = MCPTools::addTrackEdit(TrackKind::video, QUuid::createUuid());
    // apply with no edits succeeds but adds no step.
    EXPECT_TRUE(draft.apply({}));
    EXPECT_TRUE(draft.steps().isEmpty()) << "an empty list records nothing";
    draft.apply({trackA});
    draft.apply({trackB});
    draft.undo();
    EXPECT_EQ(draft.project().audioTracks.size(), 3);
    EXPECT_EQ(draft.project().videoTracks.size(), 2);
    EXPECT_TRUE(draft.canRedo());
    draft.redo();
    EXPECT_EQ(draft.project().videoTracks.size(), 3);
    // Undoing trackB and then applying a new step removes the redo entry. The third undo below
    // finds nothing left, and the project equals base.
    draft.undo();
    draft.apply({trackA});
    EXPECT_FALSE(draft.canRedo()) << "a new step drops what was undone";
    draft.undo();
    draft.undo();
    draft.undo();
    EXPECT_EQ(draft.project(), base);
    EXPECT_EQ(draft.edits().size(), 0);

    MediaAsset asset;
    asset.name = u"Song"_s;
    draft.apply({trackB});
    // addAsset twice keeps one asset. Assets sit outside the step history, so undoing the trackB
    // step leaves it in place.
    draft.addAsset(asset);
    draft.addAsset(asset);
    draft.undo();
    EXPECT_EQ(draft.project().assets.size(), 1) << "added once, and no undo takes it away";

    // Tokens are 32 lowercase hex characters and differ per draft, and find looks them up until
    // close. A second close does no harm, and closing one draft leaves the other findable.
    const QRegularExpression hex(u"^[0-9a-f]{32}$"_s);
    auto first = MCPDraft::make(base), second = MCPDraft::make(base);
    EXPECT_TRUE(hex.match(first->token()).hasMatch());
    EXPECT_NE(first->token(), second->token());
    EXPECT_EQ(MCPDraft::find(second->token()), second);
    second->close();
    second->close();
    EXPECT_EQ(MCPDraft::find(second->token()), nullptr);
    EXPECT_EQ(MCPDraft::find(first->token()), first);
    first->close();
}

TEST(McpDraft, RefusesAStepThatLeavesANumberNotFinite) {
    Project base;
    base.clips.append(Clip(base.videoTracks[0].id, ClipKind::solid, 0, 2));
    MCPDraft draft(base);
    const QUuid clip = base.clips[0].id;
    // The change sets the clip's start to infinity. apply must reject the whole step, keeping no
    // step and leaving the project equal to base.
    const MagicEdit broken = MagicEdit::change(clip, u"Break"_s, [clip](Project &p) {
        p.editClip(clip)->start = std::numeric_limits<double>::infinity();
    });
    EXPECT_FALSE(draft.apply({broken}));
    EXPECT_TRUE(draft.steps().isEmpty());
    EXPECT_EQ(draft.project(), base);
}

TEST(McpDraft, RandomStepsKeepTheProjectTheBaseWithItsSteps) {
    Project base;
    for (int i = 0; i < 4; ++i)
        base.clips.append(Clip(base.videoTracks[i % 2].id, ClipKind::solid, i * 3.0, 2.5));
    MCPDraft draft(base);
    // A fixed seed keeps the 60 rounds the same on every run.
    QRandomGenerator random(44);
    for (int round = 0; round < 60; ++round) {
        const int pick = random.bounded(5);
        const Project &now = draft.project();
        if (pick == 0 && !now.clips.isEmpty()) {
            const Clip &c = now.clips[random.bounded(int(now.clips.size()))];
            // Moves a random clip by an offset in [-1, 3) seconds from its start.
            draft.apply({MagicEdit::move({c.id}, c.start, c.start + random.bounded(4.0) - 1)});
        } else if (pick == 1 && !now.clips.isEmpty()) {
            const Clip &c = now.clips[random.bounded(int(now.clips.size()))];
            draft.apply({MagicEdit::remove({c.id})});
        } else if (pick == 2) {
            draft.apply({MCPTools::addTrackEdit(TrackKind::audio, QUuid::createUuid())});
        } else if (pick == 3) {
            draft.undo();
        } else {
            draft.redo();
        }
        // Invariant: replaying each recorded step's edits on base, normalising after each step,
        // gives exactly the draft project, whatever mix of apply, undo and redo came before.
        Project rebuilt = base;
        for (const auto &step : draft.steps()) {
            for (const MagicEdit &edit : step)
                edit.apply(rebuilt, 1.0);
            rebuilt.normalize();
        }
        ASSERT_EQ(draft.project(), rebuilt) << "round " << round;
        // The draft project is already in normal form, so normalising it again must change
        // nothing.
        Project again = draft.project();
        again.normalize();
        ASSERT_EQ(again, draft.project()) << "normalising changes nothing more";
    }
}
