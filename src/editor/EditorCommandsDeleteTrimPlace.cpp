// Edit commands: delete and ripple delete, ripple trims and splits at the playhead, placing
// at the playhead, library click selection, freeze frames, zoom and axis moves.
#include "editor/EditorInternal.h"
#include "editor/EditorModel.h"
#include "editor/LibrarySteps.h"
#include "media/MediaLibrary.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

using editor_internal::changeClips;

namespace {

// Strict on both sides: for a clip from 2 to 5, a playhead at 2 or 5 is not under it and at 4 it
// is.
bool underPlayhead(const Clip &c, double t) { return c.start < t && t < c.end(); }

bool hasZoom(const Clip &c) { return c.transform && c.transform->zoom; }

// Picks the x or y move of a transform for writing.
std::optional<AxisMove> &axisMove(ClipTransform &t, EditorModel::TransformAxis axis) {
    return axis == EditorModel::TransformAxis::x ? t.xMove : t.yMove;
}

// Gives null when there is no transform or no move on that axis, so callers test presence with one
// pointer check.
const std::optional<AxisMove> *axisMove(const Clip &c, EditorModel::TransformAxis axis) {
    if (!c.transform)
        return nullptr;
    const auto &m = axis == EditorModel::TransformAxis::x ? c.transform->xMove : c.transform->yMove;
    return m ? &m : nullptr;
}

// Drops a transform that has become the identity, so an unmoved clip stores none.
void dropIdentity(Clip &c) {
    if (c.transform && c.transform->isIdentity())
        c.transform.reset();
}

// Removing the zoom may leave an identity transform, which dropIdentity then clears.
void removeZoom(Clip &c) {
    if (!c.transform)
        return;
    c.transform->zoom.reset();
    dropIdentity(c);
}

void addZoom(Clip &c) {
    if (hasZoom(c))
        return;
    // Builds on the clip's existing transform, or a default one when it has none.
    ClipTransform t = c.transform.value_or(ClipTransform());
    // A scale of 1.01 or less counts as unzoomed, and a zoom from 1 to 1 would not show.
    if (!(t.scale > 1.01))
        t.scale = 2.0;
    // The zoom is made to span the clip's whole duration.
    t.zoom = ZoomMove::make(MoveMode::zoomIn, c.duration);
    c.transform = t;
}

// The clips of `ids` that exist and can be transformed, in the order of `ids`.
QList<Clip> transformable(const Project &p, const QList<QUuid> &ids) {
    QList<Clip> found;
    for (const QUuid &id : ids) {
        // Ids with no clip, and clips that cannot transform, are skipped.
        const Clip *c = p.findClip(id);
        if (c && c->canTransform())
            found.append(*c);
    }
    return found;
}

IDSet idsOf(const QList<Clip> &clips) {
    IDSet ids;
    for (const Clip &c : clips)
        ids.insert(c.id);
    return ids;
}

} // namespace

// Incoming files are cancelled first; a library or folder selection then wins over the timeline,
// which is deleted from only when nothing incoming was picked.
void EditorModel::deleteSelected(bool ripple) {
    const IDSet incoming = m_incomingSelection;
    if (!incoming.isEmpty())
        cancelIncoming(incoming);
    if (!m_mediaSelection.isEmpty() || !m_folderSelection.isEmpty()) {
        // Copies: the deletion rewrites the selections it is handed.
        const IDSet media = m_mediaSelection;
        const QSet<QString> folders = m_folderSelection;
        deleteLibraryItems(media, folders);
        return;
    }
    // Cancelling incoming files never also deletes timeline clips.
    if (incoming.isEmpty())
        deleteSelectedClips(ripple);
}

void EditorModel::deleteSelectedClips(bool ripple) {
    // With no clip selected, selected caption blocks are what gets deleted.
    if (m_selection.isEmpty()) {
        if (!m_captionSelection.isEmpty())
            deleteSelectedCaptions();
        return;
    }
    // Widen before narrowing: a linked partner on a locked track stays while its partner goes.
    const IDSet ids = m_project.unlockedClipIDs(m_project.withLinkedClips(m_selection));
    if (ids.isEmpty())
        return;
    commitEdit([&](Project &p) { p.deleteClips(ids, ripple); });
}

