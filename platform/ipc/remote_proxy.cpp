// RemoteProxy: checks a send against the proxy's interface and hands it to the connection.
#include "platform/ipc/remote_proxy.h"

#include <utility>

namespace platform::ipc {

RemoteProxy::RemoteProxy(Ref<XpcConnection> connection, std::shared_ptr<const RemoteInterface> interface,
                         ErrorHandler errorHandler)
    : m_connection(std::move(connection)), m_interface(std::move(interface)),
      m_errorHandler(std::move(errorHandler)) {}

bool RemoteProxy::conformsToProtocol(std::string_view interfaceName) const {
    return m_interface && m_interface->name() == interfaceName;
}

Expected<void> RemoteProxy::send(std::string_view selector, std::span<const Argument> arguments) {
    if (!m_interface) {
        return makeError("ipc.proxy.no-interface", "the connection had no remote interface for this proxy");
    }
    return m_connection->sendRequest(m_interface, selector, arguments, m_errorHandler, ReplyHandler{});
}

Expected<void> RemoteProxy::sendWithReply(std::string_view selector, std::span<const Argument> arguments,
                                          ReplyHandler reply) {
    if (!m_interface) {
        return makeError("ipc.proxy.no-interface", "the connection had no remote interface for this proxy");
    }
    if (!reply) {
        return makeError("ipc.proxy.not-one-way", "a reply handler is required");
    }
    return m_connection->sendRequest(m_interface, selector, arguments, m_errorHandler, std::move(reply));
}

} // namespace platform::ipc
