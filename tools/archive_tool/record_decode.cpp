// decodeArchiveRoot: an archive's root decoded as a receiving process decodes it, shown as JSON.
#include "tools/archive_tool/record_decode.h"

#include "platform/archive/keyed_unarchiver.h"
#include "platform/archive/platform_classes.h"
#include "platform/core/class_registry.h"
#include "platform/values/array.h"
#include "platform/values/data.h"
#include "platform/values/date.h"
#include "platform/values/dictionary.h"
#include "platform/values/null.h"
#include "platform/values/number.h"
#include "platform/values/set.h"
#include "platform/values/string.h"
#include "platform/values/url.h"
#include "platform/values/uuid.h"
#include "records/record_fields.h"
#include "records/register_records.h"
#include "tools/common/base64.h"
#include "tools/common/json_writer.h"
#include "tools/common/number_text.h"

#include <type_traits>
#include <variant>
#include <vector>

namespace archive_tool {

// The tools' one JSON form, which every command of this tool writes or reads.
using namespace tools::json;

namespace {

using platform::Ref;

constexpr std::string_view redactionMarker = "<redacted>";

class DecodedWriter {
public:
    DecodedWriter(JsonWriter& out, const DecodeOptions& options) : m_out(out), m_options(options) {}

    void writeRecord(const agent::RecordFields& record) {
        m_out.beginObject();
        m_out.key("class");
        m_out.string(record.className);
        m_out.key("fields");
        m_out.beginObject();
        for (const auto& field : record.fields) {
            if (m_out.failed()) {
                return;
            }
            m_out.key(field.name);
            const bool absent = std::holds_alternative<agent::FieldValue::Absent>(field.value.value);
            if (field.secret && !m_options.showSecrets && !absent) {
                m_out.string(redactionMarker);
            } else {
                writeField(field.value);
            }
        }
        m_out.endObject();
        m_out.endObject();
    }

    // Any object the registry's classes decode to: a record, or one of the platform's values.
    void writeObject(const Ref<platform::Object>& object) {
        if (m_out.failed()) {
            return;
        }
        if (!object) {
            m_out.null();
            return;
        }
        if (auto record = agent::describeRecord(*object)) {
            writeRecord(*record);
        } else if (const auto* text = dynamic_cast<const platform::String*>(object.get())) {
            m_out.string(text->utf8());
        } else if (const auto* number = dynamic_cast<const platform::Number*>(object.get())) {
            writeNumber(*number);
        } else if (const auto* date = dynamic_cast<const platform::Date*>(object.get())) {
            writeDate(*date);
        } else if (const auto* data = dynamic_cast<const platform::Data*>(object.get())) {
            single("data", [&] { m_out.string(encodeBase64(data->bytes())); });
        } else if (const auto* array = dynamic_cast<const platform::Array*>(object.get())) {
            writeList(array->objects());
        } else if (const auto* set = dynamic_cast<const platform::Set*>(object.get())) {
            single("set", [&] { writeList(set->objects()); });
        } else if (const auto* dictionary = dynamic_cast<const platform::Dictionary*>(object.get())) {
            single("dictionary", [&] {
                m_out.beginArray();
                for (const auto& [key, value] : *dictionary) {
                    m_out.beginArray();
                    writeObject(key);
                    writeObject(value);
                    m_out.endArray();
                }
                m_out.endArray();
            });
        } else if (const auto* url = dynamic_cast<const platform::URL*>(object.get())) {
            m_out.beginObject();
            m_out.key("url");
            m_out.string(url->relativeString().utf8());
            if (url->baseURL()) {
                m_out.key("base");
                writeObject(url->baseURL());
            }
            m_out.endObject();
        } else if (const auto* uuid = dynamic_cast<const platform::UUID*>(object.get())) {
            single("uuid", [&] { m_out.string(uuid->uuidString()); });
        } else if (dynamic_cast<const platform::Null*>(object.get()) != nullptr) {
            single("null", [&] { m_out.boolean(true); });
        } else {
            single("object", [&] { m_out.string(object->className()); });
        }
    }

private:
    template <typename Body> void single(std::string_view key, Body&& body) {
        m_out.beginObject();
        m_out.key(key);
        body();
        m_out.endObject();
    }

    void writeList(std::span<const Ref<platform::Object>> objects) {
        m_out.beginArray();
        for (const auto& element : objects) {
            writeObject(element);
        }
        m_out.endArray();
    }

