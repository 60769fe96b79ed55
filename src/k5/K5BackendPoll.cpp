/*
 * Polls the workbench status for the strip. `start` begins a clock that emits `changed` every
 * `clockInterval` and calls `restart`. `restart` records the key, moves the generation on, cancels
 * the pending sleep, then either goes idle or calls `request`. The answer reaches `answered` only
 * while its generation is current. `answered` stores the reading or the problem and schedules the
 * next `request`. `texts` derives every string from this state at a given instant.
 */
#include "k5/K5BackendPoll.h"

#include <qcoro/qcorotask.h>

namespace {

// A GET with no body and no key, awaited as a coroutine.
QCoro::Task<K5Result<QJsonObject>> backendFetchStatus() {
    const QString path = K5BackendPoll::path;
    const QByteArray method = "GET";
    const std::optional<QJsonObject> noBody;
    const std::optional<QString> noKey;
    co_return co_await K5BackendPoll::gateway().json(path, method, noBody, noKey);
}

} // namespace

K5BackendPoll::K5BackendPoll(bool connected, MainLoop &loop, Fetch fetch, QObject *parent)
    : QObject(parent), m_loop(loop), m_fetch(std::move(fetch)), m_connected(connected) {}

// Cancels both timers so neither callback runs on a destroyed poll.
K5BackendPoll::~K5BackendPoll() {
    m_loop.cancel(m_sleep);
    m_loop.cancel(m_clock);
}

// A function-local static, built on first use and shared by every poll.
const K5Gateway &K5BackendPoll::gateway() {
    static const K5Gateway shared;
    return shared;
}

K5BackendPoll::Fetch K5BackendPoll::gatewayFetch() {
    return [](QObject *context, Answer answer) {
        QCoro::connect(
            backendFetchStatus(), context,
            [answer = std::move(answer)](const K5Result<QJsonObject> &reply) { answer(reply); });
    };
}

// Connected, inactive and refreshed twice gives "true-false-2", so each refresh press yields a new
// key.
QString K5BackendPoll::key() const {
    return QString::fromLatin1(m_connected ? "true" : "false") + u'-' +
           QString::fromLatin1(m_active ? "true" : "false") + u'-' + QString::number(m_refresh);
}

// Clearing `m_connected` sends `restart` down its idle branch. Before `start`, the state is only
// recorded.
void K5BackendPoll::setUnavailable(const QString &why) {
    m_unavailable = why;
    m_connected = false;
    if (m_started)
        restart();
}

// The clock runs from here until destruction, even while the poll is idle.
void K5BackendPoll::start() {
    if (m_started)
        return;
    m_started = true;
    m_clock = m_loop.every(clockInterval, [this] { emit changed(); });
    restart();
}

void K5BackendPoll::setActive(bool active) {
    if (active == m_active)
        return;
    m_active = active;
    if (m_started && key() != m_key)
        restart();
}

// While a request is out, a press is ignored, so presses cannot stack requests.
void K5BackendPoll::pressRefresh() {
    if (!m_connected || m_fetching)
        return;
    ++m_refresh;
    if (m_started)
        restart();
}

// The generation moves on before anything else, so an answer still in flight from the old poll is
// dropped. That is also why the idle branch clears `m_fetching`.
void K5BackendPoll::restart() {
    m_key = key();
    ++m_generation;
    m_loop.cancel(m_sleep);
    if (!m_connected || !m_active) {
        m_fetching = false;
        emit changed();
        return;
    }
    request();
}

void K5BackendPoll::request() {
    m_fetching = true;
    ++m_requests;
    emit changed();
    const quint64 generation = m_generation;
    m_fetch(this, [this, generation](const K5Result<QJsonObject> &reply) {
        // A replaced poll's answer changes nothing.
        if (generation == m_generation)
            answered(reply);
    });
}

// A failure drops the old reading as well, so the strip shows the problem rather than an outdated
// sample.
void K5BackendPoll::answered(const K5Result<QJsonObject> &reply) {
    if (reply) {
        m_reading = K5BackendReading::fromJson(reply.value());
        m_problem.reset();
    } else {
        m_reading.reset();
        m_problem = reply.message();
    }
    m_lastFetch = m_loop.now();
    m_fetching = false;
    emit changed();
    const quint64 generation = m_generation;
    // `m_sleep` is zeroed on firing, so a later cancel does not target a timer that has already
    // run.
    m_sleep = m_loop.after(pollInterval, [this, generation] {
        m_sleep = 0;
        if (generation == m_generation)
            request();
    });
}

// While not connected, only `connected`, `refreshEnabled` (false) and `signIn` are filled in.
K5BackendStripTexts K5BackendPoll::texts(const QDateTime &now) const {
    K5BackendStripTexts texts;
    texts.connected = m_connected;
    texts.refreshEnabled = m_connected && !m_fetching;
    texts.signIn = m_unavailable.value_or(QStringLiteral("登录后可查看模型和队列"));
    if (!m_connected)
        return texts;
    // A stale reading gives empty default models for the labels and counts, but the tips still
    // show its observed times.
    const bool fresh = m_reading && m_reading->isFresh(now);
    const K5BackendReading::Model none;
    const K5BackendReading::Model &k5 = fresh ? m_reading->k5 : none;
    const K5BackendReading::Model &qwen = fresh ? m_reading->qwen : none;
    texts.k5 = QStringLiteral("K5  ") + k5.label(now);
    texts.qwen = QStringLiteral("Qwen 3.8 27B  ") + qwen.label(now);
    const auto tip = [](const std::optional<QDateTime> &observed) {
        return observed ? K5BackendReading::timeOfDay(*observed) : QStringLiteral("未知");
    };
    texts.k5Tip =
        QStringLiteral("K5 模型采样 ") + tip(m_reading ? m_reading->k5.observed : std::nullopt);
    texts.qwenTip =
        QStringLiteral("Qwen 模型采样 ") + tip(m_reading ? m_reading->qwen.observed : std::nullopt);
    texts.requests =
        QStringLiteral("请求 ") + (fresh ? K5BackendReading::countText(qwen.running, qwen.queued)
                                         : K5BackendReading::countText(std::nullopt, std::nullopt));
    texts.workflows = QStringLiteral("工作流 ") +
                      (fresh ? K5BackendReading::countText(m_reading->running, m_reading->queued)
                             : K5BackendReading::countText(std::nullopt, std::nullopt));
    if (fresh && m_reading->blocking) {
        texts.admissionBlocking = *m_reading->blocking;
        texts.admission =
            texts.admissionBlocking ? QStringLiteral("暂停接单") : QStringLiteral("可接单");
    }
    // Precedence: the problem first, then the sample time, marked expired when stale, then a
    // reading-in-progress or unknown text.
    if (m_problem) {
        texts.status = *m_problem;
        texts.statusIsProblem = true;
    } else if (m_reading && m_reading->observed) {
        texts.status = (fresh ? QStringLiteral("采样 ") : QStringLiteral("采样已过期 ")) +
                       K5BackendReading::timeOfDay(*m_reading->observed);
        if (fresh && m_reading->blocking.value_or(false) && m_reading->message)
            texts.admissionMessage = QStringLiteral("· ") + *m_reading->message;
    } else {
        texts.status =
            m_fetching ? QStringLiteral("正在读取运行状态…") : QStringLiteral("采样时间未知");
    }
    // Stamped on every answer, whether it succeeded or failed.
    if (m_lastFetch)
        texts.refreshed = QStringLiteral("· 刷新 ") + K5BackendReading::timeOfDay(*m_lastFetch);
    return texts;
}