// Selected blocks are gathered in captionBlocks order, the selection is cleared because those
// blocks will be gone, and each block is cleared by writing empty text at its words' source times,
// all in one undo step.
void EditorModel::deleteSelectedCaptions() {
    QList<CaptionBlock> kept;
    for (const CaptionBlock &b : captionBlocks()) {
        if (m_captionSelection.contains(b.id()))
            kept.append(b);
    }
    if (kept.isEmpty())
        return;
    setCaptionSelection({});
    commitEdit([&](Project &p) {
        for (const CaptionBlock &b : kept) {
            QList<double> times;
            for (const CaptionBlock::Word &w : b.words)
                times.append(w.source);
            p.fixCaptionWords(b.assetID, times, QString());
        }
    });
}

void EditorModel::deleteLibraryItems(const IDSet &media, const QSet<QString> &folders) {
    using namespace Qt::Literals::StringLiterals;
    // A set has no order; sorted paths keep the names and the hidden list the same each time.
    QStringList folderPaths(folders.begin(), folders.end());
    std::sort(folderPaths.begin(), folderPaths.end());

    // Assets inside a deleted folder count as deleted; `loose` keeps those picked on their own,
    // and `all` is both together.
    const MediaTree tree(m_project);
    IDSet inFolders;
    for (const QString &path : folderPaths)
        for (const MediaAsset &a : tree.assetsUnder(path, m_project.assets))
            inFolders.insert(a.id);
    IDSet loose = media;
    loose.subtract(inFolders);
    IDSet all = loose;
    all.unite(inFolders);

    if (all.isEmpty()) {
        // Only folders without media: no question and no undo step.
        if (folders.isEmpty())
            return;
        // Only folder entries change here: the project is set without the picked folders, then set
        // again after library pruning, and marked dirty outside the undo history.
        Project changed = m_project;
        if (changed.folders)
            changed.folders->removeIf(
                [&](const MediaFolder &f) { return folders.contains(f.path); });
        setProject(changed);
        changed.pruneLibraryFolders(m_importingFolders);
        setProject(std::move(changed));
        setIsDirty(true);
        QSet<QString> kept = m_folderSelection;
        kept.subtract(folders);
        setFolderSelection(kept);
        return;
    }

    // A linked picture-and-sound pair is one clip to the user.
    QSet<QUuid> users;
    for (const Clip &c : m_project.clips)
        if (c.assetID && all.contains(*c.assetID))
            users.insert(c.linkID.value_or(c.id));
    if (!users.isEmpty()) {
        QStringList names;
        for (const MediaAsset &a : m_project.assets)
            if (loose.contains(a.id))
                names.append(a.name);
        for (const QString &path : folderPaths)
            names.append(MediaTree::name(path));
        // For example, a single folder gives "Delete the folder “X”?", while three items used by
        // two clips give "Delete 3 items?" with "2 clips on the timeline use them…".
        const qsizetype k = names.size();
        const qsizetype u = users.size();
        QString message;
        if (k != 1)
            message = u"Delete "_s + QString::number(k) + u" items?"_s;
        else if (!folders.isEmpty())
            message = u"Delete the folder “"_s + names.first() + u"”?"_s;
        else
            message = u"Delete “"_s + names.first() + u"”?"_s;
        const QString informative =
            QString::number(u) +
            (u == 1 ? u" clip on the timeline uses"_s : u" clips on the timeline use"_s) + u" "_s +
            (k == 1 ? u"it"_s : u"them"_s) +
            u" and will be deleted too. The files stay on your computer, and Undo brings "
            u"everything back."_s;
        if (host().runAlert({message, informative, {u"Delete"_s, u"Cancel"_s}}) != 1000)
            return;
    }

    // Refused while a restore is pending; the selection below is brought in line all the same.
    commitEdit([&](Project &p) { p.removeLibraryItems(folders, loose, all, m_importingFolders); });

    // The selections drop what was deleted, whether or not the edit ran.
    IDSet mediaKept = m_mediaSelection;
    mediaKept.subtract(all);
    setMediaSelection(mediaKept);
    QSet<QString> foldersKept = m_folderSelection;
    foldersKept.subtract(folders);
    setFolderSelection(foldersKept);

    // When the folder on show was deleted, the view moves to the nearest folder that still exists.
    if (m_mediaFolder) {
        const MediaTree after(m_project);
        if (!after.hasFolder(*m_mediaFolder))
            setMediaFolder(LibrarySteps::nearestShownFolder(after, *m_mediaFolder));
    }

    // Selected clips removed with their media are dropped from the selection, which is set only
    // when it changed.
    IDSet clipIDs;
    for (const Clip &c : m_project.clips)
        clipIDs.insert(c.id);
    IDSet selected = m_selection;
    selected.intersect(clipIDs);
    if (selected != m_selection)
        setSelection(selected);
}

