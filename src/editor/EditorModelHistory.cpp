// Undo and redo by whole-project snapshots, continuous gestures, and the refresh after
// every committed change.
#include "editor/EditorModel.h"

#include "editor/ShotDrafts.h"
#include "model/Timecode.h"
#include "playback/PlaybackEngine.h"

#include <algorithm>
#include <numeric>
#include <variant>
#include <vector>

namespace {

// Every asset id in p; undo records this set for the snapshot it restores, and redo later
// subtracts the redo target's set from it to find the assets that step had removed.
IDSet assetIDs(const Project &p) {
    IDSet ids;
    ids.reserve(p.assets.size());
    for (const MediaAsset &a : p.assets)
        ids.insert(a.id);
    return ids;
}

// Equal but for the shots' draft write tokens: an undo or redo hands a shot a fresh token (an
// agent's revision read before it goes stale), which is no change of the work itself.
bool sameButDraftTokens(const Project &mine, const Project &document) {
    // Both lists must exist and be the same length, since shots are only paired by position; two
    // projects without shots give false here.
    if (!mine.k5Shots || !document.k5Shots || mine.k5Shots->size() != document.k5Shots->size())
        return false;
    Project aligned = mine;
    // A shot gets the document's token only when the ids at that index match; a differing id is
    // left alone, so the final comparison fails.
    for (qsizetype i = 0; i < aligned.k5Shots->size(); ++i) {
        const K5Shot &theirs = (*document.k5Shots)[i];
        if ((*aligned.k5Shots)[i].id != theirs.id ||
            (*aligned.k5Shots)[i].draftWriteID == theirs.draftWriteID)
            continue;
        K5Shot shot = (*aligned.k5Shots)[i];
        shot.draftWriteID = theirs.draftWriteID;
        aligned.k5Shots->replace(i, std::move(shot));
    }
    return aligned == document;
}

// Keyed by track id, with each track's decibel gain converted to a linear factor for the audio
// engine.
QHash<QUuid, float> trackGains(const Project &p) {
    QHash<QUuid, float> gains;
    for (const Track &t : p.audioTracks)
        gains.insert(t.id, float(dbToGain(t.gainDB)));
    return gains;
}

// `base` rearranged as `plan` says, each entry an index into `base` or a new value. The
// elements taken from `base` stay shared with it, so snapshots keep costing what changed.
template <class T>
SharedList<T> arranged(const SharedList<T> &base, const QList<std::variant<qsizetype, T>> &plan) {
    // A plan that is exactly 0, 1, 2 … up to base's size hands back base itself, so nothing is
    // copied.
    bool identity = plan.size() == base.size();
    for (qsizetype k = 0; identity && k < plan.size(); ++k) {
        const auto *i = std::get_if<qsizetype>(&plan[k]);
        identity = i && *i == k;
    }
    if (identity)
        return base;
    // origin[p] holds the base index now at position p of out, or -1 for an inserted value; base
    // indices not yet placed always sit at positions k or later, so the search below starts at k.
    SharedList<T> out = base;
    std::vector<qsizetype> origin(size_t(base.size()));
    std::iota(origin.begin(), origin.end(), qsizetype(0));
    std::vector<bool> placed(size_t(base.size()), false);
    for (qsizetype k = 0; k < plan.size(); ++k) {
        const auto *i = std::get_if<qsizetype>(&plan[k]);
        // A base index used a second time is inserted as a copy rather than moved, like a new
        // value.
        if (i && !placed[size_t(*i)]) {
            placed[size_t(*i)] = true;
            const auto j =
                qsizetype(std::find(origin.begin() + k, origin.end(), *i) - origin.begin());
            out.move(j, k);
            std::rotate(origin.begin() + k, origin.begin() + j, origin.begin() + j + 1);
        } else {
            out.insert(k, i ? base[*i] : std::get<T>(plan[k]));
            origin.insert(origin.begin() + k, -1);
        }
    }
    // Base elements the plan never named end up past the planned length and are dropped. Example:
    // base [A,B,C], plan [2, X, 0]: k=0 moves C to the front giving [C,A,B], k=1 inserts X giving
    // [C,X,A,B], k=2 finds A already in place, then B is cut, giving [C,X,A].
    while (out.size() > plan.size())
        out.removeAt(out.size() - 1);
    return out;
}

// The snapshot's assets in its order, each as the current project now records it, then the
// current assets the snapshot lacks: imports made since the step survive its undo.
SharedList<MediaAsset> undoneAssets(const Project &snapshot, const Project &current) {
    // Only the first position of a repeated id is kept, so every snapshot asset maps to one
    // current entry.
    QHash<QUuid, qsizetype> firstInCurrent;
    for (qsizetype i = 0; i < current.assets.size(); ++i)
        if (!firstInCurrent.contains(current.assets[i].id))
            firstInCurrent.insert(current.assets[i].id, i);
    QList<std::variant<qsizetype, MediaAsset>> plan;
    IDSet inSnapshot;
    // Assets both projects share take the current version by index, so later changes such as a
    // moved path survive the undo; those gone from the current project come back as the snapshot
    // held them.
    for (const MediaAsset &a : snapshot.assets) {
        inSnapshot.insert(a.id);
        const auto it = firstInCurrent.constFind(a.id);
        if (it != firstInCurrent.constEnd())
            plan.append(*it);
        else
            plan.append(a);
    }
    // Assets imported since the snapshot follow in their current order.
    for (qsizetype i = 0; i < current.assets.size(); ++i)
        if (!inSnapshot.contains(current.assets[i].id))
            plan.append(i);
    return arranged(current.assets, plan);
}

} // namespace

