// Shows a file or folder in the file manager: the freedesktop FileManager1 ShowItems call with a
// file:// URL, else the folder that holds it opened. Never a shell string. Main thread only.
#pragma once

#include <QString>

namespace FileReveal {
void reveal(const QString &path);
// The same; false when neither could be done (no file manager to start), for callers that say so.
bool tryReveal(const QString &path);
} // namespace FileReveal
