// ReusedThreads: a thread per running task, kept for the next task until it has waited its idle time.
#include "platform/runtime/reused_threads.h"
#include "tests/support/forked_child.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using platform::ReusedThreads;
using namespace std::chrono_literals;

// Waits up to a few seconds for `done`, polling: the threads report on their own time.
template <typename Predicate> bool eventually(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(ReusedThreads, ATaskAfterAnotherEndedRunsOnTheSameThreadNeverTheCallers) {
    ReusedThreads threads(10s);
    std::mutex mutex;
    std::vector<std::thread::id> ran;
    const auto record = [&] {
        const std::lock_guard lock(mutex);
        ran.push_back(std::this_thread::get_id());
    };
    threads.run(record);
    ASSERT_TRUE(eventually([&] { return threads.waitingThreads() == 1; }));
    threads.run(record);
    ASSERT_TRUE(eventually([&] { return threads.waitingThreads() == 1; }));
    const std::lock_guard lock(mutex);
    ASSERT_EQ(ran.size(), 2U);
    EXPECT_EQ(ran[0], ran[1]);
    EXPECT_NE(ran[0], std::this_thread::get_id());
}

// A task that blocks holds only its own thread: tasks started meanwhile each get one of their own, and all
// of them run at once.
TEST(ReusedThreads, TasksRunningAtOnceEachHaveTheirOwnThread) {
    ReusedThreads threads(10s);
    constexpr int kTasks = 6;
    std::latch allRunning(kTasks);
    std::mutex mutex;
    std::set<std::thread::id> used;
    for (int i = 0; i < kTasks; ++i) {
        threads.run([&] {
            {
                const std::lock_guard lock(mutex);
                used.insert(std::this_thread::get_id());
            }
            allRunning.arrive_and_wait(); // deadlocks unless every task has a thread of its own
        });
    }
    ASSERT_TRUE(eventually([&] { return threads.waitingThreads() == kTasks; }));
    const std::lock_guard lock(mutex);
    EXPECT_EQ(used.size(), static_cast<std::size_t>(kTasks));
}

// Tasks handed to threads that wait, some of them still spinning for a task and some asleep: each task gets
// a thread of its own. Run with no spin (all asleep) and with one long enough that every thread spins.
TEST(ReusedThreads, TasksHandedToWaitingThreadsEachGetOneWhetherTheySpinOrSleep) {
    for (const auto spin : {std::chrono::microseconds{0}, std::chrono::microseconds{20'000}}) {
        SCOPED_TRACE("spin " + std::to_string(spin.count()) + " us");
        ReusedThreads threads(10s, spin);
        constexpr int kTasks = 6;
        std::mutex mutex;
        std::condition_variable changed;
        int arrived = 0;
        int sawAll = 0;
        // Each task waits until all are running at once, which only a thread apiece allows.
        const auto together = [&] {
            std::unique_lock lock(mutex);
            ++arrived;
            changed.notify_all();
            if (changed.wait_for(lock, 5s, [&] { return arrived % kTasks == 0; })) {
                ++sawAll;
            }
        };
        for (int i = 0; i < kTasks; ++i) {
            threads.run(together);
        }
        ASSERT_TRUE(eventually([&] { return threads.waitingThreads() == kTasks; }));
        for (int i = 0; i < kTasks; ++i) {
            threads.run(together); // each to a thread that waits: no new one
        }
        ASSERT_TRUE(eventually([&] {
            const std::lock_guard lock(mutex);
            return arrived == 2 * kTasks;
        }));
        ASSERT_TRUE(eventually([&] { return threads.waitingThreads() == kTasks; }));
        const std::lock_guard lock(mutex);
        EXPECT_EQ(sawAll, 2 * kTasks);
    }
}

// Half the waiting threads asleep (their spin over) and half still spinning: the spinners take only as many
// tasks as there are of them, so the rest must wake the sleepers.
TEST(ReusedThreads, TasksBeyondTheSpinningThreadsWakeTheSleepingOnes) {
    constexpr auto kSpin = std::chrono::milliseconds(20);
    ReusedThreads threads(10s, kSpin);
    constexpr int kHalf = 3;
    std::atomic<bool> firstHalfGo{false};
    std::atomic<bool> secondHalfGo{false};
    const auto holdUntil = [](std::atomic<bool>& go) {
        return [&go] {
            while (!go.load()) {
                std::this_thread::sleep_for(1ms);
            }
        };
    };
    for (int i = 0; i < kHalf; ++i) {
        threads.run(holdUntil(firstHalfGo));
        threads.run(holdUntil(secondHalfGo));
    }
    firstHalfGo = true;
    ASSERT_TRUE(eventually([&] { return threads.waitingThreads() == kHalf; }));
    std::this_thread::sleep_for(kSpin + 20ms); // the first half sleeps now
    secondHalfGo = true;
    ASSERT_TRUE(eventually([&] { return threads.waitingThreads() == 2 * kHalf; })); // the second half spins
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    int sawAll = 0;
    for (int i = 0; i < 2 * kHalf; ++i) {
        threads.run([&] {
            std::unique_lock lock(mutex);
            ++arrived;
            changed.notify_all();
            if (changed.wait_for(lock, 5s, [&] { return arrived == 2 * kHalf; })) {
                ++sawAll;
            }
        });
    }
    ASSERT_TRUE(eventually([&] { return threads.waitingThreads() == 2 * kHalf; }));
    const std::lock_guard lock(mutex);
    EXPECT_EQ(sawAll, 2 * kHalf) << "some tasks waited for a thread while others slept";
}

// Runs what it was given when the thread that set it ends: how a test sees a pooled thread leave.
struct WhenThisThreadEnds {
    std::function<void()> run;
    WhenThisThreadEnds() = default;
    WhenThisThreadEnds(const WhenThisThreadEnds&) = delete;
    WhenThisThreadEnds& operator=(const WhenThisThreadEnds&) = delete;
    WhenThisThreadEnds(WhenThisThreadEnds&&) = delete;
    WhenThisThreadEnds& operator=(WhenThisThreadEnds&&) = delete;
    ~WhenThisThreadEnds() {
        if (run) {
            run();
        }
    }
};
thread_local WhenThisThreadEnds whenThisThreadEnds;

// The thread's end is seen from the thread itself, not by polling waitingThreads() for the moment it waits:
// with an idle time this short, a poller kept off the processor that long misses the wait altogether.
TEST(ReusedThreads, AThreadLeavesOnceItHasWaitedItsIdleTime) {
    constexpr auto kIdle = 20ms;
    ReusedThreads threads(kIdle);
    // Shared with the thread: it may end after a failed assertion has left this scope.
    struct Ending {
        std::chrono::steady_clock::time_point ofTask;
        std::chrono::steady_clock::time_point ofThread;
        std::atomic<bool> seen{false};
    };
    const auto ending = std::make_shared<Ending>();
    threads.run([ending] {
        whenThisThreadEnds.run = [ending] {
            ending->ofThread = std::chrono::steady_clock::now();
            ending->seen = true;
        };
        ending->ofTask = std::chrono::steady_clock::now();
    });
    ASSERT_TRUE(eventually([&] { return ending->seen.load(); }));
    EXPECT_GE(ending->ofThread - ending->ofTask, kIdle) << "the thread left without waiting for another task";
    EXPECT_EQ(threads.waitingThreads(), 0U);
    // A task after that starts a thread anew, and runs.
    std::latch ran(1);
    threads.run([&] { ran.count_down(); });
    ran.wait();
    EXPECT_TRUE(eventually([&] { return threads.waitingThreads() == 0; }));
}

// The child of a fork starts with the forking thread alone: a task it runs must get a thread of its own, not
// wait for one of the parent's that were waiting at the fork. The child's own threads then wait and are
// handed tasks as anywhere else: the parent's waiters, which the child's copy of the waiting state still
// counts, must not block that (a child hung in the hand-over until this was fixed; the alarm turns such a
// hang into a failure).
TEST(ReusedThreads, AForkedChildDoesNotCountOnItsParentsWaitingThreads) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot start a thread in the child of a multi-threaded process";
#endif
    ReusedThreads& shared = ReusedThreads::shared();
    std::latch ran(1);
    shared.run([&] { ran.count_down(); });
    ran.wait();
    ASSERT_TRUE(eventually([&] { return shared.waitingThreads() >= 1; }));
    const auto outcome = test_support::runInForkedChild([](int fd) {
        ::alarm(20);
        ReusedThreads& childThreads = ReusedThreads::shared();
        std::string report;
        for (int task = 0; task < 3; ++task) {
            std::atomic<bool> childRan{false};
            childThreads.run([&] { childRan.store(true); });
            report += eventually([&] { return childRan.load(); }) ? "ran " : "never ran ";
            // The next task is handed to this one's thread, now waiting beside the parent's ghosts.
            report += eventually([&] { return childThreads.waitingThreads() >= 1; }) ? "waited " : "lost ";
        }
        (void)::write(fd, report.data(), report.size());
    });
    EXPECT_TRUE(outcome.exitedWithZero()) << outcome.status;
    EXPECT_EQ(outcome.output, "ran waited ran waited ran waited ");
}

} // namespace
