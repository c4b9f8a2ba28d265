// Rendering of requests as JSON: scalar kinds directly, archived kinds through their keyed archive.
#include "invocation_json.h"

#include "json_writer.h"
#include "platform/archive/keyed_archiver.h"
#include "platform/values/data.h"
#include "platform/values/number.h"
#include "platform/values/string.h"
#include "platform/values/url.h"
#include "tools/common/archive_dump.h"

#include <variant>

namespace recorder {
namespace {

using platform::Ref;
using platform::ipc::Argument;
using platform::ipc::ValueKind;
using platform::ipc::ValueType;

// The tool writes its JSON indented over several lines. A JSON string never holds a raw line feed (it is
// escaped), so every line feed, and the indentation after it, lies between tokens and can go.
std::string oneLine(std::string_view json) {
    std::string line;
    line.reserve(json.size());
    bool indentation = false;
    for (char c : json) {
        if (c == '\n') {
            indentation = true;
            continue;
        }
        if (indentation && (c == ' ' || c == '\t')) {
            continue;
        }
        indentation = false;
        line += c;
    }
    return line;
}

void renderArchive(std::span<const std::byte> archive, JsonWriter& out) {
    // The archive tool's form; secrets (the password of an AuthData) stay redacted, as the tool shows them by
    // default: the recorder's output ends up in terminals and test logs.
    platform::Expected<std::string> dumped = archive_tool::dumpArchive(archive);
    if (!dumped) {
        out.beginObject();
        out.key("unreadable");
        out.string(dumped.error().describe());
        out.endObject();
        return;
    }
    out.raw(oneLine(*dumped));
}

void unexpected(const ValueType& type, JsonWriter& out) {
    out.beginObject();
    out.key("unexpected");
    out.string(platform::ipc::describeValueType(type));
    out.endObject();
}

void renderNumber(const platform::Number& number, JsonWriter& out) {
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
        out.real(static_cast<double>(number.storedFloat()));
        return;
    case platform::NumberKind::Float64:
        out.real(number.storedDouble());
        return;
    }
}

void renderArgument(const ValueType& type, const Argument& value, JsonWriter& out) {
    if (const bool* flag = std::get_if<bool>(&value); flag != nullptr && type.kind == ValueKind::Boolean) {
        out.boolean(*flag);
        return;
    }
    if (const auto* number = std::get_if<std::int32_t>(&value);
        number != nullptr && type.kind == ValueKind::Int32) {
        out.integer(*number);
        return;
    }
    if (const auto* number = std::get_if<std::int64_t>(&value);
        number != nullptr && type.kind == ValueKind::Int64) {
        out.integer(*number);
        return;
    }
    if (const auto* size = std::get_if<platform::ipc::Size>(&value);
        size != nullptr && type.kind == ValueKind::Size) {
        out.beginObject();
        out.key("width");
        out.real(size->width);
        out.separator();
        out.key("height");
        out.real(size->height);
        out.endObject();
        return;
    }
    const auto* object = std::get_if<Ref<platform::Object>>(&value);
    if (object == nullptr || !*object) {
        unexpected(type, out);
        return;
    }
    switch (type.kind) {
    case ValueKind::String:
        if (auto text = platform::refCast<platform::String>(*object)) {
            out.string(text->utf8());
            return;
        }
        break;
    case ValueKind::Number:
        if (auto number = platform::refCast<platform::Number>(*object)) {
            renderNumber(*number, out);
            return;
        }
        break;
    case ValueKind::URL:
        if (auto url = platform::refCast<platform::URL>(*object)) {
            out.string(url->relativeString().utf8());
            return;
        }
        break;
    case ValueKind::Data:
    case ValueKind::Image:
        if (auto data = platform::refCast<platform::Data>(*object)) {
            out.bytes(data->bytes());
            return;
        }
        break;
    case ValueKind::Array:
    case ValueKind::Dictionary:
    case ValueKind::Record: {
        // The listener hands over the decoded object; archiving it again gives the archive the client sent,
        // since both sides write with the same deterministic archiver.
        platform::Expected<std::vector<std::byte>> archive = platform::KeyedArchiver::archivedData(*object);
        out.beginObject();
        out.key("archive");
        if (archive) {
            renderArchive(*archive, out);
        } else {
            out.beginObject();
            out.key("unreadable");
            out.string(archive.error().describe());
            out.endObject();
        }
        out.endObject();
        return;
    }
    default:
        break;
    }
    unexpected(type, out);
}

} // namespace

std::string invocationJson(std::string_view selector, std::span<const ValueType> types,
                           std::span<const Argument> arguments) {
    JsonWriter out;
    out.beginObject();
    out.key("selector");
    out.string(selector);
    out.separator();
    out.key("arguments");
    out.beginArray();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            out.separator();
        }
        if (i < types.size()) {
            renderArgument(types[i], arguments[i], out);
        } else {
            out.null();
        }
    }
    out.endArray();
    out.endObject();
    return out.text();
}

std::string archiveJson(std::span<const std::byte> archive) {
    JsonWriter out;
    renderArchive(archive, out);
    return out.text();
}

} // namespace recorder
