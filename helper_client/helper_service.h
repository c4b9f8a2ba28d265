// runHelperService: a helper service in one call. Serves HelperProtocol on the helper's service name until
// SIGTERM or SIGINT, the way a service manager expects a service to behave.
//
//   class MyHelper : public agent::HelperProtocol { ... };
//   int main() {
//       MyHelper helper;
//       auto stopped = agent::runHelperService(helper, {});
//       return stopped ? 0 : 1;
//   }
//
// A service whose answers depend on who asks makes one implementation per client instead, from the client's
// identity (uid, gid, pid, pidfd):
//
//       agent::runHelperService([](const platform::ipc::CallerIdentity& caller) {
//           return platform::Ref<agent::HelperProtocol>(platform::makeRef<MyHelper>(caller));
//       }, {});
//
// Started by socket activation (LISTEN_FDS), the service serves the socket the manager made and owns;
// otherwise it makes the socket itself on the privileged path. Once it serves it reports READY=1 to the
// manager (NOTIFY_SOCKET, for Type=notify), and then a one-line STATUS= (requests served, refused and
// dropped, sessions, bytes buffered) when it changed, at most once a second. At SIGTERM or SIGINT it reports
// STOPPING=1, stops accepting (connections still waiting in the backlog are left to the next instance, which
// the manager starts on the same socket), finishes the requests already arriving on accepted connections
// within `drainGrace` (a client accepted but not yet written to is waited for; see
// XpcListener::stopAndDrain), and returns.
//
// Call it from the main thread before starting threads of your own: it blocks SIGTERM and SIGINT in the
// calling thread so that every thread it starts inherits the mask and the signals reach only its wait; a
// thread started earlier with the signals unblocked would let them end the process instead.
#pragma once

#include "helper_client/helper_protocol.h"
#include "platform/core/class_registry.h"
#include "platform/core/expected.h"
#include "platform/core/ref.h"
#include "platform/ipc/caller_identity.h"
#include "platform/ipc/caller_rule.h"
#include "platform/ipc/durable_spool.h"
#include "platform/ipc/service_path.h"
#include "platform/ipc/xpc_listener.h"
#include "platform/runtime/journal_writer.h"
#include "platform/runtime/process_environment.h"
#include "platform/runtime/system_log.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agent {

// How long a stopping service keeps serving requests already arriving on accepted connections. Well inside
// the units' TimeoutStopSec= (30 s), after which the manager kills the service.
inline constexpr std::chrono::milliseconds kDefaultDrainGrace{10000};

struct HelperServiceOptions {
    // Empty: the helper's own name (HelperConstants::machServiceName()).
    std::string serviceName;
    // A system-wide service, on the privileged path; false: a per-user service in $XDG_RUNTIME_DIR/xpc.
    bool privileged = true;
    // Where the service makes its socket when it is not socket-activated.
    platform::ipc::ServiceDirectories directories = platform::ipc::ServiceDirectories::standard();
    // Decodes records in requests. Null: the platform classes and every record class.
    std::shared_ptr<const platform::ClassRegistry> registry;
    std::chrono::milliseconds drainGrace = kDefaultDrainGrace;
    // One line per event (listening, stopping, dropped request). Null: platform::log.
    platform::LogFunction log;
    // The process's environment (activation variables, NOTIFY_SOCKET); a seam for tests.
    platform::ProcessEnvironment environment = platform::ProcessEnvironment::current();
    // Operations (selectors) whose requests must survive the service's end, a crash or a SIGKILL included:
    // each is written to the spool, synced, before its handler runs and removed when the handler returns;
    // what an earlier instance left there is replayed when the service starts, the handler told so by
    // isReplayedRequest() (or Invocation::isReplay()). Empty: none, and no spool is opened.
    std::vector<std::string> durableOperations;
    // The spool's folder, made 0700 when missing and refused when open to others. Empty: kDefaultSpoolBase
    // plus the service's name for a system-wide service, <userRuntimeDir>/xpc-spool/<name> for a per-user
    // one.
    std::string spoolDirectory;
    platform::ipc::DurableSpoolLimits spoolLimits;
    // Operations given another caller rule than their table's (by the operator's configuration). A selector
    // the protocol does not have stops the service before it serves ("ipc.interface.selector").
    std::vector<platform::ipc::CallerRuleAssignment> callerRules;
    // Where the audit entries of every request served, refused or failed go: the journal, or syslog where
    // there is none. Unset: no audit.
    std::optional<platform::JournalTargets> audit = platform::JournalTargets{};
};

// Where a system-wide service keeps its spool by default: on disk, so that a request survives a power loss
// too, and root's alone.
inline constexpr std::string_view kDefaultSpoolBase = "/var/spool/xpc/";

// True while a handler of a HelperProtocol implementation runs for a request replayed from the spool: an
// earlier instance had taken it and not finished it, so it may have run in part or whole already.
[[nodiscard]] bool isReplayedRequest();

// How the service ended: the signal that stopped it.
struct HelperServiceStop {
    int signal = 0;
};

// Serves `implementation`: every request that fits the interface is dispatched to its method; the reply
// callback's values go back to the client. Fails, before serving, with "activation.*" (unusable activation
// variables or descriptors), "ipc.listen.*" (see XpcListener::create), "ipc.spool.directory" (an unusable
// spool folder) or "helper.registry" (the record classes could not be registered).
[[nodiscard]] platform::Expected<HelperServiceStop> runHelperService(HelperProtocol& implementation,
                                                                     HelperServiceOptions options);

// Makes the implementation that serves one client, from who the client is; called once per connection,
// before its first request, on a handler thread. Returning no object drops that client's requests.
using HelperProtocolFactory =
    std::function<platform::Ref<HelperProtocol>(const platform::ipc::CallerIdentity& caller)>;

// As above, with one implementation per client: every request of a connection goes to the implementation
// `makeImplementation` made for it, which lives as long as the connection.
[[nodiscard]] platform::Expected<HelperServiceStop> runHelperService(HelperProtocolFactory makeImplementation,
                                                                     HelperServiceOptions options);

// The same service loop for a service that handles the generic requests itself (the reference service prints
// them whatever the operation). `onInvocation` runs as XpcListener's callback does.
[[nodiscard]] platform::Expected<HelperServiceStop>
runHelperService(std::function<void(platform::ipc::Invocation)> onInvocation, HelperServiceOptions options);

} // namespace agent
