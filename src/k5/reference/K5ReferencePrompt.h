// The body of the agents' tool "k5_prompt": one shot prompt written by the member's Qwen from a
// title, a duration and optional keep and replace texts; one local image goes along only when
// the caller says share_keyframe: true. It neither generates video nor writes the project.
//
// Arguments are checked at once on the calling thread; a keyframe path is opened only as a
// regular file of at most 64 MiB (non-blocking, so a FIFO is refused at once) and decoded
// within an allocation limit. A new member gateway per call.
#pragma once

#include "k5/K5Error.h"
#include "k5/K5Gateway.h"
#include "k5/reference/K5ReferenceDraft.h"

#include <QImage>
#include <QJsonObject>

#include <qcoro/qcorotask.h>

#include <optional>

namespace K5ReferencePrompt {

inline const QString badArguments =
    QStringLiteral("请提供镜头名称、正数时长和有效的保留／替换文字。");
inline const QString badKeyframe =
    QStringLiteral("发送一张本地参考画面需要有效图片路径及 share_keyframe: true。");
inline constexpr qint64 maxKeyframeBytes = 64LL * 1024 * 1024;
inline constexpr int maxKeyframeSide = 640;

struct Request {
    K5ReferenceDraft draft; // start 0, method "Agent", no target
    double duration = 0;
    std::optional<QImage> keyframe; // upright, at most 640 px on its long side
};

// Steps 1 to 6 of the tool: the row and the image, or the sentence of the first refusal.
K5Result<Request> read(const QJsonObject &arguments);
// The image at `path`: a regular file within the size limit, upright, scaled down to 640.
std::optional<QImage> thumbnail(const QString &path);

// The tool: {"prompt", "model", "skill_revision", "source"}. `gateway` is the member gateway of
// this call (the current credential's, normally).
QCoro::Task<K5Result<QJsonObject>> call(QJsonObject arguments,
                                        std::optional<K5Gateway> gateway = std::nullopt);

} // namespace K5ReferencePrompt
