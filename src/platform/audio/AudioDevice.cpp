#include "platform/audio/AudioDevice.h"

#include "platform/audio/PulseAudioDevice.h"

#include <map>
#include <mutex>

struct AudioDevice::Watchers {
    std::mutex lock;
    std::map<WatchHandle, std::function<void()>> changed;
    WatchHandle next = 1;
    // Held while watchers are called, so that unwatching waits for a call in progress;
    // recursive so that a watcher may unwatch itself.
    std::recursive_mutex calling;
};

AudioDevice::AudioDevice() : m_watchers(std::make_shared<Watchers>()) {}

AudioDevice::~AudioDevice() = default;

AudioDevice::WatchHandle AudioDevice::watchDefaultDevice(std::function<void()> changed) {
    std::lock_guard guard(m_watchers->lock);
    const WatchHandle handle = m_watchers->next++;
    m_watchers->changed.emplace(handle, std::move(changed));
    return handle;
}

void AudioDevice::unwatchDefaultDevice(WatchHandle handle) {
    std::lock_guard calling(m_watchers->calling);
    std::lock_guard guard(m_watchers->lock);
    m_watchers->changed.erase(handle);
}

void AudioDevice::defaultDeviceChanged() {
    std::lock_guard calling(m_watchers->calling);
    // Called outside the lock so a watcher may watch or unwatch.
    std::map<WatchHandle, std::function<void()>> changed;
    {
        std::lock_guard guard(m_watchers->lock);
        changed = m_watchers->changed;
    }
    for (auto &[handle, call] : changed) {
        bool still;
        {
            std::lock_guard guard(m_watchers->lock);
            still = m_watchers->changed.contains(handle);
        }
        if (still)
            call();
    }
}

std::shared_ptr<AudioDevice> AudioDevice::system() {
    if (qgetenv("LUMO_AUDIO") == "null")
        return std::make_shared<NullAudioDevice>(PlayerClock::steady());
    return std::make_shared<PulseAudioDevice>();
}
