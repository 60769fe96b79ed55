/*
 * Plays an agent's Magic editing session through the tool dispatcher against a private EditorModel
 * and an MCPDraft, then judges what came of it. probeMagicDraft loads the run's video project into
 * the model and opens a draft on its project. It sends add, trim, grade, title, transition, move,
 * undo, audio, speed, ramp, sequence and delete calls, then a save and a frame request. Afterwards
 * it compares the live model with its starting project and plans the draft's recorded edits
 * against that start. failingOrders replays the plan, and the final shape and speed ramp are
 * checked. checkMagicDraft prints the verdict line and clears ok when it fails.
 */
#include "diagnostics/selftest/MagicDraftCheck.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/DraftReplay.h"
#include "diagnostics/selftest/ProbeTools.h"
#include "diagnostics/selftest/ToolProject.h"
#include "editor/EditorModel.h"
#include "magic/DraftPlan.h"
#include "magic/MCPDraft.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// One call of a fixed tool sequence: the tool's name as Latin-1 text and its JSON arguments.
struct DraftToolStep {
    const char *tool;
    QJsonObject arguments;
};

} // namespace

namespace SelfTest {

// startFree > 1 asks for at least two plan tasks with an empty after list, that is, more than one
// edit with nothing it must wait for.
bool MagicDraftVerdict::passed() const {
    return started && speedOK && untouched && failing.isEmpty() && shape && rampOK && refused &&
           !frameError && startFree > 1;
}

// Without a usable video there is only the short failure line. Otherwise every flag is printed,
// with any ramp error after ramp= and failing given as differing orders over replayOrderCount.
QString MagicDraftVerdict::text() const {
    if (!started)
        return u"MAGIC DRAFT FAIL no video with sound"_s;
    return u"MAGIC DRAFT "_s + (passed() ? u"OK"_s : u"FAIL"_s) + u" speed="_s +
           ReportText::flag(speedOK) + u" ramp="_s + ReportText::flag(rampOK) +
           (rampError ? u' ' + *rampError : QString()) + u" untouched="_s +
           ReportText::flag(untouched) + u" replay="_s + ReportText::flag(failing.isEmpty()) +
           u" failing="_s + QString::number(failing.size()) + u'/' +
           QString::number(replayOrderCount) + u" shape="_s + ReportText::flag(shape) +
           u" edits="_s + QString::number(taskCount) + u" startFree="_s +
           QString::number(startFree) + u" refused="_s + ReportText::flag(refused);
}

QCoro::Task<MagicDraftVerdict> probeMagicDraft(Project run, bool verbose) {
    MagicDraftVerdict v;
    // Owned by the unique_ptr, so the model is freed on both co_return paths.
    const auto model = std::make_unique<EditorModel>(QString());
    model->load(videoAssetProject(run), std::nullopt, false);
    // base is taken after load, so untouched compares against what the model actually holds rather
    // than against the run's project as passed in.
    const Project base = model->project();
    const std::shared_ptr<MCPDraft> draft = MCPDraft::make(model->project(), nullptr);
    const std::optional<MediaAsset> asset = soundingAssetOfFourSeconds(base);
    // Without a sounding asset of at least four seconds, the draft is closed and the verdict
    // returns with started false.
    if (!asset) {
        draft->close();
        co_return v;
    }
    v.started = true;
    EditorModel *m = model.get();
    const QString assetID = toolID(asset->id);

    // Three clips of one asset: 3 s from its start, 2 s from 1 s, and 1.5 s from 0.5 s. If a reply
    // names no added clip, an empty id is kept and later steps send that empty id.
    auto a1 = callTool(u"add_clip"_s, {{u"asset_id"_s, assetID}, {u"duration"_s, 3.0}}, m, draft);
    const ToolReply r1 = co_await a1;
    const QString id1 = firstAddedID(r1.reply).value_or(QString());
    auto a2 = callTool(u"add_clip"_s,
                       {{u"asset_id"_s, assetID}, {u"source_start"_s, 1.0}, {u"duration"_s, 2.0}},
                       m, draft);
    const ToolReply r2 = co_await a2;
    const QString id2 = firstAddedID(r2.reply).value_or(QString());
    auto a3 = callTool(u"add_clip"_s,
                       {{u"asset_id"_s, assetID}, {u"source_start"_s, 0.5}, {u"duration"_s, 1.5}},
                       m, draft);
    const ToolReply r3 = co_await a3;
    const QString id3 = firstAddedID(r3.reply).value_or(QString());

    // The replies to these steps are not read; only their effect on the draft counts. move_clip
    // sends the third clip to 8 s and the undo right after is expected to take it back, which
    // shape checks as a start before 8 s.
    const DraftToolStep middle[] = {
        {"trim_clip", {{u"clip_id"_s, id1}, {u"start"_s, 0.5}}},
        {"set_grade",
         {{u"clip_ids"_s, QJsonArray{id2}}, {u"look"_s, u"Mono"_s}, {u"exposure"_s, 0.2}}},
        {"add_title", {{u"text"_s, u"Hello"_s}, {u"start"_s, 0.0}, {u"duration"_s, 1.5}}},
        {"set_transition", {{u"clip_id"_s, id2}, {u"kind"_s, u"dissolve"_s}}},
        {"move_clip", {{u"clip_id"_s, id3}, {u"start"_s, 8.0}}},
        {"history", {{u"action"_s, u"undo"_s}}},
        {"set_audio", {{u"clip_id"_s, id3}, {u"gain_db"_s, -12.0}, {u"fade_out"_s, 0.5}}},
    };
    for (const DraftToolStep &step : middle) {
        auto call = callTool(QString::fromLatin1(step.tool), step.arguments, m, draft);
        co_await call;
    }
    // Speed 4 on the second clip is then overlaid with a ramp. rampOK expects the clip's speed
    // field to read 0.25 while its speed at the source start still reads 4.
    auto speed = callTool(u"set_speed"_s, {{u"clip_id"_s, id2}, {u"speed"_s, 4.0}}, m, draft);
    const ToolReply speedReply = co_await speed;
    auto ramp = callTool(u"set_speed_ramp"_s,
                         {{u"clip_id"_s, id2},
                          {u"speed"_s, 0.25},
                          {u"from"_s, 1.5},
                          {u"to"_s, 2.2},
                          {u"ease"_s, 0.2},
                          {u"around"_s, 4.0}},
                         m, draft);
    const ToolReply rampReply = co_await ramp;
    v.rampError = rampReply.error;
    // A portrait sequence, then ripple deletes of the first and the third clips.
    const DraftToolStep last[] = {
        {"set_sequence", {{u"width"_s, 1080}, {u"height"_s, 1920}}},
        {"delete_clips", {{u"clip_ids"_s, QJsonArray{id1}}, {u"ripple"_s, true}}},
        {"delete_clips", {{u"clip_ids"_s, QJsonArray{id3}}, {u"ripple"_s, true}}},
    };
    for (const DraftToolStep &step : last) {
        auto call = callTool(QString::fromLatin1(step.tool), step.arguments, m, draft);
        co_await call;
    }
    // Saving through the draft must come back as an error, yet get_frame must still answer without
    // one.
    auto save = callTool(u"save_project"_s, QJsonObject(), m, draft);
    const ToolReply saveReply = co_await save;
    v.refused = saveReply.error.has_value();
    auto frame = callTool(u"get_frame"_s, {{u"time"_s, 1.0}}, m, draft);
    const ToolReply frameReply = co_await frame;
    v.frameError = frameReply.error;

    // Every call above went through the draft, so the live model's project must still equal base.
    v.untouched = model->project() == base;
    v.base = base;
    v.final = draft->project();
    // The recorded edits become a plan against base. failingOrders replays that plan and lists
    // each order whose result differs from final.
    v.plan = DraftPlan::plan(base, draft->edits());
    const Project &final = v.final;
    const MagicPlan &plan = v.plan;
    v.failing = failingOrders(base, plan, final, verbose);
    v.taskCount = int(plan.tasks.size());
    v.startFree = int(std::count_if(plan.tasks.begin(), plan.tasks.end(),
                                    [](const MagicTask &task) { return task.after.isEmpty(); }));

    // The third clip was ripple-deleted, so it may be absent; if present, it must start before 8
    // s. The first clip must be gone, and both ids must have come back from add_clip.
    const Clip *third = final.findClip(uuidOrRandom(id3));
    v.shape = final.width == 1080 &&
              std::any_of(final.clips.begin(), final.clips.end(),
                          [](const Clip &clip) {
                              return clip.kind == ClipKind::text && clip.text.string == u"Hello"_s;
                          }) &&
              (!third || third->start < 8.0) && !final.findClip(uuidOrRandom(id1)) &&
              !id1.isEmpty() && !id3.isEmpty();

    const Clip *second = final.findClip(uuidOrRandom(id2));
    // inTo and outFrom must land within 1 ms of the 1.5 s and 2.2 s asked for.
    v.rampOK = !v.rampError && second && second->hasSpeedRamp() && second->speed == 0.25 &&
               second->ramp && std::abs(second->ramp->inTo - 1.5) <= 0.001 &&
               std::abs(second->ramp->outFrom - 2.2) <= 0.001 &&
               std::abs(second->speedAtSource(second->sourceStart) - 4.0) <= 0.000001;
    v.speedOK = !speedReply.error && speedReply.reply && v.rampOK;
    // The draft is closed on both return paths.
    draft->close();
    co_return v;
}

QCoro::Task<> checkMagicDraft(const Project &run, bool verbose, bool &ok) {
    auto probe = probeMagicDraft(run, verbose);
    const MagicDraftVerdict verdict = co_await probe;
    writeLineToStandardError(verdict.text());
    ok = ok && verdict.passed();
}

} // namespace SelfTest
