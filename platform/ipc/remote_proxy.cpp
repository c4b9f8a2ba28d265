// RemoteProxy: checks a send against the proxy's interface and hands the operation's row to the connection.
#include "platform/ipc/remote_proxy.h"

#include <algorithm>
#include <string>
#include <utility>

namespace platform::ipc {

namespace {

Unexpected noInterface() {
    return makeError("ipc.proxy.no-interface", "the connection had no remote interface for this proxy");
}

Unexpected noReplyHandler() {
    return makeError("ipc.proxy.not-one-way", "a reply handler is required");
}

} // namespace

RemoteProxy::RemoteProxy(Ref<XpcConnection> connection, std::shared_ptr<const RemoteInterface> interface,
                         ErrorHandler errorHandler, Waits waits)
    : m_connection(std::move(connection)), m_interface(std::move(interface)),
      m_errorHandler(std::move(errorHandler)), m_waits(waits) {}

bool RemoteProxy::conformsToProtocol(std::string_view interfaceName) const {
    return m_interface && m_interface->name() == interfaceName;
}

Expected<const RemoteOperation*> RemoteProxy::rowFor(std::string_view selector) const {
    const RemoteOperation* row = m_interface->operation(selector);
    if (row == nullptr) {
        return makeError("ipc.proxy.unknown-selector",
                         m_interface->name() + " has no operation \"" + std::string(selector) + "\"");
    }
    return row;
}

Expected<void> RemoteProxy::send(std::string_view selector, std::span<const Argument> arguments) {
    if (!m_interface) {
        return noInterface();
    }
    auto row = rowFor(selector);
    if (!row) {
        return Unexpected{row.error()};
    }
    return send(**row, arguments);
}

Expected<void> RemoteProxy::sendWithReply(std::string_view selector, std::span<const Argument> arguments,
                                          ReplyHandler reply) {
    if (!m_interface) {
        return noInterface();
    }
    if (!reply) {
        return noReplyHandler();
    }
    auto row = rowFor(selector);
    if (!row) {
        return Unexpected{row.error()};
    }
    return sendWithReply(**row, arguments, std::move(reply));
}

Expected<void> RemoteProxy::send(const RemoteOperation& operation, std::span<const Argument> arguments) {
    if (!m_interface) {
        return noInterface();
    }
    return m_connection->sendRequest(m_interface, operation, arguments, m_errorHandler, ReplyHandler{},
                                     replyWait());
}

Expected<void> RemoteProxy::sendWithReply(const RemoteOperation& operation,
                                          std::span<const Argument> arguments, ReplyHandler reply) {
    if (!m_interface) {
        return noInterface();
    }
    if (!reply) {
        return noReplyHandler();
    }
    return m_connection->sendRequest(m_interface, operation, arguments, m_errorHandler, std::move(reply),
                                     replyWait());
}

Expected<void> RemoteProxy::describeService(DescriptionHandler described) {
    return m_connection->sendDescribeRequest(m_errorHandler, std::move(described), replyWait());
}

void RemoteProxy::setReplyTimeout(std::optional<std::chrono::milliseconds> timeout) {
    m_replyTimeoutMs.store(timeout ? std::max<std::int64_t>(timeout->count(), 0) : kNoTimeout);
}

std::optional<std::chrono::milliseconds> RemoteProxy::replyTimeout() const {
    const std::int64_t stored = m_replyTimeoutMs.load();
    return stored == kNoTimeout ? std::nullopt : std::optional(std::chrono::milliseconds(stored));
}

XpcConnection::ReplyWait RemoteProxy::replyWait() const {
    return {.timeout = replyTimeout(), .waitForReply = m_waits == Waits::ForReply};
}

} // namespace platform::ipc
