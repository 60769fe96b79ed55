// Media the benchmarks make at run time with the ffmpeg program.
#pragma once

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
