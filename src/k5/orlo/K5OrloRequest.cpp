/*
 * Maps recipe roles and modes to their wire texts, file types and to each other, and moves
 * requests to and from JSON. A request is stored with its measured inputs through toJson and
 * fromJson. Later, runInputs pairs the same inputs by index with the asset ids they were uploaded
 * as. It turns them into the run's input object, keyed by each role's raw value.
 */
#include "k5/orlo/K5OrloRequest.h"

#include "k5/jobs/K5JobJson.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace K5OrloRoles {

QString rawValue(K5OrloRole role) {
    switch (role) {
    case K5OrloRole::first:
        return u"first_frame"_s;
    case K5OrloRole::last:
        return u"last_frame"_s;
    case K5OrloRole::images:
        return u"reference_images"_s;
    case K5OrloRole::audio:
        return u"reference_audios"_s;
    case K5OrloRole::video:
        return u"reference_videos"_s;
    }
    return {};
}

// Linear, exact, case-sensitive match against each role's raw value: "first_frame" gives first,
// while "First_Frame" gives nothing.
std::optional<K5OrloRole> fromRawValue(const QString &text) {
    for (K5OrloRole role : displayOrder())
        if (rawValue(role) == text)
            return role;
    return std::nullopt;
}

// first, last and images all fall to the default and are measured as pictures.
QString mediaKind(K5OrloRole role) {
    switch (role) {
    case K5OrloRole::audio:
        return u"audio"_s;
    case K5OrloRole::video:
        return u"video"_s;
    default:
        return u"image"_s;
    }
}

QString contractKind(K5OrloRole role) {
    switch (role) {
    case K5OrloRole::first:
    case K5OrloRole::last:
        return u"image"_s;
    case K5OrloRole::images:
        return u"image_array"_s;
    case K5OrloRole::audio:
        return u"audio_array"_s;
    case K5OrloRole::video:
        return u"video_array"_s;
    }
    return {};
}

// Lower-case only; the prober lower-cases the suffix before comparing.
QStringList fileExtensions(K5OrloRole role) {
    switch (role) {
    case K5OrloRole::audio:
        return {u"wav"_s, u"mp3"_s};
    case K5OrloRole::video:
        return {u"mp4"_s, u"mov"_s};
    default:
        return {u"png"_s, u"jpg"_s, u"jpeg"_s, u"webp"_s};
    }
}

bool isReference(K5OrloRole role) {
    return role == K5OrloRole::images || role == K5OrloRole::audio || role == K5OrloRole::video;
}

const QList<K5OrloRole> &displayOrder() {
    static const QList<K5OrloRole> order{K5OrloRole::first, K5OrloRole::last, K5OrloRole::images,
                                         K5OrloRole::audio, K5OrloRole::video};
    return order;
}

} // namespace K5OrloRoles

namespace K5OrloModes {

QString code(K5OrloMode mode) { return ::code(mode); }

std::optional<K5OrloMode> fromCode(const QString &text) { return semanticModeFromRaw(text); }

const QList<K5OrloMode> &all() {
    // Built once from the shared semantic-mode list, so it holds the same modes in the same order.
    static const QList<K5OrloMode> modes(allK5SemanticModes.begin(), allK5SemanticModes.end());
    return modes;
}

// text takes no media; references takes images, video and audio in that order, unlike display
// order, which puts audio before video.
QList<K5OrloRole> roles(K5OrloMode mode) {
    switch (mode) {
    case K5OrloMode::text:
        return {};
    case K5OrloMode::first:
        return {K5OrloRole::first};
    case K5OrloMode::last:
        return {K5OrloRole::last};
    case K5OrloMode::frames:
        return {K5OrloRole::first, K5OrloRole::last};
    case K5OrloMode::references:
        return {K5OrloRole::images, K5OrloRole::video, K5OrloRole::audio};
    }
    return {};
}

} // namespace K5OrloModes

QJsonObject K5OrloAttachment::toJson() const {
    K5Json::Writer out;
    out.put("role"_L1, K5OrloRoles::rawValue(role));
    out.put("source"_L1, source);
    out.put("sha256"_L1, sha256);
    out.put("width"_L1, width);
    out.put("height"_L1, height);
    out.put("duration"_L1, duration);
    return out.object();
}

