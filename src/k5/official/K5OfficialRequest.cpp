/*
 * Holds the fixed tables of the official service and the rules for one generation request. Those
 * tables are the region, mode and role codes, labels, content types, file extensions, size and
 * count limits. `K5OfficialInput` and `K5OfficialRequest` round-trip through JSON with strict type
 * checks. The request also computes the public-price estimate that a quote pins and `verify`
 * recomputes. `validate` is the single rule check, called by `K5OfficialQuote::make` and again by
 * `body`. `body` builds the create-call JSON from one uploaded file id per input, in input order.
 */
#include "k5/official/K5OfficialRequest.h"

#include "k5/official/K5OfficialAPI.h"
#include "k5/official/K5OfficialConstants.h"

#include <QJsonArray>

#include <charconv>
#include <cmath>

namespace {

// Shared by both ratio refusals in `validate`, whether the mode uses frames or not.
const QString officialRatioRefused = QStringLiteral("所选模式不支持此画幅。");

// Builds the message for a member that is missing or has the wrong JSON type, naming the object
// ("request" or "input") and the member.
K5PlatformError officialDecodeError(const QString &object, const QString &member) {
    return {QStringLiteral("The official %1's “%2” is missing or of the wrong type.")
                .arg(object, member)};
}

// "%.2f" with a point whatever the locale.
QString officialTwoDecimals(double amount) {
    // `std::to_chars` ignores the locale, so 9.2 always prints as "9.20". A value too long for the
    // 64-character buffer gives an error and an empty string.
    char text[64];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, amount, std::chars_format::fixed, 2);
    if (error != std::errc())
        return QString();
    return QString::fromLatin1(text, int(end - text));
}

} // namespace

QString K5OfficialModes::code(K5OfficialMode mode) { return ::code(mode); }

std::optional<K5OfficialMode> K5OfficialModes::fromCode(const QString &code) {
    return semanticModeFromRaw(code);
}

// Only the three frame modes count here. Text and references do not, which decides the ratio and
// count rules in `validate`.
bool K5OfficialModes::usesFrames(K5OfficialMode mode) {
    return mode == K5OfficialMode::first || mode == K5OfficialMode::last ||
           mode == K5OfficialMode::frames;
}

// Any region other than china is written as "international".
QString K5OfficialRegions::rawValue(K5OfficialRegion region) {
    return region == K5OfficialRegion::china ? QStringLiteral("china")
                                             : QStringLiteral("international");
}

// Matching is exact and case-sensitive. Unknown text gives nullopt, which `fromJson` reports as a
// decode error.
std::optional<K5OfficialRegion> K5OfficialRegions::fromRawValue(const QString &text) {
    for (K5OfficialRegion region : all)
        if (rawValue(region) == text)
            return region;
    return std::nullopt;
}

QString K5OfficialRegions::label(K5OfficialRegion region) {
    return region == K5OfficialRegion::china ? QStringLiteral("中国区") : QStringLiteral("国际区");
}

QUrl K5OfficialRegions::pricingURL(K5OfficialRegion region) {
    return QUrl(region == K5OfficialRegion::china ? K5OfficialConstants::chinaPricing
                                                  : K5OfficialConstants::internationalPricing);
}

// The switch covers each role. The trailing return is reached only by a value outside the
// enumeration.
QString K5OfficialRoles::rawValue(K5OfficialRole role) {
    switch (role) {
    case K5OfficialRole::first:
        return QStringLiteral("first_frame");
    case K5OfficialRole::last:
        return QStringLiteral("last_frame");
    case K5OfficialRole::image:
        return QStringLiteral("reference_image");
    case K5OfficialRole::video:
        return QStringLiteral("reference_video");
    case K5OfficialRole::audio:
        return QStringLiteral("reference_audio");
    }
    return {};
}

std::optional<K5OfficialRole> K5OfficialRoles::fromRawValue(const QString &text) {
    for (K5OfficialRole role : all)
        if (rawValue(role) == text)
            return role;
    return std::nullopt;
}

