// Shared pieces of the helper-client tests: a temporary directory, a registry of the platform classes, and
// decoding of the frames a connection sent.
#pragma once

#include "helper_client/helper_protocol_table.h"
#include "platform/archive/platform_classes.h"
#include "platform/core/class_registry.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/message_codec.h"
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace agent::test {

using test_support::TempDir;

inline std::shared_ptr<platform::ClassRegistry> platformRegistry() {
    auto registry = std::make_shared<platform::ClassRegistry>();
    EXPECT_TRUE(platform::registerPlatformClasses(*registry).hasValue());
    return registry;
}

// The selector and arguments of a request frame, decoded as the HelperProtocol table declares them.
inline platform::Expected<platform::ipc::DecodedMessage>
decodeRequest(const platform::ipc::Frame& frame, const platform::ClassRegistry& registry) {
    auto typesFor = [](std::string_view selector) -> const std::vector<platform::ipc::ValueType>* {
        const platform::ipc::RemoteOperation* operation = helperProtocolInterface()->operation(selector);
        return operation == nullptr ? nullptr : &operation->arguments;
    };
    return platform::ipc::decodePayload(frame.payload, typesFor, registry);
}

} // namespace agent::test
