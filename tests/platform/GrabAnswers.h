// Collects the answers of frame grabbers in the order they come, with the thread each came on.
#pragma once

#include "platform/av/FrameGrabber.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct Answer {
    int request = 0;
    std::optional<QImage> image;
    double time = 0;
    QString error;
    std::thread::id thread;
    std::string threadName;
};

class Answers {
  public:
    FrameGrabber::Completion callbackFor(int request) {
        return [this, request](std::optional<QImage> image, double time, QString error) {
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard lock(m_mutex);
            m_answers.push_back({request, std::move(image), time, std::move(error),
                                 std::this_thread::get_id(), name});
            m_changed.notify_all();
        };
    }

    // The answers once `count` have come, or what came within the time allowed.
    std::vector<Answer> waitFor(size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(30),
                           [&] { return m_answers.size() >= count; });
        return m_answers;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Answer> m_answers;
};
