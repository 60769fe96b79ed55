/*
 * Builds authenticated HTTPS requests to the configured member service, sends them through
 * K5Network, and turns the replies into JSON objects or K5Error values. `request` requires the
 * path to resolve onto the base URL's scheme, host and port. It takes the fixed credential or a
 * fresh lookup, and has `authorize` add either a session cookie or a bearer header. `json` sets
 * per-route timeouts and send-once for idempotent creates, then `validate` and `k5ReplyObject`
 * judge the reply. `workflowDetail` and `uploadAsset` also check that the reply describes what was
 * asked for.
 */
#include "k5/K5Gateway.h"

#include "k5/K5BuildSettings.h"
#include "k5/K5Credentials.h"
#include "k5/K5WebSession.h"
#include "platform/Sha256.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

#include <cmath>

namespace {

const QString pathInvalid = QStringLiteral("TRIVO 路径无效。");
const QString notAnObject = QStringLiteral("TRIVO 返回内容不是对象。");

// Walks nested arrays and objects. Only a non-finite number fails; strings, booleans and null
// pass.
bool k5JsonIsFinite(const QJsonValue &value) {
    if (value.isDouble())
        return std::isfinite(value.toDouble());
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            if (!k5JsonIsFinite(element))
                return false;
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            if (!k5JsonIsFinite(it.value()))
                return false;
    }
    return true;
}

bool k5WholeMatch(const QString &pattern, const QString &text) {
    // anchoredPattern makes the pattern match the whole text: "ast_x y" fails
    // "ast_[A-Za-z0-9_-]+".
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

// The reply body as one JSON object, or the parser's error or "not an object".
K5Result<QJsonObject> k5ReplyObject(const QByteArray &body) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // The parser's own wording and byte offset are kept as a platform error.
    if (parseError.error != QJsonParseError::NoError)
        return K5PlatformError{QStringLiteral("The reply is not JSON: %1 (at byte %2).")
                                   .arg(parseError.errorString())
                                   .arg(parseError.offset)};
    // A top-level array gets the fixed client sentence; anything else that parsed but is not an
    // object gets the platform text.
    if (document.isArray())
        return K5Problem{notAnObject};
    if (!document.isObject())
        return K5PlatformError{QStringLiteral("The reply is not JSON: a bare value.")};
    return document.object();
}

// The detail names the recipe and version asked for, visible and available for execution.
bool k5DetailRunnable(const QJsonObject &object, const QString &id, const QString &version) {
    const QJsonValue replyId = object.value(QLatin1String("id"));
    const QJsonValue replyVersion = object.value(QLatin1String("version"));
    const QJsonValue visible = object.value(QLatin1String("workbench_visible"));
    const QJsonValue available = object.value(QLatin1String("available_for_execution"));
    // All four must hold: an "available_for_execution" given as the string "true" fails.
    return replyId.isString() && replyId.toString() == id && replyVersion.isString() &&
           replyVersion.toString() == version && visible.isBool() && visible.toBool() &&
           available.isBool() && available.toBool();
}

} // namespace

K5Result<K5Request> K5Gateway::request(const QString &path, const QByteArray &method,
                                       const std::optional<QJsonObject> &body,
                                       const std::optional<QString> &idempotencyKey) const {
    // A "//" start would be read as a network-path reference naming another host.
    if (!path.startsWith(u'/') || path.startsWith(QLatin1String("//")))
        return K5Problem{pathInvalid};
    const QUrl base = baseURL();
    if (base.isEmpty())
        return K5Problem{K5BuildSettings::memberServiceMissingText};
    // StrictMode rejects ill-formed input instead of repairing it.
    const QUrl relative(path, QUrl::StrictMode);
    if (!relative.isValid())
        return K5Problem{pathInvalid};
    const QUrl url = base.resolved(relative);
    // The resolved URL must keep the base host and port and use https. A path whose resolution
    // leaves that origin is refused as invalid.
    if (!url.isValid() || url.host() != base.host() || url.scheme() != QLatin1String("https") ||
        url.port() != base.port())
        return K5Problem{pathInvalid};

    K5Request request;
    request.url = url;
    request.method = method;
    // This is the default; `json` replaces it per route.
    request.timeoutSeconds = 60;
    K5Result<QString> credential =
        m_fixedCredential ? K5Result<QString>(*m_fixedCredential) : K5Credentials::lookup();
    if (!credential)
        return credential.error();
    if (K5Result<K5Done> authorized = authorize(request, credential.value()); !authorized)
        return authorized.error();
    request.setHeader("Accept", "application/json");
    if (body) {
        // Checked before serializing, so no body with an infinite or NaN number is sent.
        if (!k5JsonIsFinite(*body))
            return K5PlatformError{
                QStringLiteral("The request body holds a number JSON cannot carry.")};
        request.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
        request.setHeader("Content-Type", "application/json");
    }
    if (idempotencyKey)
        request.setHeader("Idempotency-Key", idempotencyKey->toUtf8());
    return request;
}

