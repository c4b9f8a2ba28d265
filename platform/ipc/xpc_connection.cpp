// XpcConnection: the connection state machine, the send path, the event mapping and the shutdown order.
#include "platform/ipc/xpc_connection.h"

#include "platform/archive/platform_classes.h"
#include "platform/ipc/message_codec.h"
#include "platform/ipc/peer_credentials.h"
#include "platform/ipc/remote_proxy.h"
#include "platform/ipc/unix_socket_transport.h"
#include "platform/runtime/log_quote.h"
#include "platform/runtime/serial_queue.h"
#include "platform/runtime/system_log.h"

#include <atomic>
#include <exception>
#include <unistd.h>
#include <utility>

namespace platform::ipc {

namespace {

// The platform's value classes, for replies on connections that were given no registry. Never destroyed:
// replies may be decoded while the process exits.
std::shared_ptr<const ClassRegistry> platformClassRegistry() {
    static const auto* registry = new std::shared_ptr<const ClassRegistry>([] {
        auto made = std::make_shared<ClassRegistry>();
        (void)registerPlatformClasses(*made); // a fresh registry holds none of them yet
        return made;
    }());
    return *registry;
}

void callErrorHandlers(const std::vector<ErrorHandler>& handlers, XpcErrorCode code, const std::string& why) {
    for (const auto& handler : handlers) {
        if (handler) {
            handler(XpcError(code, why));
        }
    }
}

// A reply's payload decoded as `operation` expects. The decode is bounded by its limits, but anything it
// still throws (memory running out, a decoding constructor's failure) fails this reply, never the process.
Expected<DecodedMessage> decodeReplySafely(std::span<const std::byte> payload,
                                           const RemoteOperation& operation,
                                           const ClassRegistry& registry) noexcept {
    try {
        return decodePayload(
            payload,
            [&operation](std::string_view selector) -> const std::vector<ValueType>* {
                return selector == operation.selector ? &operation.replies : nullptr;
            },
            registry);
    } catch (const std::exception& exception) {
        return makeError("xpc.reply-exception",
                         "decoding the reply failed: " + platform::quoteForLog(exception.what()));
    } catch (...) {
        return makeError("xpc.reply-exception", "decoding the reply failed");
    }
}

} // namespace

Ref<XpcConnection> XpcConnection::create(std::string machServiceName, std::uint64_t options) {
    return create(std::move(machServiceName), options, ConnectionSetup{});
}

Ref<XpcConnection> XpcConnection::create(std::string machServiceName, std::uint64_t options,
                                         ConnectionSetup setup) {
    return Ref<XpcConnection>(new XpcConnection(std::move(machServiceName), options, std::move(setup)));
}

XpcConnection::XpcConnection(std::string machServiceName, std::uint64_t options, ConnectionSetup setup)
    : m_serviceName(std::move(machServiceName)), m_options(options),
      m_directories(std::move(setup.directories)), m_registry(std::move(setup.registry)),
      m_transport(setup.transport ? std::move(setup.transport) : std::make_unique<UnixSocketTransport>()),
      m_inlineReplies(m_transport->reportsOnOwnThread()),
      m_queue(std::make_unique<SerialQueue>("connection " + m_serviceName)) {}

XpcConnection::~XpcConnection() {
    // 1. No more sends; replies still awaited will never come.
    std::vector<ErrorHandler> awaited;
    {
        const std::lock_guard lock(m_mutex);
        m_shuttingDown = true;
        for (auto& [id, pending] : m_pendingReplies) {
            awaited.push_back(std::move(pending.error));
        }
        m_pendingReplies.clear();
    }
    if (!awaited.empty()) {
        m_queue->async([awaited = std::move(awaited)] {
            callErrorHandlers(awaited, XpcErrorCode::ConnectionInvalid, "the connection was released");
        });
    }
    // 2. Close the channel, then wait for its reader (the transport's destructor does, outside the send
    // lock):
    //    once it has gone nothing more is queued or run inline.
    {
        const std::lock_guard sendLock(m_sendMutex);
        m_transport->close();
    }
    m_transport.reset();
    // 3. Run every queued handler call (members are all still alive), then stop the worker.
    m_queue.reset();
}

void XpcConnection::setExportedObject(Ref<Object> object) {
    std::unique_lock lock(m_mutex);
    std::swap(m_exportedObject, object);
    lock.unlock(); // the old object is released outside the lock
}

Ref<Object> XpcConnection::exportedObject() const {
    const std::lock_guard lock(m_mutex);
    return m_exportedObject;
}

void XpcConnection::setRemoteObjectInterface(std::shared_ptr<const RemoteInterface> interface) {
    std::unique_lock lock(m_mutex);
    std::swap(m_interface, interface);
    lock.unlock();
}

std::shared_ptr<const RemoteInterface> XpcConnection::remoteObjectInterface() const {
    const std::lock_guard lock(m_mutex);
    return m_interface;
}

void XpcConnection::setInvalidationHandler(ConnectionHandler handler) {
    std::unique_lock lock(m_mutex);
    std::swap(m_invalidationHandler, handler);
    lock.unlock(); // what the old handler captured is released outside the lock
}

ConnectionHandler XpcConnection::invalidationHandler() const {
    const std::lock_guard lock(m_mutex);
    return m_invalidationHandler;
}

void XpcConnection::setInterruptionHandler(ConnectionHandler handler) {
    std::unique_lock lock(m_mutex);
    std::swap(m_interruptionHandler, handler);
    lock.unlock();
}

ConnectionHandler XpcConnection::interruptionHandler() const {
    const std::lock_guard lock(m_mutex);
    return m_interruptionHandler;
}

void XpcConnection::resume() {
    const std::lock_guard lock(m_mutex);
    if (m_lifecycle != Lifecycle::Suspended) {
        return;
    }
    m_lifecycle = Lifecycle::Resumed;
    auto path = servicePath(m_serviceName, isPrivileged(), m_directories);
    if (!path) {
        m_refusal = path.error();
        return;
    }
    m_endpoint = Endpoint{.socketPath = std::move(*path),
                          .requiredPeerUid = requiredServiceUid(isPrivileged(), ::geteuid())};
}

void XpcConnection::invalidate() {
    const std::lock_guard sendLock(m_sendMutex);
    reportInvalid(ErrorHandler{}, "the connection was invalidated");
}

Ref<RemoteProxy> XpcConnection::remoteObjectProxyWithErrorHandler(ErrorHandler errorHandler) {
    return makeRef<RemoteProxy>(Ref<XpcConnection>(this), remoteObjectInterface(), std::move(errorHandler));
}

Ref<RemoteProxy> XpcConnection::synchronousRemoteObjectProxyWithErrorHandler(ErrorHandler errorHandler) {
    return makeRef<RemoteProxy>(Ref<XpcConnection>(this), remoteObjectInterface(), std::move(errorHandler),
                                RemoteProxy::Waits::ForReply);
}

bool XpcConnection::isOnQueue() const {
    return m_queue->isCurrent();
}

void XpcConnection::drainQueue() {
    m_queue->drain();
}

Expected<void> XpcConnection::sendRequest(const std::shared_ptr<const RemoteInterface>& interface,
                                          const RemoteOperation& row, std::span<const Argument> arguments,
                                          const ErrorHandler& onError, ReplyHandler onReply,
                                          bool waitForReply) {
    // An awaited reply is decoded by this row, kept alive by `interface`: a row from anywhere else could
    // dangle, or describe an operation the proxy does not offer.
    if (!interface->owns(row)) {
        return makeError("ipc.proxy.unknown-selector",
                         interface->name() + " has no operation \"" + row.selector + "\" of its own");
    }
    const RemoteOperation* const operation = &row;
    if (operation->oneWay && onReply) {
        return makeError("ipc.proxy.one-way", operation->selector + " is one-way: it has no reply");
    }
    if (!operation->oneWay && !onReply) {
        return makeError("ipc.proxy.not-one-way",
                         operation->selector + " answers: send it with a reply handler");
    }
    auto payload = encodePayload(operation->selector, operation->arguments, arguments);
    if (!payload) {
        return Unexpected{payload.error()};
    }
    if (payload->size() > kMaxFramePayload) {
        return makeError("ipc.frame.too-large",
                         operation->selector + ": the request exceeds the frame limit");
    }

    if (waitForReply && !operation->oneWay) {
        return sendAndWait(interface, *operation, *payload, onError, std::move(onReply));
    }
    auto written = writeRequest(interface, *operation, *payload, onError, std::move(onReply));
    if (!written) {
        return Unexpected{written.error()};
    }
    return {};
}

Expected<XpcConnection::WrittenRequest>
XpcConnection::writeRequest(const std::shared_ptr<const RemoteInterface>& interface,
                            const RemoteOperation& operation, std::span<const std::byte> payload,
                            const ErrorHandler& onError, ReplyHandler onReply) {
    const std::lock_guard sendLock(m_sendMutex);
    std::uint64_t channel = 0;
    bool needsOpen = false;
    Endpoint endpoint;
    {
        std::unique_lock lock(m_mutex);
        if (m_lifecycle == Lifecycle::Suspended) {
            return makeError("ipc.connection.not-resumed", "resume the connection before sending");
        }
        if (m_shuttingDown || m_lifecycle == Lifecycle::Invalid) {
            lock.unlock();
            reportInvalid(onError, "the connection to " + m_serviceName + " is invalid");
            return WrittenRequest{};
        }
        if (m_refusal) {
            const std::string why = "refused service name: " + m_refusal->describe();
            lock.unlock();
            reportInvalid(onError, why);
            return WrittenRequest{};
        }
        needsOpen = !m_connected;
        if (needsOpen) {
            // Marked connected before open() so that the channel's first events, which may come before open()
            // returns, are matched to it.
            m_channel = ++m_channelCounter;
            m_connected = true;
        }
        channel = m_channel;
        endpoint = m_endpoint;
    }
    if (needsOpen) {
        if (auto opened = m_transport->open(endpoint, channel, *this); !opened) {
            reportInvalid(onError, opened.error().describe());
            return WrittenRequest{};
        }
    }

    WrittenRequest written;
    std::uint64_t& messageId = written.messageId;
    {
        const std::lock_guard lock(m_mutex);
        messageId = m_nextMessageId++;
        if (onReply) {
            m_pendingReplies.emplace(messageId, PendingReply{.channel = channel,
                                                             .interface = interface,
                                                             .operation = &operation,
                                                             .reply = std::move(onReply),
                                                             .error = onError});
        }
    }
    auto frame = encodeFrame(operation.oneWay ? FrameKind::OneWayRequest : FrameKind::RequestExpectingReply,
                             messageId, payload);
    auto sent = frame ? m_transport->send(*frame) : Expected<void>(Unexpected{frame.error()});
    if (!sent) {
        {
            const std::lock_guard lock(m_mutex);
            m_pendingReplies.erase(messageId); // its error handler is onError, called below
        }
        // Part of the frame may be in the stream: the channel cannot carry another.
        m_transport->close();
        reportInterrupted(channel, onError, sent.error().describe());
        return written;
    }
    written.reader = m_transport->callerRead();
    return written;
}

Expected<void> XpcConnection::sendAndWait(const std::shared_ptr<const RemoteInterface>& interface,
                                          const RemoteOperation& operation,
                                          std::span<const std::byte> payload, const ErrorHandler& onError,
                                          ReplyHandler onReply) {
    if (isOnQueue()) {
        return makeError("ipc.proxy.synchronous-on-queue",
                         operation.selector +
                             ": a synchronous send on the connection's queue would wait for a reply queued "
                             "behind it");
    }
    // A handler may release what held the connection; the wait below still needs it.
    const Ref<XpcConnection> keptForTheWait(this);
    // Exactly one of the two runs for a request that was accepted: the reply, or the error handler (a failed
    // connect or write, the channel ending, invalidation, a reply that does not decode).
    // Set once one of them has run, on whichever thread ran it.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    const auto signal = [](std::atomic<bool>& flag) {
        flag.store(true);
        flag.notify_all();
    };
    ErrorHandler signalledError = [onError, ran, signal](const XpcError& error) {
        if (onError) {
            onError(error);
        }
        signal(*ran);
    };
    ReplyHandler signalledReply = [onReply = std::move(onReply), ran, signal](std::vector<Argument> values) {
        onReply(std::move(values));
        signal(*ran);
    };
    auto written = writeRequest(interface, operation, payload, signalledError, std::move(signalledReply));
    if (!written) {
        return Unexpected{written.error()};
    }
    if (written->reader) {
        const std::uint64_t messageId = written->messageId;
        written->reader->readUntil([this, messageId] { return !awaitsReply(messageId); });
    }
    ran->wait(false);
    return {};
}

