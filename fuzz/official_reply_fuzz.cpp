// What the official video API sends back, read through the real calls over a session whose
// transport answers with the input: the create reply, a task query, an upload's file id, an
// HTTP error's body and the download session's redirects. The first byte picks the call, the
// second the status; the rest is the body (or, for a redirect, the Location header). The body
// is also read as a stored request, which must write back and read again equal.
#include "FuzzTarget.h"
#include "FuzzWait.h"

#include "k5/official/K5OfficialAPI.h"
#include "k5/official/K5OfficialTransport.h"
#include "platform/Sha256.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <iterator>
#include <memory>

namespace {

// A coroutine that completes at once with the reply it was given, so every transfer sent over a
// fuzz session resolves to that same reply without any network.
QCoro::Task<K5Reply> officialFuzzAnswer(K5Reply reply) { co_return reply; }

// The send function ignores the transfer it is asked for and answers with the captured reply; the
// download session in redirects is built with K5OfficialAPI::session(true) instead.
K5OfficialSession answering(const K5Reply &reply) {
    return K5OfficialSession{false, [reply](K5Transfer) { return officialFuzzAnswer(reply); }};
}

// Both sessions handed to pinned answer with the same reply, so whichever one a call goes through,
// the fuzz input decides what it reads.
K5OfficialAPI apiAnswering(const K5Reply &reply) {
    return K5OfficialAPI::pinned(answering(reply), answering(reply), K5OfficialRegion::china,
                                 QStringLiteral("sk-fuzz"));
}

// A fixed text-mode request (china, 768P, 16:9, 6 seconds) used for the create body and the task
// query, so only the reply varies from run to run.
K5OfficialRequest officialFuzzRequest() {
    K5OfficialRequest request;
    request.region = K5OfficialRegion::china;
    request.mode = K5OfficialMode::text;
    request.resolution = QStringLiteral("768P");
    request.ratio = QStringLiteral("16:9");
    request.duration = 6;
    return request;
}

// One staged reference for the upload call, made once.
struct Staged {
    // Members initialise in declaration order, so path is built after folder exists; both live as
    // long as the static Staged, which is the whole run.
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("reference-0.png"));
    K5OfficialInput input;
    // Writes the three bytes "png" and records their SHA-256 as the input's digest, so the upload
    // reads a file whose content matches the digest it is given; a failed write stops the run.
    Staged() {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("png") != 3)
            Fuzz::fail("cannot stage the upload's file", __FILE__, __LINE__);
        file.close();
        input = {K5OfficialRole::image, QUrl::fromLocalFile(path), Sha256::hex("png"), 0};
    }
};

// A function-local static: the file is staged on the first upload input only, not on every input.
const Staged &staged() {
    static const Staged once;
    return once;
}

// A refusal always carries a message. A status outside 200–299 must surface as an HTTP error with
// that exact code, while a 2xx reply may still be refused for its body. The invalid-task-id flag
// is allowed only on 400 or 404: a 429 reply gives http code 429 with the flag unset.
void checkRefusal(const K5OfficialError &error, const K5Reply &reply) {
    FUZZ_CHECK(!error.message().isEmpty());
    if (reply.status < 200 || reply.status > 299) {
        FUZZ_CHECK(error.http() != nullptr);
        FUZZ_CHECK(error.http()->code == reply.status);
    }
    if (const K5OfficialHTTPError *http = error.http())
        FUZZ_CHECK(!http->invalidTaskID || http->code == 400 || http->code == 404);
}

// Only JSON objects are tried. A refused object must say why; an accepted one is written, parsed
// again and must read back equal.
void storedRequest(const QByteArray &body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return;
    const K5OfficialResult<K5OfficialRequest> request =
        K5OfficialRequest::fromJson(document.object());
    if (!request) {
        FUZZ_CHECK(!request.message().isEmpty());
        return;
    }
    const QByteArray written = QJsonDocument(request.value().toJson()).toJson();
    const K5OfficialResult<K5OfficialRequest> again =
        K5OfficialRequest::fromJson(QJsonDocument::fromJson(written).object());
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again.value() == request.value());
}

