// The HelperProtocol table: the rows of helper_client/helper_operations.h as the connection's interface, each
// checked against its virtual of HelperProtocol when the program is built.
#include "helper_client/helper_protocol_table.h"

#include "helper_client/helper_protocol.h"
#include "helper_client/reply_values.h"

#include <array>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace agent {
namespace {

using platform::ipc::RemoteInterface;
using platform::ipc::RemoteOperation;

using platform::ipc::StaticInterface;
using platform::ipc::StaticOperation;
using platform::ipc::StaticValueType;
using platform::ipc::ValueKind;

// The value kinds, spelled as the rows use them.
struct Kind {
    static constexpr StaticValueType string() { return {ValueKind::String, {}}; }
    static constexpr StaticValueType boolean() { return {ValueKind::Boolean, {}}; }
    static constexpr StaticValueType int32() { return {ValueKind::Int32, {}}; }
    static constexpr StaticValueType int64() { return {ValueKind::Int64, {}}; }
    static constexpr StaticValueType number() { return {ValueKind::Number, {}}; }
    static constexpr StaticValueType array() { return {ValueKind::Array, {}}; }
    static constexpr StaticValueType dictionary() { return {ValueKind::Dictionary, {}}; }
    static constexpr StaticValueType url() { return {ValueKind::URL, {}}; }
    static constexpr StaticValueType image() { return {ValueKind::Image, {}}; }
    static constexpr StaticValueType data() { return {ValueKind::Data, {}}; }
    static constexpr StaticValueType size() { return {ValueKind::Size, {}}; }
    static constexpr StaticValueType record(std::string_view className) {
        return {ValueKind::Record, className};
    }
};

constexpr HelperOperationRow oneWay(std::string_view selector,
                                    std::initializer_list<StaticValueType> arguments) {
    return {.wire = StaticOperation::make(selector, arguments, {}, true)};
}

constexpr HelperOperationRow withReply(std::string_view selector,
                                       std::initializer_list<StaticValueType> arguments,
                                       std::initializer_list<StaticValueType> replies) {
    return {.wire = StaticOperation::make(selector, arguments, replies, false)};
}

constexpr std::array<HelperOperationRow, kHelperOperationCount> kRows{{
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): the list is expanded once per use
#define PH_HELPER_OPERATION(name, method, row, parameters, names) row,
#include "helper_client/helper_operations.h"
#undef PH_HELPER_OPERATION
}};

constexpr std::array<StaticOperation, kHelperOperationCount> wireRows() {
    std::array<StaticOperation, kHelperOperationCount> wire{};
    for (std::size_t i = 0; i < kHelperOperationCount; ++i) {
        wire.at(i) = kRows.at(i).wire;
    }
    return wire;
}

// The table is a constant: the compiler checks it by the rules RemoteInterface::create applies (a row those
// rules refuse does not build), so a run of the helper only copies it into the interface.
constexpr StaticInterface<kHelperOperationCount> kHelperProtocol(kHelperProtocolName, wireRows());

// Each virtual of HelperProtocol takes exactly the kinds of its row, in order, and answers iff the row does.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): the list is expanded once per use
#define PH_HELPER_OPERATION(name, method, row, parameters, names)                                            \
    static_assert(                                                                                           \
        reply_values::signatureFits(&HelperProtocol::method,                                                 \
                                    kRows.at(static_cast<std::size_t>(HelperOperation::name)).wire),         \
        "HelperProtocol::" #method " does not take the kinds of its row");
#include "helper_client/helper_operations.h"
#undef PH_HELPER_OPERATION

std::shared_ptr<const RemoteInterface> buildInterface() {
    return std::make_shared<const RemoteInterface>(RemoteInterface::create(kHelperProtocol));
}

} // namespace

const std::shared_ptr<const RemoteInterface>& helperProtocolInterface() {
    static const std::shared_ptr<const RemoteInterface> interface = buildInterface();
    return interface;
}

const RemoteOperation& helperOperation(HelperOperation operation) {
    return helperProtocolInterface()->operations()[static_cast<std::size_t>(operation)];
}

std::optional<HelperOperation> helperOperationForSelector(std::string_view selector) {
    const std::vector<RemoteOperation>& rows = helperProtocolInterface()->operations();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].selector == selector) {
            return static_cast<HelperOperation>(i);
        }
    }
    return std::nullopt;
}

} // namespace agent
