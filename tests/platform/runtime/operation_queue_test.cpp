// The main operation queue: nothing runs until serviced; then submission order, on the servicing thread.
#include "platform/runtime/operation_queue.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::OperationQueue;

TEST(OperationQueue, RunsNothingUntilServicedThenInSubmissionOrder) {
    OperationQueue queue;
    std::vector<int> ran;
    for (int i = 0; i < 5; ++i) {
        queue.addOperationWithBlock([&ran, i] { ran.push_back(i); });
    }
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(queue.pendingOperationCount(), 5U);
    EXPECT_EQ(queue.runPendingOperations(), 5U);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(queue.runPendingOperations(), 0U);
}

TEST(OperationQueue, OperationsAddedWhileServicingWaitForTheNextService) {
    OperationQueue queue;
    std::vector<std::string> ran;
    queue.addOperationWithBlock([&] {
        ran.push_back("first");
        queue.addOperationWithBlock([&] { ran.push_back("added by first"); });
    });
    queue.addOperationWithBlock([&] { ran.push_back("second"); });
    EXPECT_EQ(queue.runPendingOperations(), 2U);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(queue.runPendingOperations(), 1U);
    EXPECT_EQ(ran.back(), "added by first");
}

TEST(OperationQueue, CollectsFromOtherThreadsAndRunsOnTheServicingThread) {
    OperationQueue queue;
    std::vector<std::thread::id> threads;
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i) {
            queue.addOperationWithBlock([&] { threads.push_back(std::this_thread::get_id()); });
        }
    });
    producer.join();
    queue.addOperationWithBlock(nullptr); // ignored
    EXPECT_EQ(queue.runPendingOperations(), 100U);
    ASSERT_EQ(threads.size(), 100U);
    for (const auto& id : threads) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
}

TEST(OperationQueue, MainQueueIsOneProcessWideQueue) {
    auto& main = platform::mainQueue();
    EXPECT_EQ(&main, &platform::mainQueue());
    (void)main.runPendingOperations(); // whatever other tests left
    bool ran = false;
    main.addOperationWithBlock([&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(main.runPendingOperations(), 1U);
    EXPECT_TRUE(ran);
}

} // namespace