// Each id still incoming with a known drop adds one cancel to that drop, so two files from one
// drop add 2; the ids then leave the incoming list and the incoming selection.
void EditorModel::cancelIncoming(const IDSet &ids) {
    QHash<QUuid, int> cancels = m_incomingCancels;
    for (const QUuid &id : ids) {
        const auto drop = m_incomingDrop.constFind(id);
        if (m_incomingFiles.contains(id) && drop != m_incomingDrop.cend())
            cancels[*drop] += 1;
    }
    setIncomingCancels(cancels);
    QList<QUuid> files = m_incomingFiles;
    files.removeIf([&](const QUuid &id) { return ids.contains(id); });
    setIncomingFiles(files);
    IDSet selected = m_incomingSelection;
    selected.subtract(ids);
    setIncomingSelection(selected);
}

// `h` is half a frame, about 0.0167 s at 30 fps. Clips under the playhead on unlocked tracks are
// gathered, noting which are selected.
std::optional<EditorModel::RippleTrimPlan> EditorModel::rippleTrimPlan(bool start) const {
    const Project &p = m_project;
    const double t = m_playhead;
    const double h = 0.5 / effectiveFps(p.fps);

    QList<const Clip *> under;
    IDSet selectedUnder;
    for (const Clip &c : p.clips) {
        if (!underPlayhead(c, t) || p.isTrackLocked(c.trackID))
            continue;
        under.append(&c);
        if (m_selection.contains(c.id))
            selectedUnder.insert(c.id);
    }

    // Selected clips under the playhead limit the tracks to theirs and their linked partners';
    // with none selected every track takes part.
    IDSet tracks;
    if (!selectedUnder.isEmpty()) {
        // A linked clip brings its track whether or not it is under the playhead.
        const IDSet widened = p.withLinkedClips(selectedUnder);
        for (const Clip &c : p.clips) {
            if (widened.contains(c.id))
                tracks.insert(c.trackID);
        }
    } else {
        for (const Track &tr : p.videoTracks)
            tracks.insert(tr.id);
        for (const Track &tr : p.audioTracks)
            tracks.insert(tr.id);
    }

    // A start trim runs from the latest start to the playhead and an end trim from the playhead to
    // the earliest end: clips from 2 to 8 and 5 to 10 with the playhead at 6 give 5 to 6 or 6 to
    // 8.
    std::optional<double> latestStart;
    std::optional<double> earliestEnd;
    for (const Clip *c : under) {
        if (!tracks.contains(c->trackID))
            continue;
        latestStart = std::max(latestStart.value_or(c->start), c->start);
        earliestEnd = std::min(earliestEnd.value_or(c->end()), c->end());
    }
    if (!latestStart)
        return std::nullopt;

    RippleTrimPlan plan;
    plan.from = start ? *latestStart : t;
    plan.to = start ? t : *earliestEnd;
    // A range shorter than half a frame gives no plan; locked tracks are left out of the plan's
    // tracks.
    if (plan.to - plan.from < h)
        return std::nullopt;
    for (const QUuid &id : tracks) {
        if (!p.isTrackLocked(id))
            plan.tracks.insert(id);
    }
    return plan;
}

