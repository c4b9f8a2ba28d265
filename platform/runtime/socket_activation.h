// Socket activation: the listening descriptors a service manager hands a service it starts, read exactly as
// sd_listen_fds(3) defines the protocol.
//
// The manager sets LISTEN_PID (the pid the descriptors are meant for), LISTEN_FDS (how many, numbered from 3)
// and optionally LISTEN_FDNAMES (one name per descriptor, separated by ':'). The variables are removed once
// read, so that a child process never takes them for its own, and each descriptor handed over is marked
// close-on-exec so that scripts the service runs do not inherit a listening socket.
#pragma once

#include "platform/core/expected.h"
#include "platform/runtime/process_environment.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The first descriptor a manager passes (SD_LISTEN_FDS_START).
inline constexpr int kActivationFirstFd = 3;
// More descriptors than this in LISTEN_FDS is taken for a corrupt variable: a service is handed one socket
// per ListenStream= line, and no unit of ours has more than a handful.
inline constexpr int kMaxActivationFds = 256;

struct ActivatedSocket {
    int fd = -1;
    std::string name; // "unknown" when the manager gave no names, as sd_listen_fds_with_names(3) reports
};

// The descriptors passed to this process; empty when none were (no LISTEN_PID, or one naming another
// process: a variable inherited from a parent). Unsets the three variables in every case once LISTEN_PID is
// present. Fails with "activation.env" for a LISTEN_PID or LISTEN_FDS that is not a plain decimal number
// in range, or a LISTEN_FDNAMES whose count differs from LISTEN_FDS; "activation.fd" when a descriptor
// cannot be marked close-on-exec (it is not open). `firstFd` is a seam for tests.
[[nodiscard]] Expected<std::vector<ActivatedSocket>>
takeActivatedSockets(const ProcessEnvironment& environment = ProcessEnvironment::current(),
                     int firstFd = kActivationFirstFd);

// The one descriptor meant for `name` among `sockets`: the one so named; or, when the manager gave no names,
// the only one. Empty when `sockets` is empty. Fails with "activation.name" when names were given and none
// matches, or when several unnamed descriptors leave the choice open.
[[nodiscard]] Expected<std::optional<int>> chooseActivatedSocket(const std::vector<ActivatedSocket>& sockets,
                                                                 std::string_view name);

} // namespace platform
