// The reference handbook export: one real keyframe per reviewed shot with the text read on it,
// the file's own captions and the first audio track's level, the rules' findings when they
// ran, handbook.json, 制作手册.md and the video index, built in a hidden folder beside the
// destination and moved into place by one rename that never replaces anything. The
// destination receives the whole handbook or nothing.
//
// Blocking: call it from a worker thread. A cancel is seen between steps and between shots.
#pragma once

#include "k5/rea/K5REAHandbook.h"

#include <QHash>
#include <QString>
#include <QUuid>

namespace K5REABook {

inline const QString findingsMismatch = QStringLiteral("推断来自不同的镜头范围，请重新测量。");
inline const QString destinationExists = QStringLiteral("目标已存在，请为制作手册选择新目录。");
inline const QString noVideoTrack = QStringLiteral("原片没有可用视频轨。");
inline const QString keyframeNotCreated = QStringLiteral("关键帧图片无法写入。");
inline const QString keyframeNotSaved = QStringLiteral("关键帧保存失败。");

// "frames/shot-001.jpg" for the first shot; four digits from the thousandth on.
QString keyframeFile(qsizetype position);

// `reviews`: the production method a person marked, by shot id.
K5ReferenceOutcome<K5Done> exportHandbook(const K5ReferenceScan &scan, const QList<K5REAShot> &rows,
                                          const QList<K5REAFinding> &findings,
                                          const QHash<QUuid, QString> &reviews,
                                          const QString &destination,
                                          const K5ReferenceCancelPtr &cancel = {});

} // namespace K5REABook
