// ReusedThreads: a task per thread, threads kept for the next task for a while.
#include "platform/runtime/reused_threads.h"

#include <new>
#include <pthread.h>
#include <thread>

namespace platform {

ReusedThreads& ReusedThreads::shared() {
    static auto* const threads = [] {
        auto* made = new ReusedThreads();
        // A child of fork() has none of the parent's threads: it must not count on those that were waiting.
        // The lock is held across the fork so that the child's copy of the state is a consistent one.
        ::pthread_atfork([] { shared().m_mutex.lock(); }, [] { shared().m_mutex.unlock(); },
                         [] { shared().forgetThreadsAfterFork(); });
        return made;
    }();
    return *threads;
}

void ReusedThreads::forgetThreadsAfterFork() {
    m_waiting = 0;
    m_threads = 0;
    m_spinning = 0;
    // The condition variables still count the parent's waiters, which will never leave them: a signal could
    // go to one of those ghosts, or wait for them forever. Fresh ones take their place; the old ones are
    // not destroyed, since destroying waits for those same waiters.
    new (&m_taskReady) std::condition_variable();
    new (&m_threadLeft) std::condition_variable();
    // Never run: their threads are not in this process. Released without the lock, as anywhere else.
    std::deque<Task> orphaned;
    orphaned.swap(m_tasks);
    m_mutex.unlock();
}

ReusedThreads::~ReusedThreads() {
    std::unique_lock lock(m_mutex);
    m_closing = true;
    m_taskReady.notify_all();
    m_threadLeft.wait(lock, [this] { return m_threads == 0; });
}

void ReusedThreads::run(Task task) {
    {
        const std::lock_guard lock(m_mutex);
        // Only as many tasks queued as threads wait: each queued task is sure to have its own thread.
        if (m_tasks.size() < m_waiting) {
            m_tasks.push_back(std::move(task));
            m_posted.fetch_add(1, std::memory_order_release);
            if (m_tasks.size() > m_spinning) {
                m_taskReady.notify_one(); // more tasks than threads spinning for one
            }
            return;
        }
        ++m_threads;
    }
    try {
        std::thread([this, first = std::move(task)]() mutable { serve(std::move(first)); }).detach();
    } catch (...) {
        const std::lock_guard lock(m_mutex);
        --m_threads;
        throw;
    }
}

std::size_t ReusedThreads::waitingThreads() const {
    const std::lock_guard lock(m_mutex);
    return m_waiting - m_tasks.size();
}

void ReusedThreads::spinForTask(std::unique_lock<std::mutex>& lock) {
    if (m_spinBeforeSleep.count() <= 0 || !m_tasks.empty() || m_closing) {
        return;
    }
    ++m_spinning;
    const std::uint64_t seen = m_posted.load(std::memory_order_acquire);
    lock.unlock();
    (void)spinUntil([&] { return m_posted.load(std::memory_order_acquire) != seen; }, m_spinBeforeSleep);
    lock.lock();
    --m_spinning;
}

void ReusedThreads::serve(Task first) {
    Task task = std::move(first);
    for (;;) {
        task();
        task = nullptr; // what it captured goes before the thread waits
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        spinForTask(lock);
        const bool handed = m_taskReady.wait_for(lock, m_idleTime, [this] {
            return !m_tasks.empty() || m_closing;
        }) && !m_tasks.empty();
        --m_waiting;
        if (!handed) {
            --m_threads;
            m_threadLeft.notify_all(); // with the lock held: the set may be gone as soon as it is let go
            return;
        }
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
    }
}

} // namespace platform
