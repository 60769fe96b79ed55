/*
 * Sends the calls of the official video API and judges each reply before anything is taken from
 * it. `json` builds the address from the region's base address and a relative path, adds the
 * region's key as a bearer token, sends on `api.control` and passes the reply through
 * `officialJudge`. `upload`, `create` and `readTask` each go through `json` and then check only
 * the fields they use. The upload body is read and hashed in one pass on a worker through
 * `k5OfficialOnWorker`. `download` fetches into a uniquely named temporary file, checks it is
 * complete, runs the caller's `verify`, hands it to `K5Gateway::receiveOriginal`, and then unlinks
 * the temporary file.
 */
#include "k5/official/K5OfficialTransport.h"

#include "k5/K5Gateway.h"
#include "k5/official/K5OfficialWorker.h"
#include "platform/RegularFile.h"
#include "platform/Sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QVariant>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// User-facing sentences. The upload one covers both a bad `base_resp`/`file` envelope and an
// unusable id.
const QString officialNoReply = QStringLiteral("MiniMax 官方连接中断，未收到可核实的回应。");
const QString officialUploadWithoutFileID = QStringLiteral("官方素材上传缺少有效 file_id。");
const QString officialTaskMismatch = QStringLiteral("查询结果与原官方任务不匹配。");

// Asks for large pages under a fresh, untouched body: a 50 MB body faulted in 4 KiB pages
// costs several times the copy itself.
void officialPreferLargePages(char *data, qsizetype size) {
    // Only whole 2 MiB spans inside the buffer are advised. `begin` rounds the start up and `end`
    // rounds the end down. Example: data at 3 MiB with a size of 5 MiB gives begin 4 MiB and end 8
    // MiB, so 4 MiB is advised. A buffer that spans no full 2 MiB span gets no advice. The mask
    // works because `large` is a power of two.
    constexpr quintptr large = 2 * 1048576;
    const quintptr begin = (quintptr(data) + large - 1) & ~(large - 1);
    const quintptr end = (quintptr(data) + quintptr(size)) & ~(large - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

// `anchoredPattern` makes the pattern cover the whole text, so "abc/" fails
// "[A-Za-z0-9_-]{1,128}". The expression is compiled anew on each call.
bool officialWholeMatch(const char *pattern, const QString &text) {
    return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern)))
        .match(text)
        .hasMatch();
}

// The reply judged as every authorized call is: a reply, HTTP, 2xx, a JSON object.
K5OfficialResult<QJsonObject> officialJudge(const K5Reply &reply) {
    // The status first: the network layer reports some statuses (400) as failures too, and a
    // create refused with one must read as refused, not as an unknown outcome.
    if (reply.http && (reply.status < 200 || reply.status > 299))
        return K5OfficialHTTPError::from(reply.status, reply.body);
    // Reached only with a 2xx status or with no HTTP reply at all. Any transport error then reads
    // as "no verifiable reply", even if a status arrived.
    if (!reply.error.isEmpty())
        return K5Problem{officialNoReply};
    if (!reply.http)
        return K5Problem{QStringLiteral("官方回应无效。")};
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parseError);
    // A parse error and a valid JSON array or scalar are both refused. Callers always get an
    // object.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return K5Problem{QStringLiteral("官方回应无法识别。")};
    return document.object();
}

// The decimal digits of a numeric id, only when the number is held exactly: an integer of
// JSON's integer range, or an integral double small enough to be exact.
std::optional<QString> officialExactDigits(const QJsonValue &value) {
    // A JSON integer held by Qt as a 64-bit integer comes back as LongLong and prints as-is. Other
    // numbers fall through to the double test.
    const QVariant held = value.toVariant();
    if (held.typeId() == QMetaType::LongLong)
        return QString::number(held.toLongLong());
    const double number = value.toDouble();
    // 2^53 is the largest range where every integral double is exact. 12345.0 gives "12345", while
    // 1.5 and 1e20 give none. Format 'f' with 0 decimals avoids an exponent such as "1.2345e+04".
    if (std::isfinite(number) && number == std::trunc(number) &&
        std::abs(number) <= 9007199254740992.0)
        return QString::number(number, 'f', 0);
    return std::nullopt;
}

