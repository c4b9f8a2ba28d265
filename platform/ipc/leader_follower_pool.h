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

    // How long a leader may run a request itself before a follower takes the sockets over.
    static constexpr std::chrono::microseconds kDefaultInlineBudget{500};

    // A thread with nothing to do spins on the pool's call counter for `spinBeforeSleep` before it sleeps
    // (see brief_spin.h); a leader that finds one spinning hands it the request at the cost of a memory write
    // and goes on leading. At most one thread spins at a time.
    //
    // A round that leaves the leader one request and nothing else to hand on has the leader run it itself,
    // still leading, and go back to the sockets: no thread is woken and nothing changes hands. While it runs,
    // one idle thread stands sentry with a timed sleep; should the request run past `inlineBudget`, the
    // sentry takes the sockets over, so a slow handler still holds up only its own client. The sentry is
    // posted when a busy spell begins and stands down after a budget with no round, so an idle pool sleeps
    // untimed. Zero: the leader always hands the role on first.
    LeaderFollowerPool(LeadRound leadRound, std::chrono::microseconds spinBeforeSleep,
                       std::chrono::microseconds inlineBudget = kDefaultInlineBudget);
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
    // The leader runs its own strand's next task, still leading; false when a sentry took the sockets over
    // meanwhile (this thread then leads no more).
    bool runWhileLeading(std::unique_lock<std::mutex>& lock, std::shared_ptr<Strand> strand);
    // An idle thread's timed sleep while the leader may be running a task; returns when woken, when it took
    // the sockets over, or (true) when the pool has been quiet for a budget.
    bool standSentry(std::unique_lock<std::mutex>& lock);
    // Nothing to do: spins for a while, then sleeps until woken; returns with the lock held either way.
    // `stoodDown`: this thread's last wait ended sentry duty for quiet; its next one then sleeps without a
    // spin.
    void waitForWork(std::unique_lock<std::mutex>& lock, bool& stoodDown);
    // With the lock held, after making work for a follower: tells the spinning thread, and wakes a sleeping
    // one when there is more work than spinning threads.
    void callFollower();

    LeadRound m_leadRound;
    const std::chrono::microseconds m_spinBeforeSleep;
    const std::chrono::microseconds m_inlineBudget;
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
    // The leader's run of a task in progress, on its stack (guarded by m_mutex; null: none): a sentry that
    // takes the sockets over marks it and forgets it, so the run can be taken over once only, and only from
    // the thread that made it.
    struct RunWhileLeading {
        std::chrono::steady_clock::time_point started;
        bool takenOver = false;
    };
    RunWhileLeading* m_runInProgress = nullptr;
    std::uint64_t m_rounds = 0; // led so far
    bool m_sentryPosted = false;
    bool m_sentryWanted = false; // a thread was woken to stand sentry and has not yet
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
