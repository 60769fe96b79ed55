/*
 * Turns the Shortcuts page's search text into what the page shows. query trims and lower-cases the
 * text, matches tests an action's title and its current combinations, and skimRowVisible decides
 * the extra playback row. sections walks the groups in order and keeps only those with something
 * to show. The page calls sections on every search edit and shortcut change, and only sets
 * visibility from the result.
 */
#include "app/settings/ShortcutSearch.h"

#include "ui/kit/ShortcutStore.h"

namespace ShortcutSearch {

QString query(const QString &searchText) {
    qsizetype begin = 0;
    qsizetype end = searchText.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    // Only spaces and tabs are trimmed; other whitespace such as a newline stays in the query. For
    // example, " Ctrl\t" becomes "ctrl".
    while (begin < end && blank(searchText[begin]))
        ++begin;
    while (end > begin && blank(searchText[end - 1]))
        --end;
    return searchText.mid(begin, end - begin).toLower();
}

bool matches(ShortcutAction action, const QString &query, const ShortcutStore &store) {
    if (query.isEmpty())
        return true;
    if (ShortcutActions::title(action).toLower().contains(query))
        return true;
    for (const KeyCombo &combo : store.combos(action))
        if (combo.display().toLower().contains(query))
            return true;
    return false;
}

bool skimRowVisible(const QString &query, const ShortcutStore &store) {
    // The row shows whenever Play/Pause itself is listed.
    if (matches(ShortcutAction::playPause, query, store))
        return true;
    if (query.isEmpty())
        return false;
    // The prefix test runs both ways: "sk" shows the row because it begins "skim", and "space bar"
    // shows it because it begins with "space".
    for (const QString &word :
         {QStringLiteral("skim"), QStringLiteral("playhead"), QStringLiteral("space")})
        if (word.startsWith(query) || query.startsWith(word))
            return true;
    return false;
}

QList<Section> sections(const QString &searchText, const ShortcutStore &store) {
    const QString q = query(searchText);
    QList<Section> shown;
    for (ShortcutGroup group : ShortcutActions::groups) {
        Section section{group, {}, false};
        // Within a group, actions keep the order of ShortcutActions::all().
        for (ShortcutAction action : ShortcutActions::all())
            if (ShortcutActions::group(action) == group && matches(action, q, store))
                section.actions.append(action);
        section.skimRow = group == ShortcutGroup::playback && skimRowVisible(q, store);
        if (!section.actions.isEmpty() || section.skimRow)
            shown.append(section);
    }
    return shown;
}

} // namespace ShortcutSearch