K5Result<K5Done> K5Gateway::authorize(K5Request &request, const QString &credential,
                                      const QDateTime &now) {
    // When the remainder is not strict ASCII Base64, this branch is left and the whole string is
    // sent as a bearer key below.
    if (credential.startsWith(K5WebSession::prefix)) {
        const QByteArray encoded = credential.mid(K5WebSession::prefix.size()).toLatin1();
        // toLatin1 and toUtf8 agree only when every character is below 0x80. "é" gives 0xE9 in one
        // and C3 A9 in the other.
        const bool ascii = credential.mid(K5WebSession::prefix.size()).toLatin1() ==
                           credential.mid(K5WebSession::prefix.size()).toUtf8();
        // Aborting on decoding errors rejects characters outside the alphabet. The size check at
        // 957 then requires padding: "YWJj" passes and "YWI" does not.
        const auto decoded =
            QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
        // Strict standard Base64: padded to whole quads, nothing else in it.
        if (ascii && encoded.size() % 4 == 0 && decoded) {
            K5Result<K5WebSession> session = K5WebSession::fromJson(*decoded);
            if (!session)
                return session.error();
            // Expiry is judged at the `now` passed in.
            if (session.value().isExpired(now))
                return K5Problem{QStringLiteral("成员会话已过期，请重新登录。")};
            // Sends both the session and the CSRF cookie in one header: "<session>=<token>;
            // <csrf>=<csrf>".
            request.setHeader("Cookie", K5WebSession::sessionCookie + '=' +
                                            session.value().token.toLatin1() + "; " +
                                            K5WebSession::csrfCookie + '=' +
                                            session.value().csrf.toLatin1());
            // An empty method counts as GET. Only methods other than GET, HEAD and OPTIONS also
            // echo the CSRF value in X-CSRF-Token.
            const QByteArray method = request.method.isEmpty() ? "GET" : request.method;
            if (method != "GET" && method != "HEAD" && method != "OPTIONS")
                request.setHeader("X-CSRF-Token", session.value().csrf.toLatin1());
            return K5Done{};
        }
    }
    // Checked here because `lookup` returns an environment or stored credential without this
    // check.
    if (K5Credentials::hasControlCharacter(credential))
        return K5Problem{QStringLiteral("成员 Key 无效。")};
    request.setHeader("Authorization", "Bearer " + credential.toUtf8());
    return K5Done{};
}

K5Result<K5Done> K5Gateway::validate(const K5Reply &reply) {
    // With no HTTP response at all, the status is not consulted.
    if (!reply.http)
        return K5Problem{QStringLiteral("TRIVO 无有效 HTTP 响应。")};
    // Every status outside 200–299, 3xx included, becomes a `K5HTTPError`.
    if (reply.status < 200 || reply.status > 299)
        return K5HTTPError{reply.status};
    return K5Done{};
}

int K5Gateway::timeoutSeconds(const QByteArray &method, const QString &path) {
    // Only a POST to chat completions gets 180 s; every other route gets 60 s.
    return method == "POST" && path == QLatin1String("/v1/chat/completions") ? 180 : 60;
}

QCoro::Task<K5Result<QJsonObject>> K5Gateway::json(QString path, QByteArray method,
                                                   std::optional<QJsonObject> body,
                                                   std::optional<QString> idempotencyKey) const {
    K5Result<K5Request> built = request(path, method, body, idempotencyKey);
    if (!built)
        co_return built.error();
    built.value().timeoutSeconds = timeoutSeconds(method, path);
    // A request with an idempotency key is a paid create: it leaves once.
    built.value().sendOnce = idempotencyKey.has_value();
    // Named, not a braced temporary: GCC 12 destroys such a temporary twice in a co_await.
    K5Transfer transfer{built.value(), {}, {}};
    const K5Reply reply = co_await K5Network::send(std::move(transfer));
    // A transport error is reported before any status check.
    if (!reply.error.isEmpty())
        co_return K5PlatformError{reply.error};
    if (K5Result<K5Done> checked = validate(reply); !checked)
        co_return checked.error();
    co_return k5ReplyObject(reply.body);
}

