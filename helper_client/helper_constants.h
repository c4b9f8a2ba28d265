// HelperConstants: the name under which the agent's privileged helper service is registered.
#pragma once

#include <string>

namespace agent {

struct HelperConstants {
    // The helper service's name, a reverse-DNS label ending in "macOSHelper", fixed when the project is
    // configured (HELPER_MACH_SERVICE_NAME). Created once, thread-safely, on first use; never fails.
    [[nodiscard]] static const std::string& machServiceName();
};

} // namespace agent
