// Clip menu, context-menu and inspector commands on the timeline: the clip clipboard,
// tracks, transitions, the sequence format, audio levels, speed, and the menu predicates.
#include "editor/ClipClipboard.h"
#include "editor/EditorModel.h"
#include "media/AudioLevels.h"
#include "media/MediaStore.h"
#include "media/Transcripts.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Gives the latest end among the clips. An empty list gives negative infinity, so callers check
// for clips first, as pasteClips and duplicateClips do.
double latestEnd(const QList<Clip> &clips) {
    double end = -std::numeric_limits<double>::infinity();
    for (const Clip &c : clips)
        end = std::max(end, c.end());
    return end;
}

// Gives the earliest start among the clips, or positive infinity for an empty list.
double earliestStart(const QList<Clip> &clips) {
    double start = std::numeric_limits<double>::infinity();
    for (const Clip &c : clips)
        start = std::min(start, c.start);
    return start;
}

// Gives the placeholder track token for a kind. A clip carrying it gets a real track only when the
// project resolves its track tokens, as pasteClips does after appending.
const QUuid &newTrackToken(TrackKind kind) {
    return kind == TrackKind::video ? TrackToken::video() : TrackToken::audio();
}

// Nearest standard rate, a tie going to the earlier (lower) one; 30 for a rate that is not
// above 1 or not finite.
double snappedFrameRate(double rate) {
    const QList<double> &rates = EditorModel::frameRates();
    if (!(rate > 1) || !std::isfinite(rate))
        return 30;
    double best = rates.first();
    // Strict less-than keeps the first of two equally near rates. For example, 29.5 is 0.47 from
    // 29.97 and 0.5 from 30, so it snaps to 29.97.
    for (double r : rates)
        if (std::abs(r - rate) < std::abs(best - rate))
            best = r;
    return best;
}

// Sets the transition of the clip at `index` only when it differs, so unchanged clips stay
// shared with older projects.
void putTransition(Project &p, qsizetype index, const std::optional<Transition> &transition) {
    if (p.clips[index].transitionIn != transition)
        p.clips.edit(index).transitionIn = transition;
}

} // namespace

// The clipboard is one process-wide object reached through ClipClipboard::shared(), so a copy made
// in one model can be pasted in another.
const EditorModel::Clipboard &EditorModel::clipboard() { return ClipClipboard::shared(); }

QList<Clip> EditorModel::linkedSelectionClips() const {
    // The selection is widened to its linked partners and then cut to clips on unlocked tracks.
    // The result follows project order, not selection order.
    const IDSet ids = m_project.unlockedClipIDs(m_project.withLinkedClips(m_selection));
    QList<Clip> result;
    if (ids.isEmpty())
        return result;
    for (const Clip &c : m_project.clips)
        if (ids.contains(c.id))
            result.append(c);
    return result;
}

void EditorModel::copyClips() {
    const QList<Clip> copied = linkedSelectionClips();
    if (copied.isEmpty())
        return;
    // The clipboard records this model as its source, and pasteClips uses that to tell a paste
    // into the same model from one into another.
    ClipClipboard::shared() = ClipClipboard::copying(m_project, copied, this);
}

void EditorModel::cutClips() {
    // The copy must come first, because the copy reads the selection that the delete then acts on.
    copyClips();
    deleteSelectedClips(false);
}