// Rolls back the work but not the library: folders are the current ones plus any only the snapshot
// had, hidden media are the union with duplicates dropped (current order first), and the magic
// history and project id stay as they are now.
Project EditorModel::carriedOver(Project s) const {
    const Project &current = m_project;

    SharedList<MediaFolder> folders = current.folders.value_or(SharedList<MediaFolder>());
    IDSet currentFolders;
    for (const MediaFolder &f : folders)
        currentFolders.insert(f.id);
    if (s.folders)
        for (const MediaFolder &f : *s.folders)
            if (!currentFolders.contains(f.id))
                folders.append(f);
    s.folders = folders.isEmpty() ? std::nullopt : std::optional(folders);

    QStringList hidden;
    QSet<QString> seen;
    auto addHidden = [&](const std::optional<QStringList> &list) {
        if (list)
            for (const QString &path : *list)
                if (!seen.contains(path)) {
                    seen.insert(path);
                    hidden.append(path);
                }
    };
    addHidden(current.hiddenMedia);
    addHidden(s.hiddenMedia);
    s.hiddenMedia = hidden.isEmpty() ? std::nullopt : std::optional(hidden);

    s.pruneLibraryFolders(m_importingFolders);
    s.magicHistory = current.magicHistory;
    s.k5ProjectID = current.k5ProjectID;
    rebindK5DirectorPlan(s);
    preserveK5DraftHistory(s, current);
    return s;
}

// Folds a running gesture into a single undo step from the snapshot taken at its first change; a
// gesture that ended where it started adds no step. The pause timer is cancelled first so it can't
// commit again.
void EditorModel::commitLiveEdit() {
    settleLease();
    mainLoop().cancel(m_liveTimer);
    if (!m_liveSnapshot)
        return;
    Project before = std::move(*m_liveSnapshot);
    m_liveSnapshot.reset();
    if (before == m_project)
        return;
    pushUndo(std::move(before));
    m_redoStack.clear();
    m_redoKnown.clear();
}

// Unlike commitEdit this does not normalize, and the snapshot is taken only on the gesture's first
// change, so all its steps undo together.
void EditorModel::liveEdit(bool commitsAfterPause, const std::function<void(Project &)> &change) {
    settleLease();
    Project next = m_project;
    change(next);
    if (next == m_project || !next.isSavable(&m_project))
        return;
    if (!m_liveSnapshot)
        m_liveSnapshot = m_project;
    // Gains are pushed straight to the audio engine only when the track count is unchanged and
    // some gain differs, since afterEdit does not run during a gesture.
    bool gainsChanged = false;
    if (next.audioTracks.size() == m_project.audioTracks.size())
        for (qsizetype i = 0; i < next.audioTracks.size() && !gainsChanged; ++i)
            gainsChanged = next.audioTracks[i].gainDB != m_project.audioTracks[i].gainDB;
    setProject(std::move(next));
    setLastEdit(mainLoop().mediaTime());
    if (gainsChanged)
        engine().audio().setTrackGains(trackGains(m_project));
    setIsDirty(true);
    scheduleRebuild();
    mainLoop().cancel(m_liveTimer);
    // After 0.8 s with no further change the gesture commits; each new change restarts that wait.
    if (commitsAfterPause) {
        std::weak_ptr<bool> alive = m_alive;
        m_liveTimer = mainLoop().after(0.8, [this, alive] {
            if (alive.lock())
                commitLiveEdit();
        });
    }
}

// Returns to the gesture's start without an undo step, leaving the redo stack as it was.
void EditorModel::cancelLiveEdit() {
    settleLease();
    mainLoop().cancel(m_liveTimer);
    if (!m_liveSnapshot)
        return;
    Project before = std::move(*m_liveSnapshot);
    m_liveSnapshot.reset();
    setProject(std::move(before));
    setLastEdit(mainLoop().mediaTime());
    scheduleRebuild();
}

