// The MCP MORE check: the rest of the editing tools on a private editor model, one named
// result per feature (markers, in/out, transform, title and a refused font, solid, captions on
// and off, freeze, reverse, detach, duplicate, track, search, export refused in a draft and
// done otherwise, undo back to nothing). Only the export it asked for is removed afterwards,
// and only when it lies inside the output folder. Main thread.
#pragma once

#include "model/Project.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

namespace SelfTest {

struct MCPMoreVerdict {
    QMap<QString, bool> results; // sorted by name
    QStringList notes;           // the title and captions lines, when those failed
    bool passed() const;
    QString text() const;
};

// True when `path` lies inside `folder` (not the folder itself, not a sibling sharing its name
// as a prefix).
bool isInsideFolder(const QString &path, const QString &folder);

// Removes the exported `file` only when it is a regular file inside `outDir`; true when it
// was removed.
bool removeExportIn(const QString &file, const QString &outDir);

QCoro::Task<MCPMoreVerdict> probeMCPMore(Project run, QString outDir);
QCoro::Task<> checkMCPMore(const Project &run, const QString &outDir, bool &ok);

} // namespace SelfTest
