// HelperProtocolProxy: HelperProtocol spoken over a connection's generic proxy.
#pragma once

#include "helper_client/helper_protocol.h"
#include "helper_client/helper_protocol_table.h"
#include "platform/ipc/remote_proxy.h"

#include <vector>

namespace agent {

// Turns each HelperProtocol operation into a send of its row in the HelperProtocol table: a one-way operation
// is written before the call returns; an operation that answers is written likewise, and its reply callback
// later runs on the connection's queue with the reply's values, already decoded to the declared kinds by the
// connection. Holds the generic proxy (and through it the connection). Not copyable or movable.
class HelperProtocolProxy final : public HelperProtocol {
public:
    // `proxy` must conform to HelperProtocol (see RemoteProxy::conformsToProtocol).
    explicit HelperProtocolProxy(platform::Ref<platform::ipc::RemoteProxy> proxy);
    HelperProtocolProxy(const HelperProtocolProxy&) = delete;
    HelperProtocolProxy& operator=(const HelperProtocolProxy&) = delete;
    HelperProtocolProxy(HelperProtocolProxy&&) = delete;
    HelperProtocolProxy& operator=(HelperProtocolProxy&&) = delete;
    ~HelperProtocolProxy() override = default;

    [[nodiscard]] const platform::Ref<platform::ipc::RemoteProxy>& remoteProxy() const { return m_proxy; }

// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): the list is expanded once per use
#define PH_HELPER_OPERATION(name, method, row, parameters, names)                                            \
    platform::Expected<void> method parameters override;
#include "helper_client/helper_operations.h"
#undef PH_HELPER_OPERATION

private:
    // Sends `operation` with the method's parameters: all of them as arguments, or, for an operation that
    // answers, all but the reply callback, which receives the reply.
    template <HelperOperation operation, typename... Parameters>
    [[nodiscard]] platform::Expected<void> send(Parameters&... parameters);

    platform::Ref<platform::ipc::RemoteProxy> m_proxy;
};

} // namespace agent
