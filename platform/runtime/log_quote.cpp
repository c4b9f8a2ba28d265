// Quoting of peer-supplied text for log lines.
#include "platform/runtime/log_quote.h"

#include "platform/core/unicode.h"

#include <cstdint>

namespace platform {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `rest`, or 0 when it is not one.
std::size_t wellFormedSequenceLength(std::string_view rest) {
    const auto lead = static_cast<std::uint8_t>(rest.front());
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || rest.size() < length || !unicode::isValidUtf8(rest.substr(0, length))) {
        return 0;
    }
    return length;
}

void appendHexByte(std::string& out, std::uint8_t byte) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

// The escaped form of the character or byte at the start of `rest`, and how many input bytes it covers.
std::size_t escapeOne(std::string_view rest, std::string& piece) {
    const auto byte = static_cast<std::uint8_t>(rest.front());
    if (byte < 0x80) {
        switch (byte) {
        case '\n':
            piece = "\\n";
            break;
        case '\r':
            piece = "\\r";
            break;
        case '\t':
            piece = "\\t";
            break;
        case '\\':
            piece = "\\\\";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                appendHexByte(piece, byte);
            } else {
                piece = static_cast<char>(byte);
            }
        }
        return 1;
    }
    const std::size_t length = wellFormedSequenceLength(rest);
    if (length == 0) {
        appendHexByte(piece, byte);
        return 1;
    }
    std::size_t index = 0;
    const char32_t codePoint = unicode::nextCodePoint(rest.substr(0, length), index);
    if ((codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 || codePoint == 0x2029) {
        static constexpr char digits[] = "0123456789abcdef";
        piece = "\\u{";
        for (int shift = 12; shift >= 0; shift -= 4) {
            piece += digits[(codePoint >> shift) & 0xF];
        }
        piece += '}';
    } else {
        piece.assign(rest.substr(0, length));
    }
    return length;
}

} // namespace

std::string quoteForLog(std::string_view text, std::size_t maxBytes) {
    std::string out;
    out.reserve(text.size() < maxBytes ? text.size() : maxBytes);
    std::string piece;
    std::size_t at = 0;
    while (at < text.size()) {
        piece.clear();
        const std::size_t consumed = escapeOne(text.substr(at), piece);
        if (out.size() + piece.size() > maxBytes) {
            out += "…[+" + std::to_string(text.size() - at) + " bytes]";
            return out;
        }
        out += piece;
        at += consumed;
    }
    return out;
}

} // namespace platform
