// What the member status strip knows and says: it asks the workbench for its status at once
// and again 15 s after each answer while a member credential is available and the window is
// active, drops answers of a poll that was replaced (connected, active or a refresh press
// changed), and re-judges the age of its sample every 3 s. `texts()` is everything the strip
// shows; the widget only draws it. Main thread only.
#pragma once

#include "k5/K5BackendReading.h"
#include "k5/K5Error.h"
#include "k5/K5Gateway.h"
#include "platform/MainLoop.h"

#include <QObject>

#include <functional>
#include <optional>

// The strip's texts at one instant.
struct K5BackendStripTexts {
    bool connected = false;
    QString k5, qwen;       // "K5  " / "Qwen 3.8 27B  " and the model's label
    QString k5Tip, qwenTip; // sample times, whatever the reading's age
    QString requests, workflows;
    QString admission; // "暂停接单", "可接单" or empty
    bool admissionBlocking = false;
    QString status; // the second row's first text
    bool statusIsProblem = false;
    QString admissionMessage; // "· " and the admission message, or empty
    QString refreshed;        // "· 刷新 " and the last fetch's time, or empty
    bool refreshEnabled = false;
    // In place of the five texts while not connected: the sign-in hint, or why this build
    // cannot reach the member service at all.
    QString signIn;
};

class K5BackendPoll : public QObject {
    Q_OBJECT
  public:
    static constexpr double pollInterval = 15.0;
    static constexpr double clockInterval = 3.0;
    static inline const QString path = QStringLiteral("/v1/workbench/status");

    using Answer = std::function<void(const K5Result<QJsonObject> &)>;
    // Sends one status request; the answer comes to `context`'s thread, never after
    // `context` is gone.
    using Fetch = std::function<void(QObject *context, Answer answer)>;

    explicit K5BackendPoll(bool connected, MainLoop &loop = MainLoop::shared(),
                           Fetch fetch = gatewayFetch(), QObject *parent = nullptr);
    ~K5BackendPoll() override;

    // The one gateway of every strip, looking the credential up at each request.
    static const K5Gateway &gateway();
    static Fetch gatewayFetch();

    // The build cannot reach the member service: nothing is asked, `why` is shown in place of
    // the sign-in hint, and refresh stays off.
    void setUnavailable(const QString &why);
    // The strip is shown: the clock starts and so does the first poll.
    void start();
    // The window became active or stopped being so.
    void setActive(bool active);
    // The refresh button.
    void pressRefresh();

    bool connected() const { return m_connected; }
    bool active() const { return m_active; }
    bool fetching() const { return m_fetching; }
    qint64 refresh() const { return m_refresh; }
    const std::optional<K5BackendReading> &reading() const { return m_reading; }
    const std::optional<QString> &problem() const { return m_problem; }
    const std::optional<QDateTime> &lastFetch() const { return m_lastFetch; }
    // Requests sent so far.
    int requests() const { return m_requests; }
    // "true-true-0": connected, active and refresh; a change restarts the poll.
    QString key() const;

    K5BackendStripTexts texts() const { return texts(m_loop.now()); }
    K5BackendStripTexts texts(const QDateTime &now) const;

  signals:
    // State or the clock moved on: the strip redraws.
    void changed();

  private:
    void restart();
    void request();
    void answered(const K5Result<QJsonObject> &reply);

    MainLoop &m_loop;
    Fetch m_fetch;
    bool m_connected;
    bool m_active = false;
    bool m_started = false;
    bool m_fetching = false;
    qint64 m_refresh = 0;
    std::optional<K5BackendReading> m_reading;
    std::optional<QString> m_problem;
    std::optional<QDateTime> m_lastFetch;
    std::optional<QString> m_unavailable;
    QString m_key;
    // Moves on with every new poll, so answers of a replaced one are dropped.
    quint64 m_generation = 0;
    TimerHandle m_sleep = 0;
    TimerHandle m_clock = 0;
    int m_requests = 0;
};
