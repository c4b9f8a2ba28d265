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
#include <utility>
#include <vector>

namespace platform::ipc {

class LeaderFollowerPool {
public:
    using Task = std::function<void()>;
    // Proof that its holder has the leader's role: given to each round, and by waitUntilLeadingEnds to
    // whoever inherits what the leader owned. Only the pool makes one.
    class Leading {
    public:
        Leading(const Leading&) = delete;
        Leading& operator=(const Leading&) = delete;
        Leading(Leading&&) = delete;
        Leading& operator=(Leading&&) = delete;
        ~Leading() = default;

    private:
        friend class LeaderFollowerPool;
        Leading() = default;
    };
    // One round of the leader's work: waits for events and handles them, submitting tasks on the way. False
    // when there is nothing more to lead for: no thread leads again afterwards.
    using LeadRound = std::function<bool(const Leading&)>;
    class Strand;

    // A thread with nothing to do spins on the pool's call counter for `spinBeforeSleep` before it sleeps
    // (see brief_spin.h); a leader that finds one spinning hands it the request at the cost of a memory
    // write and goes on leading. At most one thread spins at a time.
    LeaderFollowerPool(LeadRound leadRound, std::chrono::microseconds spinBeforeSleep);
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

    // Returns once a round has returned false. What the leader owned is then the caller's: the proof says so.
    [[nodiscard]] Leading waitUntilLeadingEnds();

private:
    void work();
    // Leads until a round ends with a task for this thread (returned) or leading is over (null).
    std::shared_ptr<Strand> lead(std::unique_lock<std::mutex>& lock);
    void runNext(std::unique_lock<std::mutex>& lock, std::shared_ptr<Strand> strand);
    // Nothing to do: spins for a while, then sleeps until woken; returns with the lock held either way.
    void waitForWork(std::unique_lock<std::mutex>& lock);
    // With the lock held, after making work for a follower: tells the spinning thread, and wakes a sleeping
    // one when there is more work than spinning threads.
    void callFollower();

    LeadRound m_leadRound;
    const std::chrono::microseconds m_spinBeforeSleep;
    std::mutex m_mutex;
    std::condition_variable m_ready;   // followers: a strand to run, or nobody leads
    std::condition_variable m_leadEnd; // waitUntilLeadingEnds
    // Strands with tasks waiting and none running, in the order they became so.
    std::deque<std::shared_ptr<Strand>> m_runnable;
    std::shared_ptr<Strand> m_claimed; // the leader's own strand for after its round
    bool m_leading = false;            // some thread holds the leader's role
    bool m_leadingOver = false;
    std::size_t m_idle = 0;  // threads waiting in m_ready
    bool m_spinning = false; // a thread spins on m_calls instead of sleeping
    // Advanced (with the lock held) whenever a follower is called; read without the lock by the spinner.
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

// State that only the thread holding the leader's role may touch: reached only with the pool's proof of it,
// so what the comment "the leading thread only" used to say is the compiler's to check. Made before the pool
// starts; afterwards reached through the rounds and, once leading has ended, through waitUntilLeadingEnds.
template <typename State> class LeaderOnly {
public:
    template <typename... Args> explicit LeaderOnly(Args&&... args) : m_state(std::forward<Args>(args)...) {}

    [[nodiscard]] State& with(const LeaderFollowerPool::Leading& /*proof*/) { return m_state; }
    [[nodiscard]] const State& with(const LeaderFollowerPool::Leading& /*proof*/) const { return m_state; }

private:
    State m_state;
};

} // namespace platform::ipc
