// get_project, list_looks, add_track, set_sequence, playback, history and save_project: the
// sequence and the tab as a whole.
#include "mcp/MCPToolBodies.h"

#include "editor/EditorModel.h"
#include "magic/MCPDraft.h"
#include "mcp/MCPAnswers.h"
#include "mcp/MCPDescriptions.h"
#include "mcp/MCPPerform.h"
#include "mcp/MCPReaders.h"
#include "mcp/MCPToolError.h"

#include <QUuid>

#include <cmath>

namespace MCPTools {

// Takes the project and playhead from the draft when there is one, else from the tab. The document
// name always comes from the tab's model.
void getProject(const ToolCall &c, const Done &done) {
    const Project project = currentProject(c.model, c.draft.get());
    const double playhead = c.draft ? c.draft->playhead() : c.model->playhead();
    done(ToolAnswer{{}, {}, describeProject(project, c.model->documentName(), playhead)});
}

void listLooks(const ToolCall &, const Done &done) {
    answer(done, jsonText(QJsonArray::fromStringList(lookNames())));
}

void addTrack(const ToolCall &c, const Done &done) {
    // Only the exact string "audio" picks an audio track; a missing or any other kind gives a
    // video track.
    const TrackKind kind = string(QStringLiteral("kind"), c.arguments) == QStringLiteral("audio")
                               ? TrackKind::audio
                               : TrackKind::video;
    // The id is made once, outside the build. A rebuild after the project moved therefore targets
    // the same track, and the edit's findTrack test keeps it from being added twice.
    const QUuid id = QUuid::createUuid();
    throughGate(
        c, [kind, id](const Project &) { return QList<MagicEdit>{addTrackEdit(kind, id)}; },
        [c, kind] {
            // Read after the edit lands: the label is the kind's letter plus the new count of that
            // kind, so a third video track answers "Added V3.".
            const Project after = currentProject(c.model, c.draft.get());
            return text(QStringLiteral("Added %1%2.")
                            .arg(kind == TrackKind::video ? QChar(u'V') : QChar(u'A'))
                            .arg(after.tracks(kind).size()));
        },
        done);
}

void setSequence(const ToolCall &c, const Done &done) {
    // The size changes only when width and height are both whole numbers. With one missing, both
    // are ignored; with both given, either outside 16…8192 is refused.
    const auto width = wholeNumber(QStringLiteral("width"), c.arguments);
    const auto height = wholeNumber(QStringLiteral("height"), c.arguments);
    std::optional<std::pair<qint64, qint64>> size;
    if (width && height) {
        if (*width < 16 || *width > 8192 || *height < 16 || *height > 8192)
            throw MCPToolError{QStringLiteral("Width and height are 16…8192.")};
        size = std::pair{*width, *height};
    }
    // fps snaps to the nearest standard rate, e.g. 29 becomes 29.97. A missing hdr leaves HDR as
    // it is.
    const auto fps = frameRate(number(QStringLiteral("fps"), c.arguments));
    const auto hdr = boolean(QStringLiteral("hdr"), c.arguments);
    const bool draft = c.draft != nullptr;
    throughGate(
        c,
        [=](const Project &) {
            // A live tab gets an empty edit list and only waits its turn; its settings are then
            // set straight on the model in the answer step. Drafts carry them as a "Sequence"
            // change step.
            if (!draft)
                return QList<MagicEdit>{};
            return QList<MagicEdit>{
                MagicEdit::change(std::nullopt, QStringLiteral("Sequence"),
                                  [=](Project &p) { applySequence(p, size, fps, hdr); })};
        },
        [c, size, fps, hdr] {
            if (!c.draft) {
                EditorModel *model = c.model;
                if (!model)
                    throw MCPToolError{QStringLiteral("The project was closed.")};
                if (size)
                    model->setFrameSize(size->first, size->second);
                if (fps)
                    model->setFrameRate(*fps);
                if (hdr)
                    model->setHDR(*hdr);
            }
            // Reports the settings as they stand after applying, from the draft or the tab.
            const Project after = currentProject(c.model, c.draft.get());
            return jsonText(QJsonObject{{QStringLiteral("width"), after.width},
                                        {QStringLiteral("height"), after.height},
                                        {QStringLiteral("fps"), after.fps},
                                        {QStringLiteral("hdr"), after.isHDR()}});
        },
        done);
}

namespace {

QString twoPlaces(double seconds) { return fixedText(seconds, 2); }

} // namespace

void playback(const ToolCall &c, const Done &done) {
    const auto action = string(QStringLiteral("action"), c.arguments);
    // A draft has no playback: only seek moves its playhead (clamped at 0), and any other action,
    // even an unknown one, just reports where the playhead is.
    if (c.draft) {
        if (action == QStringLiteral("seek"))
            c.draft->setPlayhead(std::max(0.0, seconds(QStringLiteral("time"), c.arguments)));
        answer(done, text(QStringLiteral("Playhead at %1s. Playback is off while making a Magic "
                                         "edit; use get_frame to see the cut.")
                              .arg(twoPlaces(c.draft->playhead()))));
        return;
    }
    EditorModel *model = c.model;
    // Live play, pause and seek act at once without waiting for a turn; negative seek times clamp
    // to 0.
    if (action == QStringLiteral("play"))
        model->play();
    else if (action == QStringLiteral("pause"))
        model->pause();
    else if (action == QStringLiteral("seek"))
        model->seek(std::max(0.0, seconds(QStringLiteral("time"), c.arguments)));
    else
        throw MCPToolError{QStringLiteral("action is play, pause or seek.")};
    answer(done, text(QStringLiteral("Playhead at %1s, %2.")
                          .arg(twoPlaces(model->playhead()), model->isPlaying()
                                                                 ? QStringLiteral("playing")
                                                                 : QStringLiteral("paused"))));
}

void history(const ToolCall &c, const Done &done) {
    const auto action = string(QStringLiteral("action"), c.arguments);
    const bool undo = action == QStringLiteral("undo");
    if (!undo && action != QStringLiteral("redo"))
        throw MCPToolError{QStringLiteral("action is undo or redo.")};
    // Counts clips when it is called, so calling it after the undo or redo reports the result.
    const auto report = [c] {
        return text(QStringLiteral("Done. %1 clips on the timeline.")
                        .arg(currentProject(c.model, c.draft.get()).clips.size()));
    };
    if (c.draft) {
        // Checked before acting, so an empty history answers as an error instead of doing nothing
        // silently.
        if (undo ? !c.draft->canUndo() : !c.draft->canRedo())
            throw MCPToolError{undo ? QStringLiteral("Nothing to undo.")
                                    : QStringLiteral("Nothing to redo.")};
        undo ? c.draft->undo() : c.draft->redo();
        answer(done, report());
        return;
    }
    // Waits its turn like an edit, so it never takes back a show while it plays.
    throughGate(
        c, [](const Project &) { return QList<MagicEdit>{}; },
        [c, undo, report] {
            EditorModel *model = c.model;
            if (!model)
                throw MCPToolError{QStringLiteral("The project was closed.")};
            // Checked again at the turn, since the history may have changed while the call waited.
            if (undo ? !model->canUndo() : !model->canRedo())
                throw MCPToolError{undo ? QStringLiteral("Nothing to undo.")
                                        : QStringLiteral("Nothing to redo.")};
            undo ? model->undo() : model->redo();
            return report();
        },
        done);
}

void saveProject(const ToolCall &c, const Done &done) {
    EditorModel *model = c.model;
    // Saves only to the file the project already has; a project with no file is refused instead of
    // being given a path.
    const auto path = model->fileURL();
    if (!path)
        throw MCPToolError{QStringLiteral(
            "This project has never been saved; ask the person to save it (File > Save).")};
    // A failure answers with the model's import error when it has one, else with a generic text
    // naming the document.
    if (!model->save(*path))
        throw MCPToolError{model->importError().value_or(
            QStringLiteral("Couldn't save to %1.").arg(model->documentName()))};
    answer(done, text(QStringLiteral("Saved.")));
}

} // namespace MCPTools
