// An outside app's tool call, {"name": ..., "arguments": {...}}, on a tab holding a small cut:
// every call is answered exactly once, and whatever the tools leave behind is a project that
// saves and reads back equal. Only tools that stay inside the project take part: the ones that
// read or write files, fetch, play or run long analyses are tried by their own tests.
#include "FuzzTarget.h"

#include "editor/EditorHost.h"
#include "editor/EditorModel.h"
#include "mcp/MCPTools.h"
#include "model/SavedDocument.h"
#include "platform/AppPaths.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

const QSet<QString> &projectTools() {
    static const QSet<QString> names{
        u"get_project"_s,     u"add_clip"_s,        u"add_title"_s,      u"move_clip"_s,
        u"trim_clip"_s,       u"set_speed"_s,       u"set_speed_ramp"_s, u"split_clip"_s,
        u"delete_clips"_s,    u"set_grade"_s,       u"set_audio"_s,      u"set_transition"_s,
        u"add_track"_s,       u"set_sequence"_s,    u"history"_s,        u"set_marker"_s,
        u"delete_markers"_s,  u"set_in_out"_s,      u"set_effects"_s,    u"set_transform"_s,
        u"set_title_style"_s, u"freeze_frame"_s,    u"duplicate_clip"_s, u"set_track"_s,
        u"add_solid"_s,       u"set_solid_color"_s, u"detach_audio"_s,
    };
    return names;
}

// Two media items (a video with sound, a picture), a linked pair, a title and a solid: enough
// for every tool above to find something to act on. Ids are fixed so inputs can name them.
Project smallCut() {
    Project p;
    MediaAsset video;
    video.id = QUuid(u"0A000000-0000-4000-8000-000000000001"_s);
    video.name = u"Beach"_s;
    video.kind = MediaKind::video;
    video.duration = 10;
    video.hasAudio = true;
    p.assets.append(video);
    MediaAsset still;
    still.id = QUuid(u"0A000000-0000-4000-8000-000000000002"_s);
    still.name = u"Sky"_s;
    still.kind = MediaKind::image;
    still.duration = 4;
    p.assets.append(still);
    Clip picture(p.videoTracks[0].id, ClipKind::video, 0, 4);
    picture.id = QUuid(u"0C000000-0000-4000-8000-000000000001"_s);
    picture.assetID = video.id;
    Clip sound(p.audioTracks[0].id, ClipKind::audio, 0, 4);
    sound.id = QUuid(u"0C000000-0000-4000-8000-000000000002"_s);
    sound.assetID = video.id;
    const QUuid link(u"0D000000-0000-4000-8000-000000000001"_s);
    picture.linkID = link;
    sound.linkID = link;
    Clip title(p.videoTracks[0].id, ClipKind::text, 4, 2);
    title.id = QUuid(u"0C000000-0000-4000-8000-000000000003"_s);
    Clip solid(p.videoTracks[0].id, ClipKind::solid, 6, 2);
    solid.id = QUuid(u"0C000000-0000-4000-8000-000000000004"_s);
    p.clips = {picture, sound, title, solid};
    return p;
}

// Settings and derived files in a folder of the run's own.
struct Place {
    QTemporaryDir dir;
    ManualMainLoop loop;
    Place() {
        UserDefaults::setFileForTesting(dir.filePath(u"settings.json"_s));
        AppPaths::setRootForTesting(dir.filePath(u"app"_s));
    }
};

} // namespace

LUMO_FUZZ_TARGET(mcp_tool) {
    const QJsonDocument input = QJsonDocument::fromJson(Fuzz::bytes(data, size));
    if (!input.isObject())
        return 0;
    const QString name = input.object().value("name"_L1).toString();
    if (!projectTools().contains(name))
        return 0;
    // A new tab for each input, so no undo step or selection carries over to the next.
    static Place place;
    static const Project start = smallCut();
    auto model =
        std::make_unique<EditorModel>(QString(), false, &EditorHost::headless(), &place.loop);
    model->setProject(start);

    int answers = 0;
    MCPTools::ToolCall call;
    call.name = name;
    call.arguments = input.object().value("arguments"_L1).toObject();
    call.model = model.get();
    call.clientName = u"Fuzz"_s;
    MCPTools::call(call, [&](const MCPTools::ToolAnswer &) { ++answers; });
    QElapsedTimer waited;
    waited.start();
    while (answers == 0 && waited.elapsed() < 5000) {
        place.loop.runPending();
        QCoreApplication::processEvents();
    }
    place.loop.runPending();
    QCoreApplication::processEvents();
    FUZZ_CHECK(answers == 1);

    SavedDocument document;
    document.project = model->project();
    QString error;
    const auto written = document.encode(SavedDocument::Layout::compact, &error);
    FUZZ_CHECK(written.has_value());
    const auto reread = SavedDocument::decode(*written);
    FUZZ_CHECK(reread.has_value() && reread->project == document.project);
    return 0;
}
