// connectToHelperService: the connection configured, resumed and wrapped, in the order the connection needs.
#include "helper_client/helper_client.h"

#include "helper_client/helper_class_registry.h"
#include "helper_client/helper_constants.h"
#include "helper_client/helper_protocol_table.h"
#include "platform/ipc/remote_proxy.h"

#include <utility>

namespace agent {

using platform::Expected;
using platform::Ref;
using platform::ipc::XpcConnection;

HelperClient::HelperClient(Ref<XpcConnection> connection, Ref<HelperProtocolProxy> proxy)
    : m_connection(std::move(connection)), m_proxy(std::move(proxy)) {}

HelperClient::~HelperClient() {
    // Awaited replies hold their callbacks, and callbacks may hold the proxy, which holds the connection:
    // invalidating drops them, so the connection does not outlive its client in a cycle.
    m_connection->invalidate();
}

void HelperClient::drainQueue() const {
    m_connection->drainQueue();
}

void HelperClient::invalidate() const {
    m_connection->invalidate();
}

Expected<std::unique_ptr<HelperClient>> connectToHelperService(HelperClientOptions options) {
    if (!options.registry) {
        Expected<std::shared_ptr<const platform::ClassRegistry>> registry = helperClassRegistry();
        if (!registry) {
            return platform::Unexpected{registry.error()};
        }
        options.registry = std::move(*registry);
    }
    std::string serviceName = options.serviceName.empty() ? std::string(HelperConstants::machServiceName())
                                                          : std::move(options.serviceName);

    platform::ipc::ConnectionSetup setup;
    setup.transport = std::move(options.transport);
    setup.directories = std::move(options.directories);
    setup.registry = std::move(options.registry);
    Ref<XpcConnection> connection = XpcConnection::create(
        std::move(serviceName), options.privileged ? XpcConnection::kPrivileged : 0, std::move(setup));
    // Proxies take the interface the connection has when they are made, so it is set first.
    connection->setRemoteObjectInterface(helperProtocolInterface());
    connection->resume();
    auto proxy = platform::makeRef<HelperProtocolProxy>(
        options.waitForReplies
            ? connection->synchronousRemoteObjectProxyWithErrorHandler(options.errorHandler)
            : connection->remoteObjectProxyWithErrorHandler(options.errorHandler));
    return std::make_unique<HelperClient>(std::move(connection), std::move(proxy));
}

} // namespace agent
