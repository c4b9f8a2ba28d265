// Readiness and state notifications to the service manager, as sd_notify(3) defines them: one datagram of
// newline-separated assignments ("READY=1", "STOPPING=1") sent to the Unix socket named by NOTIFY_SOCKET.
#pragma once

#include "platform/core/expected.h"
#include "platform/runtime/process_environment.h"

#include <string_view>

namespace platform {

// Sends `state` when NOTIFY_SOCKET is set; does nothing (and succeeds) when it is not, since a service run by
// hand has nobody to tell. The address is a file-system path ("/...") or an abstract-namespace name ("@...",
// the '@' standing for the leading NUL byte). The variable is kept, so that later states (STOPPING=1) reach
// the manager too. Fails with "notify.address" for any other address form or one too long for a Unix socket
// address, and "notify.send" when the datagram cannot be sent.
[[nodiscard]] Expected<void>
notifyServiceManager(std::string_view state,
                     const ProcessEnvironment& environment = ProcessEnvironment::current());

} // namespace platform
