// Media the benchmarks make at run time with the ffmpeg program.
#pragma once

#include "platform/HeapPolicy.h"

#include <QDir>
#include <QFileInfo>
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

// A video of about `bytes` in `folder`/`name`, made once and kept: a short lossless 1080p clip
// repeated without re-encoding up to the size. Empty when ffmpeg could not make it.
inline QString repeatedLosslessVideo(const QString &folder, const QString &name, qint64 bytes) {
    const QString big = folder + QLatin1Char('/') + name;
    if (QFileInfo(big).size() > bytes / 2)
        return big;
    QDir().mkpath(folder);
    const QString clip = folder + QStringLiteral("/repeated-clip.mp4");
    if (!runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("testsrc2=size=1920x1080:rate=30"), QStringLiteral("-t"),
                    QStringLiteral("2"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                    QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-qp"),
                    QStringLiteral("0"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")},
                   clip) ||
        !runFfmpeg({QStringLiteral("-stream_loop"), QStringLiteral("-1"), QStringLiteral("-i"),
                    clip, QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-fs"),
                    QString::number(bytes)},
                   big))
        return {};
    return big;
}

// The benchmarks run with the allocator set up as the program's main sets it.
inline const bool benchHeapPolicy = (HeapPolicy::limitArenas(), true);
