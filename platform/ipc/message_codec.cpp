// The payload codec: arguments to and from a bplist00 dictionary, collections and records as keyed archives.
#include "platform/ipc/message_codec.h"

#include "platform/archive/keyed_archiver.h"
#include "platform/archive/keyed_unarchiver.h"
#include "platform/core/unicode.h"
#include "platform/ipc/frame.h"
#include "platform/plist/binary_emitter.h"
#include "platform/plist/binary_reader.h"
#include "platform/plist/binary_widths.h"
#include "platform/plist/binary_writer.h"
#include "platform/plist/document_builder.h"
#include "platform/runtime/log_quote.h"
#include "platform/values/array.h"
#include "platform/values/data.h"
#include "platform/values/dictionary.h"
#include "platform/values/number.h"
#include "platform/values/string.h"
#include "platform/values/url.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

namespace platform::ipc {

namespace {

constexpr std::string_view kSelectorKey = "selector";
constexpr std::string_view kArgumentsKey = "arguments";
constexpr std::string_view kProtocolVersionKey = "protocolVersion";

std::string position(std::size_t index) {
    return "value " + std::to_string(index);
}

Unexpected countError(std::string_view selector, std::size_t declared, std::size_t given) {
    return makeError("ipc.argument.count", std::string(selector) + " takes " + std::to_string(declared) +
                                               " values, " + std::to_string(given) + " given");
}

// `Builder` is plist::DocumentBuilder or PayloadWriter below: the same calls, so both paths decide alike.
template <typename Builder>
Expected<plist::ObjectIndex> encodeValue(Builder& builder, const ValueType& type, const Argument& value,
                                         std::size_t index) {
    if (auto fits = checkArgument(type, value); !fits) {
        return makeError(fits.error().code, position(index) + ": " + fits.error().message);
    }
    switch (type.kind) {
    case ValueKind::Boolean:
        return builder.addBoolean(std::get<bool>(value));
    case ValueKind::Int32:
        return builder.addInteger(std::int64_t{std::get<std::int32_t>(value)});
    case ValueKind::Int64:
        return builder.addInteger(std::get<std::int64_t>(value));
    case ValueKind::Size: {
        const auto& size = std::get<Size>(value);
        const std::array<plist::ObjectIndex, 2> both{builder.addReal(size.width),
                                                     builder.addReal(size.height)};
        return builder.addArray(both);
    }
    default:
        break;
    }
    const Object& object = *std::get<Ref<Object>>(value);
    switch (type.kind) {
    case ValueKind::String:
        return builder.addString(dynamic_cast<const String&>(object).utf8());
    case ValueKind::URL: {
        const auto& url = dynamic_cast<const URL&>(object);
        if (url.baseURL()) {
            return makeError("ipc.argument.url",
                             position(index) + ": only an absolute URL (no base URL) travels");
        }
        return builder.addString(url.relativeString().utf8());
    }
    case ValueKind::Number: {
        const auto& number = dynamic_cast<const Number&>(object);
        switch (number.kind()) {
        case NumberKind::Boolean:
            return builder.addBoolean(number.storedBool());
        case NumberKind::SignedInteger:
            return builder.addInteger(number.storedInt64());
        case NumberKind::UnsignedInteger:
            return builder.addUnsigned(number.storedUInt64());
        case NumberKind::Float32:
            return builder.addFloat32(number.storedFloat());
        case NumberKind::Float64:
            return builder.addReal(number.storedDouble());
        }
        return builder.addReal(number.doubleValue());
    }
    case ValueKind::Data:
    case ValueKind::Image:
        return builder.addData(dynamic_cast<const Data&>(object).bytes());
    case ValueKind::Array:
    case ValueKind::Dictionary:
    case ValueKind::Record: {
        auto archive = KeyedArchiver::archivedData(std::get<Ref<Object>>(value));
        if (!archive) {
            return makeError(archive.error().code, position(index) + ": " + archive.error().message);
        }
        return builder.addData(*archive);
    }
    default:
        break;
    }
    return makeError("ipc.argument.kind", position(index) + ": unsupported kind");
}

// The payload as writeBinaryPlist writes the document encodePayload's general path builds, byte for byte,
// without the document: its objects are numbered as that writer numbers them (depth first from the root,
// each scalar equal to an earlier one written once) and emitted with the same BinaryEmitter. A payload
// holds a few dozen objects, so equal scalars are found by a plain search. What this writer does not take
// (more objects than it holds, text that is not UTF-8, a huge value) makes it give up, and the caller then
// takes the general path, which gives that input its usual result or error.
class PayloadWriter {
public:
    static constexpr std::size_t maxObjects = 64;
    // The top dictionary's keys: selector, arguments and, in a request that expects a reply, the protocol
    // version.
    static constexpr std::size_t kMaxPayloadKeys = 3;

