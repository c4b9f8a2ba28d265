// A remote interface as data: its name and, per operation, the selector, argument kinds and reply kinds.
#pragma once

#include "platform/core/expected.h"
#include "platform/ipc/caller_rule.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ipc {

// The kinds of value an operation takes or answers with.
enum class ValueKind : std::uint8_t {
    String,     // String
    Boolean,    // bool
    Int32,      // std::int32_t
    Int64,      // std::int64_t
    Number,     // Number (any of its kinds)
    Array,      // Array; element kinds not declared
    Dictionary, // Dictionary; key and value kinds not declared
    URL,        // URL
    Image,      // Data holding the image's bytes
    Data,       // Data
    Size,       // ipc::Size: width, then height
    Record,     // a secure-coded record of the class named in ValueType::recordClass
};

// One declared argument or reply value.
struct ValueType {
    ValueKind kind = ValueKind::String;
    std::string recordClass; // the archived class name, for ValueKind::Record only

    [[nodiscard]] static ValueType string() { return {ValueKind::String, {}}; }
    [[nodiscard]] static ValueType boolean() { return {ValueKind::Boolean, {}}; }
    [[nodiscard]] static ValueType int32() { return {ValueKind::Int32, {}}; }
    [[nodiscard]] static ValueType int64() { return {ValueKind::Int64, {}}; }
    [[nodiscard]] static ValueType number() { return {ValueKind::Number, {}}; }
    [[nodiscard]] static ValueType array() { return {ValueKind::Array, {}}; }
    [[nodiscard]] static ValueType dictionary() { return {ValueKind::Dictionary, {}}; }
    [[nodiscard]] static ValueType url() { return {ValueKind::URL, {}}; }
    [[nodiscard]] static ValueType image() { return {ValueKind::Image, {}}; }
    [[nodiscard]] static ValueType data() { return {ValueKind::Data, {}}; }
    [[nodiscard]] static ValueType size() { return {ValueKind::Size, {}}; }
    [[nodiscard]] static ValueType record(std::string className) {
        return {ValueKind::Record, std::move(className)};
    }

    friend bool operator==(const ValueType&, const ValueType&) = default;
};

// The kind's name as the documentation and error messages spell it ("string", "record(AuthData)", ...).
[[nodiscard]] std::string describeValueType(const ValueType& type);

// One operation: its selector letter for letter (colons included), its arguments in the order of the
// selector's parts (the reply callback not counted), and what its reply callback receives. A one-way
// operation has no reply values and no reply callback.
struct RemoteOperation {
    std::string selector;
    std::vector<ValueType> arguments;
    std::vector<ValueType> replies;
    bool oneWay = true;
    CallerRequirement callers = CallerRule::ServiceUserOrRoot;
};

// An interface fixed when the program is built: the same description as RemoteOperation, in a form the
// compiler can check. A client builds its interface at every start, so checking it then is work repeated for
// a description that never changes.
struct StaticValueType {
    ValueKind kind = ValueKind::String;
    std::string_view recordClass; // for ValueKind::Record only
};

inline constexpr std::size_t kMaxStaticValues = 6;

// One operation; argumentCount and replyCount say how many entries of each array are used.
struct StaticOperation {
    std::string_view selector;
    std::array<StaticValueType, kMaxStaticValues> arguments{};
    std::size_t argumentCount = 0;
    std::array<StaticValueType, kMaxStaticValues> replies{};
    std::size_t replyCount = 0;
    bool oneWay = true;
    CallerRule callers = CallerRule::ServiceUserOrRoot;

    // A row of a constant table. More than kMaxStaticValues values is not a constant expression, so a table
    // holding such a row does not compile.
    [[nodiscard]] static constexpr StaticOperation make(std::string_view selector,
                                                        std::initializer_list<StaticValueType> arguments,
                                                        std::initializer_list<StaticValueType> replies,
                                                        bool oneWay,
                                                        CallerRule callers = CallerRule::ServiceUserOrRoot) {
        StaticOperation op{.selector = selector, .oneWay = oneWay, .callers = callers};
        op.argumentCount = copyValues(arguments, op.arguments);
        op.replyCount = copyValues(replies, op.replies);
        return op;
    }

private:
    static constexpr std::size_t copyValues(std::initializer_list<StaticValueType> from,
                                            std::array<StaticValueType, kMaxStaticValues>& to) {
        std::size_t count = 0;
        for (const auto& value : from) {
            to.at(count++) = value; // past the end: not a constant expression
        }
        return count;
    }
};

namespace detail {

constexpr bool isSelectorCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
}