void EditorModel::pasteClips() {
    const ClipClipboard k = ClipClipboard::shared();
    if (k.clips.isEmpty())
        return;
    // Pasting into the source model needs no assets carried across, so the clips go straight to
    // addClips with each start offset by the playhead.
    if (k.source.data() == this) {
        const QList<Clip> pasted = pastedCopies(k.clips, m_playhead);
        addClips(pasted);
        if (!pasted.isEmpty())
            seek(latestEnd(pasted));
        return;
    }

    // The live edit is committed before `before` is captured, so the comparison below sees only
    // what this paste changed.
    commitLiveEdit();
    const ClipClipboard::Carried carried = k.carriedInto(m_project);
    const QList<Clip> pasted = pastedCopies(carried.clips, m_playhead);
    // The new clip IDs are gathered ahead of the edit because both overwrite and the later
    // selection need them.
    IDSet ids;
    for (const Clip &c : pasted)
        ids.insert(c.id);
    const Project before = m_project;
    commitEdit([&](Project &p) {
        for (const MediaAsset &a : carried.newAssets)
            p.assets.append(a);
        for (const Clip &c : pasted)
            p.clips.append(c);
        // Placeholder tokens are turned into tracks before overwrite runs, so it works on the
        // clips' real tracks.
        p.resolveTrackTokens();
        p.overwrite(ids);
    });
    // A refused edit (restore pending) must not select, seek or open anything.
    if (m_project == before)
        return;
    setSelection(ids);
    if (!pasted.isEmpty())
        seek(latestEnd(pasted));
    if (carried.newAssets.isEmpty())
        return;
    // The new assets are marked as opening at once, while the actual open waits for a later
    // main-loop turn.
    media().markOpening(carried.newAssets);
    // The posted task and the open callback may run after this model is gone. Each one checks the
    // weak flag and stops when it has expired or been set false.
    std::weak_ptr<bool> alive = m_alive;
    const QList<MediaAsset> opening = carried.newAssets;
    mainLoop().post([alive, this, opening] {
        if (const auto a = alive.lock(); !a || !*a)
            return;
        media().open(opening, [alive, this](const QHash<QUuid, QString> &) {
            if (const auto a = alive.lock(); !a || !*a)
                return;
            // Once the new assets have opened, views are told the project changed and playback is
            // scheduled for a rebuild.
            emit projectChanged();
            scheduleRebuild();
        });
    });
}

void EditorModel::duplicateClips() {
    const QList<Clip> selected = linkedSelectionClips();
    if (selected.isEmpty())
        return;
    // The copies go right after the selection. Starts are made relative to the earliest clip and
    // then offset by the latest end. For example, clips at 2–5 and 4–8 become 0 and 2, and are
    // pasted at 8 and 10.
    const double from = earliestStart(selected);
    const double to = latestEnd(selected);
    QList<Clip> shifted = selected;
    for (Clip &c : shifted)
        c.start -= from;
    addClips(pastedCopies(shifted, to));
}

QList<Clip> EditorModel::pastedCopies(const QList<Clip> &clips, double at) const {
    // One link map serves the whole batch. Clips that shared a link ID get one common new ID, so
    // they stay linked to each other but not to the originals.
    QHash<QUuid, QUuid> linkMap;
    QList<Clip> copies;
    copies.reserve(clips.size());
    for (const Clip &c : clips)
        copies.append(pastedCopy(c, at, linkMap));
    return copies;
}

Clip EditorModel::pastedCopy(const Clip &clip, double at, QHash<QUuid, QUuid> &linkMap) const {
    Clip copy = clip;
    copy.id = QUuid::createUuid();
    if (copy.linkID) {
        auto it = linkMap.find(*copy.linkID);
        if (it == linkMap.end())
            it = linkMap.insert(*copy.linkID, QUuid::createUuid());
        copy.linkID = *it;
    }
    copy.start += at;
    // Placeholder tokens pass through untouched, because they become tracks when the paste
    // resolves them.
    if (copy.trackID == TrackToken::video() || copy.trackID == TrackToken::audio())
        return copy;
    // A clip stays on its track when that track exists and is unlocked. Otherwise it moves to the
    // first unlocked track of its kind, or gets a new-track token when there is none.
    if (m_project.findTrack(copy.trackID) && !m_project.isTrackLocked(copy.trackID))
        return copy;
    const TrackKind kind = trackKind(copy.kind);
    const SharedList<Track> &tracks = m_project.tracks(kind);
    const auto open =
        std::find_if(tracks.begin(), tracks.end(), [](const Track &t) { return !t.locked; });
    copy.trackID = open != tracks.end() ? open->id : newTrackToken(kind);
    return copy;
}

void EditorModel::deleteTrack(const QUuid &id) {
    commitEdit([&](Project &p) { p.removeTrack(id); });
}

