// Threads that each run one long task at a time and, when it ends, wait a while for the next instead of
// exiting: starting a thread and tearing it down costs far more than the short channels many clients open.
#pragma once

#include "platform/runtime/brief_spin.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

class ReusedThreads {
public:
    using Task = std::function<void()>;

    // How long a thread whose task has ended waits for another before it exits.
    static constexpr std::chrono::seconds kDefaultIdleTime{10};

    // A thread whose task has ended spins for the next one for `spinBeforeSleep` before it sleeps (see
    // brief_spin.h): a process that opens short channels one after another then hands each reader to a
    // thread that needs no waking.
    explicit ReusedThreads(
        std::chrono::milliseconds idleTime = kDefaultIdleTime,
        std::chrono::microseconds spinBeforeSleep = defaultSpinOnThisMachine(std::chrono::microseconds{50}))
        : m_idleTime(idleTime), m_spinBeforeSleep(spinBeforeSleep) {}
    ReusedThreads(const ReusedThreads&) = delete;
    ReusedThreads& operator=(const ReusedThreads&) = delete;
    ReusedThreads(ReusedThreads&&) = delete;
    ReusedThreads& operator=(ReusedThreads&&) = delete;
    // Lets the waiting threads go and waits until every thread has left: a task still running is waited
    // for. The process-wide set is never destroyed.
    ~ReusedThreads();

    // The process's own set. Never destroyed: its threads may still be waiting while the process exits.
    static ReusedThreads& shared();

    // Runs `task` on a waiting thread, or on a new one when none waits; never on the caller's thread. Throws
    // what starting a thread throws (std::system_error), with the task not run. A task must not throw.
    void run(Task task);

    // Threads waiting for a task now.
    [[nodiscard]] std::size_t waitingThreads() const;

private:
    void serve(Task first);
    // With the lock held and this thread counted as waiting: spins for a task for a while, unlocked.
    void spinForTask(std::unique_lock<std::mutex>& lock);
    // In the child of a fork, with the lock taken before the fork still held: it lets go of it.
    void forgetThreadsAfterFork();

    const std::chrono::milliseconds m_idleTime;
    const std::chrono::microseconds m_spinBeforeSleep;
    mutable std::mutex m_mutex;
    std::condition_variable m_taskReady;
    std::condition_variable m_threadLeft;
    std::deque<Task> m_tasks; // each handed to a distinct waiting thread
    std::size_t m_waiting = 0;
    std::size_t m_threads = 0;              // started and not yet left
    std::size_t m_spinning = 0;             // waiting threads spinning on m_posted instead of sleeping
    std::atomic<std::uint64_t> m_posted{0}; // tasks queued so far; read without the lock by the spinners
    bool m_closing = false;
};

} // namespace platform
