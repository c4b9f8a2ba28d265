// Strict UTF-8 validation and UTF-8/UTF-16 conversion for the String value.
#include "platform/values/unicode.h"

#include <algorithm>
#include <cassert>

namespace platform::unicode {

void appendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

bool isAscii(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<std::uint8_t>(c) < 0x80; });
}

std::optional<std::string> utf16ToUtf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= units.size()) {
                return std::nullopt;
            }
            const std::uint32_t low = units[i + 1];
            if (low < 0xDC00 || low > 0xDFFF) {
                return std::nullopt;
            }
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

char32_t nextCodePoint(std::string_view validUtf8, std::size_t& index) {
    assert(index < validUtf8.size());
    const auto lead = static_cast<std::uint8_t>(validUtf8[index]);
    std::size_t length = 1;
    char32_t codePoint = lead;
    if (lead >= 0xF0) {
        length = 4;
        codePoint = lead & 0x07U;
    } else if (lead >= 0xE0) {
        length = 3;
        codePoint = lead & 0x0FU;
    } else if (lead >= 0xC0) {
        length = 2;
        codePoint = lead & 0x1FU;
    }
    assert(validUtf8.size() - index >= length);
    for (std::size_t k = 1; k < length; ++k) {
        codePoint = (codePoint << 6) | (static_cast<std::uint8_t>(validUtf8[index + k]) & 0x3FU);
    }
    index += length;
    return codePoint;
}

std::u16string utf8ToUtf16(std::string_view validUtf8) {
    assert(isValidUtf8(validUtf8));
    std::u16string out;
    out.reserve(validUtf8.size());
    for (std::size_t index = 0; index < validUtf8.size();) {
        char32_t codePoint = nextCodePoint(validUtf8, index);
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(codePoint));
        }
    }
    return out;
}

} // namespace platform::unicode
