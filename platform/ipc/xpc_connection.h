// XpcConnection: the client end of a connection to a named service (NSXPCConnection), with its own serial
// queue for handlers and replies.
#pragma once

#include "platform/core/class_registry.h"
#include "platform/core/expected.h"
#include "platform/core/object.h"
#include "platform/core/ref.h"
#include "platform/ipc/argument.h"
#include "platform/ipc/remote_interface.h"
#include "platform/ipc/service_description.h"
#include "platform/ipc/service_path.h"
#include "platform/ipc/transport.h"
#include "platform/ipc/xpc_error.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {
class SerialQueue;
}

namespace platform::ipc {

class RemoteProxy;

// Called on the connection's queue when a request sent through a proxy cannot be delivered.
using ErrorHandler = std::function<void(const XpcError& error)>;
// The invalidation and interruption handlers; an empty function means "none".
using ConnectionHandler = std::function<void()>;
// Called on the connection's queue with the reply's values, decoded to the operation's declared kinds.
using ReplyHandler = std::function<void(std::vector<Argument> values)>;
// Called on the connection's queue with what the service says it serves.
using DescriptionHandler = std::function<void(ServiceDescription description)>;

// What a connection is built on. Production uses the defaults; tests pass a fake transport or a temporary
// directory layout.
struct ConnectionSetup {
    // Null: a UnixSocketTransport with its default options.
    std::unique_ptr<Transport> transport;
    ServiceDirectories directories = ServiceDirectories::standard();
    // Decodes the records and collections in replies. Null: the platform classes only.
    std::shared_ptr<const ClassRegistry> registry;
    // For a process that hands requests off and ends: each one-way request sent while no reply is awaited
    // goes on a channel of its own, ended as soon as it is written, so the service finds the request and the
    // channel's end together, and no reader thread is started. The next send connects again. What is given
    // up: the service closing such a channel cannot be reported (no channel is left open to notice it).
    bool handOffOnly = false;
};

// The client end of a connection to the service registered under a name.
//
// Lifecycle: create() never fails and returns a suspended connection; resume() checks the name and the path
// rule (a refused name is remembered, not reported yet); the first send through a proxy connects, on the
// sender's thread, and checks the service's credentials before a byte is written; later sends reuse the
// channel. Events:
//   - refused name, failed connect or failed peer check: the sending proxy's error handler gets
//     ConnectionInvalid, then the invalidation handler runs; the connection stays invalid, and every later
//     send gives its error handler ConnectionInvalid;
//   - a write that fails on a connected channel, or the service closing the channel: the sending proxy's
//   error
//     handler (for a failed write) and the error handlers of requests still awaiting a reply get
//     ConnectionInterrupted, then the interruption handler runs; the next send connects again;
//   - invalidate(): requests awaiting a reply get ConnectionInvalid, then the invalidation handler runs;
//   - the service answers a request with an error frame: that request's error handler gets RequestRefused;
//   - a request's deadline (its proxy's reply timeout) passes: its error handler gets ReplyTimedOut, and a
//     reply that comes later is dropped.
// For every request sent expecting a reply, exactly one of its reply handler and its error handler runs,
// once. The invalidation handler runs at most once. All handlers and replies run on the connection's own
// queue, never on the caller's thread, with no lock held: a handler may replace or remove any handler, or
// send. A reply that arrives while the queue is idle runs on the transport's reader thread, as the queue (in
// order, isOnQueue() true): a reply handler that blocks delays the connection's later replies and events, as
// it would on the queue's own thread. While a synchronous proxy's send waits, its thread reads the channel in
// the reader's place, and the replies it reads run there in the same way.
//
// Ownership: the connection holds its exported object, its handlers and, while a reply is awaited, the
// reply's handlers; a handler that captures the connection (or an object owning it) makes a cycle that lasts
// until the handler is removed. Not copyable or movable.
class XpcConnection final : public Object, private TransportDelegate {
public:
    // The options value for a system-wide service run by root (NSXPCConnectionPrivileged).
    static constexpr std::uint64_t kPrivileged = 4096;

    // initWithMachServiceName:options: with the production transport and directories. Never fails.
    [[nodiscard]] static Ref<XpcConnection> create(std::string machServiceName, std::uint64_t options);
    // The same on the given transport, directories and class registry. Never fails.
    [[nodiscard]] static Ref<XpcConnection> create(std::string machServiceName, std::uint64_t options,
                                                   ConnectionSetup setup);

