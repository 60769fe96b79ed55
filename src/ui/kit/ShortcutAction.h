// The commands the user can bind to keys: 49 actions in 8 groups, each with a title and its
// default combinations, in the order menus, the settings page and look-ups walk them.
#pragma once

#include "ui/kit/KeyCombo.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>

// A trailing underscore marks a C++ keyword: the stored names are "new", "export", "delete".
enum class ShortcutAction {
    new_,
    open,
    save,
    saveAs,
    importMedia,
    export_,
    closeTab,
    previousTab,
    nextTab,
    undo,
    redo,
    playPause,
    stepBack,
    stepForward,
    previousEdit,
    nextEdit,
    goToStart,
    goToEnd,
    loop,
    fullScreenViewer,
    selectTool,
    cutTool,
    split,
    addDissolve,
    detachAudio,
    duplicate,
    freezeFrame,
    reverse,
    copyProperties,
    pasteProperties,
    copyGrade,
    pasteGrade,
    delete_,
    rippleDelete,
    rippleTrimStart,
    rippleTrimEnd,
    addText,
    revealInMedia,
    addMarker,
    setIn,
    setOut,
    clearInOut,
    zoomIn,
    zoomOut,
    zoomToFit,
    snapping,
    sticky,
    skimming,
    audioScrubbing
};

enum class ShortcutGroup { file, tabs, edit, playback, tools, clip, mark, view };

namespace ShortcutActions {

constexpr int count = 49;
// Declaration order.
const std::array<ShortcutAction, count> &all();
QString rawValue(ShortcutAction action);
std::optional<ShortcutAction> fromRaw(const QString &raw);
QString title(ShortcutAction action);
ShortcutGroup group(ShortcutAction action);
const QList<KeyCombo> &defaults(ShortcutAction action);
// Every action outside the Playback and Tools groups has a menu item.
bool hasMenuItem(ShortcutAction action);

constexpr std::array<ShortcutGroup, 8> groups{
    ShortcutGroup::file,  ShortcutGroup::tabs, ShortcutGroup::edit, ShortcutGroup::playback,
    ShortcutGroup::tools, ShortcutGroup::clip, ShortcutGroup::mark, ShortcutGroup::view};
// "File", "Tabs", "Edit", "Playback", "Tools", "Clip", "Mark", "View".
QString groupTitle(ShortcutGroup group);

} // namespace ShortcutActions

inline size_t qHash(ShortcutAction action, size_t seed = 0) { return ::qHash(int(action), seed); }
