// What the Shortcuts page lists for a search: which actions match, whether the skim-play row
// shows, and the sections in group order.
#pragma once

#include "ui/kit/ShortcutAction.h"

#include <QList>
#include <QString>

class ShortcutStore;

namespace ShortcutSearch {

// The search text without surrounding spaces and tabs, in lower case.
QString query(const QString &searchText);
// Empty query: everything. Else the lower-cased title, or the shown form of one of the action's
// current combinations ("ctrl+shift+d"), contains the query.
bool matches(ShortcutAction action, const QString &query, const ShortcutStore &store);
// With the play action matching, or a query that begins one of "skim", "playhead" and "space"
// or that one of them begins.
bool skimRowVisible(const QString &query, const ShortcutStore &store);

struct Section {
    ShortcutGroup group;
    QList<ShortcutAction> actions;
    // Playback only: the skim-play row follows playPause, or ends the box without it.
    bool skimRow = false;

    friend bool operator==(const Section &, const Section &) = default;
};
// The shown sections in group order; a group with nothing to show has none.
QList<Section> sections(const QString &searchText, const ShortcutStore &store);

} // namespace ShortcutSearch
