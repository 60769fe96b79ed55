/*
 * The MCP MORE probe drives the editing tools through callTool against a private EditorModel,
 * awaiting each call so that every tool sees the previous one's edit, and records one named
 * boolean per feature in an MCPMoreVerdict. Several steps reuse ids taken from earlier replies
 * (the added clip, marker, title and solid), so the order of calls matters. isInsideFolder and
 * removeExportIn limit the removal of the export to a regular file inside the output folder.
 * checkMCPMore prints the notes, then the summary line, and folds the verdict into ok.
 */
#include "diagnostics/selftest/MCPFinishingToolsCheck.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/ProbeTools.h"
#include "diagnostics/selftest/ToolProject.h"
#include "editor/EditorModel.h"
#include "magic/MCPDraft.h"
#include "mcp/MCPDescriptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// The latest end among video clips, 0 when there are none; used to measure how far freeze_frame
// pushed the timeline.
double toolLatestVideoEnd(const Project &project) {
    double end = 0;
    for (const Clip &clip : project.clips)
        if (clip.kind == ClipKind::video)
            end = std::max(end, clip.end());
    return end;
}

} // namespace

namespace SelfTest {

bool MCPMoreVerdict::passed() const {
    // An empty map fails, which is what a probe that found no four-second sounding asset returns.
    return !results.isEmpty() &&
           std::all_of(results.begin(), results.end(), [](bool value) { return value; });
}

QString MCPMoreVerdict::text() const {
    QStringList fields;
    // QMap iterates in key order, so the fields come out alphabetically, bad_font before captions.
    for (auto it = results.begin(); it != results.end(); ++it)
        fields.append(it.key() + u'=' + ReportText::flag(it.value()));
    return u"MCP MORE "_s + (passed() ? u"OK"_s : u"FAIL"_s) + u' ' + fields.join(u' ');
}

bool isInsideFolder(const QString &path, const QString &folder) {
    if (path.isEmpty() || folder.isEmpty())
        return false;
    // Through links too: a linked folder inside the output folder may lead anywhere.
    const auto resolved = [](const QString &p) {
        const QFileInfo info(p);
        const QString canonical = info.canonicalFilePath();
        return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
    };
    // The trailing slash stops a sibling such as /tmp/out2/a from matching the folder /tmp/out,
    // and the length test rules out the folder itself.
    const QString inside = resolved(folder) + u'/';
    const QString cleaned = resolved(path);
    return cleaned.startsWith(inside) && cleaned.size() > inside.size();
}

bool removeExportIn(const QString &file, const QString &outDir) {
    // A reply naming anything else than a file of the output folder leaves it where it is.
    const QFileInfo info(file);
    // A symbolic link is refused even inside the folder, so it is left in place.
    if (!isInsideFolder(file, outDir) || info.isSymLink() || !info.isFile())
        return false;
    return QFile::remove(file);
}

QCoro::Task<MCPMoreVerdict> probeMCPMore(Project run, QString outDir) {
    MCPMoreVerdict v;
    const auto model = std::make_unique<EditorModel>(QString());
    // The model has no document path; its export target is outDir, which the export result is
    // later checked against.
    model->load(videoAssetProject(run), std::nullopt, false);
    model->setExportTarget(u"selftest"_s, outDir);
    const std::optional<MediaAsset> asset = soundingAssetOfFourSeconds(model->project());
    // Without a four-second sounding asset the results stay empty, so the verdict fails.
    if (!asset)
        co_return v;
    EditorModel *m = model.get();
    // Reads the model's project afresh on each call, so each check sees the state after the latest
    // tool.
    const auto now = [m]() -> const Project & { return m->project(); };
    auto &results = v.results;

    auto c1 =
        callTool(u"add_clip"_s, {{u"asset_id"_s, toolID(asset->id)}, {u"duration"_s, 3.0}}, m);
    const ToolReply r1 = co_await c1;
    const QString clipA = addedID(r1.reply).value_or(QString());
    const QUuid clipUUID = uuidOrRandom(clipA);

    // Marker steps: add Beat at 1.0 in red, rename it to Drop by its id, then add an unnamed
    // marker at 2.0; the check expects the names Drop and Marker 2 in time order, with the renamed
    // marker still red.
    auto c2 = callTool(u"set_marker"_s,
                       {{u"time"_s, 1.0}, {u"name"_s, u"Beat"_s}, {u"color"_s, u"red"_s}}, m);
    const ToolReply r2 = co_await c2;
    const QString markerID = addedID(r2.reply).value_or(QString());
    auto c3 = callTool(u"set_marker"_s, {{u"marker_id"_s, markerID}, {u"name"_s, u"Drop"_s}}, m);
    co_await c3;
    auto c4 = callTool(u"set_marker"_s, {{u"time"_s, 2.0}}, m);
    co_await c4;
    {
        const QList<Marker> markers = now().sortedMarkers();
        QStringList names;
        for (const Marker &marker : markers)
            names.append(marker.name);
        results[u"markers"_s] = names == QStringList{u"Drop"_s, u"Marker 2"_s} &&
                                markers.first().tint == Marker::Tint::red;
    }

    auto c5 = callTool(u"delete_markers"_s, {{u"marker_ids"_s, QJsonArray{markerID}}}, m);
    co_await c5;
    // Deleting Drop by its id must leave just the 2.0 marker.
    results[u"delete"_s] = now().sortedMarkers().size() == 1;

    auto c6 = callTool(u"set_in_out"_s, {{u"in"_s, 0.5}, {u"out"_s, 2.5}}, m);
    co_await c6;
    {
        const std::optional<TimeRange> range = now().inOutRange();
        // In and out may drift up to 0.02 s, so an in of 0.51 still passes.
        results[u"in_out"_s] =
            range && std::abs(range->lower - 0.5) <= 0.02 && std::abs(range->upper - 2.5) <= 0.02;
    }

    auto c7 =
        callTool(u"set_transform"_s, {{u"clip_id"_s, clipA}, {u"scale"_s, 1.5}, {u"x"_s, 0.1}}, m);
    co_await c7;
    {
        const Clip *clip = now().findClip(clipUUID);
        results[u"transform"_s] =
            clip && clip->transform && clip->transform->scale == 1.5 && clip->transform->x == 0.1;
    }

    auto c8 = callTool(u"add_title"_s,
                       {{u"text"_s, u"Hi"_s}, {u"start"_s, 0.0}, {u"duration"_s, 1.0}}, m);
    const ToolReply r8 = co_await c8;
    const QString titleID = addedID(r8.reply).value_or(QString());
    // A font that exists nowhere must make set_title_style return an error, recorded as bad_font;
    // the next call then restyles the same title.
    auto c9 = callTool(u"set_title_style"_s,
                       {{u"clip_id"_s, titleID}, {u"font"_s, u"No Such Font Anywhere"_s}}, m);
    const ToolReply r9 = co_await c9;
    auto c10 = callTool(u"set_title_style"_s,
                        {{u"clip_id"_s, titleID},
                         {u"text"_s, u"Hello"_s},
                         {u"size"_s, 80.0},
                         {u"color"_s, u"#FF0000"_s},
                         {u"x"_s, 0.3},
                         {u"bold"_s, false}},
                        m);
    co_await c10;
    {
        const Clip *title = now().findClip(uuidOrRandom(titleID));
        results[u"title"_s] = title && isHelloTitle(*title);
        results[u"bad_font"_s] = r9.error.has_value();
        // Only a title that exists but failed the check gets a note listing its text, size,
        // colour, x and bold.
        if (!results[u"title"_s] && title) {
            const TextStyle &t = title->text;
            v.notes.append(u"MCP MORE title: "_s + t.string + u" size "_s +
                           ReportText::number(t.size) + u" colour "_s +
                           MCPTools::hexColor(t.color.r, t.color.g, t.color.b) + u" x "_s +
                           ReportText::number(t.x) + u" bold "_s + ReportText::flag(t.bold));
        }
    }

    auto c11 = callTool(u"add_solid"_s,
                        {{u"color"_s, u"#112233"_s}, {u"start"_s, 5.0}, {u"duration"_s, 1.0}}, m);
    const ToolReply r11 = co_await c11;
    const QString solidID = addedID(r11.reply).value_or(QString());
    // The solid passes only if its colour reads back as #445566 after the change from #112233.
    auto c12 =
        callTool(u"set_solid_color"_s, {{u"clip_id"_s, solidID}, {u"color"_s, u"#445566"_s}}, m);
    co_await c12;
    {
        const Clip *solid = now().findClip(uuidOrRandom(solidID));
        results[u"solid"_s] =
            solid && solid->kind == ClipKind::solid &&
            MCPTools::hexColor(solid->color.r, solid->color.g, solid->color.b) == u"#445566"_s;
    }

    auto c13 = callTool(
        u"set_captions"_s,
        {{u"clip_ids"_s, QJsonArray{clipA}}, {u"size"_s, 80.0}, {u"highlight"_s, false}}, m);
    const ToolReply r13 = co_await c13;
    {
        const Project &p = now();
        // Captions must be on with size 80, no highlight and exactly one captioned clip, the one
        // passed as clipA.
        results[u"captions"_s] = !r13.error && p.captions && p.captions->style.size == 80 &&
                                 !p.captions->style.highlight && p.captionedClips().size() == 1;
        if (!results[u"captions"_s])
            v.notes.append(u"MCP MORE captions: "_s + r13.error.value_or(u"-"_s));
    }
    // Removing captions must clear both the style and every captioned clip.
    auto c14 = callTool(u"set_captions"_s, {{u"remove"_s, true}}, m);
    co_await c14;
    results[u"captions_off"_s] = !now().captions && now().captionedClips().isEmpty();
    const double endBefore = toolLatestVideoEnd(now());

    auto c15 = callTool(u"freeze_frame"_s,
                        {{u"clip_id"_s, clipA}, {u"at"_s, 1.0}, {u"seconds"_s, 1.0}}, m);
    co_await c15;
    // Freezing one second of clipA must leave some frozen clip and push the latest video end by
    // 1.0 ±0.05, for example from 3.0 to 4.0.
    results[u"freeze"_s] = std::any_of(now().clips.begin(), now().clips.end(),
                                       [](const Clip &clip) { return clip.isFrozen(); }) &&
                           std::abs(toolLatestVideoEnd(now()) - endBefore - 1.0) <= 0.05;

    auto c16 = callTool(u"reverse_clip"_s, {{u"clip_id"_s, clipA}}, m);
    co_await c16;
    {
        const Clip *clip = now().findClip(clipUUID);
        results[u"reverse"_s] = clip && clip->isReversed();
    }
    auto c17 = callTool(u"detach_audio"_s, {{u"clip_id"_s, clipA}}, m);
    co_await c17;
    {
        const Clip *clip = now().findClip(clipUUID);
        // Also passes when clipA is gone after detaching; only a remaining link fails.
        results[u"detach"_s] = !clip || !clip->linkID;
    }
    auto c18 = callTool(u"duplicate_clip"_s, {{u"clip_id"_s, clipA}, {u"start"_s, 12.0}}, m);
    co_await c18;
    // Any video clip starting within 0.02 of 12.0 counts as the duplicate.
    results[u"duplicate"_s] =
        std::any_of(now().clips.begin(), now().clips.end(), [](const Clip &clip) {
            return clip.kind == ClipKind::video && std::abs(clip.start - 12.0) <= 0.02;
        });
    auto c19 = callTool(u"set_track"_s,
                        {{u"track"_s, u"A1"_s}, {u"muted"_s, true}, {u"gain_db"_s, -3.0}}, m);
    co_await c19;
    // A1 is checked as the first audio track: it must be muted, with a gain of exactly -3 dB.
    results[u"track"_s] = !now().audioTracks.isEmpty() && now().audioTracks.front().muted &&
                          now().audioTracks.front().gainDB == -3.0;

    // A nonsense query must return an empty found array, and a call with no arguments must be
    // refused.
    auto c20 = callTool(u"search_media"_s, {{u"shows"_s, u"zzqqxx"_s}}, m);
    const ToolReply r20 = co_await c20;
    auto c21 = callTool(u"search_media"_s, QJsonObject(), m);
    const ToolReply r21 = co_await c21;
    {
        const QJsonValue found = r20.reply && r20.reply->isObject()
                                     ? r20.reply->toObject().value(u"found"_s)
                                     : QJsonValue();
        results[u"search"_s] =
            found.isArray() && found.toArray().isEmpty() && r21.error.has_value();
    }

    // An agent's Magic edit in progress: its draft is registered only for this call.
    const std::shared_ptr<MCPDraft> draft = MCPDraft::make(now(), nullptr);
    // Called with the draft, the export must be refused (export_refused_in_magic); the draft is
    // closed before the real export.
    auto c22 = callTool(u"export"_s, {{u"name"_s, u"mcp-export"_s}}, m, draft);
    const ToolReply r22 = co_await c22;
    draft->close();
    // The reply must report status done and name an existing file inside outDir.
    auto c23 = callTool(u"export"_s,
                        {{u"name"_s, u"mcp-export"_s}, {u"height"_s, 360}, {u"wait"_s, true}}, m);
    const ToolReply r23 = co_await c23;
    const QJsonObject exportReply =
        r23.reply && r23.reply->isObject() ? r23.reply->toObject() : QJsonObject();
    const QString file = exportReply.value(u"file"_s).toString();
    results[u"export"_s] = !r23.error && r23.reply && r23.reply->isObject() &&
                           exportReply.value(u"status"_s) == u"done"_s && QFileInfo::exists(file) &&
                           isInsideFolder(file, outDir);
    // The note holds the error, or the whole reply as compact JSON when there was no error.
    if (!results[u"export"_s])
        v.notes.append(u"MCP MORE export: "_s +
                       r23.error.value_or(QString::fromUtf8(
                           QJsonDocument(exportReply).toJson(QJsonDocument::Compact))));
    results[u"export_refused_in_magic"_s] = r22.error.has_value();
    // Runs whatever the export result was, and leaves anything outside outDir alone.
    removeExportIn(file, outDir);

    // Up to 40 undos, each made only while one is available; the project must end with no clips,
    // no markers and no in/out range.
    for (int i = 0; i < 40; ++i)
        if (m->canUndo())
            m->undo();
    results[u"undo"_s] =
        now().clips.isEmpty() && !now().markers.has_value() && !now().inOutRange().has_value();
    co_return v;
}

QCoro::Task<> checkMCPMore(const Project &run, const QString &outDir, bool &ok) {
    auto probe = probeMCPMore(run, outDir);
    const MCPMoreVerdict verdict = co_await probe;
    // Notes come first so they sit above the summary line.
    for (const QString &note : verdict.notes)
        writeLineToStandardError(note);
    writeLineToStandardError(verdict.text());
    ok = ok && verdict.passed();
}

} // namespace SelfTest
