// Serial queues: order, the worker thread, the shutdown order and the drain at process exit.
#include "platform/runtime/serial_queue.h"
#include "tests/support/forked_child.h"
#include "tests/support/thread_count.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using platform::SerialQueue;

// Waits up to ten seconds for `flag`; returns it.
bool waitUntil(const std::atomic<bool>& flag) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!flag.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return flag.load();
}

// A queue that is never given a task costs no thread: made, drained and destroyed, the process has started
// none. The first task starts the worker, which is then the queue's current thread. Counted in a forked
// child, where no other test's threads run.
TEST(SerialQueue, StartsItsWorkerOnTheFirstTaskOnly) {
    const auto outcome = test_support::runInForkedChild([](int out) {
        const test_support::ThreadCounter threads;
        std::string line = std::to_string(threads.started());
        {
            SerialQueue idle("idle");
            idle.drain();
            line += " " + std::to_string(threads.started()) + (idle.isCurrent() ? " current" : " elsewhere");
        }
        SerialQueue queue("used");
        line += " " + std::to_string(threads.started());
        std::atomic<bool> onWorker{false};
        queue.async([&] { onWorker = queue.isCurrent(); });
        queue.drain();
        line += " " + std::to_string(threads.started()) + (onWorker.load() ? " on-worker" : " off-worker");
        (void)::write(out, line.data(), line.size());
    });
    EXPECT_TRUE(outcome.exitedWithZero()) << outcome.status;
    EXPECT_EQ(outcome.output, "0 0 elsewhere 0 1 on-worker");
}

TEST(SerialQueue, RunsTasksInOrderOnItsOwnThread) {
    SerialQueue queue("test");
    std::mutex mutex;
    std::vector<int> order;
    std::vector<bool> onQueue;
    std::thread::id worker;
    for (int i = 0; i < 50; ++i) {
        queue.async([&, i] {
            const std::lock_guard lock(mutex);
            order.push_back(i);
            onQueue.push_back(queue.isCurrent());
            worker = std::this_thread::get_id();
        });
    }
    queue.drain();
    const std::lock_guard lock(mutex);
    ASSERT_EQ(order.size(), 50U);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_FALSE(queue.isCurrent());
    for (const bool b : onQueue) {
        EXPECT_TRUE(b);
    }
}

// Whether `queue` has begun its shutdown, learnt the way any caller can: a task it drops is destroyed before
// async() returns, while one it queues is kept for the worker. Only for use inside the queue's running task,
// so that a queued probe cannot run (and be destroyed) before it is looked at; a queued probe runs later and
// does nothing.
bool dropsNewTasks(SerialQueue& queue) {
    auto probe = std::make_shared<int>(0);
    const std::weak_ptr<int> kept = probe;
    queue.async([probe = std::move(probe)] {});
    return kept.expired();
}

// The first task holds the worker until the destructor has stopped accepting tasks: the second task's own
// submission then comes during shutdown however the threads are scheduled (setting a flag just before the
// scope ended let a worker that ran first queue it while the queue still accepted).
TEST(SerialQueue, DestructionRunsWhatIsQueuedAndDropsWhatThoseTasksAdd) {
    std::vector<std::string> ran; // written on the worker only; read after the destructor joined it
    bool sawShutdown = false;
    {
        SerialQueue queue("test");
        queue.async([&] {
            // Bounded, so that a queue that never stops accepting fails below rather than hanging here.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            for (;;) {
                sawShutdown = dropsNewTasks(queue);
                if (sawShutdown || std::chrono::steady_clock::now() >= deadline) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ran.emplace_back("first");
        });
        queue.async([&] {
            ran.emplace_back("second");
            queue.async([&] { ran.emplace_back("added during shutdown"); });
        });
    }
    EXPECT_TRUE(sawShutdown) << "the destructor never stopped accepting tasks";
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
}

// The submitter touches the queue no more once async() returns, as an owner that hands its last reference to
// a task does; async() itself must not touch the queue after the task is queued either (ThreadSanitizer
// reports it when it does).
TEST(SerialQueue, CanBeDestroyedFromItsOwnTask) {
    auto queue = std::make_unique<SerialQueue>("self");
    std::atomic<bool> destroyed{false};
    queue->async([&] {
        queue.reset(); // the owner lets go from inside a task
        destroyed = true;
    });
    EXPECT_TRUE(waitUntil(destroyed));
}

