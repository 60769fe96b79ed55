// The one cancel token of a long piece of reference work, and the outcome such work returns.
//
// A token is a flag plus actions: cancelling sets the flag and runs every registered action
// once (stopping a reader, killing a worker process). Any thread.
#pragma once

#include "k5/K5Error.h"
#include "model/K5Problem.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

class K5ReferenceCancel {
  public:
    // Removes its action when destroyed; once that returns the action is not running and
    // never will. Never destroy one from inside its own action.
    class Subscription {
      public:
        Subscription() = default;
        Subscription(std::shared_ptr<K5ReferenceCancel> token, int id)
            : m_token(std::move(token)), m_id(id) {}
        ~Subscription() { reset(); }
        Subscription(Subscription &&other) noexcept
            : m_token(std::move(other.m_token)), m_id(other.m_id) {}
        Subscription &operator=(Subscription &&other) noexcept {
            if (this != &other) {
                reset();
                m_token = std::move(other.m_token);
                m_id = other.m_id;
            }
            return *this;
        }
        void reset() {
            if (m_token)
                m_token->remove(m_id);
            m_token.reset();
        }

      private:
        std::shared_ptr<K5ReferenceCancel> m_token;
        int m_id = 0;
    };

    void cancel() {
        std::map<int, std::function<void()>> actions;
        {
            std::lock_guard lock(m_lock);
            if (m_cancelled)
                return;
            m_cancelled = true;
            actions.swap(m_actions);
            m_running = true;
        }
        for (auto &[id, action] : actions)
            action();
        std::lock_guard lock(m_lock);
        m_running = false;
        m_idle.notify_all();
    }

    bool isCancelled() const {
        std::lock_guard lock(m_lock);
        return m_cancelled;
    }

    // Runs `action` on cancel, or at once on this thread when the token is already cancelled.
    static Subscription onCancel(const std::shared_ptr<K5ReferenceCancel> &token,
                                 std::function<void()> action) {
        if (!token)
            return {};
        {
            std::lock_guard lock(token->m_lock);
            if (!token->m_cancelled) {
                const int id = ++token->m_nextID;
                token->m_actions.emplace(id, std::move(action));
                return Subscription(token, id);
            }
        }
        action();
        return {};
    }

  private:
    void remove(int id) {
        std::unique_lock lock(m_lock);
        m_actions.erase(id);
        m_idle.wait(lock, [this] { return !m_running; });
    }

    mutable std::mutex m_lock;
    std::condition_variable m_idle;
    bool m_cancelled = false;
    bool m_running = false;
    int m_nextID = 0;
    std::map<int, std::function<void()>> m_actions;
};

using K5ReferenceCancelPtr = std::shared_ptr<K5ReferenceCancel>;

inline bool isCancelled(const K5ReferenceCancelPtr &token) { return token && token->isCancelled(); }

struct K5Cancelled {
    bool operator==(const K5Cancelled &) const = default;
};

// A value, a failure with its one sentence, or cancelled. Errors never leave as exceptions.
template <class T> class K5ReferenceOutcome {
  public:
    K5ReferenceOutcome(T value) : m_state(std::move(value)) {}
    K5ReferenceOutcome(K5Problem problem) : m_state(std::move(problem)) {}
    K5ReferenceOutcome(K5Cancelled) : m_state(K5Cancelled{}) {}

    bool ok() const { return std::holds_alternative<T>(m_state); }
    bool isCancelled() const { return std::holds_alternative<K5Cancelled>(m_state); }
    const T &value() const { return std::get<T>(m_state); }
    T &value() { return std::get<T>(m_state); }
    // Empty for a success; the platform's cancellation sentence for a cancel.
    QString message() const {
        if (const auto *p = std::get_if<K5Problem>(&m_state))
            return p->errorDescription;
        return isCancelled() ? QStringLiteral("操作已取消。") : QString();
    }
    const K5Problem *problem() const { return std::get_if<K5Problem>(&m_state); }

  private:
    std::variant<T, K5Problem, K5Cancelled> m_state;
};
