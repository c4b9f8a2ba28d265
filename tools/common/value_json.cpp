// The JSON forms of helper-service values: read into a request payload and decoded as a service decodes it;
// written from decoded values.
#include "tools/common/value_json.h"

#include "platform/archive/keyed_archiver.h"
#include "platform/ipc/message_codec.h"
#include "platform/plist/binary_writer.h"
#include "platform/plist/document_builder.h"
#include "platform/values/data.h"
#include "platform/values/number.h"
#include "platform/values/string.h"
#include "platform/values/url.h"
#include "tools/common/archive_build.h"
#include "tools/common/base64.h"
#include "tools/common/number_text.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace tools::json {
namespace {

using json::JsonValue;
using json::JsonWriter;
using platform::ipc::ValueKind;
using platform::ipc::ValueType;
using platform::plist::DocumentBuilder;
using platform::plist::ObjectIndex;
using Type = JsonValue::Type;

// The only member of an object of exactly one member named `name`, or null.
const JsonValue* soleMember(const JsonValue& value, std::string_view name) {
    if (value.type != Type::Object || value.names.size() != 1 || value.names[0] != name) {
        return nullptr;
    }
    return (value.elements).data();
}

std::optional<double> doubleFrom(const JsonValue& value) {
    if (value.type == Type::String) {
        return json::parseNonFiniteDouble(value.text);
    }
    if (value.type == Type::Integer || value.type == Type::Real) {
        return json::parseDouble(value.numberText());
    }
    return std::nullopt;
}

std::optional<float> floatFrom(const JsonValue& value) {
    if (value.type == Type::String) {
        return json::parseNonFiniteFloat(value.text);
    }
    if (value.type == Type::Integer || value.type == Type::Real) {
        return json::parseFloat(value.numberText());
    }
    return std::nullopt;
}

// Turns each JSON value into the property-list value a request carries for its kind. Error texts name the
// argument and what its kind takes, never the value given: it may be a password.
class RequestBuilder {
public:
    explicit RequestBuilder(const platform::ipc::RemoteOperation& operation) : m_operation(operation) {}

    [[nodiscard]] platform::Expected<std::vector<std::byte>> payload(std::span<const JsonValue> values) {
        std::vector<ObjectIndex> arguments;
        for (std::size_t i = 0; i < values.size(); ++i) {
            auto element = value(i, m_operation.arguments[i], values[i]);
            if (!element) {
                return platform::Unexpected{element.error()};
            }
            arguments.push_back(*element);
        }
        const ObjectIndex keys[] = {m_builder.addString("selector"), m_builder.addString("arguments")};
        const ObjectIndex entries[] = {m_builder.addString(m_operation.selector),
                                       m_builder.addArray(arguments)};
        m_builder.setRoot(m_builder.addDictionary(keys, entries));
        auto document = m_builder.finish();
        if (!document) {
            return platform::makeError(std::string(argumentKindCode), document.error().describe());
        }
        return platform::plist::writeBinaryPlist(*document);
    }

private:
    [[nodiscard]] platform::Unexpected misfit(std::size_t index, const ValueType& type,
                                              std::string_view takes) const {
        return platform::makeError(std::string(argumentKindCode), "argument " + std::to_string(index + 1) +
                                                                      " of " + m_operation.selector + " (" +
                                                                      platform::ipc::describeValueType(type) +
                                                                      ") takes " + std::string(takes));
    }

    platform::Expected<ObjectIndex> value(std::size_t index, const ValueType& type, const JsonValue& json) {
        switch (type.kind) {
        case ValueKind::String:
        case ValueKind::URL:
            if (json.type != Type::String) {
                return misfit(index, type, "a JSON string");
            }
            return m_builder.addString(json.text);
        case ValueKind::Boolean:
            if (json.type != Type::Boolean) {
                return misfit(index, type, "true or false");
            }
            return m_builder.addBoolean(json.boolean);
        case ValueKind::Int32:
        case ValueKind::Int64:
            return integer(index, type, json);
        case ValueKind::Number:
            return number(index, type, json);
        case ValueKind::Data:
        case ValueKind::Image: {
            const JsonValue* text = soleMember(json, "data");
            const auto bytes =
                text != nullptr && text->type == Type::String ? json::decodeBase64(text->text) : std::nullopt;
            if (!bytes) {
                return misfit(index, type,
                              R"({"data": "..."} with canonical base64 (padded, standard alphabet))");
            }
            return m_builder.addData(*bytes);
        }
        case ValueKind::Size:
            return size(index, type, json);
        case ValueKind::Array:
        case ValueKind::Dictionary:
        case ValueKind::Record:
            return archive(index, type, json);
        }
        return misfit(index, type, "nothing this tool can write");
    }

