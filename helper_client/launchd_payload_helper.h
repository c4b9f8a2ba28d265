// LaunchdPayloadHelper: the process-wide client of the agent's privileged helper service.
#pragma once

#include "helper_client/helper_constants.h"
#include "helper_client/helper_protocol.h"
#include "helper_client/schedule_task.h"
#include "platform/core/object.h"
#include "platform/core/ref.h"
#include "platform/ipc/xpc_connection.h"
#include "platform/runtime/operation_queue.h"
#include "platform/runtime/system_log.h"
#include "platform/values/array.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace agent {

// Opens one connection to the helper service, lazily on first use and with the privileged option, keeps it,
// asks it for a new HelperProtocol proxy for every request and sends one-way requests through that proxy.
// No operation returns an error or a status; failures show only as log lines.
//
// Ownership: the client holds the connection (xpcHelperConnection); the connection holds the client as its
// exported object and holds the invalidation and interruption handlers; those handlers hold the client. The
// cycle is deliberate: it keeps the client alive for as long as the connection may call it. A handler that
// has run removes itself from the connection, which undoes its part of the cycle; the rest lasts until the
// process ends (shared()) or until a test removes the handlers.
class LaunchdPayloadHelper : public platform::Object {
public:
    // What the client is built on; shared() uses the defaults, tests pass their own.
    struct Dependencies {
        // The service's name: HelperConstants::machServiceName() in production.
        std::string serviceName = HelperConstants::machServiceName();
        // initWithMachServiceName:options:. Empty: platform::ipc::XpcConnection::create with the production
        // transport and directories.
        std::function<platform::Ref<platform::ipc::XpcConnection>(const std::string& name,
                                                                  std::uint64_t options)>
            makeConnection;
        // The main operation queue, which the handlers' operations go to. Null: platform::mainQueue(). Not
        // owned; it must outlive the client.
        platform::OperationQueue* mainQueue = nullptr;
        // NSLog, with the line's priority: failures an operator must see are errors. Empty: platform::log.
        platform::LogFunction log;
    };

    // The one client of this process, made on first access, thread-safely, with the production dependencies.
    // It lives until the process ends. Never fails.
    [[nodiscard]] static LaunchdPayloadHelper& shared();

    LaunchdPayloadHelper(const LaunchdPayloadHelper&) = delete;
    LaunchdPayloadHelper& operator=(const LaunchdPayloadHelper&) = delete;
    LaunchdPayloadHelper(LaunchdPayloadHelper&&) = delete;
    LaunchdPayloadHelper& operator=(LaunchdPayloadHelper&&) = delete;
    ~LaunchdPayloadHelper() override = default;

    [[nodiscard]] std::string_view className() const override { return "LaunchdPayloadHelper"; }

    // The overridable operations, declared in their slot order.
private:
    // A new proxy from helperConnection() with the error handler, when it answers to HelperProtocol; else
    // none.
    [[nodiscard]] virtual platform::Ref<HelperProtocol> getXPCService();
    // The stored connection, whatever its state; when the slot is empty, a new connection to the service with
    // the privileged option, configured (exported object, remote interface, both handlers) and resumed.
    [[nodiscard]] virtual platform::Ref<platform::ipc::XpcConnection> helperConnection();

public:
    // Sends executeTaskSchedularScriptWithScriptReferenceID:script:reportToServer: with the task's reference
    // identifier, its content and its flag, in that order, and returns without waiting. Without a proxy
    // nothing is sent and nothing is logged; delivery failures reach the log through the error handler.
    virtual void executeTaskScript(const ScheduleTask& scheduleTask);
    // Sends sendTaskSchedularTask: with the list, unchanged, as its one array argument; as executeTaskScript
    // otherwise.
    virtual void sendTaskSchedularTask(platform::Ref<platform::Array> tasks);

protected:
    // For shared() and for subclasses in tests; no other instance exists. Empty dependencies take their
    // production defaults.
    explicit LaunchdPayloadHelper(Dependencies dependencies);

private:
    void installHandlers(platform::ipc::XpcConnection& connection);
    void invalidationHandler();
    void interruptionHandler();
    [[nodiscard]] platform::Ref<platform::ipc::XpcConnection> storedConnection() const;
    void emptyConnectionSlot();

    Dependencies m_dependencies;

    // xpcHelperConnection. Written only on the main thread: by helperConnection() before the new connection
    // is resumed, and by the handlers' operations on the main operation queue. The handlers only read it. The
    // mutex makes those reads on the connection's queue well defined.
    mutable std::mutex m_slotMutex;
    platform::Ref<platform::ipc::XpcConnection> m_xpcHelperConnection;
};

} // namespace agent
