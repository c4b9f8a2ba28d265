// JsonWriter: streams JSON text into a string or a sink, within limits on nesting, values and size.
#include "tools/common/json_writer.h"

#include "tools/common/json_value.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace tools::json {
namespace {

constexpr std::size_t maxIndentLevels = 64;

} // namespace

JsonWriterLimits outputLimits(std::size_t inputBytes) {
    const JsonLimits readable;
    const auto size = static_cast<std::uint64_t>(inputBytes);
    JsonWriterLimits limits;
    limits.maxDepth = readable.maxDepth;
    limits.maxValues = std::min<std::uint64_t>(16 * size + (1u << 20), readable.maxValues);
    limits.maxBytes =
        std::min<std::uint64_t>(16 * size + (64u << 20), readable.maxBytes - 1); // take() adds '\n'
    return limits;
}

namespace {

// How much text a streaming writer gathers before handing it on.
constexpr std::size_t streamPieceBytes = std::size_t{64} * 1024;

} // namespace

JsonWriter::JsonWriter(JsonWriterLimits limits, bool discard, JsonLayout layout)
    : m_limits(limits), m_discard(discard), m_layout(layout) {}

void JsonWriter::fail(std::string message) {
    if (!m_error) {
        m_error = std::move(message);
        m_text.clear();
    }
}

void JsonWriter::append(std::string_view text) {
    m_bytes += text.size();
    if (m_bytes > m_limits.maxBytes) {
        fail("the JSON text would exceed " + std::to_string(m_limits.maxBytes) + " bytes");
        return;
    }
    if (!m_discard) {
        m_text.append(text);
        if (m_sink && m_text.size() >= streamPieceBytes) {
            m_sink(m_text);
            m_text.clear();
        }
    }
}

void JsonWriter::newline() {
    if (m_layout == JsonLayout::OneLine) {
        return;
    }
    // Two spaces per open container, up to a point: past it lines stop moving right, so that deep nesting
    // costs the text no more than shallow nesting does.
    const std::size_t indent = 2 * std::min(m_open.size(), maxIndentLevels);
    m_bytes += 1 + indent;
    if (m_bytes > m_limits.maxBytes) {
        fail("the JSON text would exceed " + std::to_string(m_limits.maxBytes) + " bytes");
        return;
    }
    if (!m_discard) {
        m_text.push_back('\n');
        m_text.append(indent, ' ');
    }
}

bool JsonWriter::beforeValue() {
    if (m_error) {
        return false;
    }
    if (++m_values > m_limits.maxValues) {
        fail("the JSON text would hold more than " + std::to_string(m_limits.maxValues) + " values");
        return false;
    }
    if (m_afterKey) {
        m_afterKey = false;
        return true;
    }
    if (!m_open.empty()) {
        separator();
    }
    return !m_error;
}

void JsonWriter::key(std::string_view name) {
    if (m_error) {
        return;
    }
    separator();
    appendQuoted(name);
    append(": ");
    m_afterKey = true;
}

void JsonWriter::separator() {
    Open& current = m_open.back();
    if (current.hasMembers) {
        append(m_layout == JsonLayout::OneLine ? ", " : ",");
    }
    current.hasMembers = true;
    newline();
}

void JsonWriter::open(char bracket) {
    if (!beforeValue()) {
        return;
    }
    if (m_open.size() >= m_limits.maxDepth) {
        fail("the JSON text would nest deeper than " + std::to_string(m_limits.maxDepth) + " levels");
        return;
    }
    append(std::string_view(&bracket, 1));
    m_open.push_back(Open{bracket == '{' ? '}' : ']', false});
}

void JsonWriter::close(char bracket) {
    if (m_error || m_open.empty()) {
        return;
    }
    const bool hadMembers = m_open.back().hasMembers;
    m_open.pop_back();
    if (hadMembers) {
        newline();
    }
    append(std::string_view(&bracket, 1));
}

void JsonWriter::beginObject() {
    open('{');
}
void JsonWriter::endObject() {
    close('}');
}
void JsonWriter::beginArray() {
    open('[');
}
void JsonWriter::endArray() {
    close(']');
}

void JsonWriter::string(std::string_view utf8) {
    if (beforeValue()) {
        appendQuoted(utf8);
    }
}

void JsonWriter::appendQuoted(std::string_view utf8) {
    std::string escaped;
    escaped.reserve(utf8.size() + 2);
    escaped.push_back('"');
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            escaped += "\\\"";
            break;
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\b':
            escaped += "\\b";
            break;
        case '\f':
            escaped += "\\f";
            break;
        default:
            if (byte < 0x20) {
                static constexpr char hex[] = "0123456789abcdef";
                escaped += "\\u00";
                escaped.push_back(hex[byte >> 4]);
                escaped.push_back(hex[byte & 0x0F]);
            } else {
                escaped.push_back(c);
            }
        }
    }
    escaped.push_back('"');
    append(escaped);
}

void JsonWriter::boolean(bool value) {
    if (beforeValue()) {
        append(value ? "true" : "false");
    }
}

void JsonWriter::null() {
    if (beforeValue()) {
        append("null");
    }
}

void JsonWriter::integer(std::int64_t value) {
    if (beforeValue()) {
        char buffer[24];
        auto* const end = std::to_chars(buffer, buffer + sizeof(buffer), value).ptr;
        append(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
    }
}

void JsonWriter::unsignedInteger(std::uint64_t value) {
    if (beforeValue()) {
        char buffer[24];
        auto* const end = std::to_chars(buffer, buffer + sizeof(buffer), value).ptr;
        append(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
    }
}

void JsonWriter::numberText(std::string_view text) {
    if (beforeValue()) {
        append(text);
    }
}

std::string JsonWriter::take() {
    if (m_error || m_discard) {
        return {};
    }
    m_text.push_back('\n');
    if (m_sink) {
        m_sink(m_text);
        m_text.clear();
        return {};
    }
    return std::move(m_text);
}

} // namespace tools::json
