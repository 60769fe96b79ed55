// Media the benchmarks make at run time with the ffmpeg program.
#pragma once

#include "platform/HeapPolicy.h"

#include <QProcess>
#include <QStringList>

// Runs ffmpeg quietly with `args` writing `output`; true when it finished cleanly.
inline bool runFfmpeg(const QStringList &args, const QString &output) {
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                              QStringLiteral("error"), QStringLiteral("-y")}
                      << args << output);
    return process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// The benchmarks run with the allocator set up as the program's main sets it.
inline const bool benchHeapPolicy = (HeapPolicy::limitArenas(), true);