// A string "6" is refused. The number 6 matches a request of 6, and 6.5 never does.
bool officialIsIntegerEqual(const QJsonValue &value, int expected) {
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return number == std::trunc(number) && number == double(expected);
}

// The reply's `resolution` must equal the request's string exactly, and `duration` must be a JSON
// number equal to the requested integer. Only then is `content.url` considered.
K5OfficialResult<QUrl> officialReceipt(const QJsonObject &task, const K5OfficialRequest &request) {
    const QJsonValue resolution = task.value(QLatin1String("resolution"));
    if (!resolution.isString() || resolution.toString() != request.resolution ||
        !officialIsIntegerEqual(task.value(QLatin1String("duration")), request.duration))
        return K5Problem{QStringLiteral("官方成片回执的分辨率或时长与本次请求不符。")};
    const QJsonValue content = task.value(QLatin1String("content"));
    const QJsonValue url = content.toObject().value(QLatin1String("url"));
    const QUrl address(url.toString(), QUrl::StrictMode);
    // The lookups above are harmless on a missing or wrong-typed `content`, because Qt gives an
    // empty object and string. The type checks here decide. The URL must parse in strict mode and
    // pass `K5OfficialRedirects::isSafe`.
    if (!content.isObject() || !url.isString() || !K5OfficialRedirects::isSafe(address))
        return K5Problem{QStringLiteral("官方任务已完成，但尚无有效的原片链接。")};
    return address;
}

} // namespace

// This also guards `readTask`, which appends the id to the query path. No slash, '?' or '%' can
// reach the URL.
bool K5OfficialTransport::isValidTaskID(const QString &taskID) {
    return officialWholeMatch("[A-Za-z0-9_-]{1,128}", taskID);
}

// Example: folder "/a", index 2, source "clip.MOV" gives "/a/reference-2.mov". A source without a
// suffix gives "reference-2." with a trailing dot.
QString K5OfficialTransport::stagedReferencePath(const QString &intentFolder, int index,
                                                 const K5OfficialInput &input) {
    const QString extension = QFileInfo(input.source.path()).suffix().toLower();
    return QDir(intentFolder).filePath(QStringLiteral("reference-%1.%2").arg(index).arg(extension));
}

QByteArray K5OfficialTransport::newBoundary() {
    // A new boundary per upload. `upload` uses the same value in the body and in the Content-Type
    // header, and the two must match.
    return "lumo-k5-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
}