    platform::Expected<ObjectIndex> integer(std::size_t index, const ValueType& type, const JsonValue& json) {
        const bool is32 = type.kind == ValueKind::Int32;
        if (json.isSignedInteger()) {
            const auto value = static_cast<std::int64_t>(json.integerBits);
            if (!is32 || (value >= std::numeric_limits<std::int32_t>::min() &&
                          value <= std::numeric_limits<std::int32_t>::max())) {
                return m_builder.addInteger(value);
            }
        }
        return misfit(index, type,
                      is32 ? "a JSON integer from -2147483648 to 2147483647"
                           : "a JSON integer from -9223372036854775808 to 9223372036854775807");
    }

    platform::Expected<ObjectIndex> number(std::size_t index, const ValueType& type, const JsonValue& json) {
        switch (json.type) {
        case Type::Boolean:
            return m_builder.addBoolean(json.boolean);
        case Type::Integer:
            return json.isSignedInteger() ? m_builder.addInteger(static_cast<std::int64_t>(json.integerBits))
                                          : m_builder.addUnsigned(json.integerBits);
        case Type::Real:
            if (const auto real = json::parseDouble(json.text)) {
                return m_builder.addReal(*real);
            }
            break;
        case Type::Object:
            if (const JsonValue* tagged = soleMember(json, "double")) {
                if (const auto real = doubleFrom(*tagged)) {
                    return m_builder.addReal(*real);
                }
            } else if (const JsonValue* taggedFloat = soleMember(json, "float32")) {
                if (const auto real = floatFrom(*taggedFloat)) {
                    return m_builder.addFloat32(*real);
                }
            }
            break;
        default:
            break;
        }
        return misfit(index, type,
                      "true, false, an integer from -2^63 to 2^64-1, a real within the range of a double, or "
                      "{\"double\": X} / {\"float32\": X} (X a number or \"inf\", \"-inf\", \"nan\")");
    }

    platform::Expected<ObjectIndex> size(std::size_t index, const ValueType& type, const JsonValue& json) {
        const JsonValue* width = json.type == Type::Object ? json.member("width") : nullptr;
        const JsonValue* height = json.type == Type::Object ? json.member("height") : nullptr;
        const auto w = width != nullptr ? doubleFrom(*width) : std::nullopt;
        const auto h = height != nullptr ? doubleFrom(*height) : std::nullopt;
        if (json.names.size() != 2 || !w || !h) {
            return misfit(index, type, R"({"width": W, "height": H} (numbers, or "inf", "-inf", "nan"))");
        }
        const ObjectIndex pair[] = {m_builder.addReal(*w), m_builder.addReal(*h)};
        return m_builder.addArray(pair);
    }

    platform::Expected<ObjectIndex> archive(std::size_t index, const ValueType& type, const JsonValue& json) {
        const JsonValue* document = soleMember(json, "archive");
        if (document == nullptr && json.type == Type::Object && json.member("top") != nullptr) {
            document = &json;
        }
        if (document == nullptr) {
            return misfit(index, type,
                          "{\"archive\": DOCUMENT} or DOCUMENT, a keyed archive in archive-tool's JSON form");
        }
        auto bytes = json::buildArchive(*document);
        if (!bytes) {
            return misfit(index, type,
                          "a keyed archive in archive-tool's JSON form: " + bytes.error().describe());
        }
        return m_builder.addData(*bytes);
    }

    const platform::ipc::RemoteOperation& m_operation;
    DocumentBuilder m_builder;
};

void writeNumber(const platform::Number& number, JsonWriter& out) {
    switch (number.kind()) {
    case platform::NumberKind::Boolean:
        out.boolean(number.storedBool());
        return;
    case platform::NumberKind::SignedInteger:
        out.integer(number.storedInt64());
        return;
    case platform::NumberKind::UnsignedInteger:
        out.unsignedInteger(number.storedUInt64());
        return;
    case platform::NumberKind::Float32:
        out.beginObject();
        out.key("float32");
        json::writeFloat(out, number.storedFloat());
        out.endObject();
        return;
    case platform::NumberKind::Float64:
        if (std::isfinite(number.storedDouble())) {
            json::writeDouble(out, number.storedDouble());
            return;
        }
        out.beginObject();
        out.key("double");
        json::writeDouble(out, number.storedDouble());
        out.endObject();
        return;
    }
}

bool isArchived(const ValueType& type) {
    return type.kind == ValueKind::Array || type.kind == ValueKind::Dictionary ||
           type.kind == ValueKind::Record;
}

// `archive`: the object's keyed archive, for the archived kinds.
platform::Expected<void> writeObject(const ValueType& type, const platform::Ref<platform::Object>& object,
                                     std::span<const std::byte> archive, JsonWriter& out,
                                     const json::DumpOptions& options) {
    switch (type.kind) {
    case ValueKind::String:
        if (auto text = platform::refCast<platform::String>(object)) {
            out.string(text->utf8());
            return {};
        }
        break;
    case ValueKind::URL:
        if (auto url = platform::refCast<platform::URL>(object)) {
            out.string(url->relativeString().utf8());
            return {};
        }
        break;
    case ValueKind::Number:
        if (auto number = platform::refCast<platform::Number>(object)) {
            writeNumber(*number, out);
            return {};
        }
        break;
    case ValueKind::Data:
    case ValueKind::Image:
        if (auto data = platform::refCast<platform::Data>(object)) {
            out.beginObject();
            out.key("data");
            out.string(json::encodeBase64(data->bytes()));
            out.endObject();
            return {};
        }
        break;
    case ValueKind::Array:
    case ValueKind::Dictionary:
    case ValueKind::Record: {
        out.beginObject();
        out.key("archive");
        auto written = json::writeArchiveJson(archive, out, options);
        out.endObject();
        return written;
    }
    default:
        break;
    }
    return platform::makeError("call.value.kind", "a value is not of its declared kind " +
                                                      platform::ipc::describeValueType(type));
}

} // namespace

