// The one edit path and the edits that are a single fixed change.
#include "editor/EditorModel.h"

#include <cmath>

bool EditorModel::commitEdit(const std::function<void(Project &)> &change) {
    if (m_pendingSessionPath)
        return false;
    settleLease();
    commitLiveEdit();
    Project next = m_project;
    change(next);
    next.normalize();
    // The project in memory stays savable: a change that would leave a non-finite number (or
    // a size or rate no reader accepts) anywhere in it is refused whole.
    if (next == m_project || !next.isSavable(&m_project))
        return false;
    pushUndo(m_project);
    m_redoStack.clear();
    m_redoKnown.clear();
    setProject(std::move(next));
    setLastEdit(mainLoop().mediaTime());
    afterEdit();
    return true;
}

void EditorModel::pushUndo(Project before) {
    m_undoStack.append(std::move(before));
    // Gesture commits and redo append too, so trim to the cap rather than by one.
    if (m_undoStack.size() > maxUndoSteps)
        m_undoStack.remove(0, m_undoStack.size() - maxUndoSteps);
}

void EditorModel::setInPoint(double t) {
    if (!std::isfinite(t))
        return;
    commitEdit([t](Project &p) {
        p.inPoint = t;
        if (p.outPoint && *p.outPoint <= t)
            p.outPoint.reset();
    });
}

void EditorModel::setOutPoint(double t) {
    if (!std::isfinite(t))
        return;
    commitEdit([t](Project &p) {
        p.outPoint = t;
        if (p.inPoint && *p.inPoint >= t)
            p.inPoint.reset();
    });
}

void EditorModel::removeInOut() {
    if (!m_project.inPoint && !m_project.outPoint)
        return;
    commitEdit([](Project &p) {
        p.inPoint.reset();
        p.outPoint.reset();
    });
}

void EditorModel::removeAllMarkers() {
    if (!m_project.markers || m_project.markers->isEmpty())
        return;
    setEditingMarker(std::nullopt);
    commitEdit([](Project &p) { p.markers.reset(); });
}

void EditorModel::addTrack(TrackKind kind) {
    commitEdit([kind](Project &p) { p.addTrack(kind); });
}

void EditorModel::setFrameSize(qint64 width, qint64 height) {
    // Agents pass sizes straight through; documents hold 1 to maxFrameSide pixels each way.
    if (width < 1 || height < 1 || width > Project::maxFrameSide || height > Project::maxFrameSide)
        return;
    commitEdit([=](Project &p) {
        p.width = width;
        p.height = height;
        p.settingsLocked = true;
    });
}

void EditorModel::setFrameRate(double fps) {
    if (!std::isfinite(fps) || fps <= 0)
        return;
    commitEdit([fps](Project &p) {
        p.fps = fps;
        p.settingsLocked = true;
    });
}

void EditorModel::setHDR(bool on) {
    if (on == m_project.isHDR())
        return;
    commitEdit([on](Project &p) {
        p.hdr = on ? std::optional<bool>(true) : std::nullopt;
        p.settingsLocked = true;
    });
}

void EditorModel::hideCaptionTrack(bool hidden) {
    commitEdit([hidden](Project &p) {
        if (p.captions)
            p.captions->hidden = hidden;
    });
}

void EditorModel::removeCaptionTrack() {
    if (!m_captionSelection.isEmpty())
        setCaptionSelection({});
    commitEdit([](Project &p) { p.removeCaptions(); });
}

void EditorModel::fitClipsToMedia(const IDSet &assetIDs) {
    commitEdit([&assetIDs](Project &p) { p.fitClipsToMedia(assetIDs); });
}

void EditorModel::muteFirstAudioTrack(bool muted) {
    commitEdit([muted](Project &p) {
        if (!p.audioTracks.isEmpty() && p.audioTracks[0].muted != muted)
            p.audioTracks.edit(0).muted = muted;
    });
}

void EditorModel::setScenarioRange(double timelineLength) {
    if (!std::isfinite(timelineLength))
        return;
    commitEdit([timelineLength](Project &p) {
        p.inPoint = 0.3 * timelineLength;
        p.outPoint = 0.3 * timelineLength + 1.5;
    });
}
