// A few threads that run the handlers of every connection, each connection's tasks one at a time and in
// order (a strand), so that one slow handler holds up only its own client.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::ipc {

class HandlerPool {
public:
    using Task = std::function<void()>;
    class Strand;

    // Starts `threads` worker threads (at least one).
    explicit HandlerPool(std::size_t threads);
    HandlerPool(const HandlerPool&) = delete;
    HandlerPool& operator=(const HandlerPool&) = delete;
    HandlerPool(HandlerPool&&) = delete;
    HandlerPool& operator=(HandlerPool&&) = delete;
    // Stops: tasks already running finish, tasks not yet started are destroyed unrun, the threads are joined.
    ~HandlerPool();

    [[nodiscard]] static std::shared_ptr<Strand> makeStrand();

    // Queues `task` after the strand's earlier tasks. Never runs it on the caller's thread. Tasks must not
    // throw: whatever escapes one is swallowed so that the pool survives, but it is a fault of the task.
    void submit(const std::shared_ptr<Strand>& strand, Task task);

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_ready;
    // Strands with tasks waiting and none running, in the order they became so.
    std::deque<std::shared_ptr<Strand>> m_runnable;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

class HandlerPool::Strand {
private:
    friend class HandlerPool;
    std::deque<Task> m_tasks;
    bool m_scheduled = false; // runnable or running; guarded by the pool's mutex
};

} // namespace platform::ipc
