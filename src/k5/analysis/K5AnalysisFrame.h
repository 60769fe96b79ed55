// Still frames of a reference video for a local agent: up to six, one from the middle of each
// equal slice, upright, fitted into 768 × 768 and encoded as JPEG. The sampling plan is a pure
// function so its times and tolerance can be checked without media.
#pragma once

#include "k5/K5Error.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>

struct K5AnalysisFrame {
    double seconds = 0; // the time of the picture actually delivered
    QByteArray jpeg;
    bool operator==(const K5AnalysisFrame &) const = default;
};

namespace K5AnalysisFrames {

inline constexpr int maxFrames = 6;
inline constexpr int maxSide = 768;
inline constexpr int jpegQuality = 76;

inline const QString noVideoMessage = QStringLiteral("这份素材没有可读取的视频轨。");
inline const QString encodeMessage = QStringLiteral("无法编码视频抽帧。");
inline const QString cancelledMessage = QStringLiteral("已取消");

struct Plan {
    QList<double> times;  // requested times in seconds, increasing
    double tolerance = 0; // seconds either side of each request
};

// n = ceil(min(d, 6)) kept within 1...6, times (i + 0.5) · d / n, tolerance min(d / 2n, 0.25).
// Empty for a duration that is not a finite number above 0.
Plan plan(double duration);

// JPEG at quality 76; empty when the writer fails.
QByteArray jpeg(const QImage &image);

// Appends the frame unless the last one came from the same actual time.
void appendFrame(QList<K5AnalysisFrame> &frames, K5AnalysisFrame frame);

// The frames of a local video file, 1 to 6 in increasing time. Stops before the next frame
// once `cancel` is set (the error then says "已取消"). Opening the file runs on the work pool,
// decoding on the grab workers; the caller's thread only waits.
QCoro::Task<K5Result<QList<K5AnalysisFrame>>>
sample(QString path, std::shared_ptr<std::atomic<bool>> cancel = nullptr);

} // namespace K5AnalysisFrames
