/*
 * Describes the main menus as plain data: each entry holds its title, shortcut action name, stable
 * name and closures for running it, enabling it and reading or writing a toggle. The helpers wrap
 * per-tab closures so they look up the workspace's active tab on every call instead of binding a
 * tab when the table is built, which lets one table serve every tab. Entries given no enable rule
 * are always enabled through MenuEntry::isEnabled. Quit, About and update checks arrive through
 * MenuCommands and are tested before being called, so a default MenuCommands yields items that
 * simply do nothing.
 */
#include "app/MenuTable.h"

#include "app/KeyCommands.h"
#include "editor/EditorModel.h"
#include "editor/Workspace.h"

#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace {

using Run = std::function<void(EditorModel &)>;
using Rule = std::function<bool(EditorModel &)>;

// Wraps the EditorModel closure into a Workspace one that reads ws.active() each time it runs. An
// empty rule leaves enabled empty rather than wrapping it, so isEnabled treats the item as always
// on.
MenuEntry item(const QString &title, const QString &shortcut, const QString &name, Run run,
               Rule enabled = {}) {
    MenuEntry e;
    e.title = title;
    e.shortcut = shortcut;
    e.name = name;
    e.run = [run](Workspace &ws) { run(*ws.active()); };
    if (enabled)
        e.enabled = [enabled](Workspace &ws) { return enabled(*ws.active()); };
    return e;
}

// For commands on the workspace itself, such as closing or switching tabs; the closures are stored
// unchanged.
MenuEntry workspaceItem(const QString &title, const QString &shortcut, const QString &name,
                        std::function<void(Workspace &)> run,
                        std::function<bool(Workspace &)> enabled = {}) {
    MenuEntry e;
    e.title = title;
    e.shortcut = shortcut;
    e.name = name;
    e.run = std::move(run);
    e.enabled = std::move(enabled);
    return e;
}

// run flips the switch by reading isOn from the active tab and writing the opposite: with snapping
// on, it calls setSnapping(false). The lambda copies e after isOn and setOn are set, so the copy
// carries both; the copy's own run is empty, which the lambda never uses.
MenuEntry toggle(const QString &title, const QString &shortcut, const QString &name,
                 std::function<bool(EditorModel &)> isOn,
                 std::function<void(EditorModel &, bool)> setOn) {
    MenuEntry e;
    e.kind = MenuEntry::Kind::toggle;
    e.title = title;
    e.shortcut = shortcut;
    e.name = name;
    e.isOn = std::move(isOn);
    e.setOn = std::move(setOn);
    e.run = [e](Workspace &ws) { e.setOn(*ws.active(), !e.isOn(*ws.active())); };
    return e;
}

// Quit names no shortcut action, so menuKey takes its key from fixedKey; an empty quit callback
// makes the item do nothing.
MenuEntry quitItem(const std::function<void()> &quit) {
    MenuEntry e = workspaceItem(u"Quit"_s, {}, u"quit"_s, [quit](Workspace &) {
        if (quit)
            quit();
    });
    e.fixedKey = QKeySequence(Qt::CTRL | Qt::Key_Q);
    return e;
}

// Only the kind matters; the menu bar skips every other field of a separator.
MenuEntry separator() {
    MenuEntry e;
    e.kind = MenuEntry::Kind::separator;
    return e;
}

// Enabled only when matchSource yields a value and sequenceMatches reports the sequence does not
// already match it.
bool sequenceMatchEnabled(EditorModel &m) {
    const auto source = m.matchSource();
    return source && !m.sequenceMatches(*source);
}

} // namespace

// completeBaseName drops the directory and only the last suffix: "/x/a.b.wick" gives "a.b".
QString MenuTable::recentTitle(const QString &path) { return QFileInfo(path).completeBaseName(); }

