// A comparison film: a reference video on the left half of a 1920 x 1080 frame and a new
// version on the right, each fitted upright into its 960 x 1080 cell and centred, both from
// their own start, ending with the shorter, with the new version's sound alone (its offset
// kept). Made by one ffmpeg run into ".lk5-compare-<UUID>.mp4" beside the output, then moved to
// the output's name without ever replacing a file. Blocking: call it off the main thread.
#pragma once

#include "k5/K5Error.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

namespace K5Comparison {

namespace Text {
inline const QString outputExists = QStringLiteral("请给对比片选择一个新的文件名。");
inline const QString sameVideo = QStringLiteral("两侧选中了同一份视频。");
inline const QString needsVideo = QStringLiteral("需要两份可解码的视频。");
inline const QString nothingToCompare = QStringLiteral("两侧没有可比较的画面。");
inline const QString unknownFrame = QStringLiteral("无法确认画幅。");
inline const QString noFFmpeg = QStringLiteral("本机没有可用的 ffmpeg，无法合成对比片。");
inline const QString failed = QStringLiteral("对比片合成失败。");
inline const QString cancelled = QStringLiteral("已取消。");
} // namespace Text

// The frame rate of the film for a new version's nominal rate: at most 60, 30 when unusable.
double filmFrameRate(double nominal);

// What one run does; made from the two files' measurements, before anything is written.
struct Plan {
    double duration = 0; // seconds
    double frameRate = 30;
    QString temporary;     // the file ffmpeg writes
    QStringList arguments; // ffmpeg's, after the program
};

// The checks and the run's arguments; the refusal when a check fails.
K5Result<Plan> plan(const QString &reference, const QString &candidate, const QString &output);

// Makes the film; `cancel`, when set, ends the run (the temporary file removed, Text::cancelled).
K5Result<K5Done> exportFilm(const QString &reference, const QString &candidate,
                            const QString &output, const std::atomic<bool> *cancel = nullptr);

// Tests: called right before the finished film is moved to the output's name.
inline std::function<void()> beforeMoveForTesting;

} // namespace K5Comparison
