// One official generation as the user confirms and pays for it: region, mode, resolution,
// ratio, length and the ordered reference media, each a local file in a fixed role known by
// the SHA-256 of its bytes. Values; any thread. The contract check (`validate`), the create
// body and the price shown before paying are here; the media check of one file is
// `K5OfficialInput::inspect` (K5OfficialMedia.cpp).
#pragma once

#include "k5/official/K5OfficialError.h"
#include "model/K5Shot.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

// The generation modes an official request carries, known on the wire by their codes
// "T2VA", "I2VA", "L2VA", "FL2VA", "Ref2VA".
// An official request names its mode as a shot does.
using K5OfficialMode = K5SemanticMode;

namespace K5OfficialModes {
QString code(K5OfficialMode mode);
// Exactly the five codes; any other text is no mode.
std::optional<K5OfficialMode> fromCode(const QString &code);
// First, last and frames take exactly one input per accepted role and only "adaptive".
bool usesFrames(K5OfficialMode mode);
} // namespace K5OfficialModes

enum class K5OfficialRegion { china, international };

namespace K5OfficialRegions {
inline constexpr K5OfficialRegion all[] = {K5OfficialRegion::china,
                                           K5OfficialRegion::international};
QString rawValue(K5OfficialRegion region);
// Exactly "china" or "international".
std::optional<K5OfficialRegion> fromRawValue(const QString &text);
QString label(K5OfficialRegion region); // "中国区", "国际区"
// The region's API base address (https, a host, ending in "/"); a test build may replace it.
QUrl baseURL(K5OfficialRegion region);
QUrl pricingURL(K5OfficialRegion region);
} // namespace K5OfficialRegions

enum class K5OfficialRole { first, last, image, video, audio };

namespace K5OfficialRoles {
inline constexpr K5OfficialRole all[] = {K5OfficialRole::first, K5OfficialRole::last,
                                         K5OfficialRole::image, K5OfficialRole::video,
                                         K5OfficialRole::audio};
// The wire name, e.g. "first_frame"; also the role's JSON and tool argument.
QString rawValue(K5OfficialRole role);
inline QString apiRole(K5OfficialRole role) { return rawValue(role); }
// Exactly the five wire names.
std::optional<K5OfficialRole> fromRawValue(const QString &text);
QString label(K5OfficialRole role);
QString contentType(K5OfficialRole role); // "image_url", "video_url", "audio_url"
bool isStill(K5OfficialRole role);
QStringList fileExtensions(K5OfficialRole role); // lower case
qint64 maxBytes(K5OfficialRole role);            // decimal bytes
int maxCount(K5OfficialRole role);
// The roles a mode accepts, in the order they are checked.
QList<K5OfficialRole> allowed(K5OfficialMode mode);
// 256 to 5760 on each side, width ÷ height 0.4 to 2.5, bounds included; NaN fails.
K5OfficialResult<K5Done> checkPixelSize(K5OfficialRole role, double width, double height);
} // namespace K5OfficialRoles

struct K5OfficialInput {
    K5OfficialRole role = K5OfficialRole::image;
    QUrl source;    // canonical file URL
    QString sha256; // 64 lower-case hex digits
    double seconds = 0;

    bool operator==(const K5OfficialInput &) const = default;
    QJsonObject toJson() const;
    static K5OfficialResult<K5OfficialInput> fromJson(const QJsonValue &value);

    // The media check of one chosen file for one role; on a worker, awaited on the caller's
    // thread. Rule failures are `K5Problem`s; platform failures pass through.
    static QCoro::Task<K5OfficialResult<K5OfficialInput>> inspect(QUrl url, K5OfficialRole role);
    // The same check on the calling thread (blocking).
    static K5OfficialResult<K5OfficialInput> inspectNow(const QUrl &url, K5OfficialRole role);
};

struct K5OfficialRequest {
    K5OfficialRegion region = K5OfficialRegion::china;
    K5OfficialMode mode = K5OfficialMode::text;
    QString resolution;
    QString ratio;
    int duration = 0;
    QList<K5OfficialInput> inputs;

    static const QString modelID;
    static inline const QString priceRevision = QStringLiteral("2026-12-05");
    static const QStringList &ratios();

    bool operator==(const K5OfficialRequest &) const = default;
    // The same generation whatever paths and lengths the media now have: every field but
    // the inputs' sources and seconds.
    bool matchesContent(const K5OfficialRequest &other) const;
    // "¥2.50" or "US$2.03", independent of the locale.
    QString displayedEstimate() const;

    QJsonObject toJson() const;
    // Every member is required; no range checks (that is `validate`).
    static K5OfficialResult<K5OfficialRequest> fromJson(const QJsonValue &value);

    // The contract check of the whole request with the prompt to send; the first fault ends it.
    K5OfficialResult<K5Done> validate(const QString &prompt) const;
    // The create call's body; `fileIDs` are the uploads' receipts, one per input in order.
    K5OfficialResult<QJsonObject> body(const QString &prompt, const QStringList &fileIDs) const;
    // 1 to 128 ASCII digits.
    static bool isValidFileID(const QString &fileID);
};
