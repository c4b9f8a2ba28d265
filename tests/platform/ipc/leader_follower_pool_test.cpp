// The leader/follower pool on its own: work handed over while a thread spins still reaches every free
// thread, so one task that blocks holds up no other strand; a round with one request has the leader run it
// without handing anything over, and a leader whose request runs long is relieved of the sockets.
#include "platform/ipc/leader_follower_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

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

// Rounds that each find one request (of 2 ms, well within the budget): the leader runs every one itself
// and leads the next round, so one thread does it all and none is woken to take the role over. With no
// inline budget (the control) it hands the role on first, and the rounds move between threads.
TEST(LeaderFollowerPool, ARoundWithOneRequestIsRunByItsLeaderWhoLeadsOn) {
    constexpr int kRounds = 50;
    // A budget far past the requests' 2 ms, so that a loaded machine's late wake-ups cannot exceed it.
    for (const auto budget : {std::chrono::microseconds{50'000}, std::chrono::microseconds{0}}) {
        SCOPED_TRACE("inline budget " + std::to_string(budget.count()) + " us");
        std::mutex mutex;
        std::vector<std::thread::id> leaders;
        std::vector<std::thread::id> runners;
        LeaderFollowerPool* poolOfRound = nullptr;
        const auto strand = LeaderFollowerPool::makeStrand();
        LeaderFollowerPool pool(
            [&](const LeaderFollowerPool::Leading&) {
                // As a listener's round waits for its next event: the other threads are idle by then.
                std::this_thread::sleep_for(leaders.empty() ? 20ms : 200us);
                const std::lock_guard lock(mutex);
                if (leaders.size() == kRounds) {
                    return runners.size() < kRounds; // the last task may still be running elsewhere
                }
                leaders.push_back(std::this_thread::get_id());
                poolOfRound->submit(strand, [&] {
                    // Long enough for a woken follower to take the role over where it is handed on.
                    std::this_thread::sleep_for(2ms);
                    const std::lock_guard inner(mutex);
                    runners.push_back(std::this_thread::get_id());
                });
                return true;
            },
            std::chrono::microseconds{0}, budget);
        poolOfRound = &pool;
        pool.start(4);
        (void)pool.waitUntilLeadingEnds();
        const std::lock_guard lock(mutex);
        ASSERT_EQ(runners.size(), static_cast<std::size_t>(kRounds));
        const auto ledByFirst = std::count(leaders.begin(), leaders.end(), leaders.front());
        if (budget.count() > 0) {
            EXPECT_EQ(ledByFirst, kRounds) << "the role changed hands";
            EXPECT_EQ(runners, leaders) << "a request ran on another thread than its round's";
        } else {
            EXPECT_LT(ledByFirst, kRounds) << "the control must hand the role on";
        }
    }
}

// The leader's own request blocks until another round has been led: the sentry takes the sockets over once
// the request has run past the budget, so the rounds go on meanwhile.
TEST(LeaderFollowerPool, ALeaderWhoseRequestRunsPastTheBudgetIsRelievedOfTheSockets) {
    std::mutex mutex;
    std::condition_variable changed;
    int roundsWhileBlocked = 0;
    bool blocked = false;
    bool sawAnotherRound = false;
    bool done = false;
    LeaderFollowerPool* poolOfRound = nullptr;
    const auto strand = LeaderFollowerPool::makeStrand();
    bool submitted = false;
    LeaderFollowerPool pool(
        [&](const LeaderFollowerPool::Leading&) {
            std::unique_lock lock(mutex);
            if (!submitted) {
                submitted = true;
                lock.unlock();
                std::this_thread::sleep_for(20ms); // the other threads are idle by then
                lock.lock();
                poolOfRound->submit(strand, [&] {
                    std::unique_lock inner(mutex);
                    blocked = true;
                    sawAnotherRound = changed.wait_for(inner, 5s, [&] { return roundsWhileBlocked > 0; });
                    blocked = false;
                    done = true;
                    changed.notify_all();
                });
                return true;
            }
            if (blocked) {
                ++roundsWhileBlocked;
                changed.notify_all();
            }
            // A round waits for its next event, as the listener's does.
            changed.wait_for(lock, 1ms);
            return !done;
        },
        std::chrono::microseconds{0}, std::chrono::milliseconds{1});
    poolOfRound = &pool;
    pool.start(3);
    (void)pool.waitUntilLeadingEnds();
    EXPECT_TRUE(sawAnotherRound) << "the sockets went unwatched while the leader's request ran";
}

// A long request is taken over from its leader; the thread that took over hands the role on in the usual
// way while that request still runs. The long request must not let a second sentry take the role from the
// new leader: two threads would then lead at once.
TEST(LeaderFollowerPool, ARunTakenOverOnceGivesNoSecondLeader) {
    std::atomic<int> inRound{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> rounds{0};
    std::atomic<int> finished{0};
    LeaderFollowerPool* poolOfRound = nullptr;
    LeaderFollowerPool pool(
        [&](const LeaderFollowerPool::Leading&) {
            if (inRound.fetch_add(1) != 0) {
                overlapped = true;
            }
            const int round = rounds.fetch_add(1);
            if (round == 0) {
                std::this_thread::sleep_for(20ms); // the other threads are idle by then
                poolOfRound->submit(LeaderFollowerPool::makeStrand(), [&] {
                    std::this_thread::sleep_for(50ms);
                    ++finished;
                });
            } else if (round < 40) {
                // Two requests a round: the role is handed on to run them.
                for (int i = 0; i < 2; ++i) {
                    poolOfRound->submit(LeaderFollowerPool::makeStrand(), [&] {
                        std::this_thread::sleep_for(2ms);
                        ++finished;
                    });
                }
                std::this_thread::sleep_for(1ms);
            } else {
                std::this_thread::sleep_for(1ms);
            }
            inRound.fetch_sub(1);
            return finished.load() < 1 + 2 * 39;
        },
        std::chrono::microseconds{0}, std::chrono::milliseconds{1});
    poolOfRound = &pool;
    pool.start(4);
    (void)pool.waitUntilLeadingEnds();
    EXPECT_FALSE(overlapped.load()) << "two threads led at once";
}

} // namespace
