// Staging folders made beside a destination while a reference run writes into them (the
// handbook's ".lumo-k5-book-<UUID>"). A live run holds a lock on its folder; a run that died
// (killed outright) leaves its folder unlocked, and the next run beside the same destination
// removes it.
#pragma once

#include <QString>

namespace K5ReferenceStaging {

// Locks `folder` for as long as this process keeps the returned descriptor open; -1 when it
// cannot be opened or another run holds it.
int hold(const QString &folder);

// Removes this user's folders named `prefix` + anything in `parent` that no live run holds.
void sweep(const QString &parent, const QString &prefix);

} // namespace K5ReferenceStaging