    [[nodiscard]] bool gaveUp() const noexcept { return m_gaveUp; }

    plist::ObjectIndex addBoolean(bool value) {
        return add(Node{.kind = plist::Kind::Boolean, .bits = value ? 1U : 0U});
    }
    plist::ObjectIndex addInteger(std::int64_t value) {
        return addInteger(plist::Integer::fromSigned(value));
    }
    plist::ObjectIndex addUnsigned(std::uint64_t value) {
        return addInteger(plist::Integer::fromUnsigned(value));
    }
    plist::ObjectIndex addReal(double value) {
        return add(Node{.kind = plist::Kind::Real, .bits = std::bit_cast<std::uint64_t>(value)});
    }
    plist::ObjectIndex addFloat32(float value) {
        return add(Node{.kind = plist::Kind::Real,
                        .bits = std::bit_cast<std::uint64_t>(static_cast<double>(value)),
                        .flag = true});
    }
    plist::ObjectIndex addString(std::string_view utf8) {
        if (!unicode::isAscii(utf8) && !unicode::isValidUtf8(utf8)) {
            m_gaveUp = true;
            return 0;
        }
        return addBytes(plist::Kind::String, utf8.data(), utf8.size());
    }
    plist::ObjectIndex addData(std::span<const std::byte> bytes) {
        return addBytes(plist::Kind::Data, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    plist::ObjectIndex addArray(std::span<const plist::ObjectIndex> elements) {
        return addContainer(plist::Kind::Array, elements);
    }
    plist::ObjectIndex addDictionary(std::span<const plist::ObjectIndex> keys,
                                     std::span<const plist::ObjectIndex> values) {
        std::array<plist::ObjectIndex, 2 * kMaxPayloadKeys> children{};
        const std::size_t count = std::min({keys.size(), values.size(), kMaxPayloadKeys});
        std::copy_n(keys.begin(), count, children.begin());
        std::copy_n(values.begin(), count, children.begin() + static_cast<std::ptrdiff_t>(count));
        return addContainer(plist::Kind::Dictionary, std::span(children).first(2 * count));
    }

    // The file with `root` as its top object; only when nothing made the writer give up.
    [[nodiscard]] std::vector<std::byte> write(plist::ObjectIndex root) {
        std::fill_n(m_fileOf.begin(), m_count, unassigned);
        number(root);
        const unsigned refWidth = plist::widthFor(m_orderCount);
        plist::detail::BinaryEmitter emit(plist::detail::kHeaderSize + m_byteCount + m_orderCount * 4 +
                                          plist::detail::kTrailerSize);
        std::array<std::uint64_t, maxObjects> offsets{};
        for (std::size_t i = 0; i < m_orderCount; ++i) {
            offsets[i] = emit.position();
            put(emit, m_nodes[m_order[i]], refWidth);
        }
        return emit.finish(std::span(offsets).first(m_orderCount), refWidth);
    }

private:
    static constexpr std::uint32_t unassigned = 0xFFFFFFFFU;

    struct Node {
        plist::Kind kind = plist::Kind::Null;
        // An integer's or a real's bits, a Boolean's value.
        std::uint64_t bits = 0;
        // An integer: negative; a real: 4-byte.
        bool flag = false;
        // An integer: written 16 bytes wide.
        bool wide = false;
        // Text and data: where their bytes are in m_bytes; containers: their children in m_children.
        std::uint32_t first = 0;
        std::uint32_t size = 0;
    };

    plist::ObjectIndex addInteger(plist::Integer value) {
        // As DocumentBuilder keeps them: negative only with the top bit set, above INT64_MAX only wide.
        value.isNegative = value.isNegative && (value.bits >> 63) != 0;
        if (!value.isNegative && (value.bits >> 63) != 0) {
            value.isWide = true;
        }
        return add(Node{.kind = plist::Kind::Integer,
                        .bits = value.bits,
                        .flag = value.isNegative,
                        .wide = value.isWide});
    }
    plist::ObjectIndex addBytes(plist::Kind kind, const char* bytes, std::size_t size) {
        if (size > std::numeric_limits<std::uint32_t>::max() - m_bytes.size()) {
            m_gaveUp = true;
            return 0;
        }
        Node node{.kind = kind,
                  .first = static_cast<std::uint32_t>(m_bytes.size()),
                  .size = static_cast<std::uint32_t>(size)};
        m_bytes.insert(m_bytes.end(), bytes, bytes + size);
        m_byteCount += size;
        return add(node);
    }
    plist::ObjectIndex addContainer(plist::Kind kind, std::span<const plist::ObjectIndex> children) {
        if (children.size() > maxObjects - m_childCount) {
            m_gaveUp = true;
            return 0;
        }
        Node node{.kind = kind,
                  .first = static_cast<std::uint32_t>(m_childCount),
                  .size = static_cast<std::uint32_t>(children.size())};
        std::copy(children.begin(), children.end(),
                  m_children.begin() + static_cast<std::ptrdiff_t>(m_childCount));
        m_childCount += children.size();
        return add(node);
    }
    plist::ObjectIndex add(const Node& node) {
        if (m_count == maxObjects) {
            m_gaveUp = true;
            return 0;
        }
        m_nodes[m_count] = node;
        return static_cast<plist::ObjectIndex>(m_count++);
    }

    [[nodiscard]] std::string_view bytesOf(const Node& node) const {
        return {m_bytes.data() + node.first, node.size};
    }
    // writeBinaryPlist's sameValue: a value it writes once for both.
    [[nodiscard]] bool sameValue(const Node& a, const Node& b) const {
        if (a.kind != b.kind) {
            return false;
        }
        switch (a.kind) {
        case plist::Kind::String:
        case plist::Kind::Data:
            return bytesOf(a) == bytesOf(b);
        default:
            return a.bits == b.bits && a.flag == b.flag && a.wide == b.wide;
        }
    }
    // The file numbering of writeBinaryPlist: the root, then each child before the next sibling.
    void number(plist::ObjectIndex index) {
        if (m_fileOf[index] != unassigned) {
            return;
        }
        const Node& node = m_nodes[index];
        const bool container = node.kind == plist::Kind::Array || node.kind == plist::Kind::Dictionary;
        if (!container) {
            for (std::size_t i = 0; i < m_orderCount; ++i) {
                const std::uint32_t earlier = m_order[i];
                if (sameValue(m_nodes[earlier], node)) {
                    m_fileOf[index] = m_fileOf[earlier];
                    return;
                }
            }
        }
        m_fileOf[index] = static_cast<std::uint32_t>(m_orderCount);
        m_order[m_orderCount++] = index;
        if (container) {
            for (std::uint32_t i = 0; i < node.size; ++i) {
                number(m_children[node.first + i]);
            }
        }
    }
    void put(plist::detail::BinaryEmitter& emit, const Node& node, unsigned refWidth) const {
        using plist::detail::BinaryEmitter;
        switch (node.kind) {
        case plist::Kind::Boolean:
            emit.ensure(BinaryEmitter::kMaxScalarBytes);
            emit.putBoolean(node.bits != 0);
            return;
        case plist::Kind::Integer:
            emit.ensure(BinaryEmitter::kMaxScalarBytes);
            emit.putInteger(node.bits, node.flag, node.wide);
            return;
        case plist::Kind::Real:
            emit.ensure(BinaryEmitter::kMaxScalarBytes);
            emit.putReal(std::bit_cast<double>(node.bits), node.flag);
            return;
        case plist::Kind::String:
            emit.ensure(BinaryEmitter::maxTextBytes(node.size));
            emit.putString(bytesOf(node));
            return;
        case plist::Kind::Data:
            emit.ensure(BinaryEmitter::kMaxCountedHeadBytes + node.size);
            emit.putData(m_bytes.data() + node.first, node.size);
            return;
        case plist::Kind::Array:
        case plist::Kind::Dictionary: {
            const bool isArray = node.kind == plist::Kind::Array;
            std::size_t at =
                emit.openContainer(isArray ? plist::marker::Type::Array : plist::marker::Type::Dictionary,
                                   isArray ? node.size : node.size / 2, node.size, refWidth);
            for (std::uint32_t i = 0; i < node.size; ++i) {
                emit.putReferenceAt(at, m_fileOf[m_children[node.first + i]], refWidth);
                at += refWidth;
            }
            return;
        }
        default:
            return;
        }
    }

    std::array<Node, maxObjects> m_nodes{};
    std::size_t m_count = 0;
    std::array<plist::ObjectIndex, maxObjects> m_children{};
    std::size_t m_childCount = 0;
    std::vector<char> m_bytes;
    std::size_t m_byteCount = 0;
    std::array<std::uint32_t, maxObjects> m_fileOf{};
    std::array<std::uint32_t, maxObjects> m_order{};
    std::size_t m_orderCount = 0;
    bool m_gaveUp = false;
};

// The top dictionary, made the same way by both writers so that they give the same bytes.
template <typename Writer>
plist::ObjectIndex addTopDictionary(Writer& writer, std::string_view selector, plist::ObjectIndex arguments,
                                    std::optional<std::uint16_t> protocolVersion) {
    std::array<plist::ObjectIndex, 3> keys{writer.addString(kSelectorKey), writer.addString(kArgumentsKey),
                                           0};
    std::array<plist::ObjectIndex, 3> values{writer.addString(selector), arguments, 0};
    std::size_t count = 2;
    if (protocolVersion) {
        keys[count] = writer.addString(kProtocolVersionKey);
        values[count] = writer.addInteger(std::int64_t{*protocolVersion});
        ++count;
    }
    return writer.addDictionary(std::span(keys).first(count), std::span(values).first(count));
}

Unexpected kindError(std::size_t index, const ValueType& type, std::string_view found) {
    return makeError("ipc.payload.kind", position(index) + ": declared " + describeValueType(type) +
                                             ", found " + std::string(found));
}

std::string_view kindName(plist::Kind kind) {
    switch (kind) {
    case plist::Kind::Null:
        return "null";
    case plist::Kind::Boolean:
        return "a boolean";
    case plist::Kind::Integer:
        return "an integer";
    case plist::Kind::Real:
        return "a real";
    case plist::Kind::Date:
        return "a date";
    case plist::Kind::Data:
        return "data";
    case plist::Kind::String:
        return "a string";
    case plist::Kind::Uid:
        return "a UID";
    case plist::Kind::Array:
        return "an array";
    case plist::Kind::Set:
        return "a set";
    case plist::Kind::Dictionary:
        return "a dictionary";
    }
    return "an unknown kind";
}

Expected<Ref<Object>> decodeArchive(const plist::Document& doc, plist::ObjectIndex at, const ValueType& type,
                                    std::size_t index, const ClassRegistry& registry,
                                    const ArchiveLimits& limits, PayloadFault& fault) {
    if (doc.kind(at) != plist::Kind::Data) {
        return kindError(index, type, kindName(doc.kind(at)));
    }
    fault = PayloadFault::Archive;
    AllowedClasses allowed;
    std::string_view wanted;
    if (type.kind == ValueKind::Record) {
        wanted = type.recordClass;
        allowed = {wanted};
    } else {
        wanted = type.kind == ValueKind::Array ? Array::runtimeClassName : Dictionary::runtimeClassName;
        // The collection itself is checked below; its elements may be any property-list class.
        allowed = collectionElementClasses();
    }
    auto object = KeyedUnarchiver::unarchivedObjectOfClasses(registry, allowed, doc.data(at), limits);
    if (!object) {
        // The archive's error may quote class names and keys the peer chose.
        return makeError("ipc.payload.archive",
                         position(index) + ": " + quoteForLog(object.error().describe()));
    }
    const bool matches = type.kind == ValueKind::Array        ? refCast<Array>(*object) != nullptr
                         : type.kind == ValueKind::Dictionary ? refCast<Dictionary>(*object) != nullptr
                                                              : *object != nullptr;
    if (!matches) {
        return makeError("ipc.payload.archive", position(index) + ": the archive holds a " +
                                                    std::string((*object)->className()) + ", not a " +
                                                    std::string(wanted));
    }
    return *object;
}

// Sets `fault` to Archive once the value is data to unarchive; a failure before that is of its Kind.
Expected<Argument> decodeValue(const plist::Document& doc, plist::ObjectIndex at, const ValueType& type,
                               std::size_t index, const ClassRegistry& registry, const ArchiveLimits& limits,
                               PayloadFault& fault) {
    const plist::Kind kind = doc.kind(at);
    switch (type.kind) {
    case ValueKind::Boolean:
        if (kind != plist::Kind::Boolean) {
            return kindError(index, type, kindName(kind));
        }
        return Argument{doc.boolean(at)};
    case ValueKind::Int32:
    case ValueKind::Int64: {
        if (kind != plist::Kind::Integer) {
            return kindError(index, type, kindName(kind));
        }
        const auto integer = doc.integer(at);
        if (!integer.fitsSigned()) {
            return kindError(index, type, "an integer above the signed 64-bit range");
        }
        const std::int64_t v = integer.signedValue();
        if (type.kind == ValueKind::Int64) {
            return Argument{v};
        }
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
            return kindError(index, type, "an integer outside the 32-bit range");
        }
        return Argument{static_cast<std::int32_t>(v)};
    }
    case ValueKind::Size: {
        const auto both = doc.array(at);
        if (kind != plist::Kind::Array || both.size() != 2 || doc.kind(both[0]) != plist::Kind::Real ||
            doc.kind(both[1]) != plist::Kind::Real) {
            return kindError(index, type, "something other than an array of two reals");
        }
        return Argument{Size{.width = doc.real(both[0]).value, .height = doc.real(both[1]).value}};
    }
    case ValueKind::String:
    case ValueKind::URL: {
        if (kind != plist::Kind::String) {
            return kindError(index, type, kindName(kind));
        }
        auto text = String::fromUtf8(doc.string(at));
        if (!text) {
            return kindError(index, type, "text that is not valid UTF-8");
        }
        if (type.kind == ValueKind::String) {
            return Argument{Ref<Object>(makeRef<String>(std::move(*text)))};
        }
        return Argument{Ref<Object>(makeRef<URL>(std::move(*text)))};
    }
    case ValueKind::Number:
        switch (kind) {
        case plist::Kind::Boolean:
            return Argument{Ref<Object>(makeRef<Number>(Number::fromBool(doc.boolean(at))))};
        case plist::Kind::Integer: {
            const auto integer = doc.integer(at);
            if (integer.isNegative || integer.fitsSigned()) {
                return Argument{Ref<Object>(makeRef<Number>(Number::fromInt64(integer.signedValue())))};
            }
            return Argument{Ref<Object>(makeRef<Number>(Number::fromUInt64(integer.unsignedValue())))};
        }
        case plist::Kind::Real: {
            const auto real = doc.real(at);
            return Argument{
                Ref<Object>(makeRef<Number>(real.isFloat32 ? Number::fromFloat(static_cast<float>(real.value))
                                                           : Number::fromDouble(real.value)))};
        }
        default:
            return kindError(index, type, kindName(kind));
        }
    case ValueKind::Data:
    case ValueKind::Image:
        if (kind != plist::Kind::Data) {
            return kindError(index, type, kindName(kind));
        }
        return Argument{Ref<Object>(makeRef<Data>(doc.data(at)))};
    case ValueKind::Array:
    case ValueKind::Dictionary:
    case ValueKind::Record: {
        auto object = decodeArchive(doc, at, type, index, registry, limits, fault);
        if (!object) {
            return Unexpected{object.error()};
        }
        return Argument{std::move(*object)};
    }
    }
    return kindError(index, type, "an unsupported kind");
}

} // namespace

const AllowedClasses& collectionElementClasses() {
    static const AllowedClasses classes{"NSArray",  "NSDictionary", "NSString",
                                        "NSNumber", "NSData",       "NSDate"};
    return classes;
}

namespace detail {

Expected<std::vector<std::byte>>
encodePayloadWithGeneralWriter(std::string_view selector, std::span<const ValueType> types,
                               std::span<const Argument> values,
                               std::optional<std::uint16_t> protocolVersion) {
    if (types.size() != values.size()) {
        return countError(selector, types.size(), values.size());
    }
    plist::DocumentBuilder builder;
    std::vector<plist::ObjectIndex> elements;
    elements.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto element = encodeValue(builder, types[i], values[i], i);
        if (!element) {
            return Unexpected{element.error()};
        }
        elements.push_back(*element);
    }
    builder.setRoot(addTopDictionary(builder, selector, builder.addArray(elements), protocolVersion));
    auto document = builder.finish();
    if (!document) {
        return Unexpected{document.error()};
    }
    return plist::writeBinaryPlist(*document);
}

} // namespace detail

Expected<std::vector<std::byte>> encodePayload(std::string_view selector, std::span<const ValueType> types,
                                               std::span<const Argument> values,
                                               std::optional<std::uint16_t> protocolVersion) {
    if (types.size() != values.size()) {
        return countError(selector, types.size(), values.size());
    }
    // The same steps as the general writer's, into PayloadWriter; an error of a value is the general
    // path's too, since both make the same calls in the same order.
    PayloadWriter writer;
    std::array<plist::ObjectIndex, PayloadWriter::maxObjects> elements{};
    if (values.size() > elements.size()) {
        return detail::encodePayloadWithGeneralWriter(selector, types, values, protocolVersion);
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto element = encodeValue(writer, types[i], values[i], i);
        if (!element) {
            return Unexpected{element.error()};
        }
        elements[i] = *element;
    }
    const plist::ObjectIndex root = addTopDictionary(
        writer, selector, writer.addArray(std::span(elements).first(values.size())), protocolVersion);
    if (writer.gaveUp()) {
        return detail::encodePayloadWithGeneralWriter(selector, types, values, protocolVersion);
    }
    return writer.write(root);
}

namespace {

std::uint16_t senderProtocolOf(const plist::Document& doc, std::optional<plist::ObjectIndex> at) {
    if (!at || doc.kind(*at) != plist::Kind::Integer) {
        return kFirstProtocolVersion;
    }
    const plist::Integer version = doc.integer(*at);
    if (version.isNegative || version.bits == 0 || version.bits > std::numeric_limits<std::uint16_t>::max()) {
        return kFirstProtocolVersion;
    }
    return static_cast<std::uint16_t>(version.bits);
}

Expected<DecodedMessage> decodeDocument(const plist::Document& doc, const TypesForSelector& typesFor,
                                        const ClassRegistry& registry, const ArchiveLimits& limits,
                                        PayloadRefusal& refusal) {
    const plist::ObjectIndex root = doc.root();
    refusal.fault = PayloadFault::Shape;
    if (doc.kind(root) != plist::Kind::Dictionary) {
        return makeError("ipc.payload.shape", "the payload is not a dictionary");
    }
    std::optional<plist::ObjectIndex> selectorAt;
    std::optional<plist::ObjectIndex> argumentsAt;
    std::optional<plist::ObjectIndex> versionAt;
    const auto keys = doc.dictionaryKeys(root);
    const auto values = doc.dictionaryValues(root);
    for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i) {
        if (doc.kind(keys[i]) != plist::Kind::String) {
            continue;
        }
        const auto key = doc.string(keys[i]);
        if (key == kSelectorKey) {
            selectorAt = values[i];
        } else if (key == kArgumentsKey) {
            argumentsAt = values[i];
        } else if (key == kProtocolVersionKey) {
            versionAt = values[i];
        }
    }
    refusal.senderProtocol = senderProtocolOf(doc, versionAt);
    if (!selectorAt || doc.kind(*selectorAt) != plist::Kind::String) {
        return makeError("ipc.payload.shape", "the payload has no \"selector\" string");
    }
    if (!argumentsAt || doc.kind(*argumentsAt) != plist::Kind::Array) {
        return makeError("ipc.payload.shape", "the payload has no \"arguments\" array");
    }
    DecodedMessage message{.selector = std::string(doc.string(*selectorAt)),
                           .arguments = {},
                           .senderProtocol = refusal.senderProtocol};
    const std::vector<ValueType>* types = typesFor(message.selector);
    if (types == nullptr) {
        refusal.fault = PayloadFault::UnknownSelector;
        return makeError("ipc.payload.selector",
                         "unknown selector \"" + quoteForLog(message.selector) + "\"");
    }
    const auto elements = doc.array(*argumentsAt);
    if (elements.size() != types->size()) {
        refusal.fault = PayloadFault::Count;
        return makeError("ipc.payload.count",
                         message.selector + " declares " + std::to_string(types->size()) +
                             " values, the payload holds " + std::to_string(elements.size()));
    }
    message.arguments.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        refusal.fault = PayloadFault::Kind;
        auto value = decodeValue(doc, elements[i], (*types)[i], i, registry, limits, refusal.fault);
        if (!value) {
            return Unexpected{value.error()};
        }
        message.arguments.push_back(std::move(*value));
    }
    return message;
}

} // namespace

Expected<DecodedMessage> decodePayload(std::span<const std::byte> payload, const TypesForSelector& typesFor,
                                       const ClassRegistry& registry, const ArchiveLimits& limits,
                                       PayloadRefusal* refusal) {
    PayloadRefusal found;
    PayloadRefusal& told = refusal != nullptr ? *refusal : found;
    told = PayloadRefusal{};
    plist::ReaderLimits plistLimits = limits.plist;
    plistLimits.maxInputBytes = std::min<std::uint64_t>(plistLimits.maxInputBytes, kMaxFramePayload);
    auto document = plist::readBinaryPlist(payload, plistLimits);
    if (!document) {
        return Unexpected{document.error()};
    }
    return decodeDocument(*document, typesFor, registry, limits, told);
}

} // namespace platform::ipc
