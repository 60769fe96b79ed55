// MENTION FOLDER: a library folder named in a request with "@folder:": the short names offered,
// the folder a mention resolves to, which files it means (all under it, or only those directly
// in it), the request put in words, what an outside agent is told about the files, how the
// local reader narrows its media, and the ":only" suffix. Pure.
#pragma once

#include "diagnostics/selftest/ClipModelChecks.h"

#include <QList>
#include <QString>

namespace SelfTest {

// Placeholder movies a (fw-shoot/Drone), b (fw-shoot/Drone/Day 2), c (fw-shoot) and d
// (fw-other/Drone) under the library roots "/tmp/fw-shoot" and "/tmp/fw-other".
struct FolderProject {
    Project project;
    QUuid a, b, c, d;
};
FolderProject folderProject();

struct DirectOnlyRow {
    QString request;
    bool directOnly = false;
};
// Phrases that do or don't ask for the files directly in a folder only.
const QList<DirectOnlyRow> &directOnlyRows();

CheckLine folderMentionCheck();

} // namespace SelfTest
