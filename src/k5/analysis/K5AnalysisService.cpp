/*
 * Carries out the analysis operations over a transport. The member transport passes JSON calls
 * straight to the gateway and sends chunks as raw PUTs, turning each reply into a JSON object or
 * an error. The upload hashes the file on the work pool, opens a session, and sends chunks from
 * the service's resume offset; each chunk is read again on the work pool and its receipt checked
 * before the next. It then completes the session and checks the asset. The other operations make
 * one or two JSON calls, check the replies with K5AnalysisJobs, and copy the shared transport
 * pointer first so it lasts through the task.
 */
#include "k5/analysis/K5AnalysisService.h"

#include "k5/analysis/K5AnalysisUpload.h"
#include "platform/RegularFile.h"
#include "platform/WorkPool.h"

#include <QCoro/QCoroFuture>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QtConcurrent/QtConcurrentRun>

#include <unistd.h>

QCoro::Task<K5Result<QJsonObject>>
K5AnalysisMemberTransport::json(QString path, QByteArray method, std::optional<QJsonObject> body) {
    auto call = m_gateway.json(std::move(path), std::move(method), std::move(body));
    co_return co_await std::move(call);
}

QCoro::Task<K5Result<QJsonObject>> K5AnalysisMemberTransport::upload(QString path,
                                                                     QByteArray data) {
    // A request that cannot be built is answered before anything is sent.
    K5Result<K5Request> built = m_gateway.request(path, "PUT");
    if (!built)
        co_return built.error();
    K5Request request = std::move(built.value());
    request.setHeader("Content-Type", "application/octet-stream");
    request.body = std::move(data);
    auto send = K5Gateway::sendShared(K5Transfer{std::move(request), {}, {}});
    const K5Reply reply = co_await std::move(send);
    // Only an error with no HTTP reply counts as a platform failure. A reply that did arrive goes
    // to validate, and its refusal is answered as it stands.
    if (!reply.error.isEmpty() && !reply.http)
        co_return K5PlatformError{reply.error};
    if (K5Result<K5Done> valid = K5Gateway::validate(reply); !valid)
        co_return valid.error();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parseError);
    if (document.isObject())
        co_return document.object();
    // The body parsed without error but is not an object, so it was a top-level array.
    if (parseError.error == QJsonParseError::NoError)
        co_return K5Problem{K5AnalysisUpload::receiptShapeMessage};
    // Qt's parser takes only an array or object at the top: a bare value ("3", a text) is
    // JSON all the same, and of the wrong shape rather than unreadable.
    QJsonParseError wrappedError;
    // For example, a body of 3 becomes [3] and parses as one element, so it is reported as the
    // wrong shape. A body of 1,2 becomes two elements, and anything still unreadable keeps the
    // first parse error.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + reply.body + "]", &wrappedError);
    if (wrappedError.error == QJsonParseError::NoError && wrapped.array().size() == 1)
        co_return K5Problem{K5AnalysisUpload::receiptShapeMessage};
    co_return K5PlatformError{parseError.errorString()};
}

QCoro::Task<K5Result<QString>> K5AnalysisService::upload(QString path, Cancel cancel) const {
    // Held in the frame so the transport outlives the service for as long as the task runs.
    const std::shared_ptr<K5AnalysisTransport> transport = m_transport;
    using namespace K5AnalysisUpload;
    const auto cancelled = [&cancel] { return cancel && cancel->load(); };
    // The cancel pointer is copied into the lambda, so the flag lives as long as the hashing does.
    auto hashing = QtConcurrent::run(&workPool(), [path, cancel] {
        return std::optional<K5Result<Prepared>>(prepare(path, cancel.get()));
    });
    const std::optional<K5Result<Prepared>> hashed = co_await hashing;
    if (!hashed->ok())
        co_return hashed->error();
    // Shared and const, so each chunk-read lambda can hold it without copying the hash list.
    const auto prepared = std::make_shared<const Prepared>(hashed->value());

    QString reason;
    // A second descriptor, used for the chunk reads; prepare closes its own before returning.
    const int fd = RegularFile::openDescriptor(path, &reason);
    if (fd < 0)
        co_return K5PlatformError{reason};
    // Closed on every way out, after any read in flight has ended (each read is awaited).
    const std::shared_ptr<void> closer(nullptr, [fd](void *) { ::close(fd); });

    auto opening =
        transport->json(QStringLiteral("/v1/asset-uploads"), "POST", openBody(*prepared));
    const K5Result<QJsonObject> opened = co_await std::move(opening);
    if (!opened)
        co_return opened.error();
    // The session id must be "up_" followed by 1 to 100 id characters.
    const K5Result<QString> session =
        checkedID(opened.value().value(QStringLiteral("id")), QStringLiteral("up_"));
    if (!session)
        co_return session.error();
    // For a fresh upload this is 0. With two chunks already held it is 16777216. When everything
    // is held it equals the size, so the loop is skipped and the session goes straight to
    // completion.
    const K5Result<qint64> resumed = resumeOffset(opened.value(), prepared->size);
    if (!resumed)
        co_return resumed.error();

    qint64 offset = resumed.value();
    while (offset < prepared->size) {
        // Cancellation is checked only between chunks, never while a send is under way.
        if (cancelled())
            co_return K5Problem{cancelledMessage};
        auto reading = QtConcurrent::run(&workPool(), [fd, offset, prepared] {
            return std::optional<K5Result<QByteArray>>(readChunk(fd, offset, *prepared));
        });
        std::optional<K5Result<QByteArray>> chunk = co_await reading;
        if (!chunk->ok())
            co_return chunk->error();
        // Every chunk is 8 MiB except possibly the last. For a 20971520-byte file the offsets are
        // 0, 8388608 and 16777216, and the last length is 4194304.
        const qint64 length = chunk->value().size();
        auto sending =
            transport->upload(chunkPath(session.value(), offset), std::move(chunk->value()));
        chunk.reset();
        const K5Result<QJsonObject> receipt = co_await std::move(sending);
        if (!receipt)
            co_return receipt.error();
        // The receipt must report the offset just past this chunk, for example 20971520 after the
        // last chunk above.
        if (K5Result<K5Done> matched =
                checkReceipt(receipt.value(), session.value(), offset + length);
            !matched)
            co_return matched.error();
        offset += length;
    }
    // Checked once more, so a cancel set during the final send still stops before completion.
    if (cancelled())
        co_return K5Problem{cancelledMessage};
    auto completing = transport->json(QStringLiteral("/v1/asset-uploads/") + session.value() +
                                          QStringLiteral("/complete"),
                                      "POST", std::nullopt);
    const K5Result<QJsonObject> asset = co_await std::move(completing);
    if (!asset)
        co_return asset.error();
    // Answers the asset id only for a live video whose sha256 equals the digest from the hashing
    // pass.
    co_return checkAsset(asset.value(), prepared->digest);
}

