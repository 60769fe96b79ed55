// Test media made by the ffmpeg program at test time, cached for the whole test run.
#pragma once

#include <QDir>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <unistd.h>

inline QTemporaryDir &mediaFixtureDir() {
    static QTemporaryDir dir;
    return dir;
}

// Returns the path of `name` made by `ffmpeg <ffmpegArgs> <path>`, or an empty string when
// ffmpeg failed. The same name gives the cached file for the rest of the run.
inline QString makeMedia(const QString &name, const QStringList &ffmpegArgs) {
    static QHash<QString, QString> made;
    if (auto it = made.constFind(name); it != made.constEnd())
        return *it;
    const QString path = QDir(mediaFixtureDir().path()).filePath(name);
    QProcess process;
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{"-hide_banner", "-loglevel", "error", "-y"} << ffmpegArgs << path);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return {};
    made.insert(name, path);
    return path;
}
