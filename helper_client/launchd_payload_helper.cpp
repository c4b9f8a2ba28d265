// LaunchdPayloadHelper: the lazy privileged connection, a proxy per request, and the connection's handlers.
#include "helper_client/launchd_payload_helper.h"

#include "helper_client/helper_protocol_proxy.h"
#include "helper_client/helper_protocol_table.h"
#include "platform/ipc/remote_proxy.h"
#include "platform/runtime/system_log.h"

#include <utility>

namespace agent {

using platform::Ref;
using platform::ipc::XpcConnection;

namespace {

LaunchdPayloadHelper::Dependencies withDefaults(LaunchdPayloadHelper::Dependencies dependencies) {
    if (!dependencies.makeConnection) {
        dependencies.makeConnection = [](const std::string& name, std::uint64_t options) {
            return XpcConnection::create(name, options);
        };
    }
    if (dependencies.mainQueue == nullptr) {
        dependencies.mainQueue = &platform::mainQueue();
    }
    if (!dependencies.log) {
        dependencies.log = [](platform::LogPriority priority, std::string_view text) {
            platform::log(priority, text);
        };
    }
    return dependencies;
}

} // namespace

LaunchdPayloadHelper::LaunchdPayloadHelper(Dependencies dependencies)
    : m_dependencies(withDefaults(std::move(dependencies))) {}

LaunchdPayloadHelper& LaunchdPayloadHelper::shared() {
    // Made on the heap and never released: the handlers hold references to it, and a reference count must
    // never free an object with static storage. It lives until the process ends, as the connection it owns
    // does, so no destructor runs while queued handler calls still use it at exit.
    static LaunchdPayloadHelper* const instance = [] {
        auto* client = new LaunchdPayloadHelper(Dependencies{});
        client->retain();
        return client;
    }();
    return *instance;
}

Ref<HelperProtocol> LaunchdPayloadHelper::getXPCService() {
    Ref<XpcConnection> connection = helperConnection();
    if (!connection) {
        return nullptr;
    }
    // The error handler only logs, so it holds the log function rather than the client.
    Ref<platform::ipc::RemoteProxy> proxy = connection->remoteObjectProxyWithErrorHandler(
        [log = m_dependencies.log](const platform::ipc::XpcError& /*error*/) {
            // The task was not handed off: the line an operator looks for (journalctl -p err).
            log(platform::LogPriority::Error,
                "Payload Helper: XPCService error: " +
                    std::string(platform::ipc::XpcError::localizedDescription()));
        });
    if (!proxy || !proxy->conformsToProtocol(kHelperProtocolName)) {
        return nullptr;
    }
    return platform::makeRef<HelperProtocolProxy>(std::move(proxy));
}

Ref<XpcConnection> LaunchdPayloadHelper::helperConnection() {
    if (Ref<XpcConnection> stored = storedConnection()) {
        return stored; // reused whatever its state
    }
    Ref<XpcConnection> connection =
        m_dependencies.makeConnection(m_dependencies.serviceName, XpcConnection::kPrivileged);
    if (!connection) {
        return nullptr; // the platform always makes one; a test's factory may not
    }
    {
        std::lock_guard lock(m_slotMutex);
        m_xpcHelperConnection = connection;
    }
    connection->setExportedObject(Ref<platform::Object>(this));
    connection->setRemoteObjectInterface(helperProtocolInterface());
    installHandlers(*connection);
    // Only now, with both handlers in place, can anything run on the connection's queue.
    connection->resume();
    return connection;
}

void LaunchdPayloadHelper::executeTaskScript(const ScheduleTask& scheduleTask) {
    Ref<HelperProtocol> service = getXPCService();
    if (!service) {
        return;
    }
    // The converter let through only valid UTF-8, so both texts convert; the operation then fails only for
    // arguments a caller got wrong, which these are not. Delivery failures reach the error handler.
    platform::Expected<platform::String> scriptRefID = platform::String::fromUtf8(scheduleTask.scriptRefID());
    platform::Expected<platform::String> scriptContent =
        platform::String::fromUtf8(scheduleTask.scriptContent());
    if (!scriptRefID || !scriptContent) {
        return;
    }
    static_cast<void>(service->executeTaskSchedularScriptWithScriptReferenceID(
        platform::makeRef<platform::String>(std::move(scriptRefID).value()),
        platform::makeRef<platform::String>(std::move(scriptContent).value()),
        scheduleTask.reportToServer()));
}

void LaunchdPayloadHelper::sendTaskSchedularTask(Ref<platform::Array> tasks) {
    Ref<HelperProtocol> service = getXPCService();
    if (!service) {
        return;
    }
    static_cast<void>(service->sendTaskSchedularTask(std::move(tasks)));
}

void LaunchdPayloadHelper::installHandlers(XpcConnection& connection) {
    // Each handler holds the client strongly (see the class comment for the cycle this makes).
    connection.setInvalidationHandler(
        [self = Ref<LaunchdPayloadHelper>(this)] { self->invalidationHandler(); });
    connection.setInterruptionHandler(
        [self = Ref<LaunchdPayloadHelper>(this)] { self->interruptionHandler(); });
}

// Runs on the connection's queue. Only reads the slot; the main-queue operation empties it.
void LaunchdPayloadHelper::invalidationHandler() {
    if (Ref<XpcConnection> connection = storedConnection()) {
        connection->setInvalidationHandler(nullptr);
    }
    m_dependencies.mainQueue->addOperationWithBlock([self = Ref<LaunchdPayloadHelper>(this)] {
        self->emptyConnectionSlot();
        self->m_dependencies.log(platform::LogPriority::Error,
                                 "Payload Helper: XPC Connection Invalidated\n");
    });
}

// Runs on the connection's queue. The line is written at once, without waiting for the operation.
void LaunchdPayloadHelper::interruptionHandler() {
    if (Ref<XpcConnection> connection = storedConnection()) {
        connection->setInterruptionHandler(nullptr);
    }
    m_dependencies.mainQueue->addOperationWithBlock(
        [self = Ref<LaunchdPayloadHelper>(this)] { self->emptyConnectionSlot(); });
    m_dependencies.log(platform::LogPriority::Error,
                       "Payload Helper: xpcHelperConnection Connection Terminated");
}

Ref<XpcConnection> LaunchdPayloadHelper::storedConnection() const {
    std::lock_guard lock(m_slotMutex);
    return m_xpcHelperConnection;
}

void LaunchdPayloadHelper::emptyConnectionSlot() {
    Ref<XpcConnection> released;
    {
        std::lock_guard lock(m_slotMutex);
        released = std::exchange(m_xpcHelperConnection, nullptr);
    }
    // `released` goes out of scope here, outside the lock: dropping the last reference to a connection shuts
    // it down, which runs its queued handler calls, and those take the lock.
}

} // namespace agent
