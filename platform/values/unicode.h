// Strict UTF-8 validation and UTF-8/UTF-16 conversion for the String value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform::unicode {

// The first position at or after `i` that does not start a whole word of eight ASCII bytes.
[[nodiscard]] inline std::size_t skipAsciiWords(std::string_view text, std::size_t i) noexcept {
    for (; text.size() - i >= sizeof(std::uint64_t); i += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, sizeof(word));
        if ((word & 0x8080808080808080ULL) != 0) {
            break;
        }
    }
    return i;
}

// Whether `text` is well-formed UTF-8: no overlong forms, no surrogate code points, nothing above U+10FFFF,
// no truncated sequence. Usable at compile time.
[[nodiscard]] constexpr bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Texts that travel (scripts, paths, identifiers) are mostly ASCII: at run time, runs of it are
        // checked a word at a time.
        if (!std::is_constant_evaluated()) {
            i = skipAsciiWords(text, i);
            if (i == text.size()) {
                break;
            }
        }
        const auto lead = static_cast<std::uint8_t>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        std::uint32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1Fu;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0Fu;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07u;
            minimum = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// Whether every byte is 7-bit ASCII.
[[nodiscard]] bool isAscii(std::string_view text) noexcept;

// The code point that starts at `index` of text that isValidUtf8 accepts; `index` moves past it. Invalid
// input or an index at the end is a programming error (asserted).
[[nodiscard]] char32_t nextCodePoint(std::string_view validUtf8, std::size_t& index);

// Appends the UTF-8 form of `codePoint` (at most U+10FFFF, not a surrogate) to `out`.
void appendUtf8(std::string& out, char32_t codePoint);

// The UTF-8 form of UTF-16 code units; nothing when they hold an unpaired surrogate.
[[nodiscard]] std::optional<std::string> utf16ToUtf8(std::u16string_view units);

// The UTF-16 form of text that isValidUtf8 accepts. Invalid input is a programming error (asserted).
[[nodiscard]] std::u16string utf8ToUtf16(std::string_view validUtf8);

} // namespace platform::unicode
