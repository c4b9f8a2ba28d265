// Status reporter: one thread that sleeps until something changed and the interval since the last line is
// over.
#include "platform/runtime/status_reporter.h"

namespace platform {

StatusReporter::StatusReporter(std::function<std::string()> compose,
                               std::function<void(std::string_view)> send,
                               std::chrono::milliseconds minInterval)
    : m_compose(std::move(compose)), m_send(std::move(send)), m_minInterval(minInterval),
      m_thread([this] { run(); }) {}

StatusReporter::~StatusReporter() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void StatusReporter::wake() {
    // Taking the lock orders this wake-up after the reporter's check of the flag, so that none is lost.
    { const std::lock_guard lock(m_mutex); }
    m_wake.notify_one();
}

void StatusReporter::run() {
    using Clock = std::chrono::steady_clock;
    std::string lastSent;
    bool sentOnce = false;
    Clock::time_point earliest = Clock::now();
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || m_dirty.load(); });
        if (!m_stopping) {
            // Changes arriving meanwhile are taken by the one line composed when the interval is over.
            m_wake.wait_until(lock, earliest, [this] { return m_stopping; });
        }
        const bool stopping = m_stopping;
        if (!m_dirty.exchange(false)) {
            return; // stopping, and nothing left unsent
        }
        lock.unlock();
        std::string line = m_compose();
        // Composed at most once per interval, sent or not: the reporter wakes no more often than it may send.
        earliest = Clock::now() + m_minInterval;
        if (!line.empty() && (!sentOnce || line != lastSent)) {
            m_send(line);
            lastSent = std::move(line);
            sentOnce = true;
        }
        lock.lock();
        if (stopping) {
            return;
        }
    }
}

} // namespace platform
