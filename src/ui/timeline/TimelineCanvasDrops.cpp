// Drops on the canvas: library items (our own drag type, or "framewick:" text naming
// upper-case asset ids of this project) and local files. While a drag hovers, the clips it
// would add show as ghosts; the release adds them in one edit, or imports the files and
// places what the import delivers.
#include "editor/EditorModel.h"
#include "ui/timeline/TimelineCanvas.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

namespace {

// The length given to a file drop's single ghost clip and to its snap span, since the imported
// media's real lengths are not known until the import delivers them.
constexpr double fileGhostLength = 5;

// The token for a track that does not exist yet; dropTrack falls back to it when every track of
// the kind is locked.
const QUuid &newTrackToken(TrackKind kind) {
    return kind == TrackKind::video ? TrackToken::video() : TrackToken::audio();
}

} // namespace

// Returns nothing unless the text starts with the library prefix. After the prefix, "solid" and
// "text" each give one payload; anything else is read as a comma-separated list of asset ids.
// Pieces that fail the pattern or name no asset of this project are skipped without error, so a
// list holding one good id and one bad piece gives one payload.
QList<DragPayload> TimelineCanvas::parsePayloadText(const QString &text, const Project &project) {
    const QString prefix = QString::fromLatin1(libraryPrefix);
    if (!text.startsWith(prefix))
        return {};
    const QString rest = text.mid(prefix.size());
    if (rest == QLatin1String("solid"))
        return {DragPayload::solid()};
    if (rest == QLatin1String("text"))
        return {DragPayload::text()};
    // Only ids written the way the library writes them (upper case, no braces) that name an
    // asset of this project.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    QList<DragPayload> out;
    // SkipEmptyParts keeps a trailing or doubled comma from producing an empty piece.
    for (const QString &piece : rest.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!uuid.match(piece).hasMatch())
            continue;
        const QUuid id(piece);
        if (project.findAsset(id))
            out.append(DragPayload::asset(id));
    }
    return out;
}

// Prefers the library's own mime type, then plain text. When neither parses to a payload, it falls
// back to the payload the model holds for a drag started inside the app.
QList<DragPayload> TimelineCanvas::dragPayloads(const QMimeData *data) const {
    const QString mime = QString::fromLatin1(libraryMimeType);
    const QString text = data->hasFormat(mime) ? QString::fromUtf8(data->data(mime))
                         : data->hasText()     ? data->text()
                                               : QString();
    QList<DragPayload> out = parsePayloadText(text, m_model.project());
    if (out.isEmpty() && m_model.dragPayload())
        out = {*m_model.dragPayload()};
    return out;
}

// Only local files count, so a drag carrying nothing but remote links is not treated as a file
// drop.
QList<QUrl> TimelineCanvas::localFileURLs(const QMimeData *data) {
    QList<QUrl> out;
    if (!data->hasUrls())
        return out;
    for (const QUrl &u : data->urls())
        if (u.isLocalFile())
            out.append(u);
    return out;
}

// Names the first file without its last suffix and counts the rest. For example, "take.final.mov",
// "b.wav" and "c.png" give "take.final + 2 more".
QString TimelineCanvas::fileDropLabel(const QList<QUrl> &urls) {
    if (urls.isEmpty())
        return {};
    QString label = QFileInfo(urls.first().toLocalFile()).completeBaseName();
    if (urls.size() > 1)
        label += QStringLiteral(" + ") + QString::number(urls.size() - 1) + QStringLiteral(" more");
    return label;
}

// New-track tokens pass through unchanged, and an existing unlocked track is kept. A track that is
// missing or locked gives way to the first unlocked track of the kind in project order, or to a
// new-track token when there is none.
QUuid TimelineCanvas::dropTrack(const QUuid &track, TrackKind kind, const Project &project) {
    if (track == TrackToken::video() || track == TrackToken::audio())
        return track;
    if (project.findTrack(track) && !project.isTrackLocked(track))
        return track;
    for (const Track &t : project.tracks(kind))
        if (!t.locked)
            return t.id;
    return newTrackToken(kind);
}