QCoro::Task<K5Result<QJsonObject>> K5Gateway::workflowDetail(QString id, QString version) const {
    // The allowed characters keep "?", "&", "/" and "#" from changing the path or query. "1.3.0"
    // passes, while "1.3.0&x=1" is refused.
    if (!k5WholeMatch(QStringLiteral("[a-zA-Z0-9_-]+"), id) ||
        !k5WholeMatch(QStringLiteral("[a-zA-Z0-9_.-]+"), version))
        co_return K5Problem{QStringLiteral("配方标识无效。")};
    const QString path =
        QStringLiteral("/v1/workflows/") + id + QStringLiteral("?version=") + version;
    const QByteArray method = "GET";
    const std::optional<QJsonObject> noBody;
    const std::optional<QString> noKey;
    K5Result<QJsonObject> detail = co_await json(path, method, noBody, noKey);
    if (!detail)
        co_return detail;
    // A successful reply is accepted only if it names the same id and version and is both visible
    // and executable.
    if (!k5DetailRunnable(detail.value(), id, version))
        co_return K5Problem{QStringLiteral("该档位当前不可执行。请在 TRIVO 核对实时状态后恢复。")};
    co_return detail;
}

QCoro::Task<K5Result<QString>> K5Gateway::uploadAsset(QString file, QString sha256,
                                                      QString kind) const {
    static const QList<std::pair<QString, QByteArray>> mediaTypes{
        {QStringLiteral("png"), "image/png"},       {QStringLiteral("jpg"), "image/jpeg"},
        {QStringLiteral("jpeg"), "image/jpeg"},     {QStringLiteral("webp"), "image/webp"},
        {QStringLiteral("mov"), "video/quicktime"}, {QStringLiteral("mp4"), "video/mp4"},
        {QStringLiteral("wav"), "audio/wav"},       {QStringLiteral("mp3"), "audio/mpeg"}};
    // The extension is lowercased, so "A.PNG" maps to image/png. Its top-level type must equal
    // `kind`: kind "image" with an mp4 file is refused.
    const QString extension = QFileInfo(file).suffix().toLower();
    QByteArray mediaType;
    for (const auto &[known, type] : mediaTypes)
        if (known == extension)
            mediaType = type;
    if (mediaType.isEmpty() || !mediaType.startsWith(kind.toUtf8() + '/'))
        co_return K5Problem{QStringLiteral("素材格式与角色不符。")};
    K5Result<K5Request> built =
        request(QStringLiteral("/v1/assets?filename=lumo-k5-reference.") + extension, "POST");
    if (!built)
        co_return built.error();
    built.value().setHeader("Content-Type", mediaType);
    // The local file path goes into the transfer rather than a body built here.
    K5Transfer transfer{built.value(), file, {}};
    const K5Reply reply = co_await K5Network::send(std::move(transfer));
    if (!reply.error.isEmpty())
        co_return K5PlatformError{reply.error};
    if (K5Result<K5Done> checked = validate(reply); !checked)
        co_return checked.error();
    K5Result<QJsonObject> object = k5ReplyObject(reply.body);
    if (!object)
        co_return object.error();
    const QJsonValue id = object.value().value(QLatin1String("id"));
    const QJsonValue recordedKind = object.value().value(QLatin1String("kind"));
    const QJsonValue recordedDigest = object.value().value(QLatin1String("sha256"));
    // The id must be "ast_" plus allowed characters. The recorded kind and digest must equal
    // exactly what the caller passed; the digest comparison is case-sensitive.
    if (!id.isString() || !k5WholeMatch(QStringLiteral("ast_[A-Za-z0-9_-]+"), id.toString()) ||
        !recordedKind.isString() || recordedKind.toString() != kind || !recordedDigest.isString() ||
        recordedDigest.toString() != sha256)
        co_return K5Problem{QStringLiteral("上传后的素材身份、类型或摘要不匹配。")};
    co_return id.toString();
}

QCoro::Task<K5Reply> K5Gateway::sendShared(K5Transfer transfer) {
    // Forwards the transfer to K5Network unchanged and hands back its reply.
    co_return co_await K5Network::send(std::move(transfer));
}

K5Result<QString> K5Gateway::fileDigest(const QString &path) {
    const NativeMediaDigest::Result digest = NativeMediaDigest::file(path);
    // The digest's error text becomes a platform error.
    if (!digest.ok())
        return K5PlatformError{digest.error};
    return digest.digest;
}

QString K5Gateway::sha256Hex(const QString &text) { return Sha256::sha256Hex(text); }