bool XpcConnection::awaitsReply(std::uint64_t messageId) const {
    const std::lock_guard lock(m_mutex);
    return m_pendingReplies.contains(messageId);
}

void XpcConnection::reportInvalid(const ErrorHandler& onError, const std::string& why) {
    std::vector<ErrorHandler> awaited;
    bool first = false;
    {
        const std::lock_guard lock(m_mutex);
        first = !m_invalidationReported;
        m_invalidationReported = true;
        m_lifecycle = Lifecycle::Invalid;
        m_connected = false;
        for (auto& [id, pending] : m_pendingReplies) {
            awaited.push_back(std::move(pending.error));
        }
        m_pendingReplies.clear();
    }
    if (first) {
        m_transport->close();
    }
    queueEvent(onError, std::move(awaited), XpcErrorCode::ConnectionInvalid, why,
               first ? &XpcConnection::m_invalidationHandler : nullptr);
}

void XpcConnection::reportInterrupted(std::uint64_t channel, const ErrorHandler& onError,
                                      const std::string& why) {
    std::vector<ErrorHandler> awaited;
    bool first = false;
    {
        const std::lock_guard lock(m_mutex);
        // One interruption per channel, whichever of the failed write and the reader's end of stream comes
        // first.
        first = channel == m_channel && m_connected && !m_shuttingDown && m_lifecycle == Lifecycle::Resumed;
        if (first) {
            m_connected = false;
            for (auto it = m_pendingReplies.begin(); it != m_pendingReplies.end();) {
                if (it->second.channel == channel) {
                    awaited.push_back(std::move(it->second.error));
                    it = m_pendingReplies.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    if (!onError && !first) {
        return;
    }
    queueEvent(onError, std::move(awaited), XpcErrorCode::ConnectionInterrupted, why,
               first ? &XpcConnection::m_interruptionHandler : nullptr);
}

void XpcConnection::queueEvent(const ErrorHandler& onError, std::vector<ErrorHandler> awaited,
                               XpcErrorCode code, const std::string& why,
                               ConnectionHandler XpcConnection::*handler) {
    m_queue->async([this, onError, awaited = std::move(awaited), code, why, handler] {
        if (onError) {
            onError(XpcError(code, why));
        }
        callErrorHandlers(awaited, code, why);
        if (handler != nullptr) {
            runHandler(handler);
        }
    });
}

void XpcConnection::runHandler(ConnectionHandler XpcConnection::*slot) {
    ConnectionHandler handler;
    {
        // Copied out under the lock and called without it: the handler may replace or remove itself.
        const std::lock_guard lock(m_mutex);
        handler = this->*slot;
    }
    if (handler) {
        handler();
    }
}

void XpcConnection::channelReceivedFrame(std::uint64_t channel, Frame frame) {
    PendingReply pending;
    {
        const std::lock_guard lock(m_mutex);
        if (channel != m_channel || !m_connected || m_shuttingDown) {
            return; // a late frame of a channel already given up
        }
        const auto it = frame.header.kind == FrameKind::Reply ? m_pendingReplies.find(frame.header.messageId)
                                                              : m_pendingReplies.end();
        if (it == m_pendingReplies.end() || it->second.channel != channel) {
            // This process exports no operations and awaits no such reply: the service misbehaves.
            platform::log(platform::LogPriority::Warning, "XPC: dropped a frame from " + m_serviceName +
                                                              ": no request awaits message " +
                                                              std::to_string(frame.header.messageId));
            return;
        }
        pending = std::move(it->second);
        m_pendingReplies.erase(it);
    }
    // The platform registry is made here, on the first reply, not with the connection: a process that only
    // sends one-way requests never needs it.
    SerialQueue::Task deliver = [registry = m_registry ? m_registry : platformClassRegistry(),
                                 pending = std::move(pending), frame = std::move(frame)] {
        const auto* operation = pending.operation;
        auto message = decodeReplySafely(frame.payload, *operation, *registry);
        if (!message) {
            if (pending.error) {
                pending.error(XpcError(XpcErrorCode::ReplyInvalid, operation->selector + ": invalid reply: " +
                                                                       message.error().describe()));
            }
            return;
        }
        pending.reply(std::move(message->arguments));
    };
    // On the transport's own reader, an idle queue runs the reply right here, as the queue: one thread hop
    // fewer per round trip. The reply may release the connection (the transport then lets its reader end
    // on its own): nothing below touches `this`.
    if (m_inlineReplies && m_queue->runNowIfIdle(deliver)) {
        return;
    }
    m_queue->async(std::move(deliver));
}

void XpcConnection::channelClosed(std::uint64_t channel, std::string reason) {
    reportInterrupted(channel, ErrorHandler{}, reason);
}

} // namespace platform::ipc
