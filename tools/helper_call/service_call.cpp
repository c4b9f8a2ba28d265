// One call of an operation on a running helper service, with a deadline.
#include "tools/helper_call/service_call.h"

#include "helper_client/helper_client.h"
#include "platform/ipc/remote_proxy.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

namespace helper_call {
namespace {

using platform::ipc::Argument;
using platform::ipc::XpcError;
using platform::ipc::XpcErrorCode;

// What the connection's queue reports back: the answer or the first delivery error. Shared with the
// handlers, which may run after the call has given up waiting.
template <typename Answer> struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Answer> answer;
    std::optional<XpcError> error;

    void set(Answer value) {
        {
            const std::lock_guard lock(mutex);
            answer = std::move(value);
        }
        changed.notify_all();
    }
    void fail(const XpcError& failure) {
        {
            const std::lock_guard lock(mutex);
            if (!error) {
                error = failure;
            }
        }
        changed.notify_all();
    }
};

platform::Unexpected failure(const XpcError& error, std::string_view serviceName) {
    const std::string service = "service " + std::string(serviceName);
    switch (error.code()) {
    case XpcErrorCode::ReplyInvalid:
        return platform::makeError(
            std::string(replyInvalidCode),
            service + " answered with a reply that does not fit: " + error.debugDescription());
    case XpcErrorCode::RequestRefused:
        return platform::makeError(std::string(refusedCode),
                                   service + " cannot serve the request: " + error.debugDescription());
    case XpcErrorCode::ReplyTimedOut:
        return platform::makeError(std::string(timeoutCode),
                                   "no answer from " + service +
                                       " within the timeout: " + error.debugDescription());
    case XpcErrorCode::ConnectionInterrupted:
        return platform::makeError(std::string(serviceUnavailableCode),
                                   service +
                                       " closed the connection without answering (it refuses this user, or "
                                       "it stopped): " +
                                       error.debugDescription());
    case XpcErrorCode::ConnectionInvalid:
        break;
    }
    return platform::makeError(std::string(serviceUnavailableCode),
                               service + " cannot be reached: " + error.debugDescription());
}

// Ends the process if a write is still blocked when the deadline passes. A write to a service that does
// not read cannot be interrupted from outside, and the tool has nothing to clean up.
class WriteWatchdog {
public:
    explicit WriteWatchdog(const Deadline& deadline)
        : m_message(deadline.message), m_exitStatus(deadline.exitStatus),
          m_thread([this, until = std::chrono::steady_clock::now() + deadline.timeout] { watch(until); }) {}
    WriteWatchdog(const WriteWatchdog&) = delete;
    WriteWatchdog& operator=(const WriteWatchdog&) = delete;
    ~WriteWatchdog() {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

private:
    void watch(std::chrono::steady_clock::time_point until) {
        std::unique_lock lock(m_mutex);
        if (m_changed.wait_until(lock, until, [this] { return m_done; })) {
            return;
        }
        std::fwrite(m_message.data(), 1, m_message.size(), stderr);
        std::fflush(stderr);
        ::_exit(m_exitStatus);
    }

    std::string m_message;
    int m_exitStatus;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    std::thread m_thread; // last: it starts watching once everything above exists
};

platform::ipc::ServiceDirectories directoriesFor(const ServiceTarget& target) {
    platform::ipc::ServiceDirectories directories = platform::ipc::ServiceDirectories::standard();
    if (!target.base.empty()) {
        directories = platform::ipc::ServiceDirectories::underBase(target.base, directories.userRuntimeDir);
    }
    return directories;
}

// A connection to the target whose delivery errors go to `outcome`.
template <typename Answer>
platform::Expected<std::unique_ptr<agent::HelperClient>>
connectFor(const ServiceTarget& target, const std::shared_ptr<Outcome<Answer>>& outcome) {
    agent::HelperClientOptions options;
    options.serviceName = target.serviceName;
    options.privileged = !target.user;
    options.directories = directoriesFor(target);
    options.registry = target.registry;
    options.errorHandler = [outcome](const XpcError& error) { outcome->fail(error); };
    return agent::connectToHelperService(std::move(options));
}

// Sends with `send` (given the proxy, its reply timeout set to what is left until the deadline) and waits for
// the answer or the error. The proxy's deadline ends the wait; the wait's own limit only guards against an
// error handler that never comes.
template <typename Answer, typename Send>
platform::Expected<Answer> sendAndAwait(const ServiceTarget& target, const Deadline& deadline, Send send) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + deadline.timeout;
    const auto outcome = std::make_shared<Outcome<Answer>>();
    auto client = connectFor(target, outcome);
    if (!client) {
        return platform::Unexpected{client.error()};
    }
    // The tool speaks the table's rows as generic values, so it sends through the typed proxy's generic one.
    const platform::Ref<platform::ipc::RemoteProxy>& proxy = (*client)->proxy()->remoteProxy();
    proxy->setReplyTimeout(std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()));
    platform::Expected<void> sent;
    {
        const WriteWatchdog watchdog(deadline);
        sent = send(*proxy, outcome);
    }
    if (!sent) {
        return platform::Unexpected{sent.error()};
    }
    std::unique_lock lock(outcome->mutex);
    if (!outcome->changed.wait_until(lock, until + std::chrono::seconds(5),
                                     [&] { return outcome->answer || outcome->error; })) {
        lock.unlock();
        (*client)->invalidate();
        return platform::makeError(std::string(timeoutCode),
                                   "no answer from service " + target.serviceName + " within the timeout");
    }
    if (outcome->answer) {
        return std::move(*outcome->answer);
    }
    return failure(*outcome->error, target.serviceName);
}

} // namespace

platform::Expected<std::vector<Argument>> callService(const ServiceTarget& target,
                                                      const platform::ipc::RemoteOperation& operation,
                                                      std::span<const Argument> arguments,
                                                      const Deadline& deadline) {
    using Values = std::vector<Argument>;
    if (!operation.oneWay) {
        return sendAndAwait<Values>(
            target, deadline,
            [&](platform::ipc::RemoteProxy& proxy, const std::shared_ptr<Outcome<Values>>& outcome) {
                return proxy.sendWithReply(operation.selector, arguments,
                                           [outcome](Values values) { outcome->set(std::move(values)); });
            });
    }
    const auto outcome = std::make_shared<Outcome<Values>>();
    auto client = connectFor(target, outcome);
    if (!client) {
        return platform::Unexpected{client.error()};
    }
    platform::Expected<void> sent;
    {
        const WriteWatchdog watchdog(deadline);
        sent = (*client)->proxy()->remoteProxy()->send(operation.selector, arguments);
    }
    if (!sent) {
        return platform::Unexpected{sent.error()};
    }
    // The request is written, or its failure is queued: let the queue report it.
    (*client)->drainQueue();
    const std::lock_guard lock(outcome->mutex);
    if (outcome->error) {
        return failure(*outcome->error, target.serviceName);
    }
    return Values{};
}

platform::Expected<platform::ipc::ServiceDescription> describeService(const ServiceTarget& target,
                                                                      const Deadline& deadline) {
    using Description = platform::ipc::ServiceDescription;
    return sendAndAwait<Description>(
        target, deadline,
        [](platform::ipc::RemoteProxy& proxy, const std::shared_ptr<Outcome<Description>>& outcome) {
            return proxy.describeService(
                [outcome](Description description) { outcome->set(std::move(description)); });
        });
}

} // namespace helper_call