platform::Expected<std::vector<platform::ipc::Argument>>
argumentsFromJson(const platform::ipc::RemoteOperation& operation, std::span<const JsonValue> values,
                  const platform::ClassRegistry& registry) {
    if (values.size() != operation.arguments.size()) {
        std::string kinds;
        for (const ValueType& type : operation.arguments) {
            kinds += (kinds.empty() ? "" : ", ") + platform::ipc::describeValueType(type);
        }
        return platform::makeError(
            std::string(argumentCountCode),
            operation.selector + " takes " + std::to_string(operation.arguments.size()) + " argument" +
                (operation.arguments.size() == 1 ? "" : "s") + (kinds.empty() ? "" : " (" + kinds + ")") +
                ", " + std::to_string(values.size()) + " given");
    }
    RequestBuilder builder(operation);
    auto payload = builder.payload(values);
    if (!payload) {
        return platform::Unexpected{payload.error()};
    }
    const auto typesFor = [&operation](std::string_view selector) -> const std::vector<ValueType>* {
        return selector == operation.selector ? &operation.arguments : nullptr;
    };
    auto decoded = platform::ipc::decodePayload(*payload, typesFor, registry);
    if (!decoded) {
        return platform::makeError(std::string(argumentKindCode),
                                   "a service would refuse these arguments of " + operation.selector + ": " +
                                       decoded.error().describe());
    }
    return std::move(decoded->arguments);
}

platform::Expected<ValueJson> ValueJson::of(const ValueType& type, const platform::ipc::Argument& value) {
    ValueJson prepared(type, value);
    const auto* object = std::get_if<platform::Ref<platform::Object>>(&value);
    if (isArchived(type) && object != nullptr && *object) {
        auto archive = platform::KeyedArchiver::archivedData(*object);
        if (!archive) {
            return platform::Unexpected{archive.error()};
        }
        prepared.m_archive = std::move(*archive);
    }
    return prepared;
}

platform::Expected<void> ValueJson::write(JsonWriter& out, const json::DumpOptions& options) const {
    const ValueType& type = *m_type;
    const platform::ipc::Argument& value = *m_value;
    if (const bool* flag = std::get_if<bool>(&value); flag != nullptr && type.kind == ValueKind::Boolean) {
        out.boolean(*flag);
    } else if (const auto* small = std::get_if<std::int32_t>(&value);
               small != nullptr && type.kind == ValueKind::Int32) {
        out.integer(*small);
    } else if (const auto* large = std::get_if<std::int64_t>(&value);
               large != nullptr && type.kind == ValueKind::Int64) {
        out.integer(*large);
    } else if (const auto* size = std::get_if<platform::ipc::Size>(&value);
               size != nullptr && type.kind == ValueKind::Size) {
        out.beginObject();
        out.key("width");
        json::writeDouble(out, size->width);
        out.key("height");
        json::writeDouble(out, size->height);
        out.endObject();
    } else if (const auto* object = std::get_if<platform::Ref<platform::Object>>(&value);
               object != nullptr && *object) {
        if (auto written = writeObject(type, *object, m_archive, out, options); !written) {
            return written;
        }
    } else {
        return platform::makeError("call.value.kind", "a value is not of its declared kind " +
                                                          platform::ipc::describeValueType(type));
    }
    if (out.failed()) {
        return platform::makeError("call.value.limit", *out.error());
    }
    return {};
}

platform::Expected<void> writeValueJson(const ValueType& type, const platform::ipc::Argument& value,
                                        JsonWriter& out, const json::DumpOptions& options) {
    auto prepared = ValueJson::of(type, value);
    if (!prepared) {
        return platform::Unexpected{prepared.error()};
    }
    return prepared->write(out, options);
}

} // namespace tools::json
