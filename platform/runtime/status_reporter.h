// StatusReporter: a one-line state for the service manager (STATUS=), sent when it changed, at most once per
// interval, and without any wake-up while nothing changes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace platform {

class StatusReporter {
public:
    // `compose` makes the current line (on the reporter's thread; an empty one is not sent); `send` delivers
    // a changed one, such as notifyServiceManager("STATUS=" + line).
    StatusReporter(std::function<std::string()> compose, std::function<void(std::string_view)> send,
                   std::chrono::milliseconds minInterval = std::chrono::seconds(1));
    StatusReporter(const StatusReporter&) = delete;
    StatusReporter& operator=(const StatusReporter&) = delete;
    // Sends the last change, if it has not been sent, then stops.
    ~StatusReporter();

    // Something the line shows may have changed. Cheap enough for every request: only the first call after a
    // line was composed wakes the reporter, the others cost one load.
    void changed() noexcept {
        if (!m_dirty.load(std::memory_order_relaxed) && !m_dirty.exchange(true)) {
            wake();
        }
    }

private:
    void wake();
    void run();

    std::function<std::string()> m_compose;
    std::function<void(std::string_view)> m_send;
    std::chrono::milliseconds m_minInterval;
    std::atomic<bool> m_dirty{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false; // guarded by m_mutex
    std::thread m_thread;
};

} // namespace platform