// Resolves a video and an audio target from the row under the pointer, plus a start time, and
// shows the ghosts. It returns false without touching the preview when there is nothing droppable
// or the project lacks a video or an audio track; dragMoveEvent clears the leftover ghosts in that
// case.
bool TimelineCanvas::updateDrop(const QMimeData *data, QPointF p, Qt::KeyboardModifiers modifiers) {
    const Project &project = m_model.project();
    const QList<QUrl> files = localFileURLs(data);
    const bool fileDrop = !files.isEmpty();
    const QList<DragPayload> payloads = fileDrop ? QList<DragPayload>() : dragPayloads(data);
    if (!fileDrop && payloads.isEmpty())
        return false;
    const SharedList<Track> &V = project.videoTracks;
    const SharedList<Track> &A = project.audioTracks;
    // Both lists must be non-empty: the defaults below read index 0, and the clamps use the size
    // minus one.
    if (V.isEmpty() || A.isEmpty())
        return false;
    const auto nV = V.size();
    const auto nA = A.size();
    QUuid video = V[0].id;
    QUuid audio = A[0].id;
    bool audioFirst = false;
    const TimelineLane l = lane(p.y());
    switch (l.kind) {
    case TimelineLane::Kind::track:
        if (l.track && l.track->kind == TrackKind::video) {
            video = l.track->id;
            // The partner row is the one with the same index, clamped to the last one. For
            // example, a pointer over video row 3 with two audio tracks pairs with A[1].
            audio = A[std::min(nA - 1, l.index)].id;
        } else if (l.track) {
            video = V[std::min(nV - 1, l.index)].id;
            audio = l.track->id;
            audioFirst = true;
        }
        break;
    case TimelineLane::Kind::newVideo:
        video = TrackToken::video();
        // The new video track would take index nV, so the audio partner is looked up at that index
        // and clamped in the same way.
        audio = A[std::min(nA - 1, nV)].id;
        break;
    case TimelineLane::Kind::newAudio:
        video = V[std::min(nV - 1, nA)].id;
        audio = TrackToken::audio();
        audioFirst = true;
        break;
    case TimelineLane::Kind::none:
        break;
    }
    // This redirects rows that are locked or no longer exist, while new-track tokens stay as they
    // are.
    video = dropTrack(video, TrackKind::video, project);
    audio = dropTrack(audio, TrackKind::audio, project);

    // The span to snap covers everything the drop adds: the fixed ghost length for files, or the
    // sum of the payloads' default lengths.
    double length = fileDrop ? fileGhostLength : 0;
    for (const DragPayload &d : payloads)
        length += m_model.defaultLength(d);
    const TimelineViewport v = viewport();
    // A pointer left of the canvas's x origin starts the drop at time zero; elsewhere the time
    // under the pointer is floored at zero.
    const double t0 = p.x() < 0 ? 0 : std::max(v.time(p.x()), 0.0);
    QList<double> targets = project.snapTimes({});
    targets.append(m_model.playhead());
    // Both the start and the end of the span may snap, to the project's snap times or to the
    // playhead.
    const auto s = TimelineGeometry::snap(
        {t0, t0 + length}, targets, TimelineGeometry::clipSnapDistance, v.pps,
        TimelineGeometry::snappingOn(m_model.snapping(), modifiers.testFlag(Qt::ControlModifier)));
    double start;
    // A snap that would pull the start below zero is refused, and the start is then only snapped
    // to a frame. For example, with t0 at 0.2 and a delta of -0.3, the sum is -0.1, so the snap is
    // dropped and the start is snapToFrame(0.2).
    if (s && t0 + s->delta >= -1e-9) {
        start = std::max(0.0, t0 + s->delta);
        m_preview.snapLine = s->target;
    } else {
        m_preview.snapLine.reset();
        start = project.snapToFrame(t0);
    }

    if (!fileDrop) {
        m_preview.ghosts.clear();
        double at = start;
        for (const DragPayload &d : payloads) {
            m_preview.ghosts.append(m_model.clips(d, video, audio, at));
            // Payloads are laid back to back, each starting on the frame-snapped end of the one
            // before it.
            at = project.snapToFrame(at + m_model.defaultLength(d));
        }
    } else {
        // A file drop shows one ghost on the lane pointed at: an audio clip over an audio row or
        // the new-audio lane, otherwise a video clip.
        Clip ghost(audioFirst ? audio : video, audioFirst ? ClipKind::audio : ClipKind::video,
                   start, fileGhostLength);
        m_preview.ghosts = {ghost};
        m_preview.fileGhostLabel = fileDropLabel(files);
    }
    // performDrop reads this target after calling updateDrop itself, so it matches the release
    // point.
    m_dropInfo = DropTarget{video, audio, start};
    redraw();
    return true;
}

