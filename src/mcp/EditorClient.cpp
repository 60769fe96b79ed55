/*
 * Runs one editing tool in the editor over loopback HTTP as two JSON-RPC posts: initialize with id
 * 1, then tools/call with id 2 carrying the session id returned by the first. `request` performs
 * each post synchronously and returns an Answer. `call` checks each answer, checks that the server
 * names itself lumo-k5 and that both replies share one session id, and finally parses the tool's
 * text as the JSON receipt. Any failed check ends the call with a fixed sentence, the tool's own
 * text or the parser's error.
 */
#include "mcp/EditorClient.h"

#include "mcp/PeerCredentials.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <unistd.h>

namespace EditorClient {

namespace {

const QString notLocal = QStringLiteral("请使用本机 lumo-k5 编辑会话。");
const QString noSession = QStringLiteral("没有可用的本机编辑会话，请打开目标工程并启用 Agent。");
const QString callUnconfirmed = QStringLiteral("编辑器回应未确认，请按原镜头读取版本再继续。");
const QString notMatching = QStringLiteral("活动编辑器未许可或未返回匹配的回应。");
const QString notOurs = QStringLiteral("回环端口未确认属于 lumo-k5 编辑器。");
const QString badSession = QStringLiteral("编辑器返回无效的会话或内容。");
const QString badReceipt = QStringLiteral("无法解析镜头修订回执。");

// The outcome of one post: `message` is cleared only when `result` is set.
struct Answer {
    std::optional<QJsonObject> result;
    std::optional<QString> session;
    QString message;
};

Answer request(QNetworkAccessManager &network, const QUrl &editor, int id, const QString &method,
               const QJsonObject &params, const std::optional<QString> &session, int timeoutMs) {
    Answer answer;
    // A listener of another user may pose as the editor; it hears nothing.
    const auto owner = listenerOwner(quint16(editor.port()));
    if (!owner || *owner != ::getuid()) {
        // A failure on id 1 happens before any session exists, so it reports no session. On a
        // later id the call's effect is unknown, so it reports an unconfirmed call.
        answer.message = id == 1 ? noSession : callUnconfirmed;
        return answer;
    }
    QNetworkRequest request(editor);
    // The transfer timeout aborts a stalled reply, which is what lets the local event loop below
    // end.
    request.setTransferTimeout(timeoutMs);
    // Redirects, cookies and caches are all kept out, so the reply comes only from this one
    // exchange with the listener.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Server-sent events are accepted in the header, but the body is parsed only as plain JSON, so
    // an event-stream reply ends in the parser's error.
    request.setRawHeader("Accept", "application/json, text/event-stream");
    if (session)
        request.setRawHeader("Mcp-Session-Id", session->toUtf8());
    const QJsonObject body{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                           {QStringLiteral("id"), id},
                           {QStringLiteral("method"), method},
                           {QStringLiteral("params"), params}};
    QNetworkReply *reply =
        network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Blocks here, still processing events, until the reply finishes or times out.
    loop.exec();
    // deleteLater defers deletion to a later event-loop turn, so the reply can still be read
    // below.
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means no HTTP response arrived at all, as with a refused connection or a timeout.
    if (!status.isValid()) {
        answer.message = id == 1 ? noSession : callUnconfirmed;
        return answer;
    }
    const QByteArray bytes = reply->readAll();
    // Set in advance so each early return below reports a mismatch. A JSON-RPC error reply, which
    // carries no result, also ends here.
    answer.message = notMatching;
    if (status.toInt() != 200)
        return answer;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        answer.message = error.errorString();
        return answer;
    }
    const QJsonObject object = document.object();
    const QJsonValue replyId = object.value(QStringLiteral("id"));
    const QJsonValue result = object.value(QStringLiteral("result"));
    // The reply must echo this request's numeric id and carry an object result.
    if (!document.isObject() || !replyId.isDouble() || replyId.toDouble() != id ||
        !result.isObject())
        return answer;
    answer.result = result.toObject();
    // The session id comes from the reply header, and a missing header leaves it none.
    if (reply->hasRawHeader("Mcp-Session-Id"))
        answer.session = QString::fromUtf8(reply->rawHeader("Mcp-Session-Id"));
    answer.message.clear();
    return answer;
}

bool isLocalEndpoint(const QUrl &url) {
    // Like the published-address check, but port 0 also passes; the port must still be explicit.
    return url.scheme() == QStringLiteral("http") && url.host() == QStringLiteral("127.0.0.1") &&
           url.port() >= 0 && url.path() == QStringLiteral("/mcp") && !url.hasQuery() &&
           !url.hasFragment() && url.userInfo().isEmpty();
}

} // namespace

