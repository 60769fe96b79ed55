// What an agent is sent to analyse a reference video, and how its answer is read. Both are pure
// so the request's items and the reply's reading can be checked without an agent.
#pragma once

#include "k5/analysis/K5AnalysisFrame.h"

#include <QJsonArray>
#include <QList>
#include <QString>

namespace K5ACPAnalysis {

inline const QString instruction = QStringLiteral(
    "按时间顺序分析以下视频抽帧，输出可观察的镜头、动作、色彩和 K5 可用中文提示词。标出抽样无法"
    "确定的细节。请输出 JSON 对象，report 为中文观察与不确定项，prompt 为可直接复用的独立提示词。"
    "用户关注：");
inline const QString refusedMessage = QStringLiteral("需要图像能力及本次抽帧发送授权。");
inline constexpr int maxFocus = 2000; // user-perceived characters

// The first `count` user-perceived characters of `text` (a cluster is never split).
QString graphemePrefix(const QString &text, int count);
// "2.500 s": three decimals, a point whatever the locale.
QString timeLabel(double seconds);
// 1 + 2n items: the instruction with the focus, then each frame's time and its JPEG.
QJsonArray items(const QList<K5AnalysisFrame> &frames, const QString &focus);

} // namespace K5ACPAnalysis

// The report shown and saved, and the reusable prompt (empty when none was recognised).
struct K5ACPReport {
    QString text;
    QString prompt;

    K5ACPReport() = default;
    // Never fails: a reply that is not the asked-for object becomes the report as received.
    explicit K5ACPReport(const QString &reply);
};
