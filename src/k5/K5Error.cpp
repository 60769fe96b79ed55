/*
 * Maps each error kind to its sentence: HTTP statuses fall into fixed groups, and the other two
 * kinds return their stored text.
 */
#include "k5/K5Error.h"

QString K5HTTPError::errorDescription() const {
    const QString number = QString::number(status);
    // 401 and 403 share the identity sentence, and 429 and 503 share the busy one. Any other
    // status, 500 for example, gets the generic sentence.
    switch (status) {
    case 401:
    case 403:
        return QStringLiteral("TRIVO 身份或权限不足（HTTP %1）。请核对登录账号或成员 Key。")
            .arg(number);
    case 422:
        return QStringLiteral("配方或素材未通过 TRIVO 预检（HTTP 422）。");
    case 429:
    case 503:
        return QStringLiteral("TRIVO 暂时无法接单（HTTP %1）。已有任务可稍后续查。").arg(number);
    default:
        return QStringLiteral("TRIVO 返回 HTTP %1。").arg(number);
    }
}

QString K5Error::message() const {
    if (const auto *p = problem())
        return p->errorDescription;
    if (const auto *h = http())
        return h->errorDescription();
    // Neither a problem nor an HTTP error, so the variant holds the platform error.
    return std::get<K5PlatformError>(m_error).errorDescription;
}
