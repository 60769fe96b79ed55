/*
 * Turns inspector menu choices into project edits, with updateClips as the common write path that
 * applies a per-clip change to each project clip in an id set. The Playback menu is planned from
 * the selection and the model's stored copies, and its paste re-reads copies and locks when run,
 * widening speed targets to whole unlocked link groups before one committed edit.
 * AddEffectMenu::make narrows the selection to unlocked clips and builds add entries for clips
 * lacking each effect plus paste entries from stored copies; items orders them with dividers, and
 * runEntry expands, commits and reveals an entry.
 */
#include "editor/inspector/InspectorEdits.h"

#include "editor/inspector/InspectorPlan.h"
#include "platform/UserDefaults.h"

#include <algorithm>

namespace InspectorEdits {

namespace {

// Keys of the model's stored section copies: PlaybackMenu::make checks them to offer Paste, and
// pastePlayback reads the speed and the gain from them.
const QString playbackKey = QStringLiteral("Playback");
const QString playbackVolumeKey = QStringLiteral("Playback volume");

// The clip kinds offered Color, Hue/Saturation, Levels and Green Screen; Mask also goes to the
// other open visual clips.
bool isPicture(const Clip &c) { return c.kind == ClipKind::video || c.kind == ClipKind::image; }

// The entry reveals its own section and runs addDefault with the same title, so the title must be
// one addDefault matches; its targets are the given clips for which `has` is false.
template <class Has> EffectEntry addEntry(const QString &title, const QList<Clip> &clips, Has has) {
    EffectEntry e{title, {title}, {}, [title](Clip &c) { addDefault(c, title); }};
    for (const Clip &c : clips)
        if (!has(c))
            e.targets.insert(c.id);
    return e;
}

} // namespace

void updateClips(Project &project, const IDSet &ids, const ClipUpdate &update) {
    // An empty set returns before scanning the clip list.
    if (ids.isEmpty())
        return;
    // Walks by index and writes through clips.edit(i); clips whose id is not in `ids` are not
    // touched.
    for (qsizetype i = 0; i < project.clips.size(); ++i)
        if (ids.contains(project.clips[i].id))
            update(project.clips.edit(i));
}

void updateClips(Project &project, const IDSet &ids, const Clip &stored,
                 const ClipCopyUpdate &update) {
    // `stored` is bound by reference, so it must stay alive until this call returns; each matched
    // clip receives it as the second argument.
    updateClips(project, ids, [&](Clip &c) { update(c, stored); });
}

IDSet idSet(const QList<Clip> &clips) {
    IDSet out;
    for (const Clip &c : clips)
        out.insert(c.id);
    return out;
}

IDSet playbackRetimeTargets(const Project &project, const IDSet &speedTargets) {
    // The group key is linkID, or the clip's own id when it is unlinked, so an unlinked clip on a
    // locked track excludes only itself.
    const IDSet widened = project.withLinkedClips(speedTargets);
    QSet<QUuid> lockedGroups;
    for (const Clip &c : project.clips)
        if (widened.contains(c.id) && project.isTrackLocked(c.trackID))
            lockedGroups.insert(c.linkID.value_or(c.id));
    IDSet out;
    for (const Clip &c : project.clips)
        if (widened.contains(c.id) && !lockedGroups.contains(c.linkID.value_or(c.id)))
            out.insert(c.id);
    return out;
}

PlaybackMenu PlaybackMenu::make(const Project &project, const QMap<QString, Clip> &copies,
                                const QList<Clip> &selected, const QList<Clip> &timed,
                                const QList<Clip> &audio) {
    PlaybackMenu m;
    m.canCopy = InspectorSelection::countLinkGroups(selected) == 1;
    m.speedTargets = project.unlockedClipIDs(idSet(timed));
    m.volumeTargets = project.unlockedClipIDs(idSet(audio));
    // Paste needs a stored copy together with an unlocked target of its kind: a speed copy with
    // only audio targets unlocked does not enable it.
    m.canPaste = (copies.contains(playbackKey) && !m.speedTargets.isEmpty()) ||
                 (copies.contains(playbackVolumeKey) && !m.volumeTargets.isEmpty());
    return m;
}

SectionMenu playbackMenu(EditorModel &model, const QList<Clip> &selected, const QList<Clip> &timed,
                         const QList<Clip> &audio, std::function<void()> reset) {
    const PlaybackMenu plan =
        PlaybackMenu::make(model.project(), model.sectionCopies(), selected, timed, audio);
    SectionMenu menu;
    // Copy and Reset are always listed; the copy and paste handlers are set only when the plan
    // allows them.
    menu.copyable = true;
    menu.resettable = true;
    menu.reset = std::move(reset);
    // The handlers keep a raw pointer, so the model must outlive this menu; `timed`, `audio` and
    // the plan are captured by value, fixing the targets as they were when the menu was built.
    EditorModel *m = &model;
    if (plan.canCopy)
        menu.copy = [m, timed, audio] { copyPlayback(*m, timed, audio); };
    if (plan.canPaste)
        menu.paste = [m, plan] { pastePlayback(*m, plan.speedTargets, plan.volumeTargets); };
    return menu;
}

void copyPlayback(EditorModel &model, const QList<Clip> &timed, const QList<Clip> &audio) {
    // Only the first timed clip and the first audio clip reach the model; an empty list passes
    // none for that half.
    model.copyPlaybackSection(timed.isEmpty() ? std::nullopt : std::optional(timed.first()),
                              audio.isEmpty() ? std::nullopt : std::optional(audio.first()));
}

void pastePlayback(EditorModel &model, const IDSet &speedTargets, const IDSet &volumeTargets) {
    const std::optional<Clip> speedCopy = model.sectionCopy(playbackKey);
    const std::optional<Clip> volumeCopy = model.sectionCopy(playbackVolumeKey);
    const Project &now = model.project();
    // Targets are checked for locks again against the project at paste time, then widened to whole
    // link groups; the speed half is skipped when no speed copy is stored.
    const IDSet retimed =
        speedCopy ? playbackRetimeTargets(now, now.unlockedClipIDs(speedTargets)) : IDSet();
    const IDSet gained = volumeCopy ? now.unlockedClipIDs(volumeTargets) : IDSet();
    // Nothing is committed when neither half has a target.
    if (retimed.isEmpty() && gained.isEmpty())
        return;
    // The sticky setting is read before the edit and handed to retimeClips as its ripple flag.
    const bool ripple = model.sticky();
    model.commitEdit([&](Project &p) {
        if (!retimed.isEmpty()) {
            const double speed = speedCopy->speed;
            // Each retimed clip takes the copy's constant speed and loses any speed ramp.
            p.retimeClips(retimed, ripple, [speed](Clip &c) {
                c.speed = speed;
                c.ramp.reset();
            });
        }
        if (!gained.isEmpty()) {
            const double gain = volumeCopy->gainDB;
            updateClips(p, gained, [gain](Clip &c) { c.gainDB = gain; });
        }
    });
}

// Matches the exact titles used by AddEffectMenu::make; any other text leaves the clip unchanged.
void addDefault(Clip &clip, const QString &section) {
    if (section == QLatin1String("Color"))
        clip.grade = ColorGrade();
    else if (section == QLatin1String("Hue/Saturation"))
        clip.hueSaturation = HueSaturation();
    else if (section == QLatin1String("Levels"))
        clip.levels = LevelsAdjust();
    else if (section == QLatin1String("Mask"))
        clip.mask = ClipMask();
    else if (section == QLatin1String("Green Screen"))
        clip.greenScreen = ChromaKey();
    else if (section == QLatin1String("Voice Isolation"))
        clip.voiceIsolation = VoiceIsolation();
}

AddEffectMenu AddEffectMenu::make(const Project &project,
                                  const std::optional<GradeCopy> &copiedGrade,
                                  const QMap<QString, Clip> &copies, const QList<Clip> &visual,
                                  const QList<Clip> &audio) {
    // One lock query covers both lists; open keeps unlocked visual clips, pictures the video and
    // image ones among them, sounds the unlocked audio clips.
    const IDSet unlocked = project.unlockedClipIDs(idSet(visual) + idSet(audio));
    QList<Clip> open, pictures, sounds;
    for (const Clip &c : visual)
        if (unlocked.contains(c.id)) {
            open.append(c);
            if (isPicture(c))
                pictures.append(c);
        }
    for (const Clip &c : audio)
        if (unlocked.contains(c.id))
            sounds.append(c);
    // Counts open visual clips only, also when the Voice Isolation paste is decided.
    const bool several = open.size() > 1;

    AddEffectMenu menu;
    // An entry is kept only when some clip would receive it.
    auto offer = [](std::optional<EffectEntry> &slot, EffectEntry e) {
        if (!e.targets.isEmpty())
            slot = std::move(e);
    };
    offer(menu.grade,
          addEntry(QStringLiteral("Color"), pictures, [](const Clip &c) { return bool(c.grade); }));
    EffectEntry hue = addEntry(QStringLiteral("Hue/Saturation"), pictures,
                               [](const Clip &c) { return bool(c.hueSaturation); });
    // Only the Hue/Saturation entry sets resetsHueRange.
    hue.resetsHueRange = true;
    offer(menu.hueSaturation, std::move(hue));
    offer(menu.levels, addEntry(QStringLiteral("Levels"), pictures,
                                [](const Clip &c) { return bool(c.levels); }));
    offer(menu.mask,
          addEntry(QStringLiteral("Mask"), open, [](const Clip &c) { return bool(c.mask); }));
    offer(menu.greenScreen, addEntry(QStringLiteral("Green Screen"), pictures,
                                     [](const Clip &c) { return bool(c.greenScreen); }));
    offer(menu.voiceIsolation, addEntry(QStringLiteral("Voice Isolation"), sounds,
                                        [](const Clip &c) { return bool(c.voiceIsolation); }));

    // A paste is listed when its copy exists, it has targets, and several clips are open or
    // some target lacks the effect (a lone clip with the effect pastes from its own section).
    auto paste = [&](const QString &label, const QStringList &reveals, const QList<Clip> &targets,
                     const std::function<bool(const Clip &)> &lacks, ClipUpdate change) {
        if (targets.isEmpty())
            return;
        // Example: one open clip that already has Levels, with a Levels copy stored, lists no
        // Paste Levels; two open clips list it even when both have Levels.
        if (!several && std::none_of(targets.begin(), targets.end(), lacks))
            return;
        menu.pastes.append({label, reveals, idSet(targets), std::move(change)});
    };
    // Needs a non-empty grade copy; a picture lacks the grade only when it has none of the three
    // effects, and the paste overwrites all three fields with the copy's values.
    if (copiedGrade && !copiedGrade->isEmpty()) {
        const GradeCopy g = *copiedGrade;
        paste(
            QStringLiteral("Paste Grade"),
            {QStringLiteral("Color"), QStringLiteral("Hue/Saturation"), QStringLiteral("Levels")},
            pictures, [](const Clip &c) { return !c.grade && !c.hueSaturation && !c.levels; },
            [g](Clip &c) {
                c.grade = g.color;
                c.hueSaturation = g.hueSaturation;
                c.levels = g.levels;
            });
    }
    // The stored clip for a section title, or none when nothing was copied under it.
    auto stored = [&](const QString &key) -> std::optional<Clip> {
        const auto it = copies.constFind(key);
        return it == copies.cend() ? std::nullopt : std::optional(*it);
    };
    // A paste is built only when the stored clip carries that effect; the value is captured now,
    // so the entry writes the copy as it was when the menu was made.
    if (const auto c = stored(QStringLiteral("Hue/Saturation")); c && c->hueSaturation) {
        const auto v = c->hueSaturation;
        paste(
            QStringLiteral("Paste Hue/Saturation"), {QStringLiteral("Hue/Saturation")}, pictures,
            [](const Clip &x) { return !x.hueSaturation; }, [v](Clip &x) { x.hueSaturation = v; });
    }
    if (const auto c = stored(QStringLiteral("Levels")); c && c->levels) {
        const auto v = c->levels;
        paste(
            QStringLiteral("Paste Levels"), {QStringLiteral("Levels")}, pictures,
            [](const Clip &x) { return !x.levels; }, [v](Clip &x) { x.levels = v; });
    }
    if (const auto c = stored(QStringLiteral("Mask")); c && c->mask) {
        const auto v = c->mask;
        paste(
            QStringLiteral("Paste Mask"), {QStringLiteral("Mask")}, open,
            [](const Clip &x) { return !x.mask; }, [v](Clip &x) { x.mask = v; });
    }
    if (const auto c = stored(QStringLiteral("Green Screen")); c && c->greenScreen) {
        const auto v = c->greenScreen;
        paste(
            QStringLiteral("Paste Green Screen"), {QStringLiteral("Green Screen")}, pictures,
            [](const Clip &x) { return !x.greenScreen; }, [v](Clip &x) { x.greenScreen = v; });
    }
    if (const auto c = stored(QStringLiteral("Voice Isolation")); c && c->voiceIsolation) {
        const auto v = c->voiceIsolation;
        paste(
            QStringLiteral("Paste Voice Isolation"), {QStringLiteral("Voice Isolation")}, sounds,
            [](const Clip &x) { return !x.voiceIsolation; },
            [v](Clip &x) { x.voiceIsolation = v; });
    }
    return menu;
}

// Dividers are added only beside entries, so items is empty exactly when the menu holds no entry.
bool AddEffectMenu::isEmpty() const { return items().isEmpty(); }

// The pointers refer to this menu's own optionals and pastes, so they stay valid only while the
// menu lives unchanged.
QList<const EffectEntry *> AddEffectMenu::items() const {
    QList<const EffectEntry *> out;
    auto put = [&](const std::optional<EffectEntry> &e) {
        if (e)
            out.append(&*e);
    };
    put(grade);
    put(hueSaturation);
    put(levels);
    // Example: with only Levels and Voice Isolation the result is Levels, divider, Voice
    // Isolation; with only Mask it is Mask alone.
    const bool first = !out.isEmpty();
    if (first && (mask || greenScreen))
        out.append(nullptr);
    put(mask);
    put(greenScreen);
    if (voiceIsolation && (first || mask || greenScreen))
        out.append(nullptr);
    put(voiceIsolation);
    // Pastes always follow a divider, even when no add entry comes before them.
    if (!pastes.isEmpty()) {
        out.append(nullptr);
        for (const EffectEntry &e : pastes)
            out.append(&e);
    }
    return out;
}

QStringList AddEffectMenu::titles() const {
    QStringList out;
    for (const EffectEntry *e : items())
        out.append(e ? e->title : QString());
    return out;
}

void runEntry(EditorModel &model, const EffectEntry &entry,
              const std::function<void(const QString &)> &reveal) {
    // Each revealed section's collapse key is stored as false before the edit runs.
    for (const QString &title : entry.reveals)
        UserDefaults::setValue(InspectorPlan::collapseKey(title), false);
    const IDSet targets = entry.targets;
    const ClipUpdate change = entry.change;
    // A single commit covers every target of the entry.
    model.commitEdit([&](Project &p) { updateClips(p, targets, change); });
    // `reveal` may be empty; when set, it gets the first section only after the commit.
    if (reveal && !entry.reveals.isEmpty())
        reveal(entry.reveals.first());
}

} // namespace InspectorEdits
