// connectToHelperService: a HelperProtocol client of the helper service in one call.
//
//   auto client = agent::connectToHelperService({.errorHandler = [](const platform::ipc::XpcError& error) {
//       std::cerr << error.debugDescription() << '\n';
//   }});
//   if (!client) { ... }
//   (*client)->service().getSupportInfoWithReply([](platform::Ref<agent::SupportInfo> info) { ... });
//
// The call makes the connection, gives it the HelperProtocol interface and a class registry that knows the
// platform classes and every record class (so record replies decode), resumes it and wraps its proxy in the
// typed HelperProtocol. Nothing is sent until the first operation; nothing waits for the service unless
// the options ask to wait for replies.
#pragma once

#include "helper_client/helper_protocol.h"
#include "helper_client/helper_protocol_proxy.h"
#include "platform/core/class_registry.h"
#include "platform/core/expected.h"
#include "platform/core/ref.h"
#include "platform/ipc/service_path.h"
#include "platform/ipc/transport.h"
#include "platform/ipc/xpc_connection.h"
#include "platform/ipc/xpc_error.h"

#include <memory>
#include <string>

namespace agent {

struct HelperClientOptions {
    // Empty: the helper's own name (HelperConstants::machServiceName()).
    std::string serviceName;
    // The system-wide service, run by root, on the privileged path; false: a per-user service in
    // $XDG_RUNTIME_DIR/xpc, run by the caller's own user.
    bool privileged = true;
    // Called on the connection's queue for each request that cannot be delivered and each reply that does
    // not fit its operation; that request's reply callback is then never called. Empty: such failures are
    // not reported. It must not hold the client or its service: that cycle would keep the connection open.
    platform::ipc::ErrorHandler errorHandler;
    // Where the service sockets live. Tests point it at a temporary directory.
    platform::ipc::ServiceDirectories directories = platform::ipc::ServiceDirectories::standard();
    // Decodes the records and collections of replies. Null: the platform classes and every record class.
    std::shared_ptr<const platform::ClassRegistry> registry;
    // Null: the Unix-socket transport. Tests pass an in-memory one.
    std::unique_ptr<platform::ipc::Transport> transport;
    // True: an operation that answers returns only once its reply callback (or the error handler) has run,
    // the calling thread reading the reply itself; for a caller that would wait anyway. Such a call fails
    // (returns false, nothing sent) from within a callback of the same client. False: operations return at
    // once and the callbacks run later on the connection's queue.
    bool waitForReplies = false;
};

// A resumed connection to the helper service and the HelperProtocol proxy that speaks over it. Dropping the
// client invalidates the connection: replies still awaited fail with ConnectionInvalid on the error handler,
// and a proxy kept past that point reports every send there as ConnectionInvalid. Not copyable or movable.
class HelperClient {
public:
    HelperClient(platform::Ref<platform::ipc::XpcConnection> connection,
                 platform::Ref<HelperProtocolProxy> proxy);
    HelperClient(const HelperClient&) = delete;
    HelperClient& operator=(const HelperClient&) = delete;
    HelperClient(HelperClient&&) = delete;
    HelperClient& operator=(HelperClient&&) = delete;
    ~HelperClient();

    // The helper service's operations. Each returns at once, or once its reply has been handled when the
    // client waits for replies (see HelperProtocol for how they fail).
    [[nodiscard]] HelperProtocol& service() const { return *m_proxy; }
    // The same proxy by reference, for a callback that calls the service again, and for the generic sends
    // of its remoteProxy().
    [[nodiscard]] const platform::Ref<HelperProtocolProxy>& proxy() const { return m_proxy; }
    [[nodiscard]] const platform::Ref<platform::ipc::XpcConnection>& connection() const {
        return m_connection;
    }

    // Waits until every error handler and reply callback queued so far has run (inside one of them: runs
    // them in place). A one-way operation's delivery failure is queued before the operation returns, so
    // after this call it has been reported.
    void drainQueue() const;
    // Ends the connection now, as dropping the client does.
    void invalidate() const;

private:
    platform::Ref<platform::ipc::XpcConnection> m_connection;
    platform::Ref<HelperProtocolProxy> m_proxy;
};

// Connects to the helper service as `options` says. Fails only with "helper.registry" when no registry was
// given and the default one could not be built; an unusable service name, a missing service or a service run
// by another user than the path requires is reported to the error handler at the first send, as
// ConnectionInvalid.
[[nodiscard]] platform::Expected<std::unique_ptr<HelperClient>>
connectToHelperService(HelperClientOptions options);

} // namespace agent
