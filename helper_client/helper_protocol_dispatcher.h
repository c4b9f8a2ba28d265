// Dispatch of a generic request to a HelperProtocol implementation: the service-side counterpart of the
// proxy.
#pragma once

#include "helper_client/helper_protocol.h"
#include "helper_client/helper_protocol_table.h"
#include "platform/core/expected.h"
#include "platform/ipc/argument.h"

#include <functional>
#include <vector>

namespace agent {

// Receives a reply's values as generic arguments, in the order of the operation's reply kinds.
using GenericReply = std::function<void(std::vector<platform::ipc::Argument> values)>;

// Calls the operation's method on `target` with `arguments` converted to its parameter types; for an
// operation that answers, the method's reply callback hands its values to `reply` as generic arguments.
// Returns what the method returns. Fails, calling nothing, with "helper.dispatch.count" (not as many
// arguments as declared) or "helper.dispatch.argument" (an argument of another kind, an empty object, a
// record of another class).
[[nodiscard]] platform::Expected<void>
dispatchToHelperProtocol(HelperProtocol& target, HelperOperation operation,
                         std::vector<platform::ipc::Argument> arguments, GenericReply reply);

} // namespace agent