QString K5OfficialRoles::label(K5OfficialRole role) {
    switch (role) {
    case K5OfficialRole::first:
        return QStringLiteral("首帧图");
    case K5OfficialRole::last:
        return QStringLiteral("尾帧图");
    case K5OfficialRole::image:
        return QStringLiteral("参考图片");
    case K5OfficialRole::video:
        return QStringLiteral("参考视频");
    case K5OfficialRole::audio:
        return QStringLiteral("参考音频");
    }
    return {};
}

// The still roles share one set of extensions, one byte limit and the "image_url" content type.
bool K5OfficialRoles::isStill(K5OfficialRole role) {
    return role == K5OfficialRole::first || role == K5OfficialRole::last ||
           role == K5OfficialRole::image;
}

QString K5OfficialRoles::contentType(K5OfficialRole role) {
    if (isStill(role))
        return QStringLiteral("image_url");
    return role == K5OfficialRole::video ? QStringLiteral("video_url")
                                         : QStringLiteral("audio_url");
}

// The extensions are lower case only. Other letter cases are handled where the file filter is
// built.
QStringList K5OfficialRoles::fileExtensions(K5OfficialRole role) {
    if (isStill(role))
        return {QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),
                QStringLiteral("webp"), QStringLiteral("heic"), QStringLiteral("heif")};
    if (role == K5OfficialRole::video)
        return {QStringLiteral("mp4"), QStringLiteral("mov")};
    return {QStringLiteral("wav"), QStringLiteral("mp3")};
}

// Limits are in decimal bytes. Audio falls through to the last branch with 15,000,000.
qint64 K5OfficialRoles::maxBytes(K5OfficialRole role) {
    if (isStill(role))
        return 30000000;
    return role == K5OfficialRole::video ? 50000000 : 15000000;
}

// The frame roles allow one file each, so `choosesMany` is true only for image, video and audio.
int K5OfficialRoles::maxCount(K5OfficialRole role) {
    switch (role) {
    case K5OfficialRole::first:
    case K5OfficialRole::last:
        return 1;
    case K5OfficialRole::image:
        return 9;
    case K5OfficialRole::video:
    case K5OfficialRole::audio:
        return 3;
    }
    return 0;
}

// Text mode allows no role at all, so `validate` refuses any input in text mode.
QList<K5OfficialRole> K5OfficialRoles::allowed(K5OfficialMode mode) {
    switch (mode) {
    case K5OfficialMode::text:
        return {};
    case K5OfficialMode::first:
        return {K5OfficialRole::first};
    case K5OfficialMode::last:
        return {K5OfficialRole::last};
    case K5OfficialMode::frames:
        return {K5OfficialRole::first, K5OfficialRole::last};
    case K5OfficialMode::references:
        return {K5OfficialRole::image, K5OfficialRole::video, K5OfficialRole::audio};
    }
    return {};
}

// A 1920×1080 image fits (ratio 1.78). A 300×800 image fails on its ratio (0.375). A 6000-pixel
// width fails on size. A zero height already fails the 256 minimum before the division matters.
K5OfficialResult<K5Done> K5OfficialRoles::checkPixelSize(K5OfficialRole role, double width,
                                                         double height) {
    // Written so that NaN fails every comparison.
    const bool fits = width >= 256 && width <= 5760 && height >= 256 && height <= 5760 &&
                      width / height >= 0.4 && width / height <= 2.5;
    if (!fits)
        return K5Problem{label(role) + QStringLiteral("要求宽高 256–5760 像素，宽高比 0.4–2.5。")};
    return K5Done{};
}

QJsonObject K5OfficialInput::toJson() const {
    return {{QStringLiteral("role"), K5OfficialRoles::rawValue(role)},
            {QStringLiteral("source"), source.toString(QUrl::FullyEncoded)},
            {QStringLiteral("sha256"), sha256},
            {QStringLiteral("seconds"), seconds}};
}

