// The leader/follower pool on its own: work handed over while a thread spins still reaches every free
// thread, so one task that blocks holds up no other strand.
#include "platform/ipc/leader_follower_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

using platform::ipc::LeaderFollowerPool;
using namespace std::chrono_literals;

// One round submits three strands' tasks at once: the first is kept for the leader, the second blocks until
// the third has run. Every other thread but one sleeps by then and one spins, so the hand-over of all three
// is seen by the spinning thread alone; the sleeping threads must be woken for what it cannot take.
TEST(LeaderFollowerPool, TasksHandedOverWhileOneThreadSpinsStillReachTheSleepingThreads) {
    for (const auto spin : {std::chrono::microseconds{0}, std::chrono::microseconds{2'000'000}}) {
        SCOPED_TRACE("spin " + std::to_string(spin.count()) + " us");
        std::mutex mutex;
        std::condition_variable changed;
        bool thirdRan = false;
        bool blockedSawThird = false;
        std::atomic<int> finished{0};
        std::atomic<bool> submitted{false};
        LeaderFollowerPool* poolOfRound = nullptr;
        const auto first = LeaderFollowerPool::makeStrand();
        const auto second = LeaderFollowerPool::makeStrand();
        const auto third = LeaderFollowerPool::makeStrand();
        LeaderFollowerPool pool(
            [&](const LeaderFollowerPool::Leading&) {
                if (!submitted.exchange(true)) {
                    // Long enough for the other threads to settle: one spinning, the rest asleep.
                    std::this_thread::sleep_for(100ms);
                    poolOfRound->submit(first, [&] { ++finished; });
                    poolOfRound->submit(second, [&] {
                        std::unique_lock lock(mutex);
                        blockedSawThird = changed.wait_for(lock, 5s, [&] { return thirdRan; });
                        ++finished;
                    });
                    poolOfRound->submit(third, [&] {
                        {
                            const std::lock_guard lock(mutex);
                            thirdRan = true;
                        }
                        changed.notify_all();
                        ++finished;
                    });
                    return true;
                }
                std::this_thread::sleep_for(1ms);
                return finished.load() < 3;
            },
            spin);
        poolOfRound = &pool;
        pool.start(4);
        (void)pool.waitUntilLeadingEnds();
        EXPECT_TRUE(blockedSawThird) << "the third task waited for the blocked one to give up";
        EXPECT_EQ(finished.load(), 3);
    }
}

} // namespace