// What is wrong with one operation, as its "ipc.interface.*" error code, or null. The one set of rules for
// RemoteInterface::create and StaticInterface; duplicates across operations are checked by each caller.
template <typename Types>
constexpr const char* operationDefect(std::string_view selector, const Types& arguments,
                                      std::size_t argumentCount, const Types& replies, std::size_t replyCount,
                                      bool oneWay) {
    if (selector.empty()) {
        return "ipc.interface.selector";
    }
    std::size_t colons = 0;
    for (const char c : selector) {
        if (!isSelectorCharacter(c)) {
            return "ipc.interface.selector";
        }
        colons += c == ':' ? 1 : 0;
    }
    if (colons != argumentCount + (oneWay ? 0 : 1)) {
        return "ipc.interface.arity";
    }
    if (oneWay && replyCount != 0) {
        return "ipc.interface.one-way-reply";
    }
    const auto recordClassesFit = [](const Types& types, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if ((types[i].kind == ValueKind::Record) == types[i].recordClass.empty()) {
                return false;
            }
        }
        return true;
    };
    if (!recordClassesFit(arguments, argumentCount) || !recordClassesFit(replies, replyCount)) {
        return "ipc.interface.record-class";
    }
    return nullptr;
}

// Not constexpr: reaching it while the compiler evaluates a StaticInterface stops the build.
void staticInterfaceRejected(const char* code);

} // namespace detail

// The error code ("ipc.interface.*") of the first defect of a constant description, or null when
// RemoteInterface::create would accept it.
[[nodiscard]] constexpr const char* staticInterfaceDefect(std::string_view name,
                                                          std::span<const StaticOperation> operations) {
    if (name.empty()) {
        return "ipc.interface.name";
    }
    for (std::size_t i = 0; i < operations.size(); ++i) {
        const auto& op = operations[i];
        if (const char* defect = detail::operationDefect(op.selector, op.arguments, op.argumentCount,
                                                         op.replies, op.replyCount, op.oneWay)) {
            return defect;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (operations[j].selector == op.selector) {
                return "ipc.interface.duplicate";
            }
        }
    }
    return nullptr;
}

// A constant description checked by the compiler: a description RemoteInterface::create would refuse makes
// the constructor's evaluation fail, and the program does not build. Nothing is left to check at run time.
template <std::size_t N> class StaticInterface {
public:
    consteval StaticInterface(std::string_view name, const std::array<StaticOperation, N>& operations)
        : m_name(name), m_operations(operations) {
        if (const char* defect = staticInterfaceDefect(m_name, m_operations)) {
            detail::staticInterfaceRejected(defect);
        }
    }

    [[nodiscard]] constexpr std::string_view name() const { return m_name; }
    [[nodiscard]] constexpr std::span<const StaticOperation> operations() const { return m_operations; }

private:
    std::string_view m_name;
    std::array<StaticOperation, N> m_operations;
};

// What NSXPCInterface interfaceWithProtocol: produces: the protocol's name and its operations.
class RemoteInterface {
public:
    // Checks the description: a non-empty name; unique, non-empty selectors of A-Z a-z 0-9 _ and ':'; one
    // colon per argument, plus one for the reply callback of an operation that answers; no reply values on a
    // one-way operation; a class name on every record kind and on no other. Fails with "ipc.interface.*"
    // naming the operation.
    [[nodiscard]] static Expected<RemoteInterface> create(std::string name,
                                                          std::vector<RemoteOperation> operations);
    // The interface a StaticInterface describes, which the compiler has already checked. Never fails.
    template <std::size_t N>
    [[nodiscard]] static RemoteInterface create(const StaticInterface<N>& description) {
        return fromChecked(description.name(), description.operations());
    }

    [[nodiscard]] const std::string& name() const { return m_name; }
    [[nodiscard]] const std::vector<RemoteOperation>& operations() const { return m_operations; }

    // The operation with exactly this selector (case and colons included), or null.
    [[nodiscard]] const RemoteOperation* operation(std::string_view selector) const;

    // Whether `operation` is one of this object's own rows (the very element, not an equal one): a row taken
    // from a copy or from another interface is not. Constant time.
    [[nodiscard]] bool owns(const RemoteOperation& operation) const;

    // A copy of this interface in which the named operations take `rule`: how a service opens chosen
    // operations to other users. Fails with "ipc.interface.selector" naming a selector it does not have.
    [[nodiscard]] Expected<RemoteInterface> withCallerRule(std::span<const std::string_view> selectors,
                                                           const CallerRequirement& rule) const;
    // The same with one rule per operation, as a configuration gives them; fails the same way.
    [[nodiscard]] Expected<RemoteInterface>
    withCallerRules(std::span<const CallerRuleAssignment> rules) const;

    // What the rules of its operations read about a caller beyond SO_PEERCRED.
    [[nodiscard]] CallerFact callerFactsNeeded() const;

private:
    RemoteInterface(std::string name, std::vector<RemoteOperation> operations);
    [[nodiscard]] static RemoteInterface fromChecked(std::string_view name,
                                                     std::span<const StaticOperation> operations);

    std::string m_name;
    std::vector<RemoteOperation> m_operations;
};

} // namespace platform::ipc
