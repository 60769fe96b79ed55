// The watch behind the member web login: it follows the cookies of a private web view and,
// once the service's two session cookies are there, asks the service ("auth/status") whether
// they form a signed-in session. A confirmed session is delivered once; reading failures are
// reported and the watch goes on. A watch is at most five looks 0.4 s apart; the next cookie
// change or finished page starts a fresh one. The web view itself stays in the sheet: this
// type sees only its cookies, so tests drive it without a browser. Main thread only.
#pragma once

#include "k5/K5Error.h"
#include "k5/K5Network.h"
#include "k5/K5WebSession.h"
#include "platform/MainLoop.h"

#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

class K5LoginWatch : public QObject {
    Q_OBJECT
  public:
    using Completion = std::function<void(K5Result<K5WebSession>)>;

    static constexpr int maxLooks = 5;
    static constexpr double lookPause = 0.4;

    explicit K5LoginWatch(Completion complete, MainLoop &loop = MainLoop::shared(),
                          QObject *parent = nullptr);
    ~K5LoginWatch() override;

    // The service's login page, coming back to the studio after sign-in; empty without a
    // base address.
    static QUrl loginURL();
    // The session check, sent with the two cookies; empty without a base address.
    static K5Result<K5Request> statusRequest(const QNetworkCookie &session,
                                             const QNetworkCookie &csrf);
    // The first cookie of the list with this exact name that is secure and whose domain (dots
    // at either end taken off) is exactly the base address's host.
    static std::optional<QNetworkCookie> cookie(const QByteArray &name,
                                                const QList<QNetworkCookie> &cookies);
    // The session a confirming status reply makes of the two cookies.
    static K5WebSession session(const QNetworkCookie &sessionCookie,
                                const QNetworkCookie &csrfCookie, const QJsonObject &status);

    // The web view's cookie store as it changes, kept in the order the store reported them.
    void cookieAdded(const QNetworkCookie &cookie);
    void cookieRemoved(const QNetworkCookie &cookie);
    const QList<QNetworkCookie> &cookies() const { return m_cookies; }

    // The web view exists (made) or is gone; without one no watch starts.
    void setViewAlive(bool alive) { m_viewAlive = alive; }
    // A cookie changed or a page finished: starts a watch unless one runs or all is done.
    void check();
    // The sheet goes away: nothing further is looked at or delivered.
    void stop();

    bool done() const { return m_done; }
    bool watching() const { return m_watching; }
    // Status requests sent so far, for tests.
    int statusRequests() const { return m_statusRequests; }

  private:
    void look();
    void judge(const K5Reply &reply, const QNetworkCookie &session, const QNetworkCookie &csrf);
    void pause();
    void end();
    void report(const QString &message);

    Completion m_complete;
    MainLoop &m_loop;
    QList<QNetworkCookie> m_cookies;
    bool m_viewAlive = false;
    bool m_done = false;
    bool m_watching = false;
    int m_look = 0;
    // Moves on at every watch's end, so a late reply of a stopped watch is dropped.
    quint64 m_generation = 0;
    TimerHandle m_pause = 0;
    int m_statusRequests = 0;
};
