// Reference videos made by the ffmpeg program at test time, kept for the run.
#pragma once

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <unistd.h>

inline QTemporaryDir &k5ReferenceDir() {
    static QTemporaryDir dir;
    return dir;
}

inline QString k5ReferencePath(const QString &name) {
    return QDir(k5ReferenceDir().path()).filePath(name);
}

// `ffmpeg <arguments> <path>` once per name; empty when ffmpeg failed. One encoder thread, so
// the pictures do not change with the machine.
inline QString k5ReferenceMedia(const QString &name, const QStringList &arguments) {
    static QHash<QString, QString> made;
    if (auto it = made.constFind(name); it != made.constEnd())
        return *it;
    const QString path = k5ReferencePath(name);
    QProcess process;
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y"}
                                                << arguments << QStringList{"-threads", "1"}
                                                << path);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return {};
    made.insert(name, path);
    return path;
}

// Four shots of 5 s at 25 fps: test pattern, flat blue, colour bars, the pattern turned.
inline QString k5FourShots() {
    return k5ReferenceMedia(QStringLiteral("four-shots.mp4"),
                            {"-f",
                             "lavfi",
                             "-i",
                             "testsrc2=s=320x240:r=25:d=5",
                             "-f",
                             "lavfi",
                             "-i",
                             "color=0x3050a0:s=320x240:r=25:d=5",
                             "-f",
                             "lavfi",
                             "-i",
                             "smptebars=s=320x240:r=25:d=5",
                             "-f",
                             "lavfi",
                             "-i",
                             "testsrc2=s=320x240:r=25:d=5,hue=h=180",
                             "-filter_complex",
                             "[0:v][1:v][2:v][3:v]concat=n=4:v=1:a=0,format=yuv420p",
                             "-c:v",
                             "libx264",
                             "-g",
                             "50"});
}

// A copy of a file under another name, for tests that change it.
inline QString k5ReferenceCopy(const QString &from, const QString &name) {
    const QString to = k5ReferencePath(name);
    QFile::remove(to);
    return QFile::copy(from, to) ? to : QString();
}
