// A short speech-over-noise recording for the voice isolation tests: espeak-ng's voice half a
// second in, over pink noise at 0.02 for the whole length, mono 48 kHz 16-bit, as the
// self-test media script makes its speech files. The noise has a fixed seed, so every run
// measures the same file: the rest stem is sample-aligned, but its level curve is mostly this
// noise, and on about one draw in ten its best lag against the speech tips to ±10 ms.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace voicefixture {

inline bool runTool(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Writes `out`; false when espeak-ng or ffmpeg failed.
inline bool makeSpeech(const QString &out, int seconds) {
    QTemporaryDir work;
    if (!work.isValid())
        return false;
    const QString said = work.filePath(QStringLiteral("said.wav"));
    if (!runTool(QStringLiteral("espeak-ng"),
                 {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-s"),
                  QStringLiteral("150"), QStringLiteral("-w"), said,
                  QStringLiteral("The quick brown fox jumps over the lazy dog. We edit the "
                                 "picture and the sound together.")}))
        return false;
    const QString length = QString::number(seconds);
    return runTool(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-nostdin"),
         QStringLiteral("-loglevel"),
         QStringLiteral("error"),
         QStringLiteral("-y"),
         QStringLiteral("-i"),
         said,
         QStringLiteral("-f"),
         QStringLiteral("lavfi"),
         QStringLiteral("-i"),
         QStringLiteral("anoisesrc=color=pink:amplitude=0.02:r=48000:seed=2:d=") + length,
         QStringLiteral("-filter_complex"),
         QStringLiteral("[0:a]aresample=48000,adelay=500,apad=whole_dur=") + length +
             QStringLiteral("[s];[s][1:a]amix=inputs=2:duration=longest:normalize=0"),
         QStringLiteral("-t"),
         length,
         QStringLiteral("-ac"),
         QStringLiteral("1"),
         QStringLiteral("-ar"),
         QStringLiteral("48000"),
         QStringLiteral("-c:a"),
         QStringLiteral("pcm_s16le"),
         out});
}

} // namespace voicefixture