// Every hop the download session takes is to a safe address, at most the limit.
void redirects(const QByteArray &location, int status) {
    // Shared so that the send lambda and this function append to and read the same list, however
    // often the session copies the lambda.
    auto asked = std::make_shared<QList<QUrl>>();
    K5OfficialSession cdn = K5OfficialAPI::session(true);
    // Every hop gets the same status and Location, so a 3xx status keeps the session following
    // redirects until it stops on its own; asked records each requested URL, the first one
    // included.
    cdn.send = [asked, location, status](K5Transfer transfer) {
        asked->append(transfer.request.url);
        K5Reply reply;
        reply.http = true;
        reply.status = status;
        reply.location = location;
        return officialFuzzAnswer(reply);
    };
    K5Transfer first;
    first.request.url = QUrl(QStringLiteral("https://cdn.example.com/a/original.mp4"));
    const K5Reply reply = Fuzz::wait(cdn.perform(first));
    FUZZ_CHECK(reply.status == status);
    // The first request plus at most maxHops followed redirects, so there are never more than
    // maxHops + 1 entries.
    FUZZ_CHECK(asked->size() <= K5OfficialRedirects::maxHops + 1);
    // Index 0 is the starting URL; any later entry is a followed redirect, which must point to a
    // safe address and can only exist when the status was a 3xx.
    for (qsizetype i = 1; i < asked->size(); ++i) {
        FUZZ_CHECK(K5OfficialRedirects::isSafe(asked->at(i)));
        FUZZ_CHECK(status >= 300 && status <= 399);
    }
}

} // namespace

LUMO_FUZZ_TARGET(official_reply) {
    // One byte picks the call and one the status; shorter inputs run nothing.
    if (size < 2)
        return 0;
    // 200 appears three times, so about three in ten inputs take it. 302 and 307 drive the
    // redirect call; for the API calls they are non-2xx statuses, which checkRefusal must see as
    // HTTP errors.
    static const int statuses[] = {200, 200, 200, 201, 400, 404, 429, 500, 302, 307};
    // 0 create, 1 task query, 2 upload; 3 falls to the default case, the redirects.
    const int call = data[0] % 4;
    K5Reply reply;
    reply.http = true;
    // For example, data[1] = 13 gives 13 % 10 = 3, which is 201.
    reply.status = statuses[data[1] % std::size(statuses)];
    reply.body = Fuzz::bytes(data + 2, size - 2);
    const K5OfficialAPI api = apiAnswering(reply);
    switch (call) {
    case 0: {
        // The create body is built from the fixed request with the prompt "p" and no references.
        const QJsonObject body = officialFuzzRequest().body(QStringLiteral("p"), {}).value();
        const K5OfficialResult<QString> task =
            Fuzz::wait(K5OfficialTransport::create(K5OfficialRegion::china, body, api));
        // An accepted create reply must yield a task id that the transport's own check calls
        // valid.
        if (task)
            FUZZ_CHECK(K5OfficialTransport::isValidTaskID(task.value()));
        else
            checkRefusal(task.error(), reply);
        break;
    }
    case 1: {
        // The task id "t1" is fixed, so the reply body alone decides what is read.
        const K5OfficialResult<K5OfficialTaskReading> reading = Fuzz::wait(
            K5OfficialTransport::readTask(QStringLiteral("t1"), officialFuzzRequest(), api));
        if (!reading) {
            checkRefusal(reading.error(), reply);
            break;
        }
        const K5OfficialTaskReading &task = reading.value();
        static const QStringList known{QStringLiteral("queued"), QStringLiteral("running"),
                                       QStringLiteral("succeeded"), QStringLiteral("failed"),
                                       QStringLiteral("cancelled")};
        FUZZ_CHECK(known.contains(task.status));
        // A receipt exists exactly when the status is succeeded, and a message exactly when it is
        // failed or cancelled.
        FUZZ_CHECK(task.receipt.has_value() == (task.status == QLatin1String("succeeded")));
        FUZZ_CHECK(task.message.isEmpty() == (task.status != QLatin1String("failed") &&
                                              task.status != QLatin1String("cancelled")));
        // The receipt is itself a result: a readable video address must be safe to fetch, and a
        // refused one must explain why.
        if (task.receipt && task.receipt->ok())
            FUZZ_CHECK(K5OfficialRedirects::isSafe(task.receipt->value()));
        else if (task.receipt)
            FUZZ_CHECK(!task.receipt->message().isEmpty());
        break;
    }
    case 2: {
        // Uploads the staged file; an accepted reply must give an id that passes the request's
        // file-id check.
        const K5OfficialResult<QString> id = Fuzz::wait(K5OfficialTransport::upload(
            staged().path, staged().input, K5OfficialRegion::china, api));
        if (id)
            FUZZ_CHECK(K5OfficialRequest::isValidFileID(id.value()));
        else
            checkRefusal(id.error(), reply);
        break;
    }
    default:
        // The body serves as the Location header.
        redirects(reply.body, reply.status);
        break;
    }
    // Every input, whichever call it took, is also read as a stored request.
    storedRequest(reply.body);
    return 0;
}
