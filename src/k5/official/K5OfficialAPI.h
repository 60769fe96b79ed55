// The two sessions all official traffic runs over and the key function every call takes.
// `control` carries the authorized calls and follows no redirect: a 3xx is the answer.
// `cdn` fetches result videos and follows a redirect in our own loop, only to a safe address
// (https, a host, no user or password), as a fresh GET without any header of the first
// request, at most 16 hops; a refused hop makes the 3xx the answer. Both go through the
// member network thread (no cookies, no cache, TLS errors never ignored), 90 s without a byte
// moving. Values; any thread with an event loop.
#pragma once

#include "k5/K5Network.h"
#include "k5/official/K5OfficialError.h"
#include "k5/official/K5OfficialRequest.h"

#include <QJsonObject>

#include <qcoro/qcorotask.h>

#include <functional>

namespace K5OfficialRedirects {
// https (any case), a non-empty host, neither user name nor password.
bool isSafe(const QUrl &url);
inline constexpr int maxHops = 16;
} // namespace K5OfficialRedirects

struct K5OfficialSession {
    bool allowDownloadRedirect = false;
    // Sends one transfer and answers its reply; the member network unless a test sets it.
    std::function<QCoro::Task<K5Reply>(K5Transfer)> send;

    // Sends `transfer` and answers the final reply, following redirects by the rule above.
    QCoro::Task<K5Reply> perform(K5Transfer transfer) const;
};

using K5OfficialToken = std::function<K5OfficialResult<QString>(K5OfficialRegion)>;

struct K5OfficialAPI {
    K5OfficialSession control;
    K5OfficialSession cdn;
    K5OfficialToken token;

    static inline constexpr int transferTimeoutSeconds = 90;

    static K5OfficialSession session(bool allowDownloadRedirect);
    // Created once: the two sessions and the stored keys.
    static const K5OfficialAPI &shared();
    // The given sessions with one key fixed for one region; asking for the other region fails
    // with "官方任务地区不匹配。" without reading the store.
    static K5OfficialAPI pinned(K5OfficialSession control, K5OfficialSession cdn,
                                K5OfficialRegion region, QString key);
};
