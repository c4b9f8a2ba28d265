// A remote interface as data: its name and, per operation, the selector, argument kinds and reply kinds.
#pragma once

#include "platform/core/expected.h"

#include <cstdint>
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

    [[nodiscard]] const std::string& name() const { return m_name; }
    [[nodiscard]] const std::vector<RemoteOperation>& operations() const { return m_operations; }

    // The operation with exactly this selector (case and colons included), or null.
    [[nodiscard]] const RemoteOperation* operation(std::string_view selector) const;

private:
    RemoteInterface(std::string name, std::vector<RemoteOperation> operations);

    std::string m_name;
    std::vector<RemoteOperation> m_operations;
};

} // namespace platform::ipc
