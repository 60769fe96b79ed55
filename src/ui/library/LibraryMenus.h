// The library's context menus as values: which items show, their texts and whether they are
// enabled, and which model operation each picks. The panel turns them into menus when they are
// about to show; tests read them as tables.
#pragma once

#include <QList>
#include <QString>

struct LibraryMenuItem {
    enum class Action {
        separator,
        locate,
        addToTimeline,
        matchSequence,
        showInFiles,
        reload,
        deleteSelection, // everything picked in the library
        deleteOne,       // the asset or folder alone
        open,
        cancelImports,
        addText,
        addSolid,
        importMedia,
        viewThumbnails,
        viewList,
    };
    Action action = Action::separator;
    QString title;
    bool enabled = true;
    bool checked = false;
    friend bool operator==(const LibraryMenuItem &, const LibraryMenuItem &) = default;
};

struct AssetMenuInputs {
    bool offline = false;
    bool video = false;
    bool matchesSequence = false;
    bool picked = false;
    int pickedCount = 0;
    int pickedAssets = 0; // ids in the media selection
};
QList<LibraryMenuItem> assetMenu(const AssetMenuInputs &in);
// The menu acts on the whole selection rather than on the clicked item.
inline bool actsOnSelection(bool picked, int pickedCount) { return picked && pickedCount > 1; }

struct FolderMenuInputs {
    bool exists = true;
    bool isRoot = false;
    bool picked = false;
    int pickedCount = 0;
};
QList<LibraryMenuItem> folderMenu(const FolderMenuInputs &in);

// "Cancel Import", or "Cancel N Imports" for two or more.
QList<LibraryMenuItem> incomingMenu(int count);

QList<LibraryMenuItem> panelMenu(bool listLayout);

// "name · 3 items. Double-click to open; …", or "name can't be found. …" when missing.
QString folderTooltip(const QString &name, int itemCount, bool exists);
// "1 item", "0 items".
QString itemCountText(int count);
