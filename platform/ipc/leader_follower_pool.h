// The listener's threads: they take turns watching the sockets (the leader) and run the requests the leader
// reads, each connection's one at a time and in order (a strand), so one slow handler holds up only its own
// client and the thread that read a request can run it without handing it to another thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::ipc {

class LeaderFollowerPool {
public:
    using Task = std::function<void()>;
    // One round of the leader's work: waits for events and handles them, submitting tasks on the way. False
    // when there is nothing more to lead for: no thread leads again afterwards.
    using LeadRound = std::function<bool()>;
    class Strand;

    // A thread with nothing to do watches for work for `watchBeforeSleep` before it sleeps (see
    // brief_spin.h); a leader that finds one watching hands it the request at the cost of a memory write and
    // goes on leading. At most one thread watches at a time.
    LeaderFollowerPool(LeadRound leadRound, std::chrono::microseconds watchBeforeSleep);
    LeaderFollowerPool(const LeaderFollowerPool&) = delete;
    LeaderFollowerPool& operator=(const LeaderFollowerPool&) = delete;
    LeaderFollowerPool(LeaderFollowerPool&&) = delete;
    LeaderFollowerPool& operator=(LeaderFollowerPool&&) = delete;
    // Stops: tasks already running finish, tasks not yet started are destroyed unrun, the threads are joined.
    // Once started, leading must have ended first (waitUntilLeadingEnds), or this waits for it.
    ~LeaderFollowerPool();

    // Starts `threads` threads (at least two: one leads while another runs a task), one of which starts
    // leading at once. Separate from construction so that the first round may already reach the pool. Once.
    void start(std::size_t threads);

    [[nodiscard]] static std::shared_ptr<Strand> makeStrand();

    // From the leader's round only. Queues `task` after the strand's earlier tasks. The first task of the
    // round for a strand with nothing running is kept for the leader itself: once the round ends, another
    // thread takes over leading and this one runs it. Tasks must not throw: whatever escapes one is
    // swallowed so that the pool survives, but it is a fault of the task.
    void submit(const std::shared_ptr<Strand>& strand, Task task);

    // Returns once a round has returned false. What the leader owned is then the caller's.
    void waitUntilLeadingEnds();

private:
    void work();
    // Leads until a round ends with a task for this thread (returned) or leading is over (null).
    std::shared_ptr<Strand> lead(std::unique_lock<std::mutex>& lock);
    void runNext(std::unique_lock<std::mutex>& lock, std::shared_ptr<Strand> strand);
    // Nothing to do: watches for a while, then sleeps until woken; returns with the lock held either way.
    void waitForWork(std::unique_lock<std::mutex>& lock);
    // With the lock held, after making work for a follower: tells the watching thread, and wakes a sleeping
    // one when there is more work than watching threads.
    void callFollower();

    LeadRound m_leadRound;
    const std::chrono::microseconds m_watchBeforeSleep;
    std::mutex m_mutex;
    std::condition_variable m_ready;   // followers: a strand to run, or nobody leads
    std::condition_variable m_leadEnd; // waitUntilLeadingEnds
    // Strands with tasks waiting and none running, in the order they became so.
    std::deque<std::shared_ptr<Strand>> m_runnable;
    std::shared_ptr<Strand> m_claimed; // the leader's own strand for after its round
    bool m_leading = false;            // some thread holds the leader's role
    bool m_leadingOver = false;
    std::size_t m_idle = 0;  // threads waiting in m_ready
    bool m_watching = false; // a thread watches m_calls instead of sleeping
    // Advanced (with the lock held) whenever a follower is called; read without the lock by the watcher.
    std::atomic<std::uint64_t> m_calls{0};
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

class LeaderFollowerPool::Strand {
private:
    friend class LeaderFollowerPool;
    // A list, not a deque: an empty deque still allocates, and each client's session makes a strand.
    std::list<Task> m_tasks;
    bool m_scheduled = false; // claimed, runnable or running; guarded by the pool's mutex
};

} // namespace platform::ipc
