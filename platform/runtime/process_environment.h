// ProcessEnvironment: the few process facts the service-manager protocols read (variables, pid), behind a
// seam so that tests can play a service manager without touching the process's own environment.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

struct ProcessEnvironment {
    std::function<std::optional<std::string>(std::string_view name)> get;
    std::function<void(std::string_view name)> unset;
    std::function<pid_t()> pid;

    // The real process: getenv, unsetenv, getpid. Not thread-safe against other threads changing the
    // environment, like getenv itself: read it before starting threads.
    [[nodiscard]] static ProcessEnvironment current();
};

} // namespace platform
