/*
 * Counts active players under one mutex, and wakes every waitIdle caller each time a leave finds
 * the count at 0.
 */
#include "PlaybackGate.h"

PlaybackGate &PlaybackGate::shared() {
    static PlaybackGate gate;
    return gate;
}

void PlaybackGate::enter() {
    std::lock_guard lock(m_lock);
    ++m_count;
}

void PlaybackGate::leave() {
    std::lock_guard lock(m_lock);
    // An unmatched leave stays at 0 instead of going negative.
    if (m_count > 0)
        --m_count;
    if (m_count == 0)
        m_idle.notify_all();
}

int PlaybackGate::count() const {
    std::lock_guard lock(m_lock);
    return m_count;
}

void PlaybackGate::waitIdle() {
    std::unique_lock lock(m_lock);
    m_idle.wait(lock, [this] { return m_count == 0; });
}
