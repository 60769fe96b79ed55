/*
 * Loads the shipped prompt-skill pack and runs one Qwen chat completion through a caller-supplied
 * JSON call. The pack is a JSON object with a revision, a "files" map of texts and a "sha256" map
 * of digests; `skillText` returns SKILL.md plus the format file for the mode, each checked against
 * its digest. `qwenChat` first fetches the model list, picks an id with `chooseQwen`, then posts
 * the completion. It accepts only a first choice that finished with "stop" and carries non-blank
 * text. Conditions meant for the user come back as `K5Problem`; I/O, parse and shape failures come
 * back as `K5PlatformError`.
 */
#include "k5/director/K5PromptSkill.h"

#include "platform/RegularFile.h"
#include "platform/Sha256.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// An empty object counts as an object of strings; any non-object value does not.
bool objectOfStrings(const QJsonValue &value) {
    if (!value.isObject())
        return false;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!it.value().isString())
            return false;
    return true;
}

} // namespace

QString K5ReferenceWriter::formatFile(SkillFormat format) {
    // Only `references` maps to the reference-material format; every other value gets the
    // multi-shot file.
    return format == SkillFormat::references ? u"references/ref2va-format.md"_s
                                             : u"references/base-multishot-format.md"_s;
}

K5Result<QString> K5ReferenceWriter::skillText(SkillFormat format, const QString &pack) {
    QFile file(pack);
    if (!file.exists())
        return K5Problem{u"当前 App 缺少固定版本的 K5 写稿规则。"_s};
    QString reason;
    // A path starting with ':' is a Qt resource and is opened directly. Other paths go through
    // `RegularFile::open`, and its reason, when it sets one, is reported in place of `QFile`'s
    // error string.
    const bool opened =
        pack.startsWith(u':') ? file.open(QIODevice::ReadOnly) : RegularFile::open(file, &reason);
    if (!opened)
        return K5PlatformError{reason.isEmpty() ? file.errorString() : reason};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        return K5PlatformError{error.errorString()};
    const QJsonObject object = document.object();
    const QJsonValue revision = object.value("revision"_L1);
    // `document.object()` on a non-object document is empty, so `revision` is undefined there as
    // well. Empty "files" or "sha256" maps pass this check and then fail the digest check below.
    if (!document.isObject() || !revision.isString() ||
        !objectOfStrings(object.value("sha256"_L1)) || !objectOfStrings(object.value("files"_L1)))
        return K5PlatformError{u"The prompt-skill pack is not a pack of texts and digests."_s};
    // A well-formed pack with another revision is reported as a user-facing problem, not as a
    // platform error.
    if (revision.toString() != skillRevision)
        return K5Problem{u"K5 写稿规则版本不一致。"_s};

    const QJsonObject files = object.value("files"_L1).toObject();
    const QJsonObject digests = object.value("sha256"_L1).toObject();
    QStringList texts;
    // SKILL.md always comes first. A missing entry, a non-string value or a digest that differs as
    // a string fails the whole load, with no partial text.
    for (const QString &name : {u"SKILL.md"_s, formatFile(format)}) {
        const QJsonValue text = files.value(name);
        const QJsonValue digest = digests.value(name);
        if (!text.isString() || !digest.isString() ||
            Sha256::sha256Hex(text.toString()) != digest.toString())
            return K5Problem{u"K5 写稿规则校验失败。"_s};
        texts.append(text.toString());
    }
    return texts.join(u"\n\n"_s);
}

std::optional<QString> K5ReferenceWriter::chooseQwen(const QJsonObject &models) {
    // Built once and case-insensitive. For "Qwen3.8-27B": "qwen" matches, the separator is
    // skipped, "3", then ".", "8", and ".*" takes "-" before "27b". "qwen3-27b" fails because no
    // "8" follows the separator.
    static const QRegularExpression qwen(u"qwen[-_ ]?3[._-]8.*27b"_s,
                                         QRegularExpression::CaseInsensitiveOption);
    const QJsonValue data = models.value("data"_L1);
    if (!data.isArray())
        return std::nullopt;
    // A single non-object element rejects the whole list, even when a later element would have
    // matched.
    for (const QJsonValue &element : data.toArray())
        if (!element.isObject())
            return std::nullopt;
    // The first matching id in list order wins, and it is returned spelled as the service sent it.
    for (const QJsonValue &element : data.toArray()) {
        const QJsonValue id = element.toObject().value("id"_L1);
        if (id.isString() && qwen.match(id.toString()).hasMatch())
            return id.toString();
    }
    return std::nullopt;
}

QCoro::Task<K5Result<K5ReferenceWriter::QwenReply>>
K5ReferenceWriter::qwenChat(QString system, QJsonValue content, int maxTokens, bool jsonReply,
                            JSONCall json) {
    // Calls are made before they are awaited: GCC 12 mishandles temporaries in a co_await.
    QCoro::Task<K5Result<QJsonObject>> listing = json(u"/v1/models"_s, "GET", std::nullopt);
    K5Result<QJsonObject> models = co_await std::move(listing);
    if (!models)
        co_return models.error();
    const std::optional<QString> model = chooseQwen(models.value());
    if (!model)
        co_return K5Problem{u"当前成员连接没有可用的 Qwen 3.8 27B。"_s};

    // With streaming off, the completion arrives as one JSON object, which the checks below read.
    QJsonObject body{
        {"model"_L1, *model},
        {"stream"_L1, false},
        {"max_tokens"_L1, maxTokens},
        {"chat_template_kwargs"_L1, QJsonObject{{"enable_thinking"_L1, false}}},
        {"messages"_L1, QJsonArray{QJsonObject{{"role"_L1, "system"_L1}, {"content"_L1, system}},
                                   QJsonObject{{"role"_L1, "user"_L1}, {"content"_L1, content}}}}};
    if (jsonReply)
        body.insert("response_format"_L1, QJsonObject{{"type"_L1, "json_object"_L1}});
    QCoro::Task<K5Result<QJsonObject>> chatting = json(u"/v1/chat/completions"_s, "POST", body);
    K5Result<QJsonObject> reply = co_await std::move(chatting);
    if (!reply)
        co_return reply.error();

    const K5Problem incomplete{u"Qwen 没有返回完整的创作结果。"_s};
    const QJsonValue choices = reply.value().value("choices"_L1);
    if (!choices.isArray() || choices.toArray().isEmpty())
        co_return incomplete;
    for (const QJsonValue &choice : choices.toArray())
        if (!choice.isObject())
            co_return incomplete;
    // Only the first choice is used, but every choice had to be an object.
    const QJsonObject first = choices.toArray().first().toObject();
    const QJsonValue finish = first.value("finish_reason"_L1);
    // Hitting the token cap gets its own message so the user can shorten the request. A missing or
    // null finish reason is not "stop" and counts as incomplete.
    if (finish == QJsonValue("length"_L1))
        co_return K5Problem{
            u"Qwen 的回复达到本次长度上限，现有镜头稿已保留。可缩短创作要求后重试。"_s};
    if (finish != QJsonValue("stop"_L1))
        co_return incomplete;
    const QJsonValue text = first.value("message"_L1).toObject().value("content"_L1);
    // Whitespace-only content counts as incomplete, and the text returned is trimmed.
    if (!text.isString() || text.toString().trimmed().isEmpty())
        co_return incomplete;
    co_return QwenReply{text.toString().trimmed(), *model};
}