std::optional<QJsonObject> K5OrloRequest::toJson() const {
    K5Json::Writer out;
    out.put("workflowID"_L1, workflowID);
    out.put("version"_L1, version);
    out.put("mode"_L1, K5OrloModes::code(mode));
    out.put("duration"_L1, duration);
    out.put("ratio"_L1, ratio);
    QJsonArray list;
    for (const K5OrloAttachment &input : inputs) {
        // JSON cannot hold NaN or infinity, so a non-finite width, height or duration refuses the
        // whole request rather than writing a lossy value.
        for (double measure : {input.width, input.height, input.duration})
            if (!std::isfinite(measure))
                return std::nullopt;
        list.append(input.toJson());
    }
    out.put("inputs"_L1, QJsonValue(list));
    // The writer's own finite check must also hold before the object is returned.
    if (!out.finite())
        return std::nullopt;
    return out.object();
}

K5Result<K5OrloRequest> K5OrloRequest::fromJson(const QJsonObject &object) {
    // A Reader that throws K5Json::Failure lands in the catch, so one bad field turns the whole
    // request into a single platform error.
    try {
        const K5Json::Reader in(object, u"orloRequest"_s);
        K5OrloRequest request;
        request.workflowID = in.string("workflowID"_L1);
        request.version = in.string("version"_L1);
        const auto mode = K5OrloModes::fromCode(in.string("mode"_L1));
        if (!mode)
            in.fail("mode"_L1, "a known generation mode");
        request.mode = *mode;
        // Duration is read as an integer, matching the whole-second lengths the builder accepts.
        request.duration = in.integer("duration"_L1);
        request.ratio = in.string("ratio"_L1);
        for (const QJsonValue &value : in.array("inputs"_L1)) {
            if (!value.isObject())
                in.fail("inputs"_L1, "an array of objects");
            const K5Json::Reader item(value.toObject(), u"orloRequest input"_s);
            K5OrloAttachment input;
            const auto role = K5OrloRoles::fromRawValue(item.string("role"_L1));
            if (!role)
                item.fail("role"_L1, "a known media role");
            input.role = *role;
            input.source = item.url("source"_L1);
            input.sha256 = item.string("sha256"_L1);
            input.width = item.number("width"_L1);
            input.height = item.number("height"_L1);
            input.duration = item.number("duration"_L1);
            request.inputs.append(input);
        }
        return request;
    } catch (const K5Json::Failure &failure) {
        return K5PlatformError{failure.message};
    }
}

K5Result<QJsonObject> K5OrloRequest::runInputs(const QString &prompt, qint64 seed,
                                               const QStringList &assetIDs) const {
    const K5Problem incomplete{u"已验证的素材回执不完整。"_s};
    // Asset ids pair with inputs by index, so the counts must match; e.g. two inputs and one id
    // are refused before anything is built.
    if (assetIDs.size() != inputs.size())
        return incomplete;
    // Anchored, so the whole id must match: "ast_a1-b" passes, while "ast_" and "xast_1" fail.
    static const QRegularExpression assetForm(
        QRegularExpression::anchoredPattern(u"ast_[A-Za-z0-9_-]+"_s));
    for (const QString &id : assetIDs)
        if (!assetForm.match(id).hasMatch())
            return incomplete;
    QJsonObject object{{u"prompt"_s, prompt},
                       {u"seed"_s, seed},
                       {u"duration_seconds"_s, duration},
                       {u"aspect_ratio"_s, ratio}};
    // Roles are visited in display order, and ids within a role keep input order. Inputs images,
    // images, audio with ids ast_a, ast_b, ast_c give reference_images [ast_a, ast_b] and
    // reference_audios [ast_c]. Roles without inputs get no key.
    for (K5OrloRole role : {K5OrloRole::first, K5OrloRole::last, K5OrloRole::images,
                            K5OrloRole::audio, K5OrloRole::video}) {
        QJsonArray ids;
        for (qsizetype i = 0; i < inputs.size(); ++i)
            if (inputs[i].role == role)
                ids.append(assetIDs[i]);
        if (ids.isEmpty())
            continue;
        // First and last frames go out as one string and reference roles as arrays; a second id
        // for a frame role is refused.
        if (!K5OrloRoles::isReference(role)) {
            if (ids.size() > 1)
                return K5Problem{u"首帧和尾帧各只接受一个素材编号。"_s};
            object.insert(K5OrloRoles::rawValue(role), ids.first());
        } else {
            object.insert(K5OrloRoles::rawValue(role), ids);
        }
    }
    return object;
}
