// The font picker's list: the system font (the empty name, shown "System") followed by the
// installed families, narrowed by a search. Pure functions; any thread.
#pragma once

#include <QStringList>

#include <optional>

namespace FontFilter {

QString displayName(const QString &family);
// The entries whose display name contains the trimmed query, case-insensitively, in
// catalogue order; all of them for a query of spaces only.
QStringList filtered(const QStringList &catalogue, const QString &query);
// What Return in the search field picks: the first entry, none when nothing matches.
std::optional<QString> returnPick(const QStringList &catalogue, const QString &query);

} // namespace FontFilter
