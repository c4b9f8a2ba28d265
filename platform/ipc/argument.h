// The values an operation carries: one C++ type per argument and reply kind, and the check of a value
// against its declared kind.
#pragma once

#include "platform/core/expected.h"
#include "platform/core/object.h"
#include "platform/core/ref.h"
#include "platform/ipc/remote_interface.h"

#include <cstdint>
#include <variant>

namespace platform::ipc {

// A size (CGSize): two 64-bit floating-point values, width then height.
struct Size {
    double width = 0;
    double height = 0;

    friend bool operator==(const Size&, const Size&) = default;
};

// One argument or reply value. Booleans, 32-bit and 64-bit integers and sizes are held directly; everything
// else is an object: String (string), Number (number), Array (array), Dictionary (dictionary), URL (URL),
// Data (data and image), or a record.
using Argument = std::variant<bool, std::int32_t, std::int64_t, Size, Ref<Object>>;

// Accepts `value` when it is what `type` declares: the matching alternative, and for object kinds an object
// (never an empty Ref) of the declared class; a record's className() must be the declared class name. Fails
// with "ipc.argument.kind" naming the declared kind and what was given.
[[nodiscard]] Expected<void> checkArgument(const ValueType& type, const Argument& value);

} // namespace platform::ipc
