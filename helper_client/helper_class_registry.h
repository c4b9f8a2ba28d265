// helperClassRegistry: the classes both ends of a helper connection decode.
#pragma once

#include "platform/core/class_registry.h"
#include "platform/core/expected.h"

#include <memory>

namespace agent {

// A registry of the platform's value classes and the records' classes, made anew on each call. Fails
// ("helper.registry") only if a registration does, which would be a fault of the program itself.
[[nodiscard]] platform::Expected<std::shared_ptr<const platform::ClassRegistry>> helperClassRegistry();

} // namespace agent
