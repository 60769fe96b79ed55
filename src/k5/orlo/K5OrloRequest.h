// The frozen request of a recipe run: the recipe version, the generation mode, the length, the
// picture ratio and the measured local media that feed its slots. Stored inside the job record
// and turned into the run's "inputs" (member asset ids only) when the run is submitted. Plain
// values; any thread.
#pragma once

#include "k5/K5Error.h"
#include "model/K5Shot.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The media role of one recipe input, in display order.
enum class K5OrloRole { first, last, images, audio, video };

namespace K5OrloRoles {
// first_frame, last_frame, reference_images, reference_audios, reference_videos.
QString rawValue(K5OrloRole role);
std::optional<K5OrloRole> fromRawValue(const QString &text);
// "image", "audio" or "video".
QString mediaKind(K5OrloRole role);
// The input kind a recipe contract declares for the role ("image", "image_array", ...).
QString contractKind(K5OrloRole role);
// Accepted lower-case file extensions, in order.
QStringList fileExtensions(K5OrloRole role);
bool isReference(K5OrloRole role);
const QList<K5OrloRole> &displayOrder();
} // namespace K5OrloRoles

// The generation mode of a request, coded by its wire code ("T2VA", "I2VA", "L2VA", "FL2VA",
// "Ref2VA"); the same codes as the shot's generation mode.
// A recipe request names its mode as a shot does.
using K5OrloMode = K5SemanticMode;

namespace K5OrloModes {
QString code(K5OrloMode mode);
std::optional<K5OrloMode> fromCode(const QString &code);
const QList<K5OrloMode> &all();
// The roles a mode feeds, in order.
QList<K5OrloRole> roles(K5OrloMode mode);
} // namespace K5OrloModes

struct K5OrloAttachment {
    K5OrloRole role = K5OrloRole::first;
    QUrl source;    // canonical file URL
    QString sha256; // 64 lower-case hexadecimal digits
    double width = 0;
    double height = 0;
    double duration = 0;

    QJsonObject toJson() const;
    friend bool operator==(const K5OrloAttachment &, const K5OrloAttachment &) = default;
};

struct K5OrloRequest {
    QString workflowID;
    QString version;
    K5OrloMode mode = K5OrloMode::text;
    qint64 duration = 0;
    QString ratio;
    QList<K5OrloAttachment> inputs;

    // Fails on a non-finite measurement.
    std::optional<QJsonObject> toJson() const;
    // Every key required; an unknown role or mode fails the whole request.
    static K5Result<K5OrloRequest> fromJson(const QJsonObject &object);

    // The run's "inputs": prompt, seed, length, ratio and the asset ids per role, in input
    // order. Refuses a count mismatch or a malformed id before building anything.
    K5Result<QJsonObject> runInputs(const QString &prompt, qint64 seed,
                                    const QStringList &assetIDs) const;

    friend bool operator==(const K5OrloRequest &, const K5OrloRequest &) = default;
};
