// The prompt-skill pack the app ships (resources/k5, built by scripts/k5-skill-pack) and the
// member service's Qwen chat call: both shared by the director, the reference writer and the
// prompt check. Nothing here is cached: the pack is read and checked at every load, the model
// list fetched at every call. Any thread with an event loop; holds no state.
#pragma once

#include "k5/K5Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace K5ReferenceWriter {

// The pack's pinned revision; scripts/k5-skill-pack prints it and a test checks they agree.
inline const QString skillRevision = QStringLiteral("2e71253f798bdfbc9c50ab0b55cff503972195b7");
inline const QString packResource = QStringLiteral(":/k5/K5PromptAgentSkill.json");

// The format file that follows SKILL.md: the references generation mode takes the
// reference-material format, every other mode the multi-shot one.
enum class SkillFormat { multishot, references };
QString formatFile(SkillFormat format);

// SKILL.md and the format file, each checked against the pack's digest, joined by a blank
// line. `pack` is the resource normally; tests hand other files.
K5Result<QString> skillText(SkillFormat format, const QString &pack = packResource);

// The member JSON call the chat goes through: path, method, optional body; a JSON object back.
using JSONCall = std::function<QCoro::Task<K5Result<QJsonObject>>(QString, QByteArray,
                                                                  std::optional<QJsonObject>)>;

struct QwenReply {
    QString text;  // trimmed
    QString model; // the model id as the service spells it
};

// The first model id of a "/v1/models" reply that names Qwen 3.8 27B; none without one.
std::optional<QString> chooseQwen(const QJsonObject &models);

// One chat completion with the member's Qwen model: `content` is the user message's content
// (a text, or an array of content parts); `jsonReply` asks for a JSON object reply.
QCoro::Task<K5Result<QwenReply>> qwenChat(QString system, QJsonValue content, int maxTokens,
                                          bool jsonReply, JSONCall json);

} // namespace K5ReferenceWriter
