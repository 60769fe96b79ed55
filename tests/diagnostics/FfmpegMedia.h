// Media the tests make at run time with the ffmpeg program.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// ffmpeg with `arguments`, quiet and overwriting; true when it made the file.
inline bool makeTestMedia(const QStringList &arguments) {
    QProcess ffmpeg;
    ffmpeg.start(
        QStringLiteral("ffmpeg"),
        QStringList{QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")} +
            arguments);
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

// testsrc2 at `size` and 30 fps with a 440 Hz tone, both `seconds` long, as H.264 (with the
// `x264` options) and AAC.
inline bool makeMovieWithTone(const QString &path, const QString &size, double seconds,
                              const QStringList &x264 = {}) {
    const QString length = QString::number(seconds);
    return makeTestMedia(
        QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("testsrc2=s=%1:r=30:d=%2").arg(size, length),
                    QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("sine=f=440:d=%1").arg(length), QStringLiteral("-shortest"),
                    QStringLiteral("-c:v"), QStringLiteral("libx264")} +
        x264 +
        QStringList{QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"),
                    QStringLiteral("aac"), path});
}