K5OfficialResult<QByteArray> K5OfficialTransport::multipartBody(const QString &file,
                                                                const K5OfficialInput &input,
                                                                const QByteArray &boundary) {
    QString reason;
    // The descriptor is closed by `CloseOnExit` on every return below, the refusals included.
    const int fd = RegularFile::openDescriptor(file, &reason);
    if (fd < 0)
        return K5PlatformError{QStringLiteral("Cannot read “%1”: %2").arg(file, reason)};
    struct CloseOnExit {
        int fd;
        ~CloseOnExit() { ::close(fd); }
    } closeOnExit{fd};
    struct stat info;
    // The size comes from the open descriptor, so the file measured is the one read. A replacement
    // of the path in between is not picked up.
    if (::fstat(fd, &info) != 0)
        return K5PlatformError{QStringLiteral("Cannot read “%1”: %2")
                                   .arg(file, QString::fromLocal8Bit(std::strerror(errno)))};
    const qint64 size = info.st_size;
    const K5Problem mismatch{QStringLiteral("已选参考素材的归档摘要不匹配。")};
    // A file over the role's limit is refused with the same sentence as a digest mismatch, before
    // any memory is reserved.
    if (size > K5OfficialRoles::maxBytes(input.role))
        return mismatch;

    const QByteArray extension = QFileInfo(file).suffix().toLower().toUtf8();
    // Two parts: the fixed `purpose` field, then the file. The file is sent as
    // "input.<extension>", so the local name never leaves the machine.
    const QByteArray head = "--" + boundary +
                            "\r\n"
                            "Content-Disposition: form-data; name=\"purpose\"\r\n\r\n"
                            "video_generation_input\r\n"
                            "--" +
                            boundary +
                            "\r\n"
                            "Content-Disposition: form-data; name=\"file\"; filename=\"input." +
                            extension +
                            "\"\r\n"
                            "Content-Type: application/octet-stream\r\n\r\n";
    const QByteArray tail = "\r\n--" + boundary + "--\r\n";
    // Sized exactly and left uninitialized. The head is copied at 170, the file bytes by the read
    // loop, and the tail at 200, so no byte stays unwritten on success.
    QByteArray body(head.size() + size + tail.size(), Qt::Uninitialized);
    char *out = body.data();
    officialPreferLargePages(out, body.size());
    std::memcpy(out, head.constData(), size_t(head.size()));
    char *content = out + head.size();

    // One pass over the file: each piece is read straight into the body and digested there
    // while it is still in the cache. Reading beats a mapping here (measured: 64 ms against
    // 100-170 ms for 50 MB), which pays a fault per page on top of the same copy.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free);
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
        return K5PlatformError{QStringLiteral("SHA-256 is not available.")};
    // Reads go in 1 MiB pieces at explicit offsets (`pread`), so no shared file position matters.
    // A 2.5 MiB file takes reads of 1, 1 and 0.5 MiB.
    constexpr qint64 piece = 1048576;
    for (qint64 done = 0; done < size;) {
        const ssize_t got =
            ::pread(fd, content + done, size_t(std::min(piece, size - done)), off_t(done));
        // An interrupted read is retried at the same offset.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) // a file cut short meanwhile reads as a failure, never as a short body
            return K5PlatformError{
                QStringLiteral("Cannot read “%1”: %2")
                    .arg(file, QString::fromLocal8Bit(std::strerror(got < 0 ? errno : EIO)))};
        EVP_DigestUpdate(digest.get(), content + done, size_t(got));
        done += got;
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(digest.get(), value, &length) != 1)
        return K5PlatformError{QStringLiteral("SHA-256 is not available.")};
    // `toHex` yields lower-case hex, so `input.sha256` matches only when written in lower case.
    if (QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(value), int(length)).toHex()) != input.sha256)
        return mismatch;
    std::memcpy(content + size, tail.constData(), size_t(tail.size()));
    return body;
}

QCoro::Task<K5OfficialResult<QJsonObject>>
K5OfficialTransport::json(K5OfficialRegion region, QString path, QByteArray method, QByteArray body,
                          QByteArray contentType, K5OfficialAPI api, bool sendOnce) {
    QUrl url = K5OfficialRegions::baseURL(region);
    QString joined = url.path();
    if (!joined.endsWith(u'/'))
        joined += u'/';
    url.setPath(joined + path);
    K5Request request;
    request.url = url;
    request.method = method;
    request.timeoutSeconds = K5OfficialAPI::transferTimeoutSeconds;
    // Without a key for the region, nothing is sent and the key's error is answered.
    K5OfficialResult<QString> key = api.token(region);
    if (!key)
        co_return key.error();
    request.setHeader("Authorization", "Bearer " + key.value().toUtf8());
    request.setHeader("Accept", "application/json");
    // An empty content type, as `readTask` passes, sends no Content-Type header.
    if (!contentType.isEmpty())
        request.setHeader("Content-Type", contentType);
    request.body = body;
    request.sendOnce = sendOnce;
    K5Transfer transfer{request, {}, {}};
    const K5Reply reply = co_await api.control.perform(std::move(transfer));
    // Every reply, transport failure included, passes through the same judgement.
    co_return officialJudge(reply);
}

