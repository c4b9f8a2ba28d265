// JsonWriter: escaping and exact number formatting.
#include "json_writer.h"

#include <array>
#include <charconv>
#include <cmath>

namespace recorder {

void JsonWriter::string(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    m_text += '"';
    for (char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            m_text += "\\\"";
            break;
        case '\\':
            m_text += "\\\\";
            break;
        case '\n':
            m_text += "\\n";
            break;
        case '\r':
            m_text += "\\r";
            break;
        case '\t':
            m_text += "\\t";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                m_text += "\\u00";
                m_text += kHex[byte >> 4];
                m_text += kHex[byte & 0x0F];
            } else {
                m_text += c;
            }
        }
    }
    m_text += '"';
}

void JsonWriter::boolean(bool value) {
    m_text += value ? "true" : "false";
}

void JsonWriter::null() {
    m_text += "null";
}

void JsonWriter::integer(std::int64_t value) {
    m_text += std::to_string(value);
}

void JsonWriter::unsignedInteger(std::uint64_t value) {
    m_text += std::to_string(value);
}

void JsonWriter::real(double value) {
    if (std::isnan(value)) {
        string("NaN");
        return;
    }
    if (std::isinf(value)) {
        string(value > 0 ? "Infinity" : "-Infinity");
        return;
    }
    std::array<char, 64> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    m_text += text;
    // Keep a real recognisable as one ("1.0", not "1"), so that a reader can tell it from an integer.
    if (error == std::errc{} && text.find_first_of(".eEn") == std::string_view::npos) {
        m_text += ".0";
    }
}

void JsonWriter::bytes(std::span<const std::byte> data) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    encoded.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const auto triple = (std::to_integer<std::uint32_t>(data[i]) << 16) |
                            (std::to_integer<std::uint32_t>(data[i + 1]) << 8) |
                            std::to_integer<std::uint32_t>(data[i + 2]);
        encoded += kAlphabet[(triple >> 18) & 0x3F];
        encoded += kAlphabet[(triple >> 12) & 0x3F];
        encoded += kAlphabet[(triple >> 6) & 0x3F];
        encoded += kAlphabet[triple & 0x3F];
    }
    const std::size_t rest = data.size() - i;
    if (rest > 0) {
        std::uint32_t triple = std::to_integer<std::uint32_t>(data[i]) << 16;
        if (rest == 2) {
            triple |= std::to_integer<std::uint32_t>(data[i + 1]) << 8;
        }
        encoded += kAlphabet[(triple >> 18) & 0x3F];
        encoded += kAlphabet[(triple >> 12) & 0x3F];
        encoded += rest == 2 ? kAlphabet[(triple >> 6) & 0x3F] : '=';
        encoded += '=';
    }
    beginObject();
    key("base64");
    string(encoded);
    endObject();
}

} // namespace recorder