    void writeDate(const platform::Date& date) {
        single("date", [&] { writeDouble(m_out, date.timeIntervalSinceReferenceDate()); });
    }

    void writeNumber(const platform::Number& number) {
        m_out.beginObject();
        m_out.key("number");
        std::string_view kind;
        switch (number.kind()) {
        case platform::NumberKind::Boolean:
            m_out.boolean(number.storedBool());
            kind = "bool";
            break;
        case platform::NumberKind::SignedInteger:
            m_out.integer(number.storedInt64());
            kind = "int";
            break;
        case platform::NumberKind::UnsignedInteger:
            m_out.unsignedInteger(number.storedUInt64());
            kind = "uint";
            break;
        case platform::NumberKind::Float32:
            writeFloat(m_out, number.storedFloat());
            kind = "float";
            break;
        case platform::NumberKind::Float64:
            writeDouble(m_out, number.storedDouble());
            kind = "double";
            break;
        }
        m_out.key("kind");
        m_out.string(kind);
        m_out.endObject();
    }

    void writeField(const agent::FieldValue& field) {
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, agent::FieldValue::Absent>) {
                    m_out.null();
                } else if constexpr (std::is_same_v<T, platform::String>) {
                    m_out.string(value.utf8());
                } else if constexpr (std::is_same_v<T, bool>) {
                    m_out.boolean(value);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    m_out.integer(value);
                } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                    m_out.unsignedInteger(value);
                } else if constexpr (std::is_same_v<T, float>) {
                    writeFloat(m_out, value);
                } else if constexpr (std::is_same_v<T, Ref<platform::Number>>) {
                    writeNumber(*value);
                } else if constexpr (std::is_same_v<T, platform::Date>) {
                    writeDate(value);
                } else if constexpr (std::is_same_v<T, agent::FieldValue::List>) {
                    m_out.beginArray();
                    for (const auto& element : value) {
                        if (m_out.failed()) {
                            return;
                        }
                        writeField(element);
                    }
                    m_out.endArray();
                } else {
                    static_assert(std::is_same_v<T, agent::RecordFields>);
                    writeRecord(value);
                }
            },
            field.value);
    }

    JsonWriter& m_out;
    const DecodeOptions& m_options;
};

} // namespace

platform::Expected<void> decodeArchiveRoot(std::span<const std::byte> bytes, const DecodeOptions& options,
                                           const std::function<void(std::string_view)>& sink) {
    platform::ClassRegistry registry;
    if (auto registered = platform::registerPlatformClasses(registry); !registered) {
        return platform::Unexpected{registered.error()};
    }
    if (auto registered = agent::registerRecordClasses(registry); !registered) {
        return platform::Unexpected{registered.error()};
    }
    // The tool does not know which class the sender meant, so it accepts any class a process of the agent
    // could ask for (numbers, stored inline, have no registered class of their own); secure decoding still
    // checks every nested decode against what its reader asks for.
    const std::vector<std::string> classNames = registry.classNames();
    platform::AllowedClasses allowed(classNames.begin(), classNames.end());
    allowed.push_back(platform::Number::runtimeClassName);
    auto root = platform::KeyedUnarchiver::unarchivedObjectOfClasses(registry, allowed, bytes);
    if (!root) {
        if (root.error().code.starts_with("archive.root-")) {
            return platform::makeError(std::string(noObjectCode), "no object");
        }
        return platform::Unexpected{root.error()};
    }
    // Shared objects are written in full wherever they occur; the limits stop an archive whose sharing
    // would make that expand without end. The text is measured first, so that nothing is written of one
    // that fails them, then streamed, so that it is never held whole.
    {
        JsonWriter measure(outputLimits(bytes.size()), /*discard=*/true);
        DecodedWriter(measure, options).writeObject(*root);
        if (measure.failed()) {
            return platform::makeError("decode.limit", *measure.error());
        }
    }
    JsonWriter out(outputLimits(bytes.size()));
    out.streamTo(sink);
    DecodedWriter(out, options).writeObject(*root);
    static_cast<void>(out.take());
    return {};
}

platform::Expected<std::string> decodeArchiveRoot(std::span<const std::byte> bytes,
                                                  const DecodeOptions& options) {
    std::string text;
    auto decoded = decodeArchiveRoot(bytes, options, [&text](std::string_view piece) { text.append(piece); });
    if (!decoded) {
        return platform::Unexpected{decoded.error()};
    }
    return text;
}

} // namespace archive_tool
