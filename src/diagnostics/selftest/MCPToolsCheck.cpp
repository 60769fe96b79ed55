/*
 * The MCP TOOLS probe loads a project with a video asset into a private EditorModel and runs a
 * fixed chain of tool calls: two add_clip calls, a trim, a dissolve, a grade, a split and a ripple
 * delete, then a move of an unknown clip whose error is kept. It then checks the resulting video
 * lane, the grade, the audio clip count and that undoing empties the project. checkMCPTools prints
 * the line and folds the verdict into ok.
 */
#include "diagnostics/selftest/MCPToolsCheck.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/ProbeTools.h"
#include "diagnostics/selftest/ToolProject.h"
#include "editor/EditorModel.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

struct ToolsStep {
    const char *tool;
    QJsonObject arguments;
};

} // namespace

namespace SelfTest {

QString MCPToolsVerdict::text() const {
    // A probe that never found its asset prints only FAIL, with no fields.
    if (!started)
        return u"MCP TOOLS FAIL "_s;
    return u"MCP TOOLS "_s + (passed() ? u"OK"_s : u"FAIL"_s) + u" v1="_s + lane + u" grade="_s +
           ReportText::flag(gradeOK) + u" audio="_s + ReportText::flag(soundClips == 2) +
           u" undo="_s + ReportText::flag(undoOK) + u" error="_s + refusal.value_or(u"none"_s);
}

QCoro::Task<MCPToolsVerdict> probeMCPTools(Project run) {
    MCPToolsVerdict v;
    const Project project = videoAssetProject(run);
    const auto model = std::make_unique<EditorModel>(QString());
    model->load(project, std::nullopt, false);
    const std::optional<MediaAsset> asset = soundingAssetOfFourSeconds(model->project());
    if (!asset)
        co_return v;
    v.started = true;
    const QString assetID = toolID(asset->id);

    QString first, second, right;
    auto add1 =
        callTool(u"add_clip"_s, {{u"asset_id"_s, assetID}, {u"duration"_s, 3.0}}, model.get());
    const ToolReply added1 = co_await add1;
    first = firstAddedID(added1.reply).value_or(QString());
    auto add2 = callTool(u"add_clip"_s,
                         {{u"asset_id"_s, assetID}, {u"source_start"_s, 1.0}, {u"duration"_s, 2.0}},
                         model.get());
    const ToolReply added2 = co_await add2;
    second = firstAddedID(added2.reply).value_or(QString());

    // These three steps reuse the ids of the two added clips and run in this order; their replies
    // are not read.
    const ToolsStep middle[] = {
        {"trim_clip", {{u"clip_id"_s, first}, {u"end"_s, 2.5}}},
        {"set_transition",
         {{u"clip_id"_s, second}, {u"kind"_s, u"dissolve"_s}, {u"duration"_s, 0.4}}},
        {"set_grade",
         {{u"clip_ids"_s, QJsonArray{second}}, {u"look"_s, u"Mono"_s}, {u"exposure"_s, 0.3}}},
    };
    for (const ToolsStep &step : middle) {
        auto call = callTool(QString::fromLatin1(step.tool), step.arguments, model.get());
        co_await call;
    }
    auto split = callTool(u"split_clip"_s, {{u"clip_id"_s, second}, {u"at"_s, 4.0}}, model.get());
    const ToolReply splitReply = co_await split;
    // The split's reply is read under the key "right" for the id of the part after 4.0, which is
    // then ripple-deleted.
    right = firstAddedID(splitReply.reply, u"right"_s).value_or(QString());
    auto remove = callTool(u"delete_clips"_s,
                           {{u"clip_ids"_s, QJsonArray{right}}, {u"ripple"_s, true}}, model.get());
    co_await remove;
    // The id "nope" names no clip, so the reply's error becomes the refusal shown as error=.
    auto move =
        callTool(u"move_clip"_s, {{u"clip_id"_s, u"nope"_s}, {u"start"_s, 1.0}}, model.get());
    const ToolReply moved = co_await move;
    v.refusal = moved.error;

    const Project after = model->project();
    QList<Clip> lane;
    for (const Clip &clip : after.clips) {
        if (clip.kind == ClipKind::video)
            lane.append(clip);
        else if (clip.kind == ClipKind::audio)
            ++v.soundClips;
    }
    // Sorted by start so that lane[0] is the trimmed first clip; stable_sort keeps equal starts in
    // project order.
    std::stable_sort(lane.begin(), lane.end(),
                     [](const Clip &a, const Clip &b) { return a.start < b.start; });
    const auto near = [](double a, double b) { return std::abs(a - b) <= 1e-6; };
    // Expects the first clip to end at 2.5 after the trim, and the second clip's left part to span
    // 3.0 to 4.0 after the split at 4.0 and the delete.
    v.laneOK = lane.size() == 2 && near(lane[0].end(), 2.5) && near(lane[1].start, 3.0) &&
               near(lane[1].end(), 4.0);
    // The grade is read from the latest-starting video clip, the left part of the graded second
    // clip.
    v.gradeOK = !lane.isEmpty() && lane.last().grade && lane.last().grade->look == u"Mono"_s &&
                std::abs(lane.last().grade->exposure - 0.3) <= 1e-9;
    QStringList spans;
    for (const Clip &clip : lane)
        spans.append(u'"' + ReportText::number(clip.start) + u'-' + ReportText::number(clip.end()) +
                     u'"');
    v.lane = ReportText::list(spans);

    // Seven undos, one per edit call made before the refused move; undoOK needs them to leave no
    // clips.
    for (int i = 0; i < 7; ++i)
        model->undo();
    v.undoOK = model->project().clips.isEmpty();
    co_return v;
}

QCoro::Task<> checkMCPTools(const Project &run, bool &ok) {
    auto probe = probeMCPTools(run);
    const MCPToolsVerdict verdict = co_await probe;
    writeLineToStandardError(verdict.text());
    ok = ok && verdict.passed();
}

} // namespace SelfTest
