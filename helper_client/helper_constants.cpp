// HelperConstants: the service name comes from the build setting, so that tests and deployments can change
// it.
#include "helper_client/helper_constants.h"

#ifndef HELPER_MACH_SERVICE_NAME
#error "HELPER_MACH_SERVICE_NAME must be defined by the build"
#endif

namespace agent {

const std::string& HelperConstants::machServiceName() {
    static const std::string name{HELPER_MACH_SERVICE_NAME};
    return name;
}

} // namespace agent