// The change joins the latest undo step instead of making a new one, so one undo goes back past
// both; with no undo history it is an ordinary edit.
void EditorModel::amendLastEdit(const std::function<void(Project &)> &change) {
    settleLease();
    commitLiveEdit();
    if (m_undoStack.isEmpty()) {
        commitEdit(change);
        return;
    }
    Project next = m_project;
    change(next);
    next.normalize();
    if (next == m_project || !next.isSavable(&m_project))
        return;
    m_redoStack.clear();
    m_redoKnown.clear();
    setProject(std::move(next));
    setLastEdit(mainLoop().mediaTime());
    afterEdit();
}

void EditorModel::undo() {
    settleLease();
    commitLiveEdit();
    if (m_undoStack.isEmpty())
        return;
    Project restored = m_undoStack.takeLast();
    // m_redoKnown is kept parallel to m_redoStack, one id set per redo entry.
    m_redoStack.append(m_project);
    m_redoKnown.append(assetIDs(restored));
    restored.assets = undoneAssets(restored, m_project);
    // Assets in m_droppedFromDisk come back only when a clip in the restored project still refers
    // to them.
    if (!m_droppedFromDisk.isEmpty()) {
        IDSet used;
        for (const Clip &c : restored.clips)
            if (c.assetID)
                used.insert(*c.assetID);
        restored.assets.removeIf([&](const MediaAsset &a) {
            return m_droppedFromDisk.contains(a.id) && !used.contains(a.id);
        });
    }
    setProject(carriedOver(std::move(restored)));
    setLastEdit(mainLoop().mediaTime());
    afterEdit();
    settleDirtyAtDocument();
}

void EditorModel::redo() {
    settleLease();
    commitLiveEdit();
    if (m_redoStack.isEmpty())
        return;
    Project target = m_redoStack.takeLast();
    // An empty m_redoKnown yields an empty set, so no assets are dropped.
    const IDSet known = m_redoKnown.isEmpty() ? IDSet() : m_redoKnown.takeLast();
    pushUndo(m_project);
    // The assets the redone step removed; the rest of the current assets, imports included, carry
    // over unchanged.
    const IDSet dropped = known - assetIDs(target);
    target.assets = m_project.assets;
    if (!dropped.isEmpty())
        target.assets.removeIf([&](const MediaAsset &a) { return dropped.contains(a.id); });
    setProject(carriedOver(std::move(target)));
    setLastEdit(mainLoop().mediaTime());
    afterEdit();
    settleDirtyAtDocument();
}

// Clears the dirty flag only for a tab with a file whose last known contents match the project
// (ignoring draft tokens), that isn't autosaving to a draft or waiting for restore, and whose file
// on disk is unchanged since this tab last read or wrote it.
void EditorModel::settleDirtyAtDocument() {
    // Back at what the document already holds (and nobody wrote it since): nothing is unsaved.
    if (m_fileURL && m_documentProject && !m_needsRestore && !m_autosaveToDraft &&
        (m_project == *m_documentProject || sameButDraftTokens(m_project, *m_documentProject)) &&
        documentIsAsLastSeen(*m_fileURL))
        setIsDirty(false);
}

void EditorModel::afterEdit() {
    // Selections are trimmed to the caption blocks and clips still present, and setters are called
    // only when something was actually removed.
    if (!m_captionSelection.isEmpty()) {
        QSet<QString> present;
        for (const CaptionBlock &b : captionBlocks())
            present.insert(b.id());
        QSet<QString> kept = m_captionSelection;
        kept.intersect(present);
        if (kept != m_captionSelection)
            setCaptionSelection(std::move(kept));
    }
    if (!m_project.captions)
        setCaptionsFocused(false);

    QHash<QUuid, bool> audible;
    for (const Track &t : m_project.audioTracks)
        audible.insert(t.id, m_project.isAudible(t));
    engine().audio().setTrackAudible(audible);
    engine().audio().setTrackGains(trackGains(m_project));

    if (!m_selection.isEmpty()) {
        IDSet clipIDs;
        clipIDs.reserve(m_project.clips.size());
        for (const Clip &c : m_project.clips)
            clipIDs.insert(c.id);
        IDSet kept = m_selection;
        kept.intersect(clipIDs);
        if (kept != m_selection)
            setSelection(std::move(kept));
    }
    setIsDirty(true);

    // Keeps the divider still on screen when rows above it come or go.
    const double divider = dividerY();
    // Example: a divider moving from 120 to 160 with scrollY at 40 scrolls to 80, keeping it at
    // the same place on screen; with m_lastRowsAbove at 0 only the plain refresh runs.
    if (m_lastRowsAbove > 0 && divider != m_lastRowsAbove)
        setTimelineView(std::nullopt, std::nullopt, view().scrollY() + divider - m_lastRowsAbove);
    else
        setTimelineView();
    scheduleRebuild();
}
