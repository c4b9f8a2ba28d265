// helperClassRegistry: the platform's value classes and the records' classes in one registry.
#include "helper_client/helper_class_registry.h"

#include "platform/archive/platform_classes.h"
#include "records/register_records.h"

#include <utility>

namespace agent {

platform::Expected<std::shared_ptr<const platform::ClassRegistry>> helperClassRegistry() {
    auto registry = std::make_shared<platform::ClassRegistry>();
    if (auto registered = platform::registerPlatformClasses(*registry); !registered) {
        return platform::makeError("helper.registry", registered.error().describe());
    }
    if (auto registered = registerRecordClasses(*registry); !registered) {
        return platform::makeError("helper.registry", registered.error().describe());
    }
    return std::shared_ptr<const platform::ClassRegistry>(std::move(registry));
}

} // namespace agent