void EditorModel::setDucking(const QUuid &track, const std::optional<QUuid> &under,
                             std::optional<double> amountDB) {
    // A level that is not a number could never be saved.
    if (amountDB && !std::isfinite(*amountDB))
        return;
    commitEdit([&](Project &p) {
        p.updateTrack(track, [&](Track &t) {
            t.duckUnder = under;
            // With no amount, the track keeps its previous level. The duck source is always
            // written, so passing none for `under` clears it.
            if (amountDB)
                t.duckDB = *amountDB;
        });
    });
}

void EditorModel::updateTransitions(
    const IDSet &ids, const std::function<void(std::optional<Transition> &)> &change) {
    // Clips on locked tracks are filtered out before the edit, and the space-making pass receives
    // only this unlocked set.
    const IDSet unlocked = m_project.unlockedClipIDs(ids);
    commitEdit([&](Project &p) {
        for (qsizetype i = 0; i < p.clips.size(); ++i) {
            if (!unlocked.contains(p.clips[i].id))
                continue;
            // `change` works on a copy, so putTransition can leave clips it did not really change
            // untouched.
            std::optional<Transition> t = p.clips[i].transitionIn;
            change(t);
            putTransition(p, i, t);
        }
        p.makeSpaceForTransitions(unlocked);
    });
}

void EditorModel::setTransition(const QUuid &clipID, const std::optional<Transition> &transition) {
    commitEdit([&](Project &p) {
        if (const auto index = p.clipIndex(clipID))
            putTransition(p, *index, transition);
        p.makeSpaceForTransitions({clipID});
    });
}

void EditorModel::settleTransitions(const IDSet &ids) {
    const IDSet unlocked = m_project.unlockedClipIDs(ids);
    // A trial run on a copy means nothing is committed when making space would change nothing.
    Project trial = m_project;
    trial.makeSpaceForTransitions(unlocked);
    if (trial == m_project)
        return;
    commitEdit([&](Project &p) { p.makeSpaceForTransitions(unlocked); });
}

// A candidate is a non-audio clip on an unlocked track that has a clip before it, where either
// that clip or its predecessor is selected. The candidate whose start is nearest the playhead
// wins, and the earlier one in project order wins a tie.
std::optional<Clip> EditorModel::dissolveTarget() const {
    std::optional<Clip> best;
    for (const Clip &c : m_project.clips) {
        if (c.kind == ClipKind::audio || m_project.isTrackLocked(c.trackID))
            continue;
        const auto before = m_project.clipBefore(c);
        if (!before || !(m_selection.contains(c.id) || m_selection.contains(before->id)))
            continue;
        if (!best || std::abs(c.start - m_playhead) < std::abs(best->start - m_playhead))
            best = c;
    }
    return best;
}

void EditorModel::addDissolve() {
    const std::optional<Clip> target = dissolveTarget();
    if (!target)
        return;
    // An existing transition is kept as it is; otherwise a default Transition is added.
    const Transition t = target->transitionIn.value_or(Transition{});
    commitEdit([&](Project &p) {
        if (const auto index = p.clipIndex(target->id))
            putTransition(p, *index, t);
        p.makeSpaceForTransitions({target->id});
    });
}

const QList<double> &EditorModel::frameRates() {
    // snappedFrameRate chooses from this list, so every snapped rate is one of these values.
    static const QList<double> rates{23.976, 24, 25, 29.97, 30, 50, 59.94, 60, 100, 119.88, 120};
    return rates;
}

std::optional<MediaAsset> EditorModel::matchSource() const {
    // Only the first selected video clip in project order counts. If its asset is missing or has
    // no width, the answer is none, even when a later selected clip would qualify.
    for (const Clip &c : m_project.clips) {
        if (c.kind != ClipKind::video || !m_selection.contains(c.id))
            continue;
        const MediaAsset *asset = m_project.findAsset(c.assetID);
        if (asset && asset->width >= 1)
            return *asset;
        return std::nullopt;
    }
    return std::nullopt;
}

bool EditorModel::sequenceMatches(const MediaAsset &asset) const {
    // The asset's rate is compared after snapping. For example, 29.969 snaps to 29.97 and so
    // matches a 29.97 sequence.
    return asset.width == m_project.width && asset.height == m_project.height &&
           snappedFrameRate(asset.fps) == m_project.fps;
}