// True when either kind of trim has a plan.
bool EditorModel::canRippleTrim() const {
    return rippleTrimPlan(true).has_value() || rippleTrimPlan(false).has_value();
}

void EditorModel::rippleTrimToPlayhead(bool start) {
    const bool wasPlaying = m_isPlaying;
    // The plan is made from the frame the pause leaves the playhead on.
    pause();
    if (const auto plan = rippleTrimPlan(start)) {
        commitEdit([&](Project &p) { p.rippleDelete(plan->from, plan->to, plan->tracks); });
        // After a start trim what sat at the playhead now begins at plan.from, so the playhead
        // moves there; playback resumes afterwards if it was running.
        if (start)
            seek(plan->from);
    }
    if (wasPlaying)
        play();
}

// Selected clips under the playhead are cut; with none selected every clip under it is, linked
// partners included.
void EditorModel::splitAtPlayhead() {
    const double t = m_playhead;
    IDSet under;
    IDSet chosen;
    for (const Clip &c : m_project.clips) {
        if (!underPlayhead(c, t))
            continue;
        under.insert(c.id);
        if (m_selection.contains(c.id))
            chosen.insert(c.id);
    }
    // Chosen before locked tracks are dropped: a selected clip on a locked track cuts nothing.
    if (chosen.isEmpty())
        chosen = under;
    const IDSet ids = m_project.unlockedClipIDs(m_project.withLinkedClips(chosen));
    if (ids.isEmpty())
        return;
    commitEdit([&](Project &p) { p.split(ids, t); });
}

void EditorModel::placeAtPlayhead(const DragPayload &payload) {
    const Project &p = m_project;
    const double t = m_playhead;
    QUuid videoTrack = TrackToken::video();
    QUuid audioTrack = TrackToken::audio();
    double at = t;
    // Text and solids take the first free video slot, which may shift the start from the playhead,
    // and then use the first audio track; with no slot they go to new tracks at the playhead.
    if (payload == DragPayload::text() || payload == DragPayload::solid()) {
        if (const auto slot = p.firstFreeVideoSlot(t, defaultLength(payload))) {
            videoTrack = slot->first;
            at = slot->second;
            if (!p.audioTracks.isEmpty())
                audioTrack = p.audioTracks.front().id;
        }
    } else {
        // Other payloads use, for each kind, a track free at the playhead for the default length,
        // or a new-track token.
        const double length = defaultLength(payload);
        videoTrack = p.freeTrack(TrackKind::video, t, length).value_or(TrackToken::video());
        audioTrack = p.freeTrack(TrackKind::audio, t, length).value_or(TrackToken::audio());
    }
    addClips(clips(payload, videoTrack, audioTrack, at));
}

