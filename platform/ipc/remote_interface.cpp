// A remote interface as data: validation of the description and lookup by selector.
#include "platform/ipc/remote_interface.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

namespace platform::ipc {

namespace {

std::string defectMessage(std::string_view code, const RemoteOperation& op) {
    if (code == "ipc.interface.selector") {
        return "malformed selector \"" + op.selector + "\"";
    }
    if (code == "ipc.interface.arity") {
        const auto colons = static_cast<std::size_t>(std::count(op.selector.begin(), op.selector.end(), ':'));
        const std::size_t expected = op.arguments.size() + (op.oneWay ? 0 : 1);
        return op.selector + ": " + std::to_string(colons) + " colons for " + std::to_string(expected) +
               " arguments (the reply callback included)";
    }
    if (code == "ipc.interface.one-way-reply") {
        return op.selector + ": a one-way operation has no reply";
    }
    return op.selector + ": a record kind needs a class name, and only a record kind has one";
}

std::vector<ValueType> toValueTypes(std::span<const StaticValueType> types) {
    std::vector<ValueType> out;
    out.reserve(types.size());
    for (const auto& type : types) {
        out.push_back(ValueType{type.kind, std::string(type.recordClass)});
    }
    return out;
}

} // namespace

void detail::staticInterfaceRejected(const char* code) {
    // Only ever reached during constant evaluation, where calling it is the error; kept for the linker.
    static_cast<void>(code);
    std::abort();
}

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
    for (const auto& op : operations) {
        if (const char* defect = detail::operationDefect(op.selector, op.arguments, op.arguments.size(),
                                                         op.replies, op.replies.size(), op.oneWay)) {
            return makeError(defect, defectMessage(defect, op));
        }
    }
    // Duplicates last, over one sorted array of views: interfaces are built at every start of a short-lived
    // client, and a node per selector (a std::set) cost more than the rest of the check together.
    std::vector<std::string_view> selectors;
    selectors.reserve(operations.size());
    for (const auto& op : operations) {
        selectors.emplace_back(op.selector);
    }
    std::sort(selectors.begin(), selectors.end());
    if (const auto twice = std::adjacent_find(selectors.begin(), selectors.end()); twice != selectors.end()) {
        return makeError("ipc.interface.duplicate",
                         "selector \"" + std::string(*twice) + "\" is declared twice");
    }
    return RemoteInterface(std::move(name), std::move(operations));
}

RemoteInterface::RemoteInterface(std::string name, std::vector<RemoteOperation> operations)
    : m_name(std::move(name)), m_operations(std::move(operations)) {}

RemoteInterface RemoteInterface::fromChecked(std::string_view name,
                                             std::span<const StaticOperation> operations) {
    std::vector<RemoteOperation> rows;
    rows.reserve(operations.size());
    for (const auto& op : operations) {
        rows.push_back(RemoteOperation{
            std::string(op.selector), toValueTypes(std::span(op.arguments).first(op.argumentCount)),
            toValueTypes(std::span(op.replies).first(op.replyCount)), op.oneWay, op.callers});
    }
    return {std::string(name), std::move(rows)};
}

const RemoteOperation* RemoteInterface::operation(std::string_view selector) const {
    for (const auto& op : m_operations) {
        if (op.selector == selector) {
            return &op;
        }
    }
    return nullptr;
}

bool RemoteInterface::owns(const RemoteOperation& operation) const {
    // std::less gives pointers into unrelated objects a total order, where the built-in < does not.
    const std::less<> before;
    const RemoteOperation* const first = m_operations.data();
    const RemoteOperation* const last = first + m_operations.size();
    return !before(&operation, first) && before(&operation, last);
}

Expected<RemoteInterface> RemoteInterface::withCallerRule(std::span<const std::string_view> selectors,
                                                          const CallerRequirement& rule) const {
    std::vector<CallerRuleAssignment> rules;
    rules.reserve(selectors.size());
    for (const std::string_view selector : selectors) {
        rules.push_back({std::string(selector), rule});
    }
    return withCallerRules(rules);
}

Expected<RemoteInterface>
RemoteInterface::withCallerRules(std::span<const CallerRuleAssignment> rules) const {
    RemoteInterface copy = *this;
    for (const auto& [selector, rule] : rules) {
        auto found = std::ranges::find(copy.m_operations, selector, &RemoteOperation::selector);
        if (found == copy.m_operations.end()) {
            return makeError("ipc.interface.selector", m_name + " has no operation " + selector + " to open");
        }
        found->callers = rule;
    }
    return copy;
}

CallerFact RemoteInterface::callerFactsNeeded() const {
    CallerFact needed = CallerFact::None;
    for (const auto& operation : m_operations) {
        needed = needed | operation.callers.factsNeeded();
    }
    return needed;
}

} // namespace platform::ipc
