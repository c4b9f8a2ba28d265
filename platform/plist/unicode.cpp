// UTF-8 validation and the UTF-8 <-> UTF-16BE conversions used by the binary property-list codec.
#include "platform/plist/unicode.h"

#include <cstring>

namespace platform::plist::unicode {

namespace {

std::uint8_t byteAt(std::string_view text, std::size_t i) {
    return static_cast<std::uint8_t>(text[i]);
}

bool isContinuation(std::uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

void appendCodePoint(char32_t cp, std::vector<char>& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void appendUnit(char16_t unit, std::vector<std::byte>& out) {
    out.push_back(static_cast<std::byte>(unit >> 8));
    out.push_back(static_cast<std::byte>(unit & 0xFF));
}

} // namespace

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const std::uint8_t lead = byteAt(text, i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t cp = 0;
        char32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        if (n - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const std::uint8_t next = byteAt(text, i + k);
            if (!isContinuation(next)) {
                return false;
            }
            cp = (cp << 6) | (next & 0x3F);
        }
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

bool appendUtf16BeAsUtf8(const std::byte* source, std::size_t units, std::vector<char>& out) {
    auto unitAt = [source](std::size_t k) {
        return static_cast<char16_t>((std::to_integer<unsigned>(source[2 * k]) << 8) |
                                     std::to_integer<unsigned>(source[2 * k + 1]));
    };
    for (std::size_t k = 0; k < units; ++k) {
        const char16_t unit = unitAt(k);
        if (unit < 0xD800 || unit > 0xDFFF) {
            appendCodePoint(unit, out);
            continue;
        }
        if (unit > 0xDBFF || k + 1 == units) {
            return false;
        }
        const char16_t low = unitAt(k + 1);
        if (low < 0xDC00 || low > 0xDFFF) {
            return false;
        }
        appendCodePoint(0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{low} - 0xDC00), out);
        ++k;
    }
    return true;
}

std::size_t appendUtf8AsUtf16Be(std::string_view text, std::vector<std::byte>& out) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::uint8_t lead = byteAt(text, i);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (text.size() - i < length) {
            break; // only reachable with invalid UTF-8, which no Document holds
        }
        char32_t cp = 0;
        if (lead < 0x80) {
            cp = lead;
            i += 1;
        } else if ((lead & 0xE0) == 0xC0) {
            cp = (char32_t{lead} & 0x1F) << 6 | (byteAt(text, i + 1) & 0x3F);
            i += 2;
        } else if ((lead & 0xF0) == 0xE0) {
            cp = (char32_t{lead} & 0x0F) << 12 | (char32_t{byteAt(text, i + 1)} & 0x3F) << 6 |
                 (byteAt(text, i + 2) & 0x3F);
            i += 3;
        } else {
            cp = (char32_t{lead} & 0x07) << 18 | (char32_t{byteAt(text, i + 1)} & 0x3F) << 12 |
                 (char32_t{byteAt(text, i + 2)} & 0x3F) << 6 | (byteAt(text, i + 3) & 0x3F);
            i += 4;
        }
        if (cp < 0x10000) {
            appendUnit(static_cast<char16_t>(cp), out);
            units += 1;
        } else {
            cp -= 0x10000;
            appendUnit(static_cast<char16_t>(0xD800 + (cp >> 10)), out);
            appendUnit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)), out);
            units += 2;
        }
    }
    return units;
}

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint8_t byte = byteAt(text, i);
        if (!isContinuation(byte)) {
            units += (byte >= 0xF0) ? 2 : 1;
        }
    }
    return units;
}

} // namespace platform::plist::unicode
