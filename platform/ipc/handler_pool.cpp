// Handler pool: strands over a few worker threads.
#include "platform/ipc/handler_pool.h"

#include <algorithm>

namespace platform::ipc {

HandlerPool::HandlerPool(std::size_t threads) {
    const std::size_t count = std::max<std::size_t>(threads, 1);
    m_threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        m_threads.emplace_back([this] { work(); });
    }
}

HandlerPool::~HandlerPool() {
    std::deque<std::shared_ptr<Strand>> unrun;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        unrun.swap(m_runnable);
    }
    m_ready.notify_all();
    for (auto& thread : m_threads) {
        thread.join();
    }
    // Destroyed here, outside the lock: a task's captures may do work of their own when they go.
    for (const auto& strand : unrun) {
        std::deque<Task> tasks;
        {
            const std::lock_guard lock(m_mutex);
            tasks.swap(strand->m_tasks);
        }
    }
}

std::shared_ptr<HandlerPool::Strand> HandlerPool::makeStrand() {
    return std::make_shared<Strand>();
}

void HandlerPool::submit(const std::shared_ptr<Strand>& strand, Task task) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return;
        }
        strand->m_tasks.push_back(std::move(task));
        if (strand->m_scheduled) {
            return; // runs after the task in progress
        }
        strand->m_scheduled = true;
        m_runnable.push_back(strand);
    }
    m_ready.notify_one();
}

void HandlerPool::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_ready.wait(lock, [this] { return m_stopping || !m_runnable.empty(); });
        if (m_stopping) {
            return;
        }
        std::shared_ptr<Strand> strand = std::move(m_runnable.front());
        m_runnable.pop_front();
        Task task = std::move(strand->m_tasks.front());
        strand->m_tasks.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A task that throws is a fault of the task; the other clients are still served.
        }
        task = nullptr; // its captures go before the strand may run again
        lock.lock();
        if (strand->m_tasks.empty() || m_stopping) {
            strand->m_scheduled = false;
        } else {
            m_runnable.push_back(std::move(strand)); // behind other strands: one client cannot hog a thread
        }
    }
}

} // namespace platform::ipc