// The role must be a string and one of the known raw values. Anything else is reported as a bad
// "role".
K5OfficialResult<K5OfficialInput> K5OfficialInput::fromJson(const QJsonValue &value) {
    const QString object = QStringLiteral("input");
    if (!value.isObject())
        return K5PlatformError{QStringLiteral("An official input is not a JSON object.")};
    const QJsonObject json = value.toObject();
    K5OfficialInput input;
    const QJsonValue role = json.value(QLatin1String("role"));
    const std::optional<K5OfficialRole> known = K5OfficialRoles::fromRawValue(role.toString());
    if (!role.isString() || !known)
        return officialDecodeError(object, QStringLiteral("role"));
    input.role = *known;
    const QJsonValue source = json.value(QLatin1String("source"));
    input.source = QUrl(source.toString(), QUrl::StrictMode);
    // A '#' inside the fragment passes strict mode but is written encoded, as another address.
    if (!source.isString() || !input.source.isValid() ||
        QUrl(input.source.toString(QUrl::FullyEncoded), QUrl::StrictMode) != input.source)
        return officialDecodeError(object, QStringLiteral("source"));
    const QJsonValue sha256 = json.value(QLatin1String("sha256"));
    if (!sha256.isString())
        return officialDecodeError(object, QStringLiteral("sha256"));
    input.sha256 = sha256.toString();
    const QJsonValue seconds = json.value(QLatin1String("seconds"));
    // `seconds` must be a JSON number. Its range is checked later in `validate`, not here.
    if (!seconds.isDouble())
        return officialDecodeError(object, QStringLiteral("seconds"));
    input.seconds = seconds.toDouble();
    return input;
}

const QString K5OfficialRequest::modelID = K5OfficialConstants::modelID;

// The fixed ratios, in picker order. "adaptive" is not among them and is allowed separately by
// mode in `validate`.
const QStringList &K5OfficialRequest::ratios() {
    static const QStringList fixed{QStringLiteral("21:9"), QStringLiteral("16:9"),
                                   QStringLiteral("4:3"),  QStringLiteral("1:1"),
                                   QStringLiteral("3:4"),  QStringLiteral("9:16")};
    return fixed;
}

// Compares the settings and then each input pairwise by role and hash, so order matters. Source
// URLs and lengths are ignored: two requests naming the same bytes at other paths still match.
bool K5OfficialRequest::matchesContent(const K5OfficialRequest &other) const {
    if (region != other.region || mode != other.mode || resolution != other.resolution ||
        ratio != other.ratio || duration != other.duration || inputs.size() != other.inputs.size())
        return false;
    for (qsizetype i = 0; i < inputs.size(); ++i)
        if (inputs[i].role != other.inputs[i].role || inputs[i].sha256 != other.inputs[i].sha256)
            return false;
    return true;
}

// For example: china, 2K, a duration of 6 and seven stills plus one 4.2 s video. The stills beyond
// five add 2×0.2 = 0.4. The video rounds up to 5 s, so (5+6)×0.8 = 8.8. That gives "¥9.20". Audio
// inputs add nothing.
QString K5OfficialRequest::displayedEstimate() const {
    int stills = 0;
    double referenceSeconds = 0;
    for (const K5OfficialInput &input : inputs) {
        if (K5OfficialRoles::isStill(input.role))
            ++stills;
        else if (input.role == K5OfficialRole::video)
            referenceSeconds += std::ceil(input.seconds);
    }
    const bool china = region == K5OfficialRegion::china;
    const bool twoK = resolution == QLatin1String("2K");
    const double perSecond = china ? (twoK ? 0.8 : 0.5) : (twoK ? 0.13 : 0.08);
    const double perStill = china ? 0.2 : 0.04;
    // Only stills beyond the fifth are charged. `std::max` keeps a count under five from giving a
    // negative amount.
    const double amount =
        perStill * std::max(0, stills - 5) + perSecond * (referenceSeconds + duration);
    return (china ? QStringLiteral("¥") : QStringLiteral("US$")) + officialTwoDecimals(amount);
}

