// A cache that worker threads share: looked up under its lock, filled with what a caller made
// outside it, and emptied whole when an insertion finds it above its limit. There is no
// eviction order: what it holds is cheap enough to make again, and a lookup pays nothing for
// bookkeeping. Any thread.
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

// A few dozen entries searched in order, for keys that have equality but no cheap hash (a
// picture's coverage, say). The part of std::unordered_map's interface LockedCache uses.
template <class Key, class Value> class SmallMap {
  public:
    using Entries = std::vector<std::pair<Key, Value>>;
    typename Entries::iterator find(const Key &key) {
        return std::find_if(m_entries.begin(), m_entries.end(),
                            [&](const auto &entry) { return entry.first == key; });
    }
    typename Entries::iterator end() { return m_entries.end(); }
    void emplace(Key key, Value value) { m_entries.emplace_back(std::move(key), std::move(value)); }
    size_t size() const { return m_entries.size(); }
    void clear() { m_entries.clear(); }

  private:
    Entries m_entries;
};

template <class Key, class Value, class Map = std::unordered_map<Key, Value>> class LockedCache {
  public:
    // An insertion that finds more than `limit` entries empties the cache first.
    explicit LockedCache(qsizetype limit) : m_limit(limit) {}

    std::optional<Value> find(const Key &key) {
        std::lock_guard guard(m_lock);
        const auto found = m_entries.find(key);
        if (found == m_entries.end())
            return std::nullopt;
        return found->second;
    }

    // Keeps `value` for `key` and returns what the cache holds for it: when another thread
    // kept one meanwhile, that one stays.
    Value keep(Key key, Value value) {
        std::lock_guard guard(m_lock);
        if (const auto found = m_entries.find(key); found != m_entries.end())
            return found->second;
        if (qsizetype(m_entries.size()) > m_limit)
            m_entries.clear();
        m_entries.emplace(std::move(key), value);
        return value;
    }

    // The value for `key`, made by `make()` outside the lock on a miss. A made value for which
    // `isNone` answers true is returned but not kept.
    template <class Make, class IsNone> Value get(const Key &key, Make make, IsNone isNone) {
        if (std::optional<Value> hit = find(key))
            return std::move(*hit);
        Value value = make();
        if (isNone(value))
            return value;
        return keep(key, std::move(value));
    }

    int count() {
        std::lock_guard guard(m_lock);
        return int(m_entries.size());
    }

    void clear() {
        std::lock_guard guard(m_lock);
        m_entries.clear();
    }

  private:
    std::mutex m_lock;
    qsizetype m_limit;
    Map m_entries;
};
