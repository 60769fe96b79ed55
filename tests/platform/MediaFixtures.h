// Test media made by the ffmpeg program at test time, cached for the whole test run.
#pragma once

#include "platform/MainLoop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

#include <unistd.h>

inline QTemporaryDir &mediaFixtureDir() {
    static QTemporaryDir dir;
    return dir;
}

// Returns the path of `name` made by `ffmpeg <ffmpegArgs> <path>`, or an empty string when
// ffmpeg failed. The same name gives the cached file for the rest of the run. The encoders run
// on one thread: left alone they size their threads by the cores, and x264 (like most lossy
// encoders) writes other pictures with another thread count, so a result read from the
// pictures would change with the machine.
inline QString makeMedia(const QString &name, const QStringList &ffmpegArgs) {
    static QHash<QString, QString> made;
    if (auto it = made.constFind(name); it != made.constEnd())
        return *it;
    const QString path = QDir(mediaFixtureDir().path()).filePath(name);
    QProcess process;
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList oneThread{"-threads", "1"};
    process.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y"}
                                                << ffmpegArgs << oneThread << path);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return {};
    made.insert(name, path);
    return path;
}

// Runs posted work and due timers until `done` holds or `seconds` of real time pass; the manual
// clock moves with real time so timers fall due as they would while background work finishes.
inline bool pumpUntil(ManualMainLoop &loop, const std::function<bool()> &done,
                      double seconds = 60) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    while (!done()) {
        if (clock.elapsed() > qint64(seconds * 1000))
            return false;
        QThread::msleep(2);
        const qint64 now = clock.elapsed();
        loop.advance(double(now - last) / 1000.0);
        last = now;
    }
    loop.runPending();
    return true;
}
