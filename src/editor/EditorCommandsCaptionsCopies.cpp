// Clip commands: detach audio, split, select all, captions, gaps, and the property, section
// and grade copies.
#include "editor/EditorInternal.h"
#include "editor/EditorModel.h"
#include "editor/inspector/InspectorEdits.h"

#include "media/MediaStore.h"
#include "media/Transcripts.h"

#include <algorithm>

using editor_internal::changeClips;

namespace {

// Returns the selected clips in project order, not selection order; selected ids that match no
// clip are skipped.
QList<Clip> selectedClips(const Project &p, const IDSet &selection) {
    QList<Clip> result;
    for (const Clip &c : p.clips)
        if (selection.contains(c.id))
            result.append(c);
    return result;
}

// The kinds that take colour work: applyPropertyCopy copies grade, hue/saturation, levels and
// green screen only between these, and gradeTargets keeps only these.
bool isVideoOrImage(const Clip &c) {
    return c.kind == ClipKind::video || c.kind == ClipKind::image;
}

// With no archive loaded this is false, so isTranscribing falls through to the shared transcript
// state.
bool archiveHasTranscript(const std::optional<K5PortableArchive> &archive, const QUuid &assetID) {
    return archive && archive->transcripts.contains(assetID);
}

// Collects each covered time of every word once, in first-seen order; for example, words covering
// {1.0, 1.5} and {1.5, 2.0} give [1.0, 1.5, 2.0], which fixCaptionWords then rewrites.
QList<double> coveredTimes(const CaptionBlock &block) {
    QList<double> times;
    for (const CaptionBlock::Word &w : block.words)
        for (const double t : w.covers)
            if (!times.contains(t))
                times.append(t);
    return times;
}

// Trims spaces and tabs from both ends, and any QChar::isSpace character as well when newlinesToo
// is set; " \n " gives "\n" without it and "" with it, so typeCaption still accepts a bare newline
// while endCaptionTyping treats it as blank.
QString withoutBlankEnds(const QString &text, bool newlinesToo) {
    const auto isBlank = [&](QChar c) {
        return c == u' ' || c == u'\t' || (newlinesToo && c.isSpace());
    };
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isBlank(text[from]))
        ++from;
    while (to > from && isBlank(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

// Caps a fade at the given length.
double limitedFade(double fade, double duration) { return std::min(fade, duration); }

// The fade-in is limited to the target's length and the fade-out to what is left after it: a 3 s
// target taking 2 s fades gets a 2 s fade-in and a 1 s fade-out. The curves are copied unchanged.
void copyFades(Clip &target, const Clip &source) {
    target.fadeIn = limitedFade(source.fadeIn, target.duration);
    // Pasted fades never overlap, so the fade-in keeps what it was given.
    target.fadeOut = limitedFade(source.fadeOut, std::max(0.0, target.duration - target.fadeIn));
    target.fadeInCurve = source.fadeInCurve;
    target.fadeOutCurve = source.fadeOutCurve;
}

// An audio target reads only the sound side of the copy, and any other target reads only the
// picture side; a missing side leaves the target as it was. Fades always go across, transform and
// mask only when both clips can transform, and the colour set only between video or image clips.
void applyPropertyCopy(Clip &target, const PropertyCopy &copy) {
    if (target.kind == ClipKind::audio) {
        if (!copy.sound)
            return;
        const Clip &s = *copy.sound;
        target.gainDB = s.gainDB;
        copyFades(target, s);
        target.voiceIsolation = s.voiceIsolation;
        return;
    }
    if (!copy.picture)
        return;
    const Clip &s = *copy.picture;
    copyFades(target, s);
    if (target.canTransform() && s.canTransform()) {
        target.transform = s.transform;
        target.mask = s.mask;
    }
    if (isVideoOrImage(target) && isVideoOrImage(s)) {
        target.grade = s.grade;
        target.hueSaturation = s.hueSaturation;
        target.levels = s.levels;
        target.greenScreen = s.greenScreen;
    }
}

// Returns values to their defaults but keeps which effects exist: each present grade, mask, key or
// isolation is replaced by a default one, the transform is dropped, and the drop shadow and fade
// curves are left alone.
void resetAdjustments(Clip &c) {
    c.transform.reset();
    c.fadeIn = 0;
    c.fadeOut = 0;
    c.gainDB = 0;
    if (c.grade)
        c.grade = ColorGrade();
    if (c.hueSaturation)
        c.hueSaturation = HueSaturation();
    if (c.levels)
        c.levels = LevelsAdjust();
    if (c.mask)
        c.mask = ClipMask();
    if (c.greenScreen)
        c.greenScreen = ChromaKey();
    if (c.voiceIsolation)
        c.voiceIsolation = VoiceIsolation();
}

// Drops every optional effect, drop shadow included; transform, fades and gain stay as they are.
void removeEffects(Clip &c) {
    c.grade.reset();
    c.hueSaturation.reset();
    c.levels.reset();
    c.mask.reset();
    c.greenScreen.reset();
    c.dropShadow.reset();
    c.voiceIsolation.reset();
}

// True when any of the values resetAdjustments touches is off its neutral value; voice isolation
// counts only when its amount is not 100, and a drop shadow is not looked at.
bool hasAdjustments(const Clip &c) {
    return (c.transform && !c.transform->isIdentity()) || c.fadeIn > 0 || c.fadeOut > 0 ||
           c.gainDB != 0 || (c.grade && !c.grade->isNeutral()) ||
           (c.hueSaturation && !c.hueSaturation->isNeutral()) ||
           (c.levels && !c.levels->isNeutral()) || (c.mask && !(*c.mask == ClipMask())) ||
           (c.greenScreen && !(*c.greenScreen == ChromaKey())) ||
           (c.voiceIsolation && c.voiceIsolation->amount != 100);
}

// Counts an effect by its presence alone, even when neutral, matching exactly what removeEffects
// clears.
bool hasEffects(const Clip &c) {
    return c.grade || c.hueSaturation || c.levels || c.mask || c.greenScreen || c.dropShadow ||
           c.voiceIsolation;
}

// Section keys that need their own handling: the two playback keys are stored together by
// copyPlaybackSection and routed to pastePlaybackSection, and the colour key has an extra check in
// canPasteSection.
const QString playbackKey = QStringLiteral("Playback");
const QString playbackVolumeKey = QStringLiteral("Playback volume");
const QString colorKey = QStringLiteral("Color");

} // namespace

// True when any selected clip has a link id, which is what detachAudio's unlink acts on.
bool EditorModel::canDetachAudio() const {
    return std::any_of(m_project.clips.begin(), m_project.clips.end(),
                       [&](const Clip &c) { return c.linkID && m_selection.contains(c.id); });
}

// The edit works on a copy of the selection taken before it runs.
void EditorModel::detachAudio() {
    const IDSet ids = m_selection;
    commitEdit([&](Project &p) { p.unlinkClips(ids); });
}

// Widening to linked clips makes a picture and its sound split together at the same time.
void EditorModel::split(const QUuid &clip, double at) {
    const IDSet ids = m_project.withLinkedClips(IDSet{clip});
    commitEdit([&](Project &p) { p.split(ids, at); });
}

// Every clip is selected, and the library, folder and incoming selections are cleared so that only
// the timeline selection remains.
void EditorModel::selectAll() {
    IDSet all;
    for (const Clip &c : m_project.clips)
        all.insert(c.id);
    setSelection(all);
    setMediaSelection({});
    setFolderSelection({});
    setIncomingSelection({});
}

// False for a clip with no asset, with no audio file, or whose transcript the loaded archive
// already carries; otherwise the shared transcript state for the audio file decides, counting
// waiting or working.
bool EditorModel::isTranscribing(const Clip &clip) const {
    if (!clip.assetID)
        return false;
    const std::optional<QUrl> file = m_media->audioFileURL(*clip.assetID);
    if (!file || archiveHasTranscript(m_media->k5Archive, *clip.assetID))
        return false;
    const auto state = Transcripts::shared().state(*file);
    return state == Transcripts::State::waiting || state == Transcripts::State::working;
}

// True while any captioned clip still waits on its transcript.
bool EditorModel::isListeningForCaptions() const {
    const QList<Clip> captioned = m_project.captionedClips();
    return std::any_of(captioned.begin(), captioned.end(),
                       [&](const Clip &c) { return isTranscribing(c); });
}

// The ids are first narrowed to audio clips; a clip whose captioned flag is unset counts as
// uncaptioned.
bool EditorModel::hasCaptions(const IDSet &ids) const {
    const IDSet audio = m_project.audioClipIDs(ids);
    return std::any_of(m_project.clips.begin(), m_project.clips.end(), [&](const Clip &c) {
        return audio.contains(c.id) && c.captioned.value_or(false);
    });
}

// Uses the same test as toggleCaptions, so the title names the command it will run.
QString EditorModel::captionsCommandTitle() const {
    return !m_selection.isEmpty() && hasCaptions(m_selection) ? QStringLiteral("Remove Captions")
                                                              : QStringLiteral("Add Captions");
}

void EditorModel::toggleCaptions() {
    // A tab still restoring refuses edits, and then has nothing to say about captions.
    if (m_pendingSessionPath)
        return;
    // A selection holding captioned sound is removed from; otherwise captions are added and, when
    // captionClips reports nothing to caption, an alert worded by whether anything is selected
    // explains why.
    if (!m_selection.isEmpty() && hasCaptions(m_selection)) {
        removeCaptions();
        return;
    }
    if (captionClips(std::nullopt))
        return;
    EditorHost::Alert alert;
    alert.message = QStringLiteral("Nothing to caption");
    alert.informative =
        m_selection.isEmpty()
            ? QStringLiteral("Captions come from what's said in clips of people talking. Add "
                             "some to the timeline, or pick a clip with sound.")
            : QStringLiteral("The picked clips have no sound to caption.");
    host().runAlert(alert);
}

// Defaults to the selection; a set with no audio clips makes no edit and no undo step.
void EditorModel::removeCaptions(const std::optional<IDSet> &ids) {
    const IDSet audio = m_project.audioClipIDs(ids.value_or(m_selection));
    if (audio.isEmpty())
        return;
    commitEdit([&](Project &p) { p.removeCaptions(audio); });
}

// The caption selection is cleared before the track goes, so it names no block of a removed track.
void EditorModel::deleteCaptionTrack() {
    if (!m_captionSelection.isEmpty())
        setCaptionSelection({});
    removeCaptionTrack();
}

void EditorModel::setCaptionsHidden(bool hidden) { hideCaptionTrack(hidden); }

// Clip and caption selections are kept apart: picking blocks clears the clip selection and the
// track focus.
void EditorModel::selectCaptions(const QSet<QString> &ids) {
    if (!m_selection.isEmpty())
        setSelection({});
    setCaptionSelection(ids);
    setCaptionsFocused(false);
}

// Each setter runs only when its value would change.
void EditorModel::clearCaptionSelection() {
    if (!m_captionSelection.isEmpty())
        setCaptionSelection({});
    if (m_captionsFocused)
        setCaptionsFocused(false);
}

// Focuses the caption track as a whole: no clip and no block stay picked.
void EditorModel::focusCaptions() {
    if (!m_selection.isEmpty())
        setSelection({});
    setCaptionSelection({});
    setCaptionsFocused(true);
}

// Rewrites the words at every time the block covers with `text`.
void EditorModel::fixCaptionWords(Project &project, const CaptionBlock &block,
                                  const QString &text) {
    project.fixCaptionWords(block.assetID, coveredTimes(block), text);
}

// Text that is blank after trimming spaces and tabs is ignored while typing, so the words stay on
// screen until endCaptionTyping decides.
void EditorModel::typeCaption(const CaptionBlock &block, const QString &text) {
    // Live edits do not pass through commitEdit, which refuses edits while restoring.
    if (m_pendingSessionPath || withoutBlankEnds(text, false).isEmpty())
        return;
    liveEdit(false, [block, text](Project &p) { fixCaptionWords(p, block, text); });
}

// One committed undo step, unlike typeCaption's live edit.
void EditorModel::fixCaption(const CaptionBlock &block, const QString &text) {
    commitEdit([&](Project &p) { fixCaptionWords(p, block, text); });
}

// Non-blank text commits the live edit as one step; blank text, newlines included, cancels the
// live edit and commits empty text, clearing the block's words.
void EditorModel::endCaptionTyping(const CaptionBlock &block, const QString &text) {
    if (!withoutBlankEnds(text, true).isEmpty()) {
        commitLiveEdit();
        return;
    }
    cancelLiveEdit();
    fixCaption(block, QString());
}

// Nothing happens without captions; live changes are also refused while a restore is pending,
// since liveEdit bypasses commitEdit's refusal. The step checks captions again because it runs on
// the project the edit hands it.
void EditorModel::editCaptionStyle(bool live, bool commitsAfterPause,
                                   const std::function<void(CaptionStyle &)> &change) {
    if (!m_project.captions || (live && m_pendingSessionPath))
        return;
    const auto step = [change](Project &p) {
        if (p.captions)
            change(p.captions->style);
    };
    if (live)
        liveEdit(commitsAfterPause, step);
    else
        commitEdit(step);
}

// Clips after the gap are pulled left by its length: a gap of [4, 6] pulls the clips from 6 back
// by 2. No gap at `at` means no edit.
void EditorModel::deleteGap(const QUuid &track, double at) {
    const std::optional<TimeRange> g = m_project.gap(track, at);
    if (!g)
        return;
    commitEdit([&](Project &p) { p.pullClips(track, g->upper, g->upper - g->lower); });
}

// Every track is closed inside one commit, so the whole command is one undo step.
void EditorModel::closeGaps(const std::optional<QList<QUuid>> &tracks) {
    const QList<QUuid> ids = tracks.value_or(gapTracks());
    commitEdit([&](Project &p) {
        for (const QUuid &id : ids)
            p.closeGaps(id);
    });
}

// Tracks of the selected clips, or every track when no clip is selected; video tracks come first,
// then audio, each in project order.
QList<QUuid> EditorModel::gapTracks() const {
    IDSet used;
    for (const Clip &c : m_project.clips)
        if (m_selection.contains(c.id))
            used.insert(c.trackID);
    QList<QUuid> result;
    for (const SharedList<Track> *list : {&m_project.videoTracks, &m_project.audioTracks})
        for (const Track &t : *list)
            if (used.isEmpty() || used.contains(t.id))
                result.append(t.id);
    return result;
}

// All picked clips must share one link group (the link id, or the clip's own id when unlinked), so
// a linked video-and-sound pair yields both sides while two unrelated clips yield nothing. The
// first audio clip becomes the sound side and the first other clip the picture side.
std::optional<PropertyCopy> EditorModel::propertyCopySource() const {
    const QList<Clip> picked = selectedClips(m_project, m_selection);
    if (picked.isEmpty())
        return std::nullopt;
    const QUuid group = picked.first().linkID.value_or(picked.first().id);
    for (const Clip &c : picked)
        if (c.linkID.value_or(c.id) != group)
            return std::nullopt;
    PropertyCopy copy;
    for (const Clip &c : picked) {
        if (c.kind == ClipKind::audio && !copy.sound)
            copy.sound = c;
        else if (c.kind != ClipKind::audio && !copy.picture)
            copy.picture = c;
    }
    return copy;
}

// A selection that gives no copy leaves the previous copy in place.
void EditorModel::copyProperties() {
    if (auto source = propertyCopySource())
        setCopiedProperties(std::move(source));
}

// Pasting needs a stored copy and at least one selected clip on an unlocked track.
bool EditorModel::canPasteProperties() const {
    return m_copiedProperties && !m_project.unlockedClipIDs(m_selection).isEmpty();
}

void EditorModel::pasteProperties() {
    if (!canPasteProperties())
        return;
    // The copy and targets are taken before the edit runs.
    const PropertyCopy copy = *m_copiedProperties;
    const IDSet targets = m_project.unlockedClipIDs(m_selection);
    commitEdit(
        [&](Project &p) { changeClips(p, targets, [&](Clip &c) { applyPropertyCopy(c, copy); }); });
}

// Looks at every selected clip for a value resetAdjustments would change.
bool EditorModel::canResetAll() const {
    return std::any_of(m_project.clips.begin(), m_project.clips.end(), [&](const Clip &c) {
        return m_selection.contains(c.id) && hasAdjustments(c);
    });
}

// Only clips on unlocked tracks are reset.
void EditorModel::resetAll() {
    editUnlockedSelection(
        [](Project &p, const IDSet &ids) { changeClips(p, ids, resetAdjustments); });
}

// Looks at every selected clip for any effect at all.
bool EditorModel::canRemoveAllEffects() const {
    return std::any_of(m_project.clips.begin(), m_project.clips.end(),
                       [&](const Clip &c) { return m_selection.contains(c.id) && hasEffects(c); });
}

void EditorModel::removeAllEffects() {
    editUnlockedSelection([](Project &p, const IDSet &ids) { changeClips(p, ids, removeEffects); });
}

// The ids are fixed from the project before the edit, then the step runs inside one commit.
void EditorModel::editUnlockedSelection(const std::function<void(Project &, const IDSet &)> &step) {
    const IDSet ids = m_project.unlockedClipIDs(m_selection);
    commitEdit([&](Project &p) { step(p, ids); });
}

// Returns the stored clip for a section name, or nothing when none was copied.
std::optional<Clip> EditorModel::sectionCopy(const QString &key) const {
    const auto it = m_sectionCopies.constFind(key);
    if (it == m_sectionCopies.cend())
        return std::nullopt;
    return *it;
}

// Builds the new map whole and hands it to setSectionCopies; an empty clip removes the key.
void EditorModel::setSectionCopy(const QString &key, const std::optional<Clip> &clip) {
    QMap<QString, Clip> copies = m_sectionCopies;
    if (clip)
        copies.insert(key, *clip);
    else
        copies.remove(key);
    setSectionCopies(std::move(copies));
}

// Both playback keys change in one set; an empty side removes its key, so a stale copy of that
// side cannot be pasted later.
void EditorModel::copyPlaybackSection(const std::optional<Clip> &picture,
                                      const std::optional<Clip> &sound) {
    QMap<QString, Clip> copies = m_sectionCopies;
    const auto store = [&](const QString &key, const std::optional<Clip> &clip) {
        if (clip)
            copies.insert(key, *clip);
        else
            copies.remove(key);
    };
    store(playbackKey, picture);
    store(playbackVolumeKey, sound);
    setSectionCopies(std::move(copies));
}

EditorModel::SectionPaste EditorModel::sectionPaste(const QString &key) {
    // Built once. A key not listed gives an empty function, and pasteSection then does nothing;
    // the playback keys are absent because pasteSection routes them to pastePlaybackSection.
    static const QHash<QString, SectionPaste> pastes = {
        {QStringLiteral("Fade"), copyFades},
        {QStringLiteral("Video fade"), copyFades},
        {QStringLiteral("Audio fade"), copyFades},
        {QStringLiteral("Transform"), [](Clip &t, const Clip &s) { t.transform = s.transform; }},
        {colorKey, [](Clip &t, const Clip &s) { t.grade = s.grade; }},
        {QStringLiteral("Hue/Saturation"),
         [](Clip &t, const Clip &s) { t.hueSaturation = s.hueSaturation; }},
        {QStringLiteral("Levels"), [](Clip &t, const Clip &s) { t.levels = s.levels; }},
        {QStringLiteral("Mask"), [](Clip &t, const Clip &s) { t.mask = s.mask; }},
        {QStringLiteral("Green Screen"),
         [](Clip &t, const Clip &s) { t.greenScreen = s.greenScreen; }},
        {QStringLiteral("Drop Shadow"),
         [](Clip &t, const Clip &s) { t.dropShadow = s.dropShadow; }},
        {QStringLiteral("Voice Isolation"),
         [](Clip &t, const Clip &s) { t.voiceIsolation = s.voiceIsolation; }},
        {QStringLiteral("Solid"), [](Clip &t, const Clip &s) { t.color = s.color; }},
        {QStringLiteral("Text"),
         [](Clip &t, const Clip &s) {
             // Only the look of the title is copied; its wording stays.
             t.text.fontName = s.text.fontName;
             t.text.bold = s.text.bold;
             t.text.size = s.text.size;
             t.text.color = s.text.color;
         }},
        {QStringLiteral("Title position"),
         [](Clip &t, const Clip &s) {
             // Only the position is copied.
             t.text.x = s.text.x;
             t.text.y = s.text.y;
         }},
        {QStringLiteral("Outline"),
         [](Clip &t, const Clip &s) { t.text.outline = s.text.outline; }},
        {QStringLiteral("Shadow"), [](Clip &t, const Clip &s) { t.text.shadow = s.text.shadow; }},
    };
    return pastes.value(key);
}

// Needs a stored copy and an unlocked target; a colour copy also needs a grade, since pasting an
// absent grade would remove the targets' grades.
bool EditorModel::canPasteSection(const QString &key, const IDSet &targets) const {
    const auto stored = m_sectionCopies.constFind(key);
    if (stored == m_sectionCopies.cend() || m_project.unlockedClipIDs(targets).isEmpty())
        return false;
    return key != colorKey || stored->grade.has_value();
}

void EditorModel::pasteSection(const Clip &stored, const IDSet &targets,
                               const SectionPaste &fieldCopy) {
    // An empty field copy, as sectionPaste gives for an unknown key, makes no edit.
    if (!fieldCopy)
        return;
    const IDSet ids = m_project.unlockedClipIDs(targets);
    commitEdit([&](Project &p) { changeClips(p, ids, [&](Clip &c) { fieldCopy(c, stored); }); });
}

// The picture playback key retimes picture targets only, and the volume key sets gain on sound
// targets only.
void EditorModel::pasteSection(const QString &key, const IDSet &targets) {
    if (!canPasteSection(key, targets))
        return;
    if (key == playbackKey)
        pastePlaybackSection(targets, {});
    else if (key == playbackVolumeKey)
        pastePlaybackSection({}, targets);
    else
        pasteSection(m_sectionCopies.value(key), targets, sectionPaste(key));
}

void EditorModel::pastePlaybackSection(const IDSet &pictureTargets, const IDSet &soundTargets) {
    const std::optional<Clip> picture = sectionCopy(playbackKey);
    const std::optional<Clip> sound = sectionCopy(playbackVolumeKey);
    // A link group with a member on a locked track is left out whole: retiming only the
    // unlocked side would pull the pair apart.
    const IDSet pictures = picture ? InspectorEdits::playbackRetimeTargets(
                                         m_project, m_project.unlockedClipIDs(pictureTargets))
                                   : IDSet();
    // Sound targets need only be unlocked: a gain change moves nothing in time.
    const IDSet sounds = sound ? m_project.unlockedClipIDs(soundTargets) : IDSet();
    if (pictures.isEmpty() && sounds.isEmpty())
        return;
    // With sticky on, the retime ripples later clips. Speed, with any ramp dropped, and gain land
    // in one undo step.
    const bool ripple = m_sticky;
    commitEdit([&](Project &p) {
        if (!pictures.isEmpty()) {
            const double speed = picture->speed;
            p.retimeClips(pictures, ripple, [speed](Clip &c) {
                c.speed = speed;
                c.ramp.reset();
            });
        }
        if (!sounds.isEmpty()) {
            const double gain = sound->gainDB;
            changeClips(p, sounds, [gain](Clip &c) { c.gainDB = gain; });
        }
    });
}

// The selected video and image clips on unlocked tracks, in project order.
QList<Clip> EditorModel::gradeTargets() const {
    const IDSet unlocked = m_project.unlockedClipIDs(m_selection);
    QList<Clip> result;
    for (const Clip &c : m_project.clips)
        if (unlocked.contains(c.id) && isVideoOrImage(c))
            result.append(c);
    return result;
}

void EditorModel::copyGrade() {
    const QList<Clip> targets = gradeTargets();
    if (targets.isEmpty())
        return;
    // The first clip in project order gives the copy; its absent grade parts are carried as
    // absent.
    const Clip &first = targets.first();
    setCopiedGrade(GradeCopy{first.grade, first.hueSaturation, first.levels});
}

bool EditorModel::canPasteGrade() const { return m_copiedGrade && !gradeTargets().isEmpty(); }

// Each part is set as copied, so a part absent in the copy is removed from the targets.
void EditorModel::pasteGrade() {
    if (!m_copiedGrade)
        return;
    const GradeCopy copy = *m_copiedGrade;
    IDSet ids;
    for (const Clip &c : gradeTargets())
        ids.insert(c.id);
    if (ids.isEmpty())
        return;
    commitEdit([&](Project &p) {
        changeClips(p, ids, [&](Clip &c) {
            c.grade = copy.color;
            c.hueSaturation = copy.hueSaturation;
            c.levels = copy.levels;
        });
    });
}