    XpcConnection(const XpcConnection&) = delete;
    XpcConnection& operator=(const XpcConnection&) = delete;
    XpcConnection(XpcConnection&&) = delete;
    XpcConnection& operator=(XpcConnection&&) = delete;
    // Shutdown order: stop sends, fail awaited replies (ConnectionInvalid), close the channel (the reader
    // stops), run every queued handler call, stop the queue.
    ~XpcConnection() override;

    [[nodiscard]] std::string_view className() const override { return "NSXPCConnection"; }

    [[nodiscard]] const std::string& serviceName() const { return m_serviceName; }
    [[nodiscard]] std::uint64_t options() const { return m_options; }
    [[nodiscard]] bool isPrivileged() const { return (m_options & kPrivileged) != 0; }

    // The object this process offers the service. No exported interface is declared, so the service can call
    // nothing on it; the connection only keeps it alive.
    void setExportedObject(Ref<Object> object);
    [[nodiscard]] Ref<Object> exportedObject() const;

    // The operations proxies of this connection offer. Proxies take the interface set when they are made.
    void setRemoteObjectInterface(std::shared_ptr<const RemoteInterface> interface);
    [[nodiscard]] std::shared_ptr<const RemoteInterface> remoteObjectInterface() const;

    void setInvalidationHandler(ConnectionHandler handler);
    [[nodiscard]] ConnectionHandler invalidationHandler() const;
    void setInterruptionHandler(ConnectionHandler handler);
    [[nodiscard]] ConnectionHandler interruptionHandler() const;

    // Starts the connection; sends are accepted from now on. Checks the name and path rule; a refusal shows
    // at the first send (see the class comment). A second call does nothing.
    void resume();

    // Ends the connection for good: awaited replies fail, the invalidation handler runs (once), later sends
    // fail with ConnectionInvalid.
    void invalidate();

    // A new proxy, at once, whatever the connection's state. `errorHandler` (may be empty) is called on the
    // connection's queue for each request sent through this proxy that cannot be delivered.
    [[nodiscard]] Ref<RemoteProxy> remoteObjectProxyWithErrorHandler(ErrorHandler errorHandler);
    // A new proxy whose sends of operations that answer return only once the reply handler or the error
    // handler has run. The caller's thread reads the reply itself when the transport lets it (the production
    // one does), so no other thread has to wake it; the handler runs there when the queue is idle, else on
    // the queue while the caller waits. One-way sends return as soon as they are written, as on any proxy.
    // Not for use on the connection's queue (the reply would wait behind the caller): such a send fails with
    // "ipc.proxy.synchronous-on-queue".
    [[nodiscard]] Ref<RemoteProxy> synchronousRemoteObjectProxyWithErrorHandler(ErrorHandler errorHandler);

    // True on the connection's queue (inside a handler or reply).
    [[nodiscard]] bool isOnQueue() const;
    // Waits until every handler call queued so far has run; on the queue itself, runs them in place. For
    // tests and orderly shutdown.
    void drainQueue();

private:
    friend class RemoteProxy;

    enum class Lifecycle : std::uint8_t { Suspended, Resumed, Invalid };

    using Clock = std::chrono::steady_clock;

    // A request that awaits its answer: a reply to an operation, or a description.
    struct PendingReply {
        std::uint64_t channel = 0;
        std::shared_ptr<const RemoteInterface> interface; // keeps `operation` alive
        const RemoteOperation* operation = nullptr;       // null: a describe request
        ReplyHandler reply;
        DescriptionHandler described;
        ErrorHandler error;
        Clock::time_point deadline = Clock::time_point::max(); // max: none

        // The operation's selector, or what a describe request is called, for error texts.
        [[nodiscard]] std::string name() const;
    };

    XpcConnection(std::string machServiceName, std::uint64_t options, ConnectionSetup setup);

