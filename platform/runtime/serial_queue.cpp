// A serial queue: the worker loop, the shutdown order and the process-exit drain.
#include "platform/runtime/serial_queue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

struct SerialQueue::State {
    std::mutex mutex;
    std::condition_variable changed;
    // Each task with its ticket, in submission order.
    std::deque<std::pair<std::uint64_t, Task>> tasks;
    // Tickets of the tasks running now: more than one when a task drains its own queue in place.
    std::vector<std::uint64_t> running;
    // Set, under the mutex, when the first task starts the worker; read without it by isCurrent().
    std::atomic<std::thread::id> workerId{};
    // The thread running a task through runNowIfIdle, if any. The worker takes no task meanwhile.
    std::atomic<std::thread::id> inlineId{};
    bool inlineRunning = false;
    bool workerStarted = false;
    std::uint64_t lastTicket = 0;
    bool accepting = true;
    bool stop = false;

    // Takes the next task and marks it running, or returns false when the queue is empty. Caller holds the
    // lock.
    bool takeNext(std::uint64_t& ticket, Task& out) {
        if (tasks.empty()) {
            return false;
        }
        ticket = tasks.front().first;
        out = std::move(tasks.front().second);
        tasks.pop_front();
        running.push_back(ticket);
        return true;
    }

    // Caller holds the lock.
    void markFinished(std::uint64_t ticket) {
        std::erase(running, ticket);
        changed.notify_all();
    }

    // Whether every task with a ticket up to `ticket` has run. Caller holds the lock.
    [[nodiscard]] bool doneUpTo(std::uint64_t ticket) const {
        if (!tasks.empty() && tasks.front().first <= ticket) {
            return false;
        }
        return std::none_of(running.begin(), running.end(),
                            [ticket](std::uint64_t t) { return t <= ticket; });
    }

    // Runs queued tasks on the calling thread (which must be the worker) until the queue is empty.
    void runInPlace() {
        std::unique_lock lock(mutex);
        std::uint64_t ticket = 0;
        Task task;
        while (takeNext(ticket, task)) {
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
            markFinished(ticket);
        }
    }
};

namespace {

// Every live queue's state, for the exit drain. Immortal, so it outlives every static that owns a queue.
struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<SerialQueue::State>> states;
};

Registry& registry() {
    static auto* instance = new Registry; // never destroyed, on purpose
    return *instance;
}

void registerState(const std::shared_ptr<SerialQueue::State>& state) {
    // A function-local static rather than std::call_once, which costs a futex system call even uncontended.
    [[maybe_unused]] static const bool drainAtExit = std::atexit(&SerialQueue::drainAllQueues) == 0;
    auto& reg = registry();
    const std::lock_guard lock(reg.mutex);
    std::erase_if(reg.states, [](const auto& weak) { return weak.expired(); });
    reg.states.push_back(state);
}

void workerLoop(const std::shared_ptr<SerialQueue::State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->changed.wait(lock,
                            [&] { return !state->inlineRunning && (state->stop || !state->tasks.empty()); });
        std::uint64_t ticket = 0;
        SerialQueue::Task task;
        if (!state->takeNext(ticket, task)) {
            return; // stop, and nothing left
        }
        lock.unlock();
        task();
        task = nullptr; // release what the task captured before reporting it finished
        lock.lock();
        state->markFinished(ticket);
    }
}

bool isCurrentIn(const SerialQueue::State& state) {
    const auto self = std::this_thread::get_id();
    return state.workerId.load() == self || state.inlineId.load() == self;
}

void drainState(SerialQueue::State& state) {
    if (isCurrentIn(state)) {
        state.runInPlace();
        return;
    }
    std::unique_lock lock(state.mutex);
    const auto target = state.lastTicket;
    state.changed.wait(lock, [&] { return state.doneUpTo(target); });
}

} // namespace

SerialQueue::SerialQueue(std::string label) : m_label(std::move(label)), m_state(std::make_shared<State>()) {
    registerState(m_state);
}

SerialQueue::~SerialQueue() {
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->accepting = false;
        if (!m_state->workerStarted) {
            return; // never given a task: no thread, nothing queued
        }
    }
    if (isCurrent()) {
        m_state->runInPlace();
        {
            const std::lock_guard lock(m_state->mutex);
            m_state->stop = true;
        }
        m_state->changed.notify_all();
        m_worker.detach();
        return;
    }
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->stop = true;
    }
    m_state->changed.notify_all();
    m_worker.join();
}

void SerialQueue::async(Task task) {
    if (!task) {
        return;
    }
    // Once the task is queued, it may run and destroy this queue (and, when it was the last, its state)
    // before this call returns: from the unlock on, only this reference to the state is used, never `this`.
    const std::shared_ptr<State> state = m_state;
    {
        const std::lock_guard lock(state->mutex);
        if (!state->accepting) {
            return;
        }
        state->tasks.emplace_back(++state->lastTicket, std::move(task));
        if (!state->workerStarted) {
            startWorker();
        }
    }
    state->changed.notify_all();
}

bool SerialQueue::runNowIfIdle(const Task& task) {
    // As in async(): the task may destroy this queue, so only this reference to the state is used after it.
    const std::shared_ptr<State> state = m_state;
    std::uint64_t ticket = 0;
    {
        const std::lock_guard lock(state->mutex);
        if (!state->accepting || state->inlineRunning || !state->tasks.empty() || !state->running.empty()) {
            return false;
        }
        ticket = ++state->lastTicket;
        state->running.push_back(ticket);
        state->inlineRunning = true;
        state->inlineId.store(std::this_thread::get_id());
    }
    // An exception escaping the task ends the process, as it would on the worker.
    [&task]() noexcept { task(); }();
    {
        const std::lock_guard lock(state->mutex);
        state->inlineId.store(std::thread::id{});
        state->inlineRunning = false;
        state->markFinished(ticket); // wakes drains, and the worker for tasks queued meanwhile
    }
    return true;
}

void SerialQueue::drain() {
    drainState(*m_state);
}

bool SerialQueue::isCurrent() const {
    // Compared through the state: m_worker is written by whichever thread submits the first task.
    return isCurrentIn(*m_state);
}

void SerialQueue::startWorker() {
    // The caller holds the state's mutex, so the worker cannot take a task before its id is known.
    try {
        m_worker = std::thread([state = m_state] { workerLoop(state); });
    } catch (...) {
        // A queue that cannot run its tasks would silently lose handler calls; ending is the honest outcome.
        std::terminate();
    }
    m_state->workerId.store(m_worker.get_id());
    m_state->workerStarted = true;
}

void SerialQueue::drainAllQueues() {
    std::vector<std::shared_ptr<State>> live;
    {
        auto& reg = registry();
        const std::lock_guard lock(reg.mutex);
        for (const auto& weak : reg.states) {
            if (auto state = weak.lock()) {
                live.push_back(std::move(state));
            }
        }
    }
    // Outside the registry lock: a task may create or destroy queues.
    for (const auto& state : live) {
        drainState(*state);
    }
}

} // namespace platform
