// A serial queue: one worker thread, started on the first task, that runs submitted tasks one after another,
// drained at process exit.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform {

// Each connection owns one. Tasks run on the worker thread in submission order, never on the submitter's.
// The worker thread is started by the first async() call, not by the constructor: most queues of a
// short-lived process never get a task, and a thread nobody uses still costs its creation, scheduling and
// teardown.
//
// Shutdown order (the destructor, the one place it is written):
//  1. stop accepting tasks: later async() calls are dropped;
//  2. run every task already queued, on the worker thread; tasks they submit are dropped (step 1);
//  3. join the worker. When the destructor itself runs on the worker thread (a task dropped the last
//     reference to the queue's owner), the remaining tasks run right there, in order, and the thread is
//     detached: it ends as soon as the current task returns.
//
// At process exit every live queue is drained (drainAllQueues, registered with atexit when the first queue is
// made): tasks already queued run, so a handler call that was due still happens. Nothing there waits for
// anything but those tasks.
class SerialQueue {
public:
    using Task = std::function<void()>;

    explicit SerialQueue(std::string label);
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;
    SerialQueue(SerialQueue&&) = delete;
    SerialQueue& operator=(SerialQueue&&) = delete;
    ~SerialQueue();

    // Queues a task, starting the worker thread if this is the first. Dropped once shutdown has begun. An
    // exception escaping a task ends the process (std::terminate), as it would on any thread; a worker thread
    // the system refuses to start ends it too (std::terminate).
    void async(Task task);

    // Runs `task` on the calling thread, as the queue, when the queue is idle (nothing queued or running) and
    // accepting: for the task's duration the queue counts as busy (later tasks wait behind it) and
    // isCurrent() is true on the calling thread. Returns false, without running it, otherwise; the caller
    // then queues it. Saves a thread hop for a task that would run at once anyway; the caller must be able
    // to afford running it (a task that blocks holds up whatever the calling thread does next). An exception
    // escaping the task ends the process, as on the worker.
    [[nodiscard]] bool runNowIfIdle(const Task& task);

    // Blocks until every task queued before the call has run. On the worker thread itself, runs the queued
    // tasks in place instead of waiting for itself.
    void drain();

    // True on this queue's worker thread (never before the first task started it), and on a thread inside
    // runNowIfIdle.
    [[nodiscard]] bool isCurrent() const;

    [[nodiscard]] const std::string& label() const { return m_label; }

    // Drains every live queue; what atexit runs.
    static void drainAllQueues();

    struct State;

private:
    // Starts the worker thread; the caller holds the state's mutex.
    void startWorker();

    std::string m_label;
    std::shared_ptr<State> m_state;
    // Empty until the first task; written under the state's mutex.
    std::thread m_worker;
};

} // namespace platform
