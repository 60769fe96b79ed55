// Look files (.cube tables named by grades) read off the main thread. Builds on the main thread
// ask without waiting: a look still being read is left out of the picture, and `read` tells
// the editor to build again once it is in. Export reads its looks on a worker first and
// refuses to go out while one is still being read. Any thread.
#pragma once

#include "model/Project.h"
#include "render/CubeLUT.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

class LookFiles : public QObject {
    Q_OBJECT
  public:
    // Lives for the whole process; reads still running at exit report to it.
    static LookFiles &shared();

    // The table of a look file when it has been read (none when it cannot be read or parsed,
    // as CubeLUT::cached answers), else nullopt; a first ask starts a background read. Never
    // reads the file on the calling thread.
    static std::optional<std::shared_ptr<const CubeLUT>> table(const QString &path);
    // The look files the grades of the project's picture clips read, each once.
    static QStringList paths(const Project &project);
    // Reads every one of them that is not read yet. Blocking: a worker's call.
    static void readAll(const QStringList &paths);
    // How many background reads have finished; a build that left a look out is stale once
    // this changes.
    static quint64 revision();

  signals:
    // A background read has finished. Sent from the reading thread.
    void read();

  private:
    LookFiles() = default;
};