// Tasks queued before a task destroys the queue still run, in order, on the same thread. The first task
// waits until the second is queued: the queue may not be touched once it can be gone.
TEST(SerialQueue, TasksQueuedBeforeATaskDestroysTheQueueStillRun) {
    auto queue = std::make_unique<SerialQueue>("self");
    std::atomic<bool> secondQueued{false};
    std::atomic<bool> destroyed{false};
    std::vector<std::string> ran; // written on the worker only; read after `destroyed`
    queue->async([&] {
        waitUntil(secondQueued);
        queue.reset();
        ran.emplace_back("destroyed");
        destroyed = true;
    });
    queue->async([&] { ran.emplace_back("second"); });
    secondQueued = true;
    ASSERT_TRUE(waitUntil(destroyed));
    EXPECT_EQ(ran, (std::vector<std::string>{"second", "destroyed"}));
}

TEST(SerialQueue, DrainFromTheWorkerRunsQueuedTasksInPlace) {
    SerialQueue queue("test");
    std::vector<int> order;
    std::atomic<bool> done{false};
    queue.async([&] {
        queue.async([&] { order.push_back(2); });
        queue.drain(); // waiting for itself would deadlock
        order.push_back(1);
        done = true;
    });
    queue.drain();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

// An idle queue runs the task on the caller's thread, as the queue; a busy one refuses, so the caller queues
// it behind what is there and order holds.
TEST(SerialQueue, RunNowIfIdleRunsInPlaceOnlyWhenNothingIsQueuedOrRunning) {
    SerialQueue queue("inline");
    bool currentInside = false;
    std::thread::id ranOn;
    EXPECT_TRUE(queue.runNowIfIdle([&] {
        currentInside = queue.isCurrent();
        ranOn = std::this_thread::get_id();
    }));
    EXPECT_TRUE(currentInside);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_FALSE(queue.isCurrent()) << "current only for the task's duration";

    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    queue.async([&] {
        started = true;
        waitUntil(release);
    });
    ASSERT_TRUE(waitUntil(started));
    bool ranWhileBusy = false;
    EXPECT_FALSE(queue.runNowIfIdle([&] { ranWhileBusy = true; })) << "a task is running";
    EXPECT_FALSE(ranWhileBusy);
    release = true;
    queue.drain();
    EXPECT_TRUE(queue.runNowIfIdle([] {}));
}

// While a task runs in place the worker takes nothing: what is queued meanwhile runs after it, in order, and
// a drain from another thread waits for the task in place too.
TEST(SerialQueue, TasksQueuedDuringAnInPlaceTaskRunAfterIt) {
    SerialQueue queue("inline");
    queue.async([] {}); // the worker exists and is idle
    queue.drain();
    std::mutex mutex;
    std::vector<std::string> order;
    const auto note = [&](const char* what) {
        const std::lock_guard lock(mutex);
        order.emplace_back(what);
    };
    std::atomic<bool> drained{false};
    std::thread drainer;
    ASSERT_TRUE(queue.runNowIfIdle([&] {
        queue.async([&] { note("queued"); });
        drainer = std::thread([&] {
            queue.drain();
            drained = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(drained.load()) << "the drain waits for the task in place";
        note("in place");
    }));
    drainer.join();
    EXPECT_EQ(order, (std::vector<std::string>{"in place", "queued"}));
}

// A task run in place may release the queue's owner, as a reply handler releasing its connection does.
TEST(SerialQueue, AnInPlaceTaskMayDestroyTheQueue) {
    auto queue = std::make_unique<SerialQueue>("inline");
    queue->async([] {});
    queue->drain();
    bool destroyed = false;
    SerialQueue* raw = queue.get();
    EXPECT_TRUE(raw->runNowIfIdle([&] {
        queue->async([] {}); // queued behind this task: runs during destruction
        queue.reset();
        destroyed = true;
    }));
    EXPECT_TRUE(destroyed);
}

// The process ends (exit) while a task is still queued behind a slow one: the exit drain runs both before the
// process is gone.
TEST(SerialQueue, QueuedTasksRunWhenTheProcessExits) {
    const auto outcome = test_support::runInForkedChild([](int out) {
        // Never destroyed (and reachable from a static, so leak checkers stay quiet): only the exit drain can
        // run its tasks.
        static SerialQueue* queue = nullptr;
        queue = new SerialQueue("exit-test");
        queue->async([] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
        queue->async([out] { (void)::write(out, "ran", 3); });
        std::exit(0);
    });
    EXPECT_TRUE(outcome.exitedWithZero()) << outcome.status;
    EXPECT_EQ(outcome.output, "ran");
}

} // namespace