QCoro::Task<K5OfficialResult<QString>> K5OfficialTransport::upload(QString file,
                                                                   K5OfficialInput input,
                                                                   K5OfficialRegion region,
                                                                   K5OfficialAPI api) {
    const QByteArray boundary = newBoundary();
    // The lambda captures copies because it runs on a pool thread while this coroutine is
    // suspended.
    std::function<K5OfficialResult<QByteArray>()> build = [file, input, boundary] {
        return multipartBody(file, input, boundary);
    };
    K5OfficialResult<QByteArray> body = co_await k5OfficialOnWorker(std::move(build));
    if (!body)
        co_return body.error();
    const QString path = QStringLiteral("v1/files/upload");
    const QByteArray method = "POST";
    const QByteArray contentType = "multipart/form-data; boundary=" + boundary;
    K5OfficialResult<QJsonObject> reply =
        co_await json(region, path, method, body.value(), contentType, api);
    if (!reply)
        co_return reply.error();
    // Success needs `base_resp.status_code` to be the number 0 and `file` to be an object. The id
    // may be a string or a number.
    const QJsonValue base = reply.value().value(QLatin1String("base_resp"));
    const QJsonValue status = base.toObject().value(QLatin1String("status_code"));
    const QJsonValue fileObject = reply.value().value(QLatin1String("file"));
    const QJsonValue fileID = fileObject.toObject().value(QLatin1String("file_id"));
    if (!base.isObject() || !status.isDouble() || status.toDouble() != 0 || !fileObject.isObject())
        co_return K5Problem{officialUploadWithoutFileID};
    std::optional<QString> id;
    // A numeric id is turned into exact decimal digits, so 123456789012 stays "123456789012"
    // instead of a rounded or exponent form. An inexact number gives no id.
    if (fileID.isString())
        id = fileID.toString();
    else if (fileID.isDouble())
        id = officialExactDigits(fileID);
    if (!id || !K5OfficialRequest::isValidFileID(*id))
        co_return K5Problem{officialUploadWithoutFileID};
    co_return *id;
}

// Sent with `sendOnce`, so a dropped connection after the body left is not followed by a second
// send.
QCoro::Task<K5OfficialResult<QString>>
K5OfficialTransport::create(K5OfficialRegion region, QJsonObject body, K5OfficialAPI api) {
    const QString path = QStringLiteral("v2/video_generation");
    const QByteArray method = "POST";
    const QByteArray compact = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const QByteArray contentType = "application/json";
    K5OfficialResult<QJsonObject> reply =
        co_await json(region, path, method, compact, contentType, api, true);
    if (!reply)
        co_return reply.error();
    const QJsonValue taskID = reply.value().value(QLatin1String("task_id"));
    // Only a string id in the task-id format is accepted. A numeric `task_id` is refused.
    if (!taskID.isString() || !isValidTaskID(taskID.toString()))
        co_return K5Problem{QStringLiteral("创建回应中没有有效官方任务编号。")};
    co_return taskID.toString();
}

K5OfficialResult<K5OfficialTaskReading>
K5OfficialTransport::judgeTask(const QJsonObject &reply, const QString &taskID,
                               const K5OfficialRequest &request) {
    const QJsonValue wrapped = reply.value(QLatin1String("task"));
    // Both shapes are accepted: a reply wrapping the task in `task`, or the task fields at the top
    // level.
    const QJsonObject task = wrapped.isObject() ? wrapped.toObject() : reply;
    const QJsonValue id = task.value(QLatin1String("id"));
    const QJsonValue model = task.value(QLatin1String("model"));
    const QJsonValue status = task.value(QLatin1String("status"));
    static const QStringList statuses{QStringLiteral("queued"), QStringLiteral("running"),
                                      QStringLiteral("succeeded"), QStringLiteral("failed"),
                                      QStringLiteral("cancelled")};
    // The task must carry the asked id, the request's model id, and one of the five known
    // statuses. Any other value is a mismatch, not a status.
    if (task.isEmpty() || !id.isString() || id.toString() != taskID || !model.isString() ||
        model.toString() != K5OfficialRequest::modelID || !status.isString() ||
        !statuses.contains(status.toString()))
        return K5Problem{officialTaskMismatch};
    const QJsonValue type = task.value(QLatin1String("task_type"));
    // `task_type` may be absent. When present, it must be "generation".
    if (type.isString() && type.toString() != QLatin1String("generation"))
        return K5Problem{QStringLiteral("返回的不是视频生成任务。")};
    K5OfficialTaskReading reading;
    reading.status = status.toString();
    if (reading.status == QLatin1String("cancelled")) {
        reading.message = QStringLiteral("官方任务已取消。");
    } else if (reading.status == QLatin1String("failed")) {
        reading.message = QStringLiteral("官方生成失败");
        const QJsonValue error = task.value(QLatin1String("error"));
        const QJsonValue code = error.toObject().value(QLatin1String("code"));
        // The provider's error code is shown only when it is 1 to 64 of [A-Za-z0-9_-]. Example:
        // "quota_exceeded" gives "官方生成失败（quota_exceeded），可凭任务编号核对。". Any other code is left out.
        if (error.isObject() && code.isString() &&
            officialWholeMatch("[A-Za-z0-9_-]{1,64}", code.toString()))
            reading.message += QStringLiteral("（") + code.toString() + QStringLiteral("）");
        reading.message += QStringLiteral("，可凭任务编号核对。");
    } else if (reading.status == QLatin1String("succeeded")) {
        // A bad receipt does not fail the reading. The reading still says "succeeded" and carries
        // the problem in `receipt`. For "queued" and "running", only the status is filled.
        reading.receipt = officialReceipt(task, request);
    }
    return reading;
}

