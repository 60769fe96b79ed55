// Writing the prompt of a reference shot: the local template, which needs neither the network
// nor a model (one line for the length, one for what is kept, one for what is replaced), and
// the member writer, which asks the member's Qwen model with the skill pack as its system
// prompt and, when the person agreed, one keyframe as a JPEG.
//
// The local template is pure, any thread. The member writer is a QCoro task on the caller's
// thread; it keeps nothing and writes nothing, so a failure leaves the caller's text as it was.
#pragma once

#include "k5/K5Error.h"
#include "k5/K5Gateway.h"
#include "k5/director/K5PromptSkill.h"

#include <QImage>
#include <QJsonValue>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

struct K5ReferenceDraft;

namespace K5ReferenceWriter {

// "在 2.50 秒内完成本镜头，按参考段落组织动作节奏。", then "保留：…" and "替换：…" lines for
// the texts that are not blank; lines joined by "\n", no line break at the end.
QString localPrompt(const QString &keep, const QString &replace, double seconds);

// The member writer's system message after the skill text.
extern const QString memberBrief;
// The user text for one row: its segment "start–end 秒", title, keep and replace as stored.
QString memberUserText(const K5ReferenceDraft &draft, double end, bool keyframe);
// The user content: the text alone, or the JPEG (quality 78) as a data URL first, then the text.
K5Result<QJsonValue> memberContent(const K5ReferenceDraft &draft, double end,
                                   const std::optional<QImage> &keyframe);

// One shot prompt by the member's Qwen: the text mode's skill, 1200 tokens, no JSON reply.
QCoro::Task<K5Result<QwenReply>> memberPrompt(K5ReferenceDraft draft, double end,
                                              std::optional<QImage> keyframe, JSONCall json);

// The gateway's JSON call without an idempotency key, as the writer takes it.
JSONCall jsonCall(K5Gateway gateway);

} // namespace K5ReferenceWriter