// The recent entry is built by hand with no run and no enable rule; the menu bar turns it into a
// submenu and dump always reports it as enabled.
QList<MenuSpec> MenuTable::mainMenus(const MenuCommands &commands) {
    MenuEntry recent;
    recent.kind = MenuEntry::Kind::recent;
    recent.title = u"Open Recent"_s;
    recent.name = u"openRecent"_s;

    // showK5Handoff is enabled only once the tab has a file URL, showComparisonExport only when
    // the project has clips; the other File items have no rule and stay enabled. Close acts on the
    // workspace, not the tab.
    MenuSpec file{
        u"File"_s,
        {
            item(u"New"_s, u"new"_s, u"newDocument"_s, [](EditorModel &m) { m.openNewTab(); }),
            item(u"Open…"_s, u"open"_s, u"openDocument"_s,
                 [](EditorModel &m) { m.showOpenPanel(); }),
            recent,
            separator(),
            item(u"Save"_s, u"save"_s, u"saveDocument"_s, [](EditorModel &m) { m.save(); }),
            item(u"Save As…"_s, u"saveAs"_s, u"saveAs"_s, [](EditorModel &m) { m.saveAs(); }),
            separator(),
            item(u"Import Media…"_s, u"importMedia"_s, u"importMedia"_s,
                 [](EditorModel &m) { m.showImportPanel(); }),
            item(u"校验并打开移交包…"_s, {}, u"showK5Receive"_s,
                 [](EditorModel &m) { m.setShowK5Receive(true); }),
            item(
                u"移交工程…"_s, {}, u"showK5Handoff"_s,
                [](EditorModel &m) { m.setShowK5Handoff(true); },
                [](EditorModel &m) { return m.fileURL().has_value(); }),
            item(
                u"导出左右对比片…"_s, {}, u"showComparisonExport"_s,
                [](EditorModel &m) { m.setShowComparisonExport(true); },
                [](EditorModel &m) { return !m.project().clips.isEmpty(); }),
            item(u"Export…"_s, u"export"_s, u"showExport"_s,
                 [](EditorModel &m) { m.setShowExport(true); }),
            separator(),
            workspaceItem(u"Close"_s, u"closeTab"_s, u"closeActiveTab"_s,
                          [](Workspace &ws) { ws.closeActiveTab(); }),
            separator(),
            quitItem(commands.quit),
        }};

    // Undo and Redo carry no enable rule, so they are always enabled; the menu bar later appends
    // Settings to this menu, finding it by the title "Edit".
    MenuSpec edit{u"Edit"_s,
                  {
                      item(u"Undo"_s, u"undo"_s, u"undo"_s, [](EditorModel &m) { m.undo(); }),
                      item(u"Redo"_s, u"redo"_s, u"redo"_s, [](EditorModel &m) { m.redo(); }),
                  }};

    // Zoom Out uses the reciprocal of zoomStep, so one Zoom In followed by one Zoom Out returns to
    // the starting zoom. Filmstrips names no shortcut action and so never shows a key.
    MenuSpec view{
        u"View"_s,
        {
            item(u"Zoom In"_s, u"zoomIn"_s, u"zoomIn"_s,
                 [](EditorModel &m) { m.zoom(KeyCommands::zoomStep); }),
            item(u"Zoom Out"_s, u"zoomOut"_s, u"zoomOut"_s,
                 [](EditorModel &m) { m.zoom(1.0 / KeyCommands::zoomStep); }),
            item(u"Zoom to Fit"_s, u"zoomToFit"_s, u"zoomToFit"_s,
                 [](EditorModel &m) { m.zoomToFit(); }),
            separator(),
            toggle(
                u"Filmstrips"_s, {}, u"thumbnails"_s, [](EditorModel &m) { return m.thumbnails(); },
                [](EditorModel &m, bool on) { m.setThumbnails(on); }),
            toggle(
                u"Snapping"_s, u"snapping"_s, u"snapping"_s,
                [](EditorModel &m) { return m.snapping(); },
                [](EditorModel &m, bool on) { m.setSnapping(on); }),
            toggle(
                u"Sticky Edges"_s, u"sticky"_s, u"sticky"_s,
                [](EditorModel &m) { return m.sticky(); },
                [](EditorModel &m, bool on) { m.setSticky(on); }),
            toggle(
                u"Skimming"_s, u"skimming"_s, u"skimming"_s,
                [](EditorModel &m) { return m.skimming(); },
                [](EditorModel &m, bool on) { m.setSkimming(on); }),
            toggle(
                u"Audio Scrubbing"_s, u"audioScrubbing"_s, u"audioScrub"_s,
                [](EditorModel &m) { return m.audioScrub(); },
                [](EditorModel &m, bool on) { m.setAudioScrub(on); }),
        }};

    // Built apart from the Clip list so dynamicTitle can be set after item() returns; "Add
    // Captions" stays the fixed title that MenuBar::action matches, while menus and dump show the
    // active tab's captionsCommandTitle.
    MenuEntry captions = item(
        u"Add Captions"_s, {}, u"toggleCaptions"_s, [](EditorModel &m) { m.toggleCaptions(); },
        [](EditorModel &m) { return m.canAddCaptions(); });
    captions.dynamicTitle = [](Workspace &ws) { return ws.active()->captionsCommandTitle(); };

    // Delete and Ripple Delete share one rule and differ only in the flag to deleteSelected; the
    // two ripple trims pass true for the start and false for the end. Split, Even Out Audio Levels
    // and Close All Gaps have no rule and stay enabled.
    MenuSpec clip{
        u"Clip"_s,
        {
            item(u"Split at Playhead"_s, u"split"_s, u"splitAtPlayhead"_s,
                 [](EditorModel &m) { m.splitAtPlayhead(); }),
            item(
                u"Add Dissolve"_s, u"addDissolve"_s, u"addDissolve"_s,
                [](EditorModel &m) { m.addDissolve(); },
                [](EditorModel &m) { return m.canAddDissolve(); }),
            item(u"Even Out Audio Levels"_s, {}, u"evenOutAudioLevels"_s,
                 [](EditorModel &m) { m.evenOutAudioLevels(); }),
            item(
                u"Detach Audio"_s, u"detachAudio"_s, u"detachAudio"_s,
                [](EditorModel &m) { m.detachAudio(); },
                [](EditorModel &m) { return m.canDetachAudio(); }),
            item(
                u"Duplicate"_s, u"duplicate"_s, u"duplicateClips"_s,
                [](EditorModel &m) { m.duplicateClips(); },
                [](EditorModel &m) { return m.canDuplicate(); }),
            item(
                u"Freeze Frame"_s, u"freezeFrame"_s, u"insertFreezeFrame"_s,
                [](EditorModel &m) { m.insertFreezeFrame(KeyCommands::freezeFrameSeconds); },
                [](EditorModel &m) { return m.canFreezeFrame(); }),
            item(
                u"Reverse"_s, u"reverse"_s, u"toggleReverse"_s,
                [](EditorModel &m) { m.toggleReverse(); },
                [](EditorModel &m) { return m.canReverse(); }),
            separator(),
            item(
                u"Copy Properties"_s, u"copyProperties"_s, u"copyProperties"_s,
                [](EditorModel &m) { m.copyProperties(); },
                [](EditorModel &m) { return m.canCopyProperties(); }),
            item(
                u"Paste Properties"_s, u"pasteProperties"_s, u"pasteProperties"_s,
                [](EditorModel &m) { m.pasteProperties(); },
                [](EditorModel &m) { return m.canPasteProperties(); }),
            item(
                u"Copy Grade"_s, u"copyGrade"_s, u"copyGrade"_s,
                [](EditorModel &m) { m.copyGrade(); },
                [](EditorModel &m) { return m.canCopyGrade(); }),
            item(
                u"Paste Grade"_s, u"pasteGrade"_s, u"pasteGrade"_s,
                [](EditorModel &m) { m.pasteGrade(); },
                [](EditorModel &m) { return m.canPasteGrade(); }),
            separator(),
            item(
                u"Match Sequence to Clip"_s, {}, u"matchSequence"_s,
                [](EditorModel &m) {
                    // run asks for the source again rather than trusting the enable rule, so a
                    // call with no source does nothing instead of reading an empty optional.
                    if (const auto source = m.matchSource())
                        m.matchSequence(*source);
                },
                sequenceMatchEnabled),
            item(
                u"Reveal in Media"_s, u"revealInMedia"_s, u"revealInMedia"_s,
                [](EditorModel &m) { m.revealInMedia(); },
                [](EditorModel &m) { return m.selectedClipAsset().has_value(); }),
            separator(),
            item(
                u"Delete"_s, u"delete"_s, u"deleteSelected"_s,
                [](EditorModel &m) { m.deleteSelected(false); },
                [](EditorModel &m) { return m.hasAnySelection(); }),
            item(
                u"Ripple Delete"_s, u"rippleDelete"_s, u"rippleDeleteSelected"_s,
                [](EditorModel &m) { m.deleteSelected(true); },
                [](EditorModel &m) { return m.hasAnySelection(); }),
            item(
                u"Ripple Trim Start to Playhead"_s, u"rippleTrimStart"_s, u"rippleTrimStart"_s,
                [](EditorModel &m) { m.rippleTrimToPlayhead(true); },
                [](EditorModel &m) { return m.canRippleTrim(); }),
            item(
                u"Ripple Trim End to Playhead"_s, u"rippleTrimEnd"_s, u"rippleTrimEnd"_s,
                [](EditorModel &m) { m.rippleTrimToPlayhead(false); },
                [](EditorModel &m) { return m.canRippleTrim(); }),
            item(u"Close All Gaps"_s, {}, u"closeGaps"_s, [](EditorModel &m) { m.closeGaps(); }),
            separator(),
            item(u"Add Text"_s, u"addText"_s, u"addText"_s,
                 [](EditorModel &m) { m.placeAtPlayhead(DragPayload::text()); }),
            item(u"Add Solid"_s, {}, u"addSolid"_s,
                 [](EditorModel &m) { m.placeAtPlayhead(DragPayload::solid()); }),
            captions,
            separator(),
            item(u"Add Video Track"_s, {}, u"addVideoTrack"_s,
                 [](EditorModel &m) { m.addTrack(TrackKind::video); }),
            item(u"Add Audio Track"_s, {}, u"addAudioTrack"_s,
                 [](EditorModel &m) { m.addTrack(TrackKind::audio); }),
        }};

    // Set In and Set Out have no rule; only the two clearing items are disabled when there is
    // nothing to clear.
    MenuSpec mark{u"Mark"_s,
                  {
                      item(u"Add Marker"_s, u"addMarker"_s, u"addMarker"_s,
                           [](EditorModel &m) { m.addMarker(); }),
                      item(
                          u"Clear All Markers"_s, {}, u"clearAllMarkers"_s,
                          [](EditorModel &m) { m.clearAllMarkers(); },
                          [](EditorModel &m) {
                              // markers can be absent; both an absent and an empty marker list
                              // disable the item.
                              return m.project().markers && !m.project().markers->isEmpty();
                          }),
                      separator(),
                      item(u"Set In"_s, u"setIn"_s, u"setInPoint"_s,
                           [](EditorModel &m) { m.setInAtPlayhead(); }),
                      item(u"Set Out"_s, u"setOut"_s, u"setOutPoint"_s,
                           [](EditorModel &m) { m.setOutAtPlayhead(); }),
                      item(
                          u"Clear In and Out"_s, u"clearInOut"_s, u"clearInOut"_s,
                          [](EditorModel &m) { m.clearInOut(); },
                          [](EditorModel &m) {
                              // Enabled when either point is set, so a lone In point can still be
                              // cleared.
                              return m.project().inPoint.has_value() ||
                                     m.project().outPoint.has_value();
                          }),
                  }};

    // With a single tab, Show Previous Tab and Show Next Tab are both disabled.
    const auto twoTabs = [](Workspace &ws) { return ws.count() >= 2; };
    MenuSpec window{u"Window"_s,
                    {
                        workspaceItem(
                            u"Show Previous Tab"_s, u"previousTab"_s, u"showPreviousTab"_s,
                            [](Workspace &ws) { ws.showPreviousTab(); }, twoTabs),
                        workspaceItem(
                            u"Show Next Tab"_s, u"nextTab"_s, u"showNextTab"_s,
                            [](Workspace &ws) { ws.showNextTab(); }, twoTabs),
                    }};

    // The callbacks are copied into the closures when the table is built, so later changes to
    // commands do not reach these items.
    MenuSpec help{u"Help"_s,
                  {
                      workspaceItem(u"关于 lumo-k5"_s, {}, u"showAbout"_s,
                                    [about = commands.showAbout](Workspace &) {
                                        if (about)
                                            about();
                                    }),
                      workspaceItem(u"Check for Updates…"_s, {}, u"checkForUpdates"_s,
                                    [check = commands.checkForUpdates](Workspace &) {
                                        if (check)
                                            check();
                                    }),
                  }};

    // The order here is the order in which MenuBar adds the menus to the bar and dump prints them.
    return {file, edit, view, clip, mark, window, help};
}