QCoro::Task<K5OfficialResult<K5OfficialTaskReading>>
K5OfficialTransport::readTask(QString taskID, K5OfficialRequest request, K5OfficialAPI api) {
    // Checked before the id is put into the path.
    if (!isValidTaskID(taskID))
        co_return K5Problem{QStringLiteral("官方任务编号无效。")};
    const QString path = QStringLiteral("v2/query/video_generation/") + taskID;
    const QByteArray method = "GET";
    const QByteArray none;
    K5OfficialResult<QJsonObject> reply =
        co_await json(request.region, path, method, none, none, api);
    if (!reply)
        co_return reply.error();
    co_return judgeTask(reply.value(), taskID, request);
}

namespace {

// The transfer's third field names the file the body is written to, here the temporary path.
QCoro::Task<K5OfficialResult<QString>>
officialDownloadVia(QUrl from, QString temporary, QString destination,
                    std::function<K5OfficialResult<K5Done>()> verify, K5OfficialSession session) {
    K5Request request;
    request.url = from;
    request.method = "GET";
    request.timeoutSeconds = K5OfficialAPI::transferTimeoutSeconds;
    K5Transfer transfer{request, {}, temporary};
    const K5Reply reply = co_await session.perform(std::move(transfer));
    if (!reply.error.isEmpty())
        co_return K5Problem{QStringLiteral("原片下载中断，请按现有官方任务编号补下载。")};
    // Only 200 is accepted here, not any 2xx.
    if (!reply.http || reply.status != 200)
        co_return K5Problem{QStringLiteral("原片链接已失效或不可读，下次查询将重新获取。")};
    // Judged here: a cut-short file may not even open as a video.
    if (reply.bodyCutShort ||
        (reply.contentLength >= 0 && reply.bytesWritten != reply.contentLength))
        co_return K5Problem{QStringLiteral("原片下载不完整。")};
    // An empty `verify` skips the project check.
    if (verify) {
        if (K5OfficialResult<K5Done> verified = verify(); !verified)
            co_return verified.error();
    }
    const std::optional<QString> noDigest;
    K5Result<QString> stored =
        co_await K5Gateway::receiveOriginal(temporary, reply.contentLength, destination, noDigest);
    if (!stored)
        co_return K5OfficialError::from(stored.error());
    co_return stored.value();
}

} // namespace

QCoro::Task<K5OfficialResult<QString>>
K5OfficialTransport::download(QUrl from, QString destination,
                              std::function<K5OfficialResult<K5Done>()> verify,
                              K5OfficialSession session) {
    // The address is checked again here, since callers may pass one not taken from `judgeTask`.
    if (!K5OfficialRedirects::isSafe(from))
        co_return K5Problem{QStringLiteral("官方视频下载地址无效。")};
    // A UUID in the name keeps concurrent downloads from sharing a temporary file.
    const QString temporary =
        QDir(QDir::tempPath())
            .filePath(QStringLiteral("lumo-k5-official-") +
                      QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".mp4"));
    K5OfficialResult<QString> stored =
        co_await officialDownloadVia(from, temporary, destination, std::move(verify), session);
    // Removed on every way out, the checks' refusals included.
    ::unlink(QFile::encodeName(temporary).constData());
    co_return stored;
}
