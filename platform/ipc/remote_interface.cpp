// A remote interface as data: validation of the description and lookup by selector.
#include "platform/ipc/remote_interface.h"

#include <algorithm>
#include <set>

namespace platform::ipc {

namespace {

bool isSelectorCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
}

Expected<void> checkTypes(const RemoteOperation& op, const std::vector<ValueType>& types) {
    for (const auto& type : types) {
        if ((type.kind == ValueKind::Record) == type.recordClass.empty()) {
            return makeError("ipc.interface.record-class",
                             op.selector +
                                 ": a record kind needs a class name, and only a record kind has one");
        }
    }
    return {};
}

} // namespace

std::string describeValueType(const ValueType& type) {
    switch (type.kind) {
    case ValueKind::String:
        return "string";
    case ValueKind::Boolean:
        return "boolean";
    case ValueKind::Int32:
        return "int32";
    case ValueKind::Int64:
        return "int64";
    case ValueKind::Number:
        return "number";
    case ValueKind::Array:
        return "array";
    case ValueKind::Dictionary:
        return "dictionary";
    case ValueKind::URL:
        return "URL";
    case ValueKind::Image:
        return "image";
    case ValueKind::Data:
        return "data";
    case ValueKind::Size:
        return "size";
    case ValueKind::Record:
        return "record(" + type.recordClass + ")";
    }
    return "unknown";
}

Expected<RemoteInterface> RemoteInterface::create(std::string name, std::vector<RemoteOperation> operations) {
    if (name.empty()) {
        return makeError("ipc.interface.name", "the interface has no name");
    }
    std::set<std::string_view> seen;
    for (const auto& op : operations) {
        if (op.selector.empty() ||
            !std::all_of(op.selector.begin(), op.selector.end(), isSelectorCharacter)) {
            return makeError("ipc.interface.selector", "malformed selector \"" + op.selector + "\"");
        }
        if (!seen.insert(op.selector).second) {
            return makeError("ipc.interface.duplicate", "selector \"" + op.selector + "\" is declared twice");
        }
        const auto colons = static_cast<std::size_t>(std::count(op.selector.begin(), op.selector.end(), ':'));
        const std::size_t expected = op.arguments.size() + (op.oneWay ? 0 : 1);
        if (colons != expected) {
            return makeError("ipc.interface.arity", op.selector + ": " + std::to_string(colons) +
                                                        " colons for " + std::to_string(expected) +
                                                        " arguments (the reply callback included)");
        }
        if (op.oneWay && !op.replies.empty()) {
            return makeError("ipc.interface.one-way-reply",
                             op.selector + ": a one-way operation has no reply");
        }
        if (auto checked = checkTypes(op, op.arguments); !checked) {
            return Unexpected{checked.error()};
        }
        if (auto checked = checkTypes(op, op.replies); !checked) {
            return Unexpected{checked.error()};
        }
    }
    return RemoteInterface(std::move(name), std::move(operations));
}

RemoteInterface::RemoteInterface(std::string name, std::vector<RemoteOperation> operations)
    : m_name(std::move(name)), m_operations(std::move(operations)) {}

const RemoteOperation* RemoteInterface::operation(std::string_view selector) const {
    for (const auto& op : m_operations) {
        if (op.selector == selector) {
            return &op;
        }
    }
    return nullptr;
}

} // namespace platform::ipc
