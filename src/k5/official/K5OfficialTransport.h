// The calls to the official video API: one authorized call (`json`), uploading a reference,
// the create call, reading a task and downloading its original. Every reply is judged the same
// way: no reply, not HTTP, a status outside 200 to 299, a body that is not a JSON object, each
// with its own sentence. Upload bodies are built on a worker; the rest awaits on the caller's
// thread without blocking it.
#pragma once

#include "k5/official/K5OfficialAPI.h"
#include "k5/official/K5OfficialError.h"
#include "k5/official/K5OfficialRequest.h"

#include <QByteArray>
#include <QJsonObject>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// What a query reply says about the task, after the identity checks.
struct K5OfficialTaskReading {
    // "queued", "running", "succeeded", "failed" or "cancelled".
    QString status;
    // For "failed" and "cancelled": the job's message.
    QString message;
    // For "succeeded": the original's address, or why the result cannot be taken yet.
    std::optional<K5OfficialResult<QUrl>> receipt;
};

namespace K5OfficialTransport {

// "^[A-Za-z0-9_-]{1,128}$"
bool isValidTaskID(const QString &taskID);
// "reference-<index>.<lower-case extension of the source>" in the intent's folder.
QString stagedReferencePath(const QString &intentFolder, int index, const K5OfficialInput &input);
// "lumo-k5-" + a new upper-case UUID.
QByteArray newBoundary();

// The multipart body of one staged file; refused ("已选参考素材的归档摘要不匹配。") when the
// file is over the role's limit or its digest is not the input's. Blocking: call on a worker.
K5OfficialResult<QByteArray> multipartBody(const QString &file, const K5OfficialInput &input,
                                           const QByteArray &boundary);

// One authorized call: the region's base address plus `path`, the region's key as a bearer
// token, sent on `api.control`; answers the reply's JSON object. `sendOnce` (the paid create)
// keeps the transport from sending the body again after a dropped connection.
QCoro::Task<K5OfficialResult<QJsonObject>> json(K5OfficialRegion region, QString path,
                                                QByteArray method, QByteArray body,
                                                QByteArray contentType, K5OfficialAPI api,
                                                bool sendOnce = false);

// Uploads one staged file; answers its file id.
QCoro::Task<K5OfficialResult<QString>> upload(QString file, K5OfficialInput input,
                                              K5OfficialRegion region, K5OfficialAPI api);

// The create call with the create body; answers the task id.
QCoro::Task<K5OfficialResult<QString>> create(K5OfficialRegion region, QJsonObject body,
                                              K5OfficialAPI api);

// Queries one task of `request` and judges the reply's identity and, for a finished task, its
// receipt. The job's own changes are made by its caller.
QCoro::Task<K5OfficialResult<K5OfficialTaskReading>>
readTask(QString taskID, K5OfficialRequest request, K5OfficialAPI api);
// The reply part of `readTask`, for a reply object already received.
K5OfficialResult<K5OfficialTaskReading> judgeTask(const QJsonObject &reply, const QString &taskID,
                                                  const K5OfficialRequest &request);

// Fetches an original with `session` (the cdn one follows safe redirects) into a temporary
// file, checks the project with `verify`, and receives it at `destination` (complete, a video
// track, never over other content); answers the stored file's digest. The temporary file
// never remains.
QCoro::Task<K5OfficialResult<QString>> download(QUrl from, QString destination,
                                                std::function<K5OfficialResult<K5Done>()> verify,
                                                K5OfficialSession session);

} // namespace K5OfficialTransport
