// Markers and the in and out marks: one-shot edits, and live edits for drags and typing.
#include "editor/EditorModel.h"

#include <cmath>

namespace {

// Applies `change` to the first marker with that id; nothing for an unknown id.
void changeMarker(Project &p, const QUuid &id, const std::function<void(Marker &)> &change) {
    // A project without a marker list has no marker to change, so the call does nothing.
    if (!p.markers)
        return;
    for (qsizetype i = 0; i < p.markers->size(); ++i) {
        if ((*p.markers)[i].id != id)
            continue;
        // The change runs on a copy. The copy is written back only when it differs from the stored
        // marker, so a change that leaves the marker equal does not replace the list entry.
        Marker m = (*p.markers)[i];
        change(m);
        if (!(m == (*p.markers)[i]))
            p.markers->replace(i, std::move(m));
        // The loop returns after the first match, so any later marker with the same id is never
        // changed.
        return;
    }
}

} // namespace

void EditorModel::addMarker() {
    const double t = m_project.snapToFrame(m_playhead);
    // At 30 fps, halfFrame is 0.5 / 30, about 0.0167 s. A marker that close to the snapped
    // playhead counts as being on this frame, so it is opened for editing rather than duplicated.
    const double halfFrame = 0.5 / effectiveFps(m_project.fps);
    for (const Marker &m : m_project.sortedMarkers()) {
        if (std::abs(m.time - t) < halfFrame) {
            setEditingMarker(m.id);
            return;
        }
    }
    Marker marker;
    marker.time = t;
    // Counts the markers, so names can repeat after a deletion.
    const qsizetype count = m_project.markers ? m_project.markers->size() : 0;
    // With three markers in the list, the new one is named "Marker 4".
    marker.name = QStringLiteral("Marker ") + QString::number(count + 1);
    marker.tint = Marker::Tint::yellow;
    commitEdit([&marker](Project &p) {
        // The first marker creates the list, which is otherwise absent.
        if (!p.markers)
            p.markers = SharedList<Marker>();
        p.markers->append(marker);
    });
}

void EditorModel::updateMarker(const QUuid &id, const std::function<void(Marker &)> &change) {
    commitEdit([&](Project &p) { changeMarker(p, id, change); });
}

void EditorModel::dragMarker(const QUuid &id, const std::function<void(Marker &)> &change) {
    // This applies the same change as updateMarker, but through liveEdit rather than commitEdit,
    // for the many small changes a drag makes.
    liveEdit(false, [&](Project &p) { changeMarker(p, id, change); });
}

void EditorModel::renameMarker(const QUuid &id, const QString &name) {
    liveEdit(true, [&](Project &p) { changeMarker(p, id, [&](Marker &m) { m.name = name; }); });
}

void EditorModel::deleteMarker(const QUuid &id) {
    // Editing is cleared first, so the editing state never names a marker that is about to be
    // removed.
    if (m_editingMarker == id)
        setEditingMarker(std::nullopt);
    commitEdit([&id](Project &p) {
        if (!p.markers)
            return;
        // When the last marker goes, the list is reset to absent, the same state as a project that
        // never had markers.
        if (p.markers->removeIf([&](const Marker &m) { return m.id == id; }) > 0 &&
            p.markers->isEmpty())
            p.markers.reset();
    });
}

void EditorModel::clearAllMarkers() { removeAllMarkers(); }

void EditorModel::setInAtPlayhead() { setInPoint(m_project.snapToFrame(m_playhead)); }

void EditorModel::setOutAtPlayhead() { setOutPoint(m_project.snapToFrame(m_playhead)); }

void EditorModel::clearInOut() { removeInOut(); }

void EditorModel::dragRangeEdge(bool isIn, double t) {
    // NaN or infinity never reaches the in or out point.
    if (!std::isfinite(t))
        return;
    // isIn picks the field. Unlike setInAtPlayhead, the time is stored as given, without snapping
    // to a frame.
    liveEdit(false, [&](Project &p) { (isIn ? p.inPoint : p.outPoint) = t; });
}
