// The frozen quote of one official generation intent: which project, document, shot draft and
// request are paid for, at which estimate. It is written once as "official-quote.json" in the
// intent's ledger folder (compact JSON, sorted keys, "/" unescaped, durable), and the SHA-256
// of the bytes on disk is the receipt handed back to submit. Recording and verifying hold the
// intent's ledger lock; both are synchronous file work.
#pragma once

#include "k5/jobs/K5Job.h"
#include "k5/official/K5OfficialAPI.h"
#include "k5/official/K5OfficialError.h"
#include "k5/official/K5OfficialRequest.h"
#include "k5/reference/K5ReferenceCancel.h"
#include "model/K5Shot.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

class K5Jobs;
struct Project;

namespace K5QuoteText {
inline const QString differentQuote =
    QStringLiteral("此意图已有不同的官方报价，请保留原记录并为新版本另建编号。");
inline const QString intentUsed = QStringLiteral("此意图已用于其他任务，不能改写为新报价。");
inline const QString badDigest = QStringLiteral("请提供原报价的 SHA-256 摘要。");
inline const QString noQuote = QStringLiteral("未找到此意图的官方报价。");
inline const QString digestMismatch = QStringLiteral("报价摘要不符，已阻止官方投递。");
inline const QString targetMismatch = QStringLiteral("报价目标或价格版本不匹配。");
inline const QString projectChanged =
    QStringLiteral("工程身份或镜头稿在报价后改变，请创建新报价。");
} // namespace K5QuoteText

struct K5OfficialQuote {
    QUuid id;
    QUuid project;
    QUuid shotID;
    QUrl wick; // canonical file URL of the project document
    QString title;
    QString prompt;
    K5OfficialRequest request;
    std::optional<QUuid> draftVersionID;
    std::optional<QString> draftRevision;
    QString displayedEstimate;
    QString priceRevision;

    bool operator==(const K5OfficialQuote &) const = default;

    // Checks the request against the contract with the shot's prompt first.
    static K5OfficialResult<K5OfficialQuote> make(const QUuid &id, const QUuid &project,
                                                  const QUrl &wick, const K5Shot &shot,
                                                  const K5OfficialRequest &request);

    static QString fileURL(const QUuid &intent);

    bool matches(const Project &project) const;
    bool matches(const K5Shot &shot) const;

    QJsonObject toJson() const;
    static K5OfficialResult<K5OfficialQuote> fromJson(const QJsonObject &object);
    // The bytes as recorded: compact, keys sorted, slashes unescaped.
    QByteArray encoded() const;

    // Writes the record, or finds the same quote already recorded; the digest of the file.
    K5OfficialResult<QString> record() const;
    // The submission-time check: digest, target, price rules, and the saved document.
    static K5OfficialResult<K5OfficialQuote> verify(const QUuid &intent, const QString &digest,
                                                    const QUuid &project, const QUrl &wick,
                                                    const QUuid &shot);

    // Main thread: verifies on a worker, runs the paid submission on `store` (the app-wide job
    // list when none) and answers the quote with the job record standing for it. `cancel`
    // (the caller's) stops it before the create call is sent, never after.
    static QCoro::Task<K5OfficialResult<std::pair<K5OfficialQuote, K5Job>>>
    submit(QUuid intent, QString digest, QUuid project, QUrl wick, QUuid shot, K5OfficialAPI api,
           K5Jobs *store = nullptr, K5ReferenceCancelPtr cancel = {});

    // What the quote tool prints after recording.
    QJsonObject toolJSON(const QString &digest) const;
};