const QSet<QString> &tools() {
    // Built once, on first use, and shared by every caller.
    static const QSet<QString> names{
        QStringLiteral("k5_restore_shot"), QStringLiteral("k5_edit_shot"),
        QStringLiteral("k5_shot_history"), QStringLiteral("k5_apply_plan"),
        QStringLiteral("k5_new_shot"),     QStringLiteral("k5_bind"),
        QStringLiteral("k5_adopt")};
    return names;
}

std::optional<uid_t> listenerOwner(quint16 port) {
    // The kernel's lookup of 127.0.0.1:port with no peer finds the listening socket.
    return peerUid(QHostAddress(QHostAddress::LocalHost), port, QHostAddress(QHostAddress::AnyIPv4),
                   0);
}

Outcome call(const QString &tool, const QJsonObject &arguments, const QUrl &editor,
             int requestTimeoutMs) {
    Outcome outcome;
    // Tools outside the set and non-local addresses are refused before any connection is made.
    if (!tools().contains(tool) || !isLocalEndpoint(editor)) {
        outcome.message = notLocal;
        return outcome;
    }
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    const QJsonObject initialize{
        {QStringLiteral("protocolVersion"), QStringLiteral("2025-03-26")},
        {QStringLiteral("capabilities"), QJsonObject{}},
        {QStringLiteral("clientInfo"),
         QJsonObject{{QStringLiteral("name"), QStringLiteral("lumo-k5-cli")},
                     {QStringLiteral("version"), QStringLiteral("1")}}}};
    const Answer opened = request(network, editor, 1, QStringLiteral("initialize"), initialize,
                                  std::nullopt, requestTimeoutMs);
    if (!opened.result) {
        outcome.message = opened.message;
        return outcome;
    }
    const QJsonValue server = opened.result->value(QStringLiteral("serverInfo"));
    // The initialize reply must carry a non-empty session id and serverInfo.name "lumo-k5";
    // otherwise the listener is not taken for the editor.
    if (!opened.session || opened.session->isEmpty() || !server.isObject() ||
        server.toObject().value(QStringLiteral("name")) != QStringLiteral("lumo-k5")) {
        outcome.message = notOurs;
        return outcome;
    }
    const Answer called = request(
        network, editor, 2, QStringLiteral("tools/call"),
        QJsonObject{{QStringLiteral("name"), tool}, {QStringLiteral("arguments"), arguments}},
        opened.session, requestTimeoutMs);
    if (!called.result) {
        outcome.message = called.message;
        return outcome;
    }
    const QJsonArray content = called.result->value(QStringLiteral("content")).toArray();
    const QJsonValue text =
        content.isEmpty() ? QJsonValue() : content.first().toObject().value(QStringLiteral("text"));
    // A tools/call reply without the session header gives none, which differs from the opened
    // session and so counts as a bad session.
    if (called.session != opened.session || !text.isString()) {
        outcome.message = badSession;
        return outcome;
    }
    // Only a literal true isError turns the text into a failure message.
    if (called.result->value(QStringLiteral("isError")) == QJsonValue(true)) {
        outcome.message = text.toString();
        return outcome;
    }
    QJsonParseError error;
    // The first content item's text is itself JSON: {"shot":1} parses to a receipt object, while
    // [1] parses but is not an object and gives the bad-receipt sentence.
    const QJsonDocument receipt = QJsonDocument::fromJson(text.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        outcome.message = error.errorString();
        return outcome;
    }
    if (!receipt.isObject()) {
        outcome.message = badReceipt;
        return outcome;
    }
    outcome.receipt = receipt.object();
    return outcome;
}

} // namespace EditorClient