void EditorModel::matchSequence(const MediaAsset &asset) {
    if (asset.kind != MediaKind::video || asset.width <= 0 || asset.height <= 0)
        return;
    const double fps = snappedFrameRate(asset.fps);
    commitEdit([&](Project &p) {
        p.width = asset.width;
        p.height = asset.height;
        p.fps = fps;
        // Locking the settings makes offerSequenceMatch return early from then on.
        p.settingsLocked = true;
    });
}

void EditorModel::evenOutAudioLevels() {
    QList<Clip> chosen;
    for (const Clip &c : m_project.clips)
        if (c.kind == ClipKind::audio && m_selection.contains(c.id))
            chosen.append(c);
    // Selected audio clips are used, or every audio clip when none is selected. Locked-track clips
    // are dropped after that choice, so a selection made only of locked clips changes nothing
    // rather than falling back to all clips.
    if (chosen.isEmpty())
        for (const Clip &c : m_project.clips)
            if (c.kind == ClipKind::audio)
                chosen.append(c);
    chosen.removeIf([&](const Clip &c) { return m_project.isTrackLocked(c.trackID); });
    const QHash<QUuid, double> gains = levelGains(chosen, false);
    if (gains.isEmpty())
        return;
    commitEdit([&](Project &p) {
        for (qsizetype i = 0; i < p.clips.size(); ++i) {
            const auto it = gains.constFind(p.clips[i].id);
            if (it == gains.constEnd())
                continue;
            // Each gain is clamped to the range −24 to +12 dB and written only when it differs
            // from the current gain.
            const double gain = std::clamp(*it, -24.0, 12.0);
            if (p.clips[i].gainDB != gain)
                p.clips.edit(i).gainDB = gain;
        }
    });
}

QHash<QUuid, double> EditorModel::levelGains(const QList<Clip> &clips, bool matching) const {
    QList<AudioLevels::Measure> measures;
    for (const Clip &c : clips) {
        // Clips with no measurable loudness are left out. The peak falls back to the loudness, and
        // track gain counts only when matching; otherwise it is 0.
        const auto loudness = AudioLevels::loudness(c, *m_media);
        if (!loudness)
            continue;
        double trackGain = 0;
        if (matching)
            if (const Track *t = m_project.findTrack(c.trackID))
                trackGain = t->gainDB;
        const double peak = AudioLevels::peak(c, *m_media).value_or(*loudness);
        measures.append({c.id, *loudness, peak, c.gainDB, trackGain});
    }
    return AudioLevels::gains(measures, matching);
}

void EditorModel::setSpeed(double speed) {
    const IDSet ids = m_project.withLinkedClips(m_selection);
    commitEdit([&](Project &p) { p.setSpeed(speed, ids, m_sticky); });
}

void EditorModel::resetPlayback(const IDSet &soundClipIDs) {
    const IDSet ids = m_project.withLinkedClips(m_selection);
    commitEdit([&](Project &p) {
        // Speed and ramp are reset on the selection with its linked clips. Gain is zeroed on every
        // clip in `soundClipIDs`, whether selected or not.
        p.retimeClips(ids, m_sticky, [](Clip &c) {
            c.speed = 1;
            c.ramp.reset();
        });
        for (qsizetype i = 0; i < p.clips.size(); ++i)
            if (soundClipIDs.contains(p.clips[i].id) && p.clips[i].gainDB != 0)
                p.clips.edit(i).gainDB = 0;
    });
}

bool EditorModel::canReverse() const {
    // True as soon as one selected clip with timed media sits on an unlocked track.
    for (const Clip &c : m_project.clips)
        if (m_selection.contains(c.id) && c.isTimedMedia() && !m_project.isTrackLocked(c.trackID))
            return true;
    return false;
}

bool EditorModel::hasAnySelection() const {
    return !m_selection.isEmpty() || !m_mediaSelection.isEmpty() || !m_folderSelection.isEmpty() ||
           !m_incomingSelection.isEmpty() || !m_captionSelection.isEmpty();
}

bool EditorModel::canAddCaptions() const {
    // Requires both transcripts to be available and audioClipIDs to give at least one clip for the
    // selection.
    return Transcripts::isAvailable() && !m_project.audioClipIDs(m_selection).isEmpty();
}
