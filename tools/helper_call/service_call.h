// One call of an operation on a running helper service, with a deadline.
#pragma once

#include "platform/core/class_registry.h"
#include "platform/core/expected.h"
#include "platform/ipc/argument.h"
#include "platform/ipc/remote_interface.h"
#include "platform/ipc/service_description.h"

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace helper_call {

// The error codes of callService, one per way a call can fail once its arguments are right.
inline constexpr std::string_view serviceUnavailableCode = "call.service"; // missing, refused or gone
inline constexpr std::string_view timeoutCode = "call.timeout";            // no reply by the deadline
inline constexpr std::string_view replyInvalidCode = "call.reply";         // a reply that does not fit
inline constexpr std::string_view refusedCode = "call.refused"; // the service answered with an error frame

struct ServiceTarget {
    std::string serviceName;
    // A per-user service ($XDG_RUNTIME_DIR/xpc) instead of a system-wide one (/run/xpc).
    bool user = false;
    // Non-empty: system-wide sockets live in BASE/run/xpc.
    std::string base;
    // Decodes the records and collections of replies.
    std::shared_ptr<const platform::ClassRegistry> registry;
};

// What the process prints when the deadline passes while a request is still being written (a service that
// does not read), after which it ends at once with `exitStatus`.
struct Deadline {
    std::chrono::milliseconds timeout;
    std::string message;
    int exitStatus;
};

// Sends `operation` with `arguments` to the service and returns the reply's values, or no values once a
// one-way request is written whole. Fails with serviceUnavailableCode when the name is refused, nobody
// serves it, the service runs as another user than the path requires, or the service closes the
// connection before answering (it refuses this user, or it stopped); refusedCode when the service answers
// that it cannot serve the request (an unknown operation, arguments it cannot take, a caller it does not
// allow, a service stopping or overloaded); timeoutCode when no answer comes by the deadline (the proxy's
// reply timeout, set to what is left of it); replyInvalidCode when the reply does not fit the operation's
// declared kinds. A write that is still blocked when the deadline passes ends the process (see Deadline).
[[nodiscard]] platform::Expected<std::vector<platform::ipc::Argument>>
callService(const ServiceTarget& target, const platform::ipc::RemoteOperation& operation,
            std::span<const platform::ipc::Argument> arguments, const Deadline& deadline);

// Asks the service what it serves (a describe request). Fails as callService; a service that predates the
// request closes the connection (serviceUnavailableCode).
[[nodiscard]] platform::Expected<platform::ipc::ServiceDescription>
describeService(const ServiceTarget& target, const Deadline& deadline);

} // namespace helper_call