void EditorModel::pickMedia(const MediaPick &pick, const QList<MediaPick> &shown,
                            ClickModifiers modifiers) {
    // The present selection is gathered as picks so that a command-click can toggle within it.
    QList<MediaPick> current;
    for (const QUuid &id : m_mediaSelection)
        current.append(MediaPick::asset(id));
    for (const QString &path : m_folderSelection)
        current.append(MediaPick::folder(path));
    for (const QUuid &id : m_incomingSelection)
        current.append(MediaPick::incoming(id));

    const qsizetype anchorAt = m_mediaAnchor ? shown.indexOf(*m_mediaAnchor) : -1;
    const qsizetype pickAt = shown.indexOf(pick);
    QList<MediaPick> picked;
    // Shift needs both the anchor and the pick among the shown items: an anchor at 2 and a pick at
    // 5 select shown items 2 to 5. Without them the click falls through to the other branches.
    if (modifiers.shift && anchorAt >= 0 && pickAt >= 0) {
        // A range replaces the selection and keeps its anchor.
        const qsizetype from = std::min(anchorAt, pickAt);
        picked = shown.mid(from, std::max(anchorAt, pickAt) - from + 1);
    } else if (modifiers.command) {
        picked = current;
        if (picked.contains(pick))
            picked.removeAll(pick);
        else
            picked.append(pick);
        setMediaAnchor(pick);
    } else {
        picked = {pick};
        setMediaAnchor(pick);
    }

    // The picks are split back by kind; the clip selection is cleared and text editing ended.
    IDSet media;
    QSet<QString> folders;
    IDSet incoming;
    for (const MediaPick &m : picked) {
        switch (m.kind) {
        case MediaPick::Kind::asset:
            media.insert(m.id);
            break;
        case MediaPick::Kind::folder:
            folders.insert(m.path);
            break;
        case MediaPick::Kind::incoming:
            incoming.insert(m.id);
            break;
        }
    }
    setMediaSelection(media);
    setFolderSelection(folders);
    setIncomingSelection(incoming);
    setSelection({});
    host().endTextEditing();
}

// The first selected video clip in project order that is not frozen, on an unlocked track, and
// covers the snapped playhead, its start included.
std::optional<Clip> EditorModel::freezeFrameTarget() const {
    const double t = m_project.snapToFrame(m_playhead);
    for (const Clip &c : m_project.clips) {
        if (m_selection.contains(c.id) && c.kind == ClipKind::video && !c.isFrozen() &&
            !m_project.isTrackLocked(c.trackID) && c.start <= t && t < c.end())
            return c;
    }
    return std::nullopt;
}

void EditorModel::insertFreezeFrame(double duration) {
    // A still of no length, or one of a length that is not a number, would only move clips.
    if (!(std::isfinite(duration) && duration > 0))
        return;
    const double t = m_project.snapToFrame(m_playhead);
    const std::optional<Clip> target = freezeFrameTarget();
    if (!target)
        return;
    const Clip &c = *target;
    // For a reversed clip the time is mirrored into the asset: a 10 s asset read at 3 s gives
    // 6.999 s.
    double s = c.sourceTime(t);
    if (c.isReversed()) {
        // The still is read from the asset played forwards, kept a millisecond inside its end.
        if (const MediaAsset *a = m_project.findAsset(c.assetID))
            s = std::max(a->duration - s - 0.001, 0.0);
    }

    std::optional<QUuid> stillID;
    // Inside one edit the linked clips are cut at the playhead, later clips on their tracks and
    // those clips' linked partners move right by the still's length, and the still goes into the
    // gap with the clip's grade and transform.
    commitEdit([&](Project &p) {
        const IDSet linked = p.withLinkedClips({c.id});
        p.split(linked, t);
        IDSet tracks;
        for (const Clip &x : p.clips) {
            if (linked.contains(x.id))
                tracks.insert(x.trackID);
        }
        IDSet later;
        for (const Clip &x : p.clips) {
            // The small tolerance catches the right halves of the cut, which start exactly at the
            // playhead.
            if (tracks.contains(x.trackID) && x.start >= t - 1e-6)
                later.insert(x.id);
        }
        IDSet moved = p.unlockedClipIDs(p.withLinkedClips(later));
        for (qsizetype i = 0; i < p.clips.size(); ++i) {
            if (moved.contains(p.clips[i].id))
                p.clips.edit(i).start += duration;
        }

        Clip still(c.trackID, ClipKind::video, t, duration);
        still.assetID = c.assetID;
        still.sourceStart = s;
        still.freeze = true;
        still.grade = c.grade;
        still.transform = c.transform;
        p.clips.append(still);

        moved.insert(still.id);
        p.overwrite(moved);
        stillID = still.id;
    });
    // The still is selected only when the edit ran and set its id.
    if (stillID)
        setSelection({*stillID});
}

