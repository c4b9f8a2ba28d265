// The one entry point that makes every record class known to a ClassRegistry.
#pragma once

#include "platform/core/class_registry.h"
#include "platform/core/expected.h"

namespace agent {

// Registers each record class under its plain archived class name. Called explicitly by main, tools, fuzz
// targets and test fixtures (never from a static constructor). Fails with the registry's error when a name is
// already registered; the records registered before the failure stay registered.
[[nodiscard]] platform::Expected<void> registerRecordClasses(platform::ClassRegistry& registry);

} // namespace agent