// Resets only the fields a drop sets; the other preview fields are left as they are.
void TimelineCanvas::clearDrop() {
    m_preview.ghosts.clear();
    m_preview.fileGhostLabel.reset();
    m_preview.snapLine.reset();
    m_dropInfo.reset();
    redraw();
}

// The target and ghosts are copied out before clearDrop wipes them from the preview.
bool TimelineCanvas::performDrop(const QMimeData *data, QPointF p,
                                 Qt::KeyboardModifiers modifiers) {
    updateDrop(data, p, modifiers);
    if (!m_dropInfo)
        return false;
    const DropTarget target = *m_dropInfo;
    const QList<Clip> ghosts = m_preview.ghosts;
    const QList<QUrl> files = localFileURLs(data);
    clearDrop();
    // Files are imported asynchronously. The callback holds only a weak reference to m_alive, so
    // once this canvas is destroyed it returns without placing anything.
    if (!files.isEmpty()) {
        QStringList paths;
        for (const QUrl &u : files)
            paths.append(u.toLocalFile());
        EditorModel *model = &m_model;
        std::weak_ptr<bool> alive = m_alive;
        m_model.importFiles(paths, true, [alive, model, target](const QList<MediaAsset> &assets) {
            if (!alive.lock())
                return;
            placeImported(assets, target, *model);
        });
        return true;
    }
    // A library drop that produced no ghost clips is refused.
    if (ghosts.isEmpty())
        return false;
    // All ghosts are added in one edit. The drag payload and the media, folder and incoming
    // selections are then cleared, and focus moves to the canvas.
    m_model.addClips(ghosts);
    m_model.setDragPayload(std::nullopt);
    m_model.setMediaSelection({});
    m_model.setFolderSelection({});
    m_model.setIncomingSelection({});
    claimFocus();
    return true;
}

// Places each imported asset's clips back to back from the drop's start, advancing by each asset's
// default length, and adds them all in one call.
void TimelineCanvas::placeImported(const QList<MediaAsset> &assets, const DropTarget &target,
                                   EditorModel &model) {
    // The import ran while the project could change: a target track deleted or locked
    // meanwhile gives way to the first unlocked track of its kind, or a new one.
    const Project &project = model.project();
    const QUuid video = dropTrack(target.video, TrackKind::video, project);
    const QUuid audio = dropTrack(target.audio, TrackKind::audio, project);
    double s = target.start;
    QList<Clip> all;
    for (const MediaAsset &a : assets) {
        const DragPayload payload = DragPayload::asset(a.id);
        all.append(model.clips(payload, video, audio, s));
        s += model.defaultLength(payload);
    }
    model.addClips(all);
    model.setMediaSelection({});
    model.setFolderSelection({});
    model.setIncomingSelection({});
}

// The drag is accepted only when updateDrop finds something droppable and a target for it.
void TimelineCanvas::dragEnterEvent(QDragEnterEvent *event) {
    if (updateDrop(event->mimeData(), event->position(), event->modifiers()))
        event->acceptProposedAction();
    else
        event->ignore();
}

// On refusal, the ghosts from the last accepted move are cleared, because updateDrop leaves them
// in place when it returns false.
void TimelineCanvas::dragMoveEvent(QDragMoveEvent *event) {
    if (updateDrop(event->mimeData(), event->position(), event->modifiers())) {
        event->acceptProposedAction();
    } else {
        clearDrop();
        event->ignore();
    }
}

void TimelineCanvas::dragLeaveEvent(QDragLeaveEvent *) { clearDrop(); }

void TimelineCanvas::dropEvent(QDropEvent *event) {
    if (performDrop(event->mimeData(), event->position(), event->modifiers()))
        event->acceptProposedAction();
    else
        event->ignore();
}
