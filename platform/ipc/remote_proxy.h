// RemoteProxy: sends a connection's operations (the object remoteObjectProxyWithErrorHandler: returns).
#pragma once

#include "platform/core/expected.h"
#include "platform/core/object.h"
#include "platform/core/ref.h"
#include "platform/ipc/argument.h"
#include "platform/ipc/xpc_connection.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace platform::ipc {

// How long a request sent through a proxy waits for its answer unless the proxy is told otherwise: long
// enough for any operation of this system's services, short enough that a caller whose service never answers
// (an older service, a hung handler) finds out.
inline constexpr std::chrono::milliseconds kDefaultReplyTimeout{std::chrono::seconds(60)};

// Offers exactly the operations of the interface its connection had when the proxy was made. A send returns
// as soon as the frame is written (or its failure is queued for the error handler): nothing waits for the
// service, except on a synchronous proxy (Waits::ForReply), whose sends of operations that answer return
// once the reply or error handler has run. Holds its connection. Not copyable or movable.
class RemoteProxy final : public Object {
public:
    // Whether a send of an operation that answers returns at once or once a handler has run (the proxy of
    // XpcConnection::synchronousRemoteObjectProxyWithErrorHandler).
    enum class Waits : std::uint8_t { No, ForReply };

    RemoteProxy(Ref<XpcConnection> connection, std::shared_ptr<const RemoteInterface> interface,
                ErrorHandler errorHandler, Waits waits = Waits::No);
    RemoteProxy(const RemoteProxy&) = delete;
    RemoteProxy& operator=(const RemoteProxy&) = delete;
    RemoteProxy(RemoteProxy&&) = delete;
    RemoteProxy& operator=(RemoteProxy&&) = delete;
    ~RemoteProxy() override = default;

    [[nodiscard]] std::string_view className() const override { return "NSXPCDistantObject"; }

    // Whether the proxy speaks the interface named `interfaceName` (false when no interface was set).
    [[nodiscard]] bool conformsToProtocol(std::string_view interfaceName) const;

    // Sends a one-way operation with its arguments, in the order of the selector's parts. Fails, sending
    // nothing and calling no handler, for the caller's own mistakes: "ipc.proxy.no-interface",
    // "ipc.proxy.unknown-selector", "ipc.proxy.not-one-way" (the operation answers: use sendWithReply),
    // "ipc.connection.not-resumed", or an argument error from encodePayload ("ipc.argument.*"). Every
    // delivery failure goes to the error handler instead, on the connection's queue.
    [[nodiscard]] Expected<void> send(std::string_view selector, std::span<const Argument> arguments);

    // Sends an operation that answers; `reply` is called on the connection's queue with the reply's values,
    // decoded to the declared kinds, or the error handler is called instead (ConnectionInterrupted,
    // ConnectionInvalid, or ReplyInvalid for a reply that does not fit). Fails as send(), with
    // "ipc.proxy.one-way" for an operation without reply.
    [[nodiscard]] Expected<void> sendWithReply(std::string_view selector, std::span<const Argument> arguments,
                                               ReplyHandler reply);

    // The same for a caller that already holds the operation's row: nothing is looked up. The row must be an
    // element of this proxy's interface itself (a row of another interface, or of a copy, fails with
    // "ipc.proxy.unknown-selector"); otherwise these fail and send exactly as the selector forms above.
    [[nodiscard]] Expected<void> send(const RemoteOperation& operation, std::span<const Argument> arguments);
    [[nodiscard]] Expected<void> sendWithReply(const RemoteOperation& operation,
                                               std::span<const Argument> arguments, ReplyHandler reply);

    // Asks the service which operations and protocol version it serves (an operation-independent request
    // the listener answers itself); `described` gets the answer, or the error handler runs as for any
    // request that answers. A service that predates the question closes the connection
    // (ConnectionInterrupted). Waits as the proxy's other sends do. Fails as sendWithReply for a missing
    // handler or a connection not resumed.
    [[nodiscard]] Expected<void> describeService(DescriptionHandler described);

    // The deadline of each request sent from now on that expects an answer, counted from its send:
    // kDefaultReplyTimeout unless set; nothing means none (wait for ever). When it passes, the request's
    // error handler gets ReplyTimedOut and a reply that comes later is dropped. Safe from any thread.
    void setReplyTimeout(std::optional<std::chrono::milliseconds> timeout);
    [[nodiscard]] std::optional<std::chrono::milliseconds> replyTimeout() const;

    [[nodiscard]] const Ref<XpcConnection>& connection() const { return m_connection; }

private:
    // The row of the proxy's interface with exactly this selector; the proxy has an interface.
    [[nodiscard]] Expected<const RemoteOperation*> rowFor(std::string_view selector) const;
    [[nodiscard]] XpcConnection::ReplyWait replyWait() const;

    static constexpr std::int64_t kNoTimeout = -1;

    Ref<XpcConnection> m_connection;
    std::shared_ptr<const RemoteInterface> m_interface;
    ErrorHandler m_errorHandler;
    Waits m_waits;
    std::atomic<std::int64_t> m_replyTimeoutMs{kDefaultReplyTimeout.count()}; // kNoTimeout: none
};

} // namespace platform::ipc
