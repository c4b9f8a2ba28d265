#include "platform/runtime/process_environment.h"

#include <cstdlib>
#include <unistd.h>

namespace platform {

ProcessEnvironment ProcessEnvironment::current() {
    ProcessEnvironment environment;
    environment.get = [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    };
    environment.unset = [](std::string_view name) { ::unsetenv(std::string(name).c_str()); };
    environment.pid = [] { return ::getpid(); };
    return environment;
}

} // namespace platform
