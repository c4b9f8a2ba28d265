// Leader/follower pool: one thread leads, the others run strands or wait to lead.
#include "platform/ipc/leader_follower_pool.h"

#include "platform/runtime/brief_spin.h"

#include <algorithm>

namespace platform::ipc {

LeaderFollowerPool::LeaderFollowerPool(LeadRound leadRound, std::chrono::microseconds spinBeforeSleep)
    : m_leadRound(std::move(leadRound)), m_spinBeforeSleep(spinBeforeSleep) {}

void LeaderFollowerPool::start(std::size_t threads) {
    const std::size_t count = std::max<std::size_t>(threads, 2);
    m_threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        m_threads.emplace_back([this] { work(); });
    }
}

LeaderFollowerPool::~LeaderFollowerPool() {
    if (!m_threads.empty()) {
        (void)waitUntilLeadingEnds();
    }
    std::deque<std::shared_ptr<Strand>> unrun;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        unrun.swap(m_runnable);
        m_calls.fetch_add(1, std::memory_order_release);
    }
    m_ready.notify_all();
    for (auto& thread : m_threads) {
        thread.join();
    }
    // Destroyed here, outside the lock: a task's captures may do work of their own when they go.
    for (const auto& strand : unrun) {
        std::list<Task> tasks;
        {
            const std::lock_guard lock(m_mutex);
            tasks.swap(strand->m_tasks);
        }
    }
}

std::shared_ptr<LeaderFollowerPool::Strand> LeaderFollowerPool::makeStrand() {
    return std::make_shared<Strand>();
}

void LeaderFollowerPool::submit(const std::shared_ptr<Strand>& strand, Task task) {
    {
        const std::lock_guard lock(m_mutex);
        strand->m_tasks.push_back(std::move(task));
        if (strand->m_scheduled) {
            return; // runs after the task in progress
        }
        strand->m_scheduled = true;
        if (!m_claimed) {
            m_claimed = strand;
            return;
        }
        m_runnable.push_back(strand);
        callFollower();
    }
}

void LeaderFollowerPool::callFollower() {
    m_calls.fetch_add(1, std::memory_order_release);
    // What followers are wanted for: each runnable strand, and the leader's role while nobody holds it. The
    // spinning thread takes one of them; each beyond it needs a sleeping thread woken, or a strand could wait
    // behind a task that blocks while threads sleep.
    const std::size_t wanted = m_runnable.size() + (!m_leading && !m_leadingOver ? 1 : 0);
    const std::size_t spinning = m_spinning ? 1 : 0;
    if (wanted > spinning && m_idle > 0) {
        m_ready.notify_one();
    }
}

void LeaderFollowerPool::waitForWork(std::unique_lock<std::mutex>& lock) {
    if (!m_spinning && m_spinBeforeSleep.count() > 0) {
        m_spinning = true;
        const std::uint64_t seen = m_calls.load(std::memory_order_acquire);
        lock.unlock();
        const bool called =
            spinUntil([&] { return m_calls.load(std::memory_order_acquire) != seen; }, m_spinBeforeSleep);
        lock.lock();
        m_spinning = false;
        if (called || m_calls.load(std::memory_order_relaxed) != seen) {
            return; // the caller looks again at what it was called for
        }
    }
    ++m_idle;
    m_ready.wait(lock);
    --m_idle;
}

LeaderFollowerPool::Leading LeaderFollowerPool::waitUntilLeadingEnds() {
    std::unique_lock lock(m_mutex);
    m_leadEnd.wait(lock, [this] { return m_leadingOver; });
    return Leading{};
}

// Leading comes first: while nobody watches the sockets, no client is read, however many threads are free.
void LeaderFollowerPool::work() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (!m_leading && !m_leadingOver) {
            if (auto own = lead(lock)) {
                runNext(lock, std::move(own));
            }
        } else if (!m_runnable.empty()) {
            auto strand = std::move(m_runnable.front());
            m_runnable.pop_front();
            runNext(lock, std::move(strand));
        } else {
            waitForWork(lock);
        }
    }
}

std::shared_ptr<LeaderFollowerPool::Strand> LeaderFollowerPool::lead(std::unique_lock<std::mutex>& lock) {
    m_leading = true;
    if (!m_runnable.empty()) {
        callFollower(); // this thread was on its way to run one of them
    }
    const Leading leading;
    for (;;) {
        lock.unlock();
        const bool more = m_leadRound(leading);
        lock.lock();
        if (!more) {
            m_leading = false;
            m_leadingOver = true;
            if (m_claimed) {
                m_runnable.push_front(std::move(m_claimed));
            }
            m_calls.fetch_add(1, std::memory_order_release);
            m_ready.notify_all();
            m_leadEnd.notify_all();
            return nullptr;
        }
        if (!m_claimed) {
            continue;
        }
        auto own = std::move(m_claimed); // leaves it empty
        if (m_spinning) {
            // A thread spinning for work takes the task at the cost of a memory write, and this one goes on
            // leading with the sockets' state still in its cache.
            m_runnable.push_back(std::move(own));
            callFollower();
            continue;
        }
        if (m_idle > 0) {
            // The follower's wake-up overlaps this thread's run of the task instead of preceding it.
            m_leading = false;
            callFollower();
            return own;
        }
        // Every other thread is busy: leaving would leave the sockets unwatched, so the strand waits for
        // the first thread that is free, as any other would.
        m_runnable.push_front(std::move(own));
    }
}

void LeaderFollowerPool::runNext(std::unique_lock<std::mutex>& lock, std::shared_ptr<Strand> strand) {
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
    if (m_stopping) {
        // The rest never runs. Dropped here, not left in the strand: a task may hold what holds the strand.
        std::list<Task> unrun;
        unrun.swap(strand->m_tasks);
        strand->m_scheduled = false;
        lock.unlock();
        unrun.clear();
        lock.lock();
        return;
    }
    if (strand->m_tasks.empty()) {
        strand->m_scheduled = false;
    } else {
        m_runnable.push_back(std::move(strand)); // behind other strands: one client cannot hog a thread
    }
}

} // namespace platform::ipc
