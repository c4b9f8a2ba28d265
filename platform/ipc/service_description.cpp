// Service descriptions: made from an interface, encoded, and read back from untrusted bytes.
#include "platform/ipc/service_description.h"

#include "platform/ipc/frame.h"
#include "platform/ipc/payload_dictionary.h"
#include "platform/plist/binary_reader.h"
#include "platform/plist/binary_writer.h"
#include "platform/plist/document_builder.h"

#include <array>
#include <limits>

namespace platform::ipc {
namespace {

constexpr std::string_view kInterfaceKey = "interface";
constexpr std::string_view kProtocolVersionKey = "protocolVersion";
constexpr std::string_view kOperationsKey = "operations";
constexpr std::string_view kSelectorKey = "selector";
constexpr std::string_view kOneWayKey = "oneWay";

Unexpected shapeError(std::string message) {
    return makeError("ipc.describe.shape", std::move(message));
}

Expected<DescribedOperation> readOperation(const plist::Document& doc, plist::ObjectIndex at,
                                           std::size_t index) {
    const std::string where = "operation " + std::to_string(index);
    if (doc.kind(at) != plist::Kind::Dictionary) {
        return shapeError(where + " is not a dictionary");
    }
    const auto selector = dictionaryValue(doc, at, kSelectorKey);
    const auto oneWay = dictionaryValue(doc, at, kOneWayKey);
    if (!selector || doc.kind(*selector) != plist::Kind::String) {
        return shapeError(where + " has no \"selector\" string");
    }
    if (!oneWay || doc.kind(*oneWay) != plist::Kind::Boolean) {
        return shapeError(where + " has no \"oneWay\" boolean");
    }
    if (doc.string(*selector).size() > kMaxDescribedSelectorBytes) {
        return makeError("ipc.describe.limit", where + ": a selector above " +
                                                   std::to_string(kMaxDescribedSelectorBytes) + " bytes");
    }
    return DescribedOperation{.selector = std::string(doc.string(*selector)), .oneWay = doc.boolean(*oneWay)};
}

} // namespace

ServiceDescription describeInterface(const RemoteInterface& interface) {
    ServiceDescription description{
        .interfaceName = interface.name(), .protocolVersion = kProtocolVersion, .operations = {}};
    description.operations.reserve(interface.operations().size());
    for (const RemoteOperation& operation : interface.operations()) {
        description.operations.push_back({.selector = operation.selector, .oneWay = operation.oneWay});
    }
    return description;
}

Expected<std::vector<std::byte>> encodeServiceDescription(const ServiceDescription& description) {
    plist::DocumentBuilder builder;
    const plist::ObjectIndex selectorKey = builder.addString(kSelectorKey);
    const plist::ObjectIndex oneWayKey = builder.addString(kOneWayKey);
    std::vector<plist::ObjectIndex> operations;
    operations.reserve(description.operations.size());
    for (const DescribedOperation& operation : description.operations) {
        const std::array<plist::ObjectIndex, 2> keys{selectorKey, oneWayKey};
        const std::array<plist::ObjectIndex, 2> values{builder.addString(operation.selector),
                                                       builder.addBoolean(operation.oneWay)};
        operations.push_back(builder.addDictionary(keys, values));
    }
    const std::array<plist::ObjectIndex, 3> keys{builder.addString(kInterfaceKey),
                                                 builder.addString(kProtocolVersionKey),
                                                 builder.addString(kOperationsKey)};
    const std::array<plist::ObjectIndex, 3> values{builder.addString(description.interfaceName),
                                                   builder.addInteger(description.protocolVersion),
                                                   builder.addArray(operations)};
    builder.setRoot(builder.addDictionary(keys, values));
    auto document = builder.finish();
    if (!document) {
        return Unexpected{document.error()};
    }
    return plist::writeBinaryPlist(*document);
}

Expected<ServiceDescription> decodeServiceDescription(std::span<const std::byte> payload) {
    auto document = readDictionaryPayload(payload, "ipc.describe.shape", "the description");
    if (!document) {
        return Unexpected{document.error()};
    }
    const plist::Document& doc = *document;
    const auto name = dictionaryValue(doc, doc.root(), kInterfaceKey);
    const auto version = dictionaryValue(doc, doc.root(), kProtocolVersionKey);
    const auto operations = dictionaryValue(doc, doc.root(), kOperationsKey);
    if (!name || doc.kind(*name) != plist::Kind::String) {
        return shapeError("the description has no \"interface\" string");
    }
    if (!version || doc.kind(*version) != plist::Kind::Integer) {
        return shapeError("the description has no integer \"protocolVersion\"");
    }
    const plist::Integer versionValue = doc.integer(*version);
    if (versionValue.isNegative || versionValue.bits == 0 ||
        versionValue.bits > std::numeric_limits<std::uint16_t>::max()) {
        return shapeError("the protocol version is outside 1...65535");
    }
    if (!operations || doc.kind(*operations) != plist::Kind::Array) {
        return shapeError("the description has no \"operations\" array");
    }
    const auto elements = doc.array(*operations);
    if (elements.size() > kMaxDescribedOperations) {
        return makeError("ipc.describe.limit", std::to_string(elements.size()) +
                                                   " operations, above the limit of " +
                                                   std::to_string(kMaxDescribedOperations));
    }
    ServiceDescription description{.interfaceName = std::string(doc.string(*name)),
                                   .protocolVersion = static_cast<std::uint16_t>(versionValue.bits),
                                   .operations = {}};
    description.operations.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        auto operation = readOperation(doc, elements[i], i);
        if (!operation) {
            return Unexpected{operation.error()};
        }
        description.operations.push_back(std::move(*operation));
    }
    return description;
}

} // namespace platform::ipc
