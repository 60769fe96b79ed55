// Scratch folders that a run makes inside a folder the user chose (the output folder): each
// carries a marker file, and only a marked folder is ever removed. An unmarked folder of that
// name is the user's and stays as it is. Main thread only.
#pragma once

#include <QString>

namespace ScratchFolder {

inline constexpr char markerName[] = ".lumo-k5-scratch";

struct Outcome {
    QString path;    // the fresh, empty folder (with its marker); empty on failure
    QString message; // why not, as a sentence for the report line
};

// Makes `parent`/`name` fresh: a marked folder of that name is removed first; anything else
// there is in the way.
Outcome prepare(const QString &parent, const QString &name);

// Removes the folder only when it carries the marker. True when it is gone.
bool remove(const QString &path);

} // namespace ScratchFolder
