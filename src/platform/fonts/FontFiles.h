// Font files by name, and font files for this process only: finding the file of an installed
// font through fontconfig, counting the faces a file holds, and registering files with Qt's
// font database for the running program (never for other programs, never across launches).
// Lookups and counts: any thread. Registering: the main thread, with a QGuiApplication.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace FontFiles {

struct Found {
    QString file;      // as fontconfig names it
    QStringList names; // family, PostScript and full names of the face
};

// The face named `name` by PostScript name, then full name, then the best match of the family;
// none when the best match answers to none of its names (compared without regard to case),
// that is when the system would draw another font in its place.
std::optional<Found> locate(const QString &name);

// Fonts installed with the system, which every receiving computer has in its own way.
bool isSystemFont(const QString &canonicalPath);

// The faces fontconfig reads from a regular file; 0 for anything else.
int faceCount(const QString &path);

// Registers each file for this process; the file names (last components) that failed, in
// input order. A file registered before counts as available.
QStringList registerFiles(const QStringList &paths);
bool isRegistered(const QString &path);

} // namespace FontFiles
