// The VOICE ISOLATION checks: the stems of a speech file must exist, last as long as it and
// sit in time with it (also at the start, middle and end of a long file), isolation must drop
// the noise of an export by more than 15 dB while the speech keeps its level within 4 dB, and
// in a project of three clips each must sound as it does exported alone. The pure parts
// (texts, verdicts, windows of the level lists) are separate so tests can feed them made
// levels. Main thread only.
#pragma once

#include "diagnostics/selftest/SelfTestRun.h"
#include "model/Project.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace SelfTest {

inline constexpr char speechFileName[] = "f_speech.wav";
inline constexpr char longSpeechFileName[] = "g_speech_long.wav";

// The first asset whose path ends with `name`.
std::optional<MediaAsset> voiceAssetNamed(const QList<MediaAsset> &assets, const QString &name);

// Lags in 10 ms windows as "0ms", "10ms", "-30ms", joined with "/".
QString voiceLagsText(const QList<int> &lags);

// For each fraction f: the best lag between 600-window stretches (6 s) of both lists from
// int(f · count(source)); 99 when that stretch doesn't fit in both.
QList<int> lagsAt(const QList<double> &fractions, const QList<double> &source,
                  const QList<double> &voice);

struct VoiceIsolationVerdict {
    bool made = false;
    bool whole = false;
    QList<int> lags; // voice, rest
    double noiseDB = 0;
    double speechDB = 0;
    double took = 0;         // seconds
    double sourceLength = 0; // seconds

    bool inTime() const;
    bool passed() const;
    // "VOICE ISOLATION OK made=true whole=true inTime=true noise -21.3 dB, speech -0.2 dB,
    // took 9.1s for 12.0s"
    QString line() const;
};

// From 0.05 s levels of the export without and with isolation: the drop of the quiet tenth
// (noise) and the change of the loud tenth (speech).
struct NoiseAndSpeech {
    double noiseDB = 0;
    double speechDB = 0;
};
NoiseAndSpeech noiseAndSpeech(const QList<double> &offLevels, const QList<double> &onLevels);

// Three clips of the long file at 0, 6 and 12 s, each 5 s long, from 2, 20 and 45 s into it;
// the first isolated at 90, the others too when `all`.
Project voiceThreeProject(const MediaAsset &longAsset, bool all);
// The joint project with only clip `index`, moved to the start.
Project voiceSoloProject(const Project &joint, int index);
// Clip `index`'s loud level in the joint export against its solo export, 0.05 s levels:
// "%+.1f" of the 0.9 percentiles of 4.5 s from 0.1 s into the clip and of the solo's first
// 4.5 s; "?" when either list is too short.
QString voiceClipText(const QList<double> &jointLevels, const QList<double> &soloLevels, int index);
// Every text reads back as a number below 1 in magnitude.
bool voiceClipsPass(const QStringList &texts);
QString voiceThreeLine(bool all, const QStringList &texts);

// Both passes of the three-clip check with the run's store, into the run's output folder.
QCoro::Task<> checkVoiceIsolationThree(RunState &run, MediaAsset longAsset);

// The whole check: no line at all without the speech file among the base project's assets.
QCoro::Task<> checkVoiceIsolation(RunState &run);

} // namespace SelfTest