void EditorModel::toggleZoom(const QList<QUuid> &ids) {
    if (ids.isEmpty())
        return;
    // A single id takes the path that also shows the zoom.
    if (ids.size() == 1) {
        toggleZoom(ids.front());
        return;
    }
    const QList<Clip> chosen = transformable(m_project, ids);
    // Zoom is removed only when every chosen clip has one; otherwise clips lacking it gain one and
    // addZoom leaves the rest as they are.
    const bool remove = std::all_of(chosen.begin(), chosen.end(), hasZoom);
    const IDSet set = idsOf(chosen);
    commitEdit([&](Project &p) { changeClips(p, set, remove ? removeZoom : addZoom); });
}

void EditorModel::toggleZoom(const QUuid &id) {
    const QUuid clip = id; // the edit may free what `id` refers to (a view's list of its clips)
    const Clip *c = m_project.findClip(clip);
    if (!c || !c->canTransform())
        return;
    const bool remove = hasZoom(*c);
    commitEdit([&](Project &p) { changeClips(p, {clip}, remove ? removeZoom : addZoom); });
    if (!remove)
        showZoom(clip);
}

// As with zoom, the move is removed only when every chosen clip has one on this axis; otherwise
// clips lacking it gain one.
void EditorModel::toggleAxisMove(const QList<QUuid> &ids, TransformAxis axis) {
    const QList<Clip> chosen = transformable(m_project, ids);
    if (chosen.isEmpty())
        return;
    const bool remove = std::all_of(chosen.begin(), chosen.end(),
                                    [&](const Clip &c) { return axisMove(c, axis) != nullptr; });
    const IDSet set = idsOf(chosen);
    commitEdit([&](Project &p) {
        changeClips(p, set, [&](Clip &c) {
            if (remove) {
                if (c.transform) {
                    axisMove(*c.transform, axis).reset();
                    dropIdentity(c);
                }
                return;
            }
            if (axisMove(c, axis))
                return;
            ClipTransform t = c.transform.value_or(ClipTransform());
            const double reach = t.offsetLimit();
            double &offset = axis == TransformAxis::x ? t.x : t.y;
            // A move glides from the centre to the offset, so a centred picture gets a path:
            // toward the negative side when zoomed in, never more than half its reach.
            if (std::abs(offset) < 1e-4 && reach > 1e-4) {
                const double nudge = std::min(reach / 2, 0.25);
                offset = t.scale > 1.001 ? -nudge : nudge;
            }
            axisMove(t, axis) = AxisMove::make(MoveMode::zoomIn, 0, c.duration);
            c.transform = t;
        });
    });
    // Only a single clip is previewed.
    if (!remove && chosen.size() == 1)
        showAxisMove(chosen.front().id, axis);
}

// While paused, seeks to the zoom's peak unless the playhead is already inside the clip at nearly
// full progress.
void EditorModel::showZoom(const QUuid &of) {
    if (m_isPlaying)
        return;
    const Clip *c = m_project.findClip(of);
    if (!c || !hasZoom(*c))
        return;
    const ZoomMove &zoom = *c->transform->zoom;
    const double u = m_playhead - c->start;
    if (u >= 0 && u < c->duration && zoom.progress(u) > 0.999)
        return;
    seek(c->start + zoom.peakTime(c->duration));
}

// Falls back to showing the zoom when there is no move on this axis; otherwise it seeks to the
// move's peak under the same rule as showZoom.
void EditorModel::showAxisMove(const QUuid &of, TransformAxis axis) {
    if (m_isPlaying)
        return;
    const Clip *c = m_project.findClip(of);
    if (!c)
        return;
    const std::optional<AxisMove> *move = axisMove(*c, axis);
    if (!move) {
        if (hasZoom(*c))
            showZoom(of);
        return;
    }
    const AxisMove &m = **move;
    const double u = m_playhead - c->start;
    if (u >= 0 && u < c->duration && m.progress(u) > 0.999)
        return;
    seek(c->start + m.peakTime(c->duration));
}
