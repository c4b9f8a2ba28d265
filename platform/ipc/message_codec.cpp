// The payload codec: arguments to and from a bplist00 dictionary, collections and records as keyed archives.
#include "platform/ipc/message_codec.h"

#include "platform/archive/keyed_archiver.h"
#include "platform/archive/keyed_unarchiver.h"
#include "platform/ipc/frame.h"
#include "platform/plist/binary_reader.h"
#include "platform/plist/binary_writer.h"
#include "platform/plist/document_builder.h"
#include "platform/runtime/log_quote.h"
#include "platform/values/array.h"
#include "platform/values/data.h"
#include "platform/values/dictionary.h"
#include "platform/values/number.h"
#include "platform/values/string.h"
#include "platform/values/url.h"

#include <limits>

namespace platform::ipc {

namespace {

constexpr std::string_view kSelectorKey = "selector";
constexpr std::string_view kArgumentsKey = "arguments";

std::string position(std::size_t index) {
    return "value " + std::to_string(index);
}

Expected<plist::ObjectIndex> encodeValue(plist::DocumentBuilder& builder, const ValueType& type,
                                         const Argument& value, std::size_t index) {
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
                                    const ArchiveLimits& limits) {
    if (doc.kind(at) != plist::Kind::Data) {
        return kindError(index, type, kindName(doc.kind(at)));
    }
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

Expected<Argument> decodeValue(const plist::Document& doc, plist::ObjectIndex at, const ValueType& type,
                               std::size_t index, const ClassRegistry& registry,
                               const ArchiveLimits& limits) {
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
        auto object = decodeArchive(doc, at, type, index, registry, limits);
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

Expected<std::vector<std::byte>> encodePayload(std::string_view selector, std::span<const ValueType> types,
                                               std::span<const Argument> values) {
    if (types.size() != values.size()) {
        return makeError("ipc.argument.count", std::string(selector) + " takes " +
                                                   std::to_string(types.size()) + " values, " +
                                                   std::to_string(values.size()) + " given");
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
    const std::array<plist::ObjectIndex, 2> keys{builder.addString(kSelectorKey),
                                                 builder.addString(kArgumentsKey)};
    const std::array<plist::ObjectIndex, 2> entries{builder.addString(selector), builder.addArray(elements)};
    builder.setRoot(builder.addDictionary(keys, entries));
    auto document = builder.finish();
    if (!document) {
        return Unexpected{document.error()};
    }
    return plist::writeBinaryPlist(*document);
}

Expected<DecodedMessage> decodePayload(std::span<const std::byte> payload, const TypesForSelector& typesFor,
                                       const ClassRegistry& registry, const ArchiveLimits& limits) {
    plist::ReaderLimits plistLimits = limits.plist;
    plistLimits.maxInputBytes = std::min<std::uint64_t>(plistLimits.maxInputBytes, kMaxFramePayload);
    auto document = plist::readBinaryPlist(payload, plistLimits);
    if (!document) {
        return Unexpected{document.error()};
    }
    const plist::Document& doc = *document;
    const plist::ObjectIndex root = doc.root();
    if (doc.kind(root) != plist::Kind::Dictionary) {
        return makeError("ipc.payload.shape", "the payload is not a dictionary");
    }
    std::optional<plist::ObjectIndex> selectorAt;
    std::optional<plist::ObjectIndex> argumentsAt;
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
        }
    }
    if (!selectorAt || doc.kind(*selectorAt) != plist::Kind::String) {
        return makeError("ipc.payload.shape", "the payload has no \"selector\" string");
    }
    if (!argumentsAt || doc.kind(*argumentsAt) != plist::Kind::Array) {
        return makeError("ipc.payload.shape", "the payload has no \"arguments\" array");
    }
    DecodedMessage message{.selector = std::string(doc.string(*selectorAt)), .arguments = {}};
    const std::vector<ValueType>* types = typesFor(message.selector);
    if (types == nullptr) {
        return makeError("ipc.payload.selector",
                         "unknown selector \"" + quoteForLog(message.selector) + "\"");
    }
    const auto elements = doc.array(*argumentsAt);
    if (elements.size() != types->size()) {
        return makeError("ipc.payload.count",
                         message.selector + " declares " + std::to_string(types->size()) +
                             " values, the payload holds " + std::to_string(elements.size()));
    }
    message.arguments.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        auto value = decodeValue(doc, elements[i], (*types)[i], i, registry, limits);
        if (!value) {
            return Unexpected{value.error()};
        }
        message.arguments.push_back(std::move(*value));
    }
    return message;
}

} // namespace platform::ipc
