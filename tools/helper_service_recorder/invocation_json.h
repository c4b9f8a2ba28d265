// The JSON line the recorder prints for each request it receives.
#pragma once

#include "platform/ipc/argument.h"
#include "platform/ipc/remote_interface.h"

#include <functional>
#include <span>
#include <string_view>

namespace recorder {

// Writes {"selector": "...", "arguments": [...]} on one line, ending in a line feed, to `sink` in pieces as
// it is made: each argument in the JSON form helper-call reads (tools/common/value_json.h), so that the
// arguments of a printed line, given back to helper-call, send the same request again. The password of an
// AuthData stays redacted: the recorder's output ends up in terminals and test logs. An argument that
// cannot be shown (an archive beyond the dump's limits, a value not of its declared kind) is written as
// {"unreadable": "<error>"}; each is measured before anything is written, so the line is always whole and
// never held in memory as text.
void writeInvocationJson(std::string_view selector, std::span<const platform::ipc::ValueType> types,
                         std::span<const platform::ipc::Argument> arguments,
                         const std::function<void(std::string_view)>& sink, bool replay = false);

} // namespace recorder
