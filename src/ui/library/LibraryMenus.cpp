/*
 * Builds the library's context menus as lists of values. Each builder decides which items appear
 * from flags the panel passes in, and the item counts in titles come from the selection.
 */
#include "ui/library/LibraryMenus.h"

using namespace Qt::Literals::StringLiterals;
using Action = LibraryMenuItem::Action;

namespace {

// Separators are enabled and unchecked, like the defaults.
LibraryMenuItem separator() { return {Action::separator, {}, true, false}; }

QString deleteItems(int count) { return u"Delete "_s + QString::number(count) + u" Items"_s; }

} // namespace

QList<LibraryMenuItem> assetMenu(const AssetMenuInputs &in) {
    // Uses the same rule as the drag: the menu acts on the selection only when the clicked asset
    // is picked among more than one picked item.
    const bool selection = actsOnSelection(in.picked, in.pickedCount);
    QList<LibraryMenuItem> out;
    if (in.offline)
        out << LibraryMenuItem{Action::locate, u"Locate…"_s} << separator();
    out << LibraryMenuItem{Action::addToTimeline, u"Add to Timeline"_s};
    if (in.video)
        out << LibraryMenuItem{Action::matchSequence, u"Match Sequence to Clip"_s,
                               !in.matchesSequence};
    out << LibraryMenuItem{Action::showInFiles, u"Show in Files"_s};
    if (!in.offline) {
        // The reload count counts only assets in the selection, since picked folders and imports
        // are not reloaded as assets; offline assets get no reload item.
        const int reloads = selection ? in.pickedAssets : 1;
        out << LibraryMenuItem{Action::reload, reloads < 2
                                                   ? u"Reload from Disk"_s
                                                   : u"Reload "_s + QString::number(reloads) +
                                                         u" Items from Disk"_s};
    }
    out << separator();
    if (selection)
        out << LibraryMenuItem{Action::deleteSelection, deleteItems(in.pickedCount)};
    else
        out << LibraryMenuItem{Action::deleteOne, u"Delete"_s};
    return out;
}

QList<LibraryMenuItem> folderMenu(const FolderMenuInputs &in) {
    QList<LibraryMenuItem> out;
    // Only a missing root folder offers Locate.
    if (!in.exists && in.isRoot)
        out << LibraryMenuItem{Action::locate, u"Locate…"_s} << separator();
    out << LibraryMenuItem{Action::open, u"Open"_s};
    // A missing folder offers neither reload nor Show in Files, since there is nothing on disk to
    // open.
    if (in.exists)
        out << LibraryMenuItem{Action::reload, u"Reload Folder from Disk"_s}
            << LibraryMenuItem{Action::showInFiles, u"Show in Files"_s};
    out << separator();
    if (actsOnSelection(in.picked, in.pickedCount))
        out << LibraryMenuItem{Action::deleteSelection, deleteItems(in.pickedCount)};
    else
        out << LibraryMenuItem{Action::deleteOne, u"Delete Folder"_s};
    return out;
}

QList<LibraryMenuItem> incomingMenu(int count) {
    // Zero or one import both read "Cancel Import".
    return {{Action::cancelImports, count < 2
                                        ? u"Cancel Import"_s
                                        : u"Cancel "_s + QString::number(count) + u" Imports"_s}};
}

QList<LibraryMenuItem> panelMenu(bool listLayout) {
    return {{Action::addText, u"Add Text"_s},
            {Action::addSolid, u"Add Solid"_s},
            {Action::importMedia, u"Import Media…"_s},
            separator(),
            {Action::viewThumbnails, u"Thumbnails"_s, true, !listLayout},
            {Action::viewList, u"List"_s, true, listLayout}};
}

QString itemCountText(int count) {
    // Only a count of exactly 1 takes the singular, so 0 reads "0 items".
    return QString::number(count) + (count == 1 ? u" item"_s : u" items"_s);
}

QString folderTooltip(const QString &name, int itemCount, bool exists) {
    if (!exists)
        return name + u" can't be found. Right-click to locate it."_s;
    return name + u" · "_s + itemCountText(itemCount) +
           u". Double-click to open; it follows the folder on your computer."_s;
}