QJsonObject K5OfficialRequest::toJson() const {
    QJsonArray list;
    for (const K5OfficialInput &input : inputs)
        list.append(input.toJson());
    return {{QStringLiteral("region"), K5OfficialRegions::rawValue(region)},
            {QStringLiteral("mode"), K5OfficialModes::code(mode)},
            {QStringLiteral("resolution"), resolution},
            {QStringLiteral("ratio"), ratio},
            {QStringLiteral("duration"), duration},
            {QStringLiteral("inputs"), list}};
}

// Each member is checked in turn and the first failure is returned. A region that is not a string
// reads as empty text and fails to match.
K5OfficialResult<K5OfficialRequest> K5OfficialRequest::fromJson(const QJsonValue &value) {
    const QString object = QStringLiteral("request");
    if (!value.isObject())
        return K5PlatformError{QStringLiteral("The official request is not a JSON object.")};
    const QJsonObject json = value.toObject();
    K5OfficialRequest request;
    const std::optional<K5OfficialRegion> region =
        K5OfficialRegions::fromRawValue(json.value(QLatin1String("region")).toString());
    if (!region)
        return officialDecodeError(object, QStringLiteral("region"));
    request.region = *region;
    const std::optional<K5OfficialMode> mode =
        K5OfficialModes::fromCode(json.value(QLatin1String("mode")).toString());
    if (!mode)
        return officialDecodeError(object, QStringLiteral("mode"));
    request.mode = *mode;
    // Checks resolution and ratio in one loop by writing through pointers to the two fields. Their
    // values are checked later in `validate`.
    for (const auto &[member, field] :
         {std::pair{QStringLiteral("resolution"), &request.resolution},
          std::pair{QStringLiteral("ratio"), &request.ratio}}) {
        const QJsonValue text = json.value(member);
        if (!text.isString())
            return officialDecodeError(object, member);
        *field = text.toString();
    }
    // A whole number only, as an integer field decodes.
    const QJsonValue duration = json.value(QLatin1String("duration"));
    // The NaN default makes a non-number fail the range test. 6.0 is accepted as 6. 6.5 fails the
    // whole-number test, and 3e9 fails the int range test.
    const double seconds = duration.toDouble(std::nan(""));
    if (!duration.isDouble() || !(std::abs(seconds) <= 2147483647.0) ||
        seconds != std::trunc(seconds))
        return officialDecodeError(object, QStringLiteral("duration"));
    request.duration = int(seconds);
    const QJsonValue inputs = json.value(QLatin1String("inputs"));
    if (!inputs.isArray())
        return officialDecodeError(object, QStringLiteral("inputs"));
    // One bad input fails the whole request. Inputs keep their JSON order, which `body` and
    // `matchesContent` rely on.
    for (const QJsonValue &element : inputs.toArray()) {
        K5OfficialResult<K5OfficialInput> input = K5OfficialInput::fromJson(element);
        if (!input)
            return input.error();
        request.inputs.append(input.value());
    }
    return request;
}

