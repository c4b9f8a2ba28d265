// The main operation queue: collection under a lock, servicing on the caller's thread.
#include "platform/runtime/operation_queue.h"

#include <utility>

namespace platform {

void OperationQueue::addOperationWithBlock(Operation operation) {
    if (!operation) {
        return;
    }
    const std::lock_guard lock(m_mutex);
    m_pending.push_back(std::move(operation));
}

std::size_t OperationQueue::runPendingOperations() {
    std::size_t budget = 0;
    {
        const std::lock_guard lock(m_mutex);
        budget = m_pending.size();
    }
    std::size_t ran = 0;
    while (ran < budget) {
        Operation next;
        {
            // Taken one at a time, so an operation may add to the queue (or service it) without deadlock.
            const std::lock_guard lock(m_mutex);
            if (m_pending.empty()) {
                break;
            }
            next = std::move(m_pending.front());
            m_pending.pop_front();
        }
        ++ran;
        next();
    }
    return ran;
}

std::size_t OperationQueue::pendingOperationCount() const {
    const std::lock_guard lock(m_mutex);
    return m_pending.size();
}

OperationQueue& mainQueue() {
    static auto* queue = new OperationQueue; // never destroyed, on purpose
    return *queue;
}

} // namespace platform
