// The title of the window's alert for a message the active tab reports (`importError`): the
// editor words every message after what failed, so the title names that action rather than
// calling every message an import.
#pragma once

#include <QString>

namespace AlertTitles {

// "Save", "Open", "Autosave", "Locate" or "Import" (media brought in, and anything unknown).
QString forMessage(const QString &message);

} // namespace AlertTitles