K5OfficialResult<K5Done> K5OfficialRequest::validate(const QString &prompt) const {
    // Counts Unicode scalars: a surrogate pair counts once and a lone surrogate counts as one.
    // 6999 plain characters plus one emoji make 7000 and pass.
    qsizetype scalars = 0;
    for (auto it = prompt.cbegin(); it != prompt.cend(); ++it) {
        // A surrogate pair is one scalar.
        if (it->isHighSurrogate() && it + 1 != prompt.cend() && (it + 1)->isLowSurrogate())
            ++it;
        ++scalars;
    }
    if (scalars > 7000)
        return K5Problem{QStringLiteral("每条官方镜头稿最多 7000 字符。")};
    // The prompt must hold more than whitespace, the duration must be 4–15 inclusive, and the
    // resolution must be exactly "768P" or "2K".
    if (prompt.trimmed().isEmpty() || duration < 4 || duration > 15 ||
        (resolution != QLatin1String("768P") && resolution != QLatin1String("2K")))
        return K5Problem{QStringLiteral("请填写提示词，选择 4–15 秒和 768P 或 2K。")};
    // Frame modes accept only "adaptive". References accepts the fixed list or "adaptive". Text
    // accepts only the fixed list.
    if (K5OfficialModes::usesFrames(mode)) {
        if (ratio != QLatin1String("adaptive"))
            return K5Problem{officialRatioRefused};
    } else if (!ratios().contains(ratio) &&
               !(mode == K5OfficialMode::references && ratio == QLatin1String("adaptive"))) {
        return K5Problem{officialRatioRefused};
    }
    // Any input whose role the mode does not allow fails here, including any input at all in text
    // mode.
    const QList<K5OfficialRole> accepted = K5OfficialRoles::allowed(mode);
    for (const K5OfficialInput &input : inputs)
        if (!accepted.contains(input.role))
            return K5Problem{QStringLiteral("首尾帧模式不能混合多模态参考。")};
    if (mode == K5OfficialMode::references && inputs.isEmpty())
        return K5Problem{QStringLiteral("请选择至少一份参考素材。")};
    // Each allowed role is checked separately. Frame modes need exactly one file per allowed role,
    // so "frames" needs one first and one last frame.
    for (K5OfficialRole role : accepted) {
        int count = 0;
        double total = 0;
        bool lengthsFit = true;
        for (const K5OfficialInput &input : inputs) {
            if (input.role != role)
                continue;
            ++count;
            total += input.seconds;
            // A length outside 2–15, or NaN, marks the role as not fitting. Only video and audio
            // act on this, so the seconds of stills are never limited.
            if (!(input.seconds >= 2 && input.seconds <= 15))
                lengthsFit = false;
        }
        if (count > K5OfficialRoles::maxCount(role) ||
            (K5OfficialModes::usesFrames(mode) && count != 1))
            return K5Problem{K5OfficialRoles::label(role) + QStringLiteral("数量不符合要求。")};
        // Each of video and audio must stay within 15 seconds in total. Three 5 s videos pass, and
        // 8 s plus 8 s fails. The small margin above 15 keeps rounding in the sum from refusing an
        // exact 15.
        if ((role == K5OfficialRole::video || role == K5OfficialRole::audio) &&
            (!lengthsFit || !(total <= 15.000001)))
            return K5Problem{QStringLiteral("参考视频、参考音频各自的总时长均不得超过 15 秒。")};
    }
    return K5Done{};
}

// Validates again before building, so a body is never made from a request that breaks the rules.
// File ids pair with inputs by index.
K5OfficialResult<QJsonObject> K5OfficialRequest::body(const QString &prompt,
                                                      const QStringList &fileIDs) const {
    if (K5OfficialResult<K5Done> checked = validate(prompt); !checked)
        return checked.error();
    if (fileIDs.size() != inputs.size())
        return K5Problem{QStringLiteral("官方素材上传回执不完整。")};
    for (const QString &fileID : fileIDs)
        if (!isValidFileID(fileID))
            return K5Problem{QStringLiteral("官方素材上传回执不完整。")};
    QJsonArray content{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                   {QStringLiteral("text"), prompt}}};
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        const QString type = K5OfficialRoles::contentType(inputs[i].role);
        content.append(QJsonObject{
            {QStringLiteral("type"), type},
            {type, QJsonObject{{QStringLiteral("url"), QStringLiteral("mm_file://") + fileIDs[i]}}},
            {QStringLiteral("role"), K5OfficialRoles::rawValue(inputs[i].role)}});
    }
    return QJsonObject{{QStringLiteral("model"), modelID},
                       {QStringLiteral("content"), content},
                       {QStringLiteral("resolution"), resolution},
                       {QStringLiteral("duration"), duration},
                       {QStringLiteral("ratio"), ratio}};
}

// Accepts 1–128 bytes of ASCII digits only. Any non-ASCII UTF-8 byte falls outside '0'–'9' and
// fails.
bool K5OfficialRequest::isValidFileID(const QString &fileID) {
    const QByteArray bytes = fileID.toUtf8();
    if (bytes.isEmpty() || bytes.size() > 128)
        return false;
    for (const char c : bytes)
        if (c < '0' || c > '9')
            return false;
    return true;
}
