// The main operation queue: operations collected from any thread and run, in submission order, only when
// serviced.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

// Stands where the main NSOperationQueue stands: operations are added from any thread and run later on the
// thread that services the queue, one after another, in the order they were added. Nothing runs until someone
// calls runPendingOperations(); the payload helper never does, tests do.
class OperationQueue {
public:
    using Operation = std::function<void()>;

    OperationQueue() = default;
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;
    OperationQueue(OperationQueue&&) = delete;
    OperationQueue& operator=(OperationQueue&&) = delete;
    ~OperationQueue() = default;

    // Appends an operation. An empty operation is ignored.
    void addOperationWithBlock(Operation operation);

    // Runs, on the calling thread, the operations that were pending when the call began, in submission order,
    // and returns how many ran. Operations added meanwhile (also by the running ones) wait for the next call.
    // An exception thrown by an operation propagates to the caller; the operations after it stay pending.
    std::size_t runPendingOperations();

    [[nodiscard]] std::size_t pendingOperationCount() const;

private:
    mutable std::mutex m_mutex;
    std::deque<Operation> m_pending;
};

// The process-wide main queue. It is never destroyed, so handlers that run during process exit can still add
// to it.
OperationQueue& mainQueue();

} // namespace platform
