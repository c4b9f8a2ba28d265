// HelperProtocol as data: the operations of the agent's privileged helper service as the connection sees
// them.
#pragma once

#include "platform/ipc/remote_interface.h"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>

namespace agent {

// The interface's name, what a proxy is checked to conform to.
inline constexpr std::string_view kHelperProtocolName = "HelperProtocol";

// The operations in declaration order (helper_client/helper_operations.h); the value is the operation's row
// in helperProtocolInterface().operations().
enum class HelperOperation : std::size_t {
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): the list is expanded once per use
#define PH_HELPER_OPERATION(name, method, row, parameters, names) name,
#include "helper_client/helper_operations.h"
#undef PH_HELPER_OPERATION
};

inline constexpr std::size_t kHelperOperationCount =
    std::initializer_list<HelperOperation>{
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): the list is expanded once per use
#define PH_HELPER_OPERATION(name, method, row, parameters, names) HelperOperation::name,
#include "helper_client/helper_operations.h"
#undef PH_HELPER_OPERATION
    }
        .size();

// One row of the list: what the connection needs to carry the operation (selector, argument and reply kinds,
// one-way, caller rule). Fields are named, so a property of every operation is added as a field with a
// default and set where a row asks for it.
struct HelperOperationRow {
    platform::ipc::StaticOperation wire;
};

// The interface description that NSXPCInterface interfaceWithProtocol: would build from HelperProtocol: every
// operation with its selector (letter for letter), argument kinds, reply kinds and whether it is one-way.
// Built once, thread-safely, on first use; never fails (the compiler checks the table).
[[nodiscard]] const std::shared_ptr<const platform::ipc::RemoteInterface>& helperProtocolInterface();

// The operation with exactly this selector (case and colons included), or nothing.
[[nodiscard]] std::optional<HelperOperation> helperOperationForSelector(std::string_view selector);

// The row of one operation.
[[nodiscard]] const platform::ipc::RemoteOperation& helperOperation(HelperOperation operation);

} // namespace agent
