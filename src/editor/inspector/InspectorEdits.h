// The edits behind the inspector's header and section menus that are not a single field of a
// row: clip updates over a set of ids, the Playback section's copy and paste, the add-effect
// and paste-effect entries, and the effect sections' copy, reset, remove and eye actions.
// Main thread (they edit through the tab's model).
#pragma once

#include "editor/EditorModel.h"
#include "editor/inspector/SectionMenu.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace InspectorEdits {

using ClipUpdate = std::function<void(Clip &)>;
using ClipCopyUpdate = std::function<void(Clip &target, const Clip &stored)>;

// Runs `update` on every project clip whose id is in `ids`, in clip-list order.
void updateClips(Project &project, const IDSet &ids, const ClipUpdate &update);
void updateClips(Project &project, const IDSet &ids, const Clip &stored,
                 const ClipCopyUpdate &update);
IDSet idSet(const QList<Clip> &clips);

// Playback's retime targets: the given clips with every clip linked to them, leaving out a
// whole link group when any of its members sits on a locked track.
IDSet playbackRetimeTargets(const Project &project, const IDSet &speedTargets);

// The Playback section's menu for the selection: Copy with exactly one link group, Paste when
// a stored copy meets an unlocked target, Reset as handed in.
struct PlaybackMenu {
    bool canCopy = false;
    IDSet speedTargets;  // unlocked timed clips
    IDSet volumeTargets; // unlocked audio clips
    bool canPaste = false;

    static PlaybackMenu make(const Project &project, const QMap<QString, Clip> &copies,
                             const QList<Clip> &selected, const QList<Clip> &timed,
                             const QList<Clip> &audio);
};
SectionMenu playbackMenu(EditorModel &model, const QList<Clip> &selected, const QList<Clip> &timed,
                         const QList<Clip> &audio, std::function<void()> reset);
void copyPlayback(EditorModel &model, const QList<Clip> &timed, const QList<Clip> &audio);
// One committed edit; stored copies are read from the model.
void pastePlayback(EditorModel &model, const IDSet &speedTargets, const IDSet &volumeTargets);

// One entry of the add-effect menu.
struct EffectEntry {
    QString title;       // the menu item's text
    QStringList reveals; // sections opened, the first scrolled to
    IDSet targets;
    ClipUpdate change;
    bool resetsHueRange = false;
};

struct AddEffectMenu {
    std::optional<EffectEntry> grade, hueSaturation, levels, mask, greenScreen, voiceIsolation;
    QList<EffectEntry> pastes;

    // visual: the non-audio selected clips when all of them take a transform, else empty.
    static AddEffectMenu make(const Project &project, const std::optional<GradeCopy> &copiedGrade,
                              const QMap<QString, Clip> &copies, const QList<Clip> &visual,
                              const QList<Clip> &audio);
    bool isEmpty() const;
    // The entries in menu order; an empty title stands for a divider.
    QList<const EffectEntry *> items() const;
    QStringList titles() const;
};

// Stores false under each section's collapse key, runs one committed edit of the entry and
// hands the first section to `reveal`.
void runEntry(EditorModel &model, const EffectEntry &entry,
              const std::function<void(const QString &)> &reveal);

// The effect fields' starting values.
void addDefault(Clip &clip, const QString &section);

} // namespace InspectorEdits
