// The UTF-8 <-> UTF-16 conversions of values, property lists and archives, built on the rules in the header.
#include "platform/core/unicode.h"

namespace platform::unicode {

std::size_t utf16Length(std::string_view validUtf8) noexcept {
    // The same walk as putUtf8AsUtf16Be, so that the two agree even on text that is not valid after all.
    std::size_t units = 0;
    for (std::size_t i = 0; i < validUtf8.size();) {
        units += nextCodePoint(validUtf8, i) >= kFirstSupplementary ? 2 : 1;
    }
    return units;
}

std::byte* putUtf8AsUtf16Be(std::string_view validUtf8, std::byte* out) noexcept {
    const auto put = [&out](char16_t unit) {
        out[0] = static_cast<std::byte>(unit >> 8);
        out[1] = static_cast<std::byte>(unit & 0xFF);
        out += 2;
    };
    for (std::size_t i = 0; i < validUtf8.size();) {
        forEachUtf16Unit(nextCodePoint(validUtf8, i), put);
    }
    return out;
}

std::size_t appendUtf8AsUtf16Be(std::string_view validUtf8, std::vector<std::byte>& out) {
    const std::size_t units = utf16Length(validUtf8);
    const std::size_t at = out.size();
    out.resize(at + 2 * units);
    putUtf8AsUtf16Be(validUtf8, out.data() + at);
    return units;
}

bool appendUtf16BeAsUtf8(const std::byte* source, std::size_t units, std::vector<char>& out) {
    const auto unitAt = [source](std::size_t k) {
        return static_cast<char32_t>((std::to_integer<unsigned>(source[2 * k]) << 8) |
                                     std::to_integer<unsigned>(source[2 * k + 1]));
    };
    return appendUtf16AsUtf8(units, unitAt, out);
}

std::optional<std::string> utf16ToUtf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    if (!appendUtf16AsUtf8(
            units.size(), [units](std::size_t k) { return static_cast<char32_t>(units[k]); }, out)) {
        return std::nullopt;
    }
    return out;
}

std::u16string utf8ToUtf16(std::string_view validUtf8) {
    std::u16string out;
    out.reserve(validUtf8.size());
    for (std::size_t i = 0; i < validUtf8.size();) {
        forEachUtf16Unit(nextCodePoint(validUtf8, i), [&out](char16_t unit) { out.push_back(unit); });
    }
    return out;
}

} // namespace platform::unicode
