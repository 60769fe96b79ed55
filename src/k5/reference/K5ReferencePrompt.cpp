/*
 * Checks the arguments of the k5_prompt tool, turns an optional keyframe file into a bounded
 * upright picture, and asks K5ReferenceWriter for one member prompt. call() runs read() first,
 * which uses thumbnail() for the image. It takes the current credential only when no gateway was
 * passed. Every refusal along the way is returned unchanged.
 */
#include "k5/reference/K5ReferencePrompt.h"

#include "k5/K5Credentials.h"
#include "k5/reference/K5ReferenceWriter.h"
#include "platform/RegularFile.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QJsonValue>

#include <cmath>

using namespace Qt::StringLiterals;

namespace K5ReferencePrompt {

std::optional<QImage> thumbnail(const QString &path) {
    QFile file(path);
    // The size check before reading and the read of one byte past the limit together refuse a file
    // that is too large, including one that grew after its size was taken.
    if (!RegularFile::open(file) || file.size() > maxKeyframeBytes)
        return std::nullopt;
    QByteArray bytes = file.read(maxKeyframeBytes + 1);
    if (bytes.size() > maxKeyframeBytes)
        return std::nullopt;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(256); // MB: a 8192 × 8192 picture, no more
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // Only a long side above 640 is scaled, keeping the ratio: 1920 × 1080 becomes 640 × 360;
    // smaller pictures stay as decoded.
    if (std::max(image.width(), image.height()) > maxKeyframeSide)
        image = image.scaled(maxKeyframeSide, maxKeyframeSide, Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    return image;
}

K5Result<Request> read(const QJsonObject &arguments) {
    const QJsonValue title = arguments.value("title"_L1);
    if (!title.isString() || title.toString().trimmed().isEmpty())
        return K5Problem{badArguments};
    const QJsonValue duration = arguments.value("duration"_L1);
    if (!duration.isDouble() || !std::isfinite(duration.toDouble()) || duration.toDouble() <= 0)
        return K5Problem{badArguments};
    // keep and replace may be absent, which later reads as empty text, but when present they must
    // be strings.
    for (const auto key : {"keep"_L1, "replace"_L1})
        if (arguments.contains(key) && !arguments.value(key).isString())
            return K5Problem{badArguments};

    Request request;
    request.duration = duration.toDouble();
    // Either key asks for an image, and then both must be valid: share_keyframe exactly true and
    // an absolute path; false or a missing partner is refused rather than ignored.
    if (arguments.contains("keyframe_path"_L1) || arguments.contains("share_keyframe"_L1)) {
        const QJsonValue share = arguments.value("share_keyframe"_L1);
        const QJsonValue path = arguments.value("keyframe_path"_L1);
        if (!share.isBool() || !share.toBool() || !path.isString() ||
            !path.toString().startsWith(u'/'))
            return K5Problem{badKeyframe};
        request.keyframe = thumbnail(path.toString());
        if (!request.keyframe)
            return K5Problem{badKeyframe};
    }
    request.draft.id = QUuid::createUuid();
    request.draft.start = 0;
    // The title is stored as given; trimming served only the emptiness check.
    request.draft.title = title.toString();
    request.draft.keep = arguments.value("keep"_L1).toString();
    request.draft.replace = arguments.value("replace"_L1).toString();
    request.draft.method = u"Agent"_s;
    return request;
}

QCoro::Task<K5Result<QJsonObject>> call(QJsonObject arguments, std::optional<K5Gateway> gateway) {
    K5Result<Request> request = read(arguments);
    if (!request)
        co_return request.error();
    if (!gateway) {
        const K5Result<QString> credential = K5Credentials::current();
        if (!credential)
            co_return credential.error();
        gateway = K5Gateway(credential.value());
    }
    // Decides the reply's source: single_keyframe when a picture went along, text otherwise.
    const bool image = request.value().keyframe.has_value();
    QCoro::Task<K5Result<K5ReferenceWriter::QwenReply>> writing = K5ReferenceWriter::memberPrompt(
        request.value().draft, request.value().duration, request.value().keyframe,
        K5ReferenceWriter::jsonCall(*gateway));
    K5Result<K5ReferenceWriter::QwenReply> reply = co_await std::move(writing);
    if (!reply)
        co_return reply.error();
    co_return QJsonObject{{"prompt"_L1, reply.value().text},
                          {"model"_L1, reply.value().model},
                          {"skill_revision"_L1, K5ReferenceWriter::skillRevision},
                          {"source"_L1, image ? u"single_keyframe"_s : u"text"_s}};
}

} // namespace K5ReferencePrompt
