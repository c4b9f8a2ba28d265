// Service names and where their sockets live: the name rule and the path rule of the connection layer.
#pragma once

#include "platform/core/expected.h"

#include <string>
#include <string_view>

namespace platform::ipc {

// The two directories service sockets live in. Production uses standard(); tests point both at a temporary
// directory.
struct ServiceDirectories {
    // Sockets of system-wide services, run by root: "/run/xpc".
    std::string privilegedDir;
    // The caller's own runtime directory ($XDG_RUNTIME_DIR); per-user sockets live in its "xpc" folder. Empty
    // when the variable is unset.
    std::string userRuntimeDir;

    // "/run/xpc" and $XDG_RUNTIME_DIR as the process sees them now.
    [[nodiscard]] static ServiceDirectories standard();
    // "<base>/run/xpc" and the given runtime directory: the production layout under another root.
    [[nodiscard]] static ServiceDirectories underBase(std::string_view base, std::string userRuntimeDir);
};

// Longest accepted service name, in bytes.
inline constexpr std::size_t kMaxServiceNameLength = 64;

// Accepts a plain reverse-DNS label: 1 to 64 of A-Z a-z 0-9 . _ -, not starting with '.' or '-', without
// "..". Fails with "ipc.name.*" naming the rule broken. Touches no file.
[[nodiscard]] Expected<void> validateServiceName(std::string_view name);

// The socket path for `name`: "<privilegedDir>/<name>" for a privileged service, otherwise
// "<userRuntimeDir>/xpc/<name>", the latter only when the runtime directory is a real directory (not a
// symbolic link) owned by the effective user with mode 0700. Fails with "ipc.name.*" for a refused name (no
// file is examined), "ipc.path.*" for an unusable runtime directory or a path too long for a socket address.
[[nodiscard]] Expected<std::string> servicePath(std::string_view name, bool privileged,
                                                const ServiceDirectories& directories);

} // namespace platform::ipc