    // What RemoteProxy's sends do, for `row`, an operation of `interface` (anything else is refused as an
    // unknown selector). Fails only for the caller's own mistakes (see RemoteProxy); delivery failures go to
    // `onError` on the queue. With `waitForReply`, returns once the reply's handler or its error handler has
    // run (see synchronousRemoteObjectProxyWithErrorHandler).
    // How long a request may wait for its answer (nothing: for ever), and whether its send waits for it.
    struct ReplyWait {
        std::optional<std::chrono::milliseconds> timeout;
        bool waitForReply = false;
    };
    [[nodiscard]] Expected<void> sendRequest(const std::shared_ptr<const RemoteInterface>& interface,
                                             const RemoteOperation& row, std::span<const Argument> arguments,
                                             const ErrorHandler& onError, ReplyHandler onReply,
                                             ReplyWait wait);
    // What RemoteProxy::describeService does.
    [[nodiscard]] Expected<void> sendDescribeRequest(const ErrorHandler& onError,
                                                     DescriptionHandler onDescription, ReplyWait wait);
    // A request as written: its number, and what its caller may read the reply with (null: nothing).
    struct WrittenRequest {
        std::uint64_t messageId = 0;
        std::shared_ptr<CallerRead> reader;
    };
    // The send itself: connects if need be, registers `awaited` (with this channel) and writes the frame.
    [[nodiscard]] Expected<WrittenRequest> writeRequest(FrameKind kind, std::span<const std::byte> payload,
                                                        const ErrorHandler& onError,
                                                        std::optional<PendingReply> awaited);
    // Registers `awaited` (its error handler being `onError`) and sends; with wait.waitForReply, returns
    // once one of its handlers has run.
    [[nodiscard]] Expected<void> sendAwaiting(FrameKind kind, std::span<const std::byte> payload,
                                              const ErrorHandler& onError, PendingReply awaited,
                                              ReplyWait wait);
    // Sends a request that answers and waits until one of its handlers has run.
    [[nodiscard]] Expected<void> sendAndWait(FrameKind kind, std::span<const std::byte> payload,
                                             const ErrorHandler& onError, PendingReply awaited);
    [[nodiscard]] bool awaitsReply(std::uint64_t messageId) const;
    [[nodiscard]] bool awaitsAnyReply() const;

    // Deadlines: a thread of the connection's own, started with the first deadline, fails each awaited
    // request whose deadline has passed. expireReply does the same for one request at once.
    void noteDeadline(Clock::time_point deadline); // with m_mutex held
    void runDeadlines();
    void expireReply(std::uint64_t messageId);
    void queueTimeouts(std::vector<PendingReply> expired);

    // Queue the handler calls of an event; neither is called with m_mutex held. reportInvalid closes the
    // transport, so it needs m_sendMutex held; reportInterrupted leaves the transport alone, so the reader's
    // end-of-stream report can use it too.
    void reportInvalid(const ErrorHandler& onError, const std::string& why);
    void reportInterrupted(std::uint64_t channel, const ErrorHandler& onError, const std::string& why);

    // Queues one event's handler calls, in this order: the sender's error handler, the error handlers of the
    // awaited replies (both with `code` and `why`), then the connection handler in `handler` unless it is
    // null.
    void queueEvent(const ErrorHandler& onError, std::vector<ErrorHandler> awaited, XpcErrorCode code,
                    const std::string& why, ConnectionHandler XpcConnection::*handler);
    void runHandler(ConnectionHandler XpcConnection::*slot);

    // Runs the handler the answer is for: the reply or description, or the error handler for an error frame
    // or an answer that does not decode. On the queue.
    static void deliverAnswer(const PendingReply& pending, const Frame& frame, const ClassRegistry& registry);

    void channelReceivedFrame(std::uint64_t channel, Frame frame) override;
    void channelClosed(std::uint64_t channel, std::string reason) override;

    const std::string m_serviceName;
    const std::uint64_t m_options;
    const ServiceDirectories m_directories;
    // Null: the platform classes, made when the first reply arrives.
    const std::shared_ptr<const ClassRegistry> m_registry;

    // Serialises sends, connects and closes on the transport. Never taken by the transport's reader.
    std::mutex m_sendMutex;
    std::unique_ptr<Transport> m_transport;
    // Replies may run on the transport's reader when the queue is idle (see channelReceivedFrame).
    const bool m_inlineReplies;
    const bool m_handOffOnly;
    std::uint64_t m_channelCounter = 0;

    // Everything below, except the queue.
    mutable std::mutex m_mutex;
    Lifecycle m_lifecycle = Lifecycle::Suspended;
    bool m_shuttingDown = false;
    std::optional<Error> m_refusal;
    bool m_invalidationReported = false;
    Endpoint m_endpoint;
    std::uint64_t m_channel = 0;
    bool m_connected = false;
    std::uint64_t m_nextMessageId = 1;
    std::map<std::uint64_t, PendingReply> m_pendingReplies;
    // When the deadline thread wakes next: it is woken early only for a deadline before this one.
    Clock::time_point m_deadlineWakeAt = Clock::time_point::max();
    bool m_stopDeadlines = false;
    std::condition_variable m_deadlineChanged;
    std::thread m_deadlineThread; // started with the first deadline; joined by the destructor
    Ref<Object> m_exportedObject;
    std::shared_ptr<const RemoteInterface> m_interface;
    ConnectionHandler m_invalidationHandler;
    ConnectionHandler m_interruptionHandler;

    // Made last and reset first in the destructor (see there).
    std::unique_ptr<SerialQueue> m_queue;
};

} // namespace platform::ipc
