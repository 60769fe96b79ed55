// Moving a file or folder to the user's Trash ($XDG_DATA_HOME/Trash, else
// ~/.local/share/Trash). Qt's moveToTrash, in a home without .local/share, reports success
// with a relative path after moving the file into the working folder: the Trash folders are
// made (0700) first, and a relative or empty answer counts as failure. Any thread.
#pragma once

#include <QString>

#include <optional>

namespace UserTrash {

// The Trash folder itself, from the environment as it is now.
QString folder();

// Where the item went inside the Trash; none when it could not be trashed.
std::optional<QString> moveToTrash(const QString &path);

} // namespace UserTrash
