// Argument values: the check of a value against its declared kind.
#include "platform/ipc/argument.h"

#include "platform/values/array.h"
#include "platform/values/data.h"
#include "platform/values/dictionary.h"
#include "platform/values/number.h"
#include "platform/values/string.h"
#include "platform/values/url.h"

#include <string>

namespace platform::ipc {

namespace {

std::string describeArgument(const Argument& value) {
    switch (value.index()) {
    case 0:
        return "a boolean";
    case 1:
        return "a 32-bit integer";
    case 2:
        return "a 64-bit integer";
    case 3:
        return "a size";
    default:
        break;
    }
    const auto& object = std::get<Ref<Object>>(value);
    if (!object) {
        return "no object";
    }
    return "an object of class " + std::string(object->className());
}

template <typename T> bool holdsObject(const Argument& value) {
    const auto* object = std::get_if<Ref<Object>>(&value);
    return object != nullptr && dynamic_cast<const T*>(object->get()) != nullptr;
}

bool fits(const ValueType& type, const Argument& value) {
    switch (type.kind) {
    case ValueKind::Boolean:
        return std::holds_alternative<bool>(value);
    case ValueKind::Int32:
        return std::holds_alternative<std::int32_t>(value);
    case ValueKind::Int64:
        return std::holds_alternative<std::int64_t>(value);
    case ValueKind::Size:
        return std::holds_alternative<Size>(value);
    case ValueKind::String:
        return holdsObject<String>(value);
    case ValueKind::Number:
        return holdsObject<Number>(value);
    case ValueKind::Array:
        return holdsObject<Array>(value);
    case ValueKind::Dictionary:
        return holdsObject<Dictionary>(value);
    case ValueKind::URL:
        return holdsObject<URL>(value);
    case ValueKind::Image:
    case ValueKind::Data:
        return holdsObject<Data>(value);
    case ValueKind::Record: {
        const auto* object = std::get_if<Ref<Object>>(&value);
        return object != nullptr && *object && (*object)->className() == type.recordClass;
    }
    }
    return false;
}

} // namespace

Expected<void> checkArgument(const ValueType& type, const Argument& value) {
    if (!fits(type, value)) {
        return makeError("ipc.argument.kind",
                         "declared " + describeValueType(type) + ", given " + describeArgument(value));
    }
    return {};
}

} // namespace platform::ipc