QCoro::Task<K5Result<QList<K5AnalysisModel>>> K5AnalysisService::models() const {
    const std::shared_ptr<K5AnalysisTransport> transport = m_transport;
    // Started first so both requests are under way together.
    auto served = transport->json(QStringLiteral("/v1/models"), "GET", std::nullopt);
    // Only a failure of this listing fails the call.
    auto listing = transport->json(QStringLiteral("/v1/model-connections"), "GET", std::nullopt);
    const K5Result<QJsonObject> connections = co_await std::move(listing);
    const K5Result<QJsonObject> local = co_await std::move(served);
    if (!connections)
        co_return connections.error();
    // A failed runtime listing is passed as nullopt and gives an empty id set.
    co_return K5AnalysisJobs::models(
        connections.value(),
        K5AnalysisJobs::localIDs(local ? std::optional(local.value()) : std::nullopt));
}

QCoro::Task<K5Result<QJsonObject>> K5AnalysisService::createJob(QString asset,
                                                                K5AnalysisModel model,
                                                                QString focus, bool confirmed,
                                                                QString key) const {
    const std::shared_ptr<K5AnalysisTransport> transport = m_transport;
    // A refusal here, such as no consent for a remote model, returns before any request.
    const K5Result<QJsonObject> body =
        K5AnalysisJobs::jobRequest(asset, model, focus, confirmed, key);
    if (!body)
        co_return body.error();
    auto creating = transport->json(QStringLiteral("/v1/analysis/jobs"), "POST", body.value());
    const K5Result<QJsonObject> reply = co_await std::move(creating);
    if (!reply)
        co_return reply;
    // The created job must carry a job id and name the asset sent. The whole reply is answered,
    // not just the id.
    if (K5Result<QString> created = K5AnalysisJobs::checkCreated(reply.value(), asset); !created)
        co_return created.error();
    co_return reply;
}

QCoro::Task<K5Result<QJsonObject>> K5AnalysisService::job(QString id, bool report) const {
    const std::shared_ptr<K5AnalysisTransport> transport = m_transport;
    // Checked before it goes into the path. The allowed characters exclude '/' and '?', so the id
    // cannot add path segments or a query.
    if (K5Result<QString> checked = K5AnalysisUpload::checkedID(id, QStringLiteral("ana_"));
        !checked)
        co_return checked.error();
    auto reading = transport->json(QStringLiteral("/v1/analysis/jobs/") + id +
                                       (report ? QStringLiteral("/report") : QString()),
                                   "GET", std::nullopt);
    const K5Result<QJsonObject> reply = co_await std::move(reading);
    if (!reply)
        co_return reply;
    // The reply must carry the id that was asked for.
    if (K5Result<K5Done> same = K5AnalysisJobs::checkReply(reply.value(), id); !same)
        co_return same.error();
    co_return reply;
}

QCoro::Task<K5Result<QList<QJsonObject>>> K5AnalysisService::history() const {
    const std::shared_ptr<K5AnalysisTransport> transport = m_transport;
    auto listing = transport->json(QStringLiteral("/v1/analysis/jobs"), "GET", std::nullopt);
    const K5Result<QJsonObject> reply = co_await std::move(listing);
    if (!reply)
        co_return reply.error();
    // Keeps only the entries whose id is a job id, in the order listed.
    co_return K5AnalysisJobs::history(reply.value());
}
