// Conversions between the UTF-8 of a Document and the ASCII and UTF-16BE strings of a binary property list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace platform::plist::unicode {

// Whether every byte is below 0x80. Runs for every text read or written, so it looks at eight bytes at a
// time: the high bits of all words are gathered, the last word overlapping the one before it.
[[nodiscard]] inline bool isAscii(std::string_view text) noexcept {
    const auto word = [&text](std::size_t at) {
        std::uint64_t value = 0;
        std::memcpy(&value, text.data() + at, sizeof(value));
        return value;
    };
    const std::size_t size = text.size();
    std::uint64_t highBits = 0;
    if (size >= 8) {
        for (std::size_t at = 0; at + 8 < size; at += 8) {
            highBits |= word(at);
        }
        highBits |= word(size - 8);
    } else {
        for (const char c : text) {
            highBits |= static_cast<std::uint8_t>(c);
        }
    }
    return (highBits & 0x8080808080808080ULL) == 0;
}

// Whether `text` is well-formed UTF-8: shortest forms only, no surrogate code points, nothing above U+10FFFF.
[[nodiscard]] bool isValidUtf8(std::string_view text);

// Appends the UTF-8 form of `units` UTF-16 code units read big-endian from `source` to `out`. Returns false,
// leaving `out` in an unspecified state, when a surrogate is unpaired.
[[nodiscard]] bool appendUtf16BeAsUtf8(const std::byte* source, std::size_t units, std::vector<char>& out);

// Appends the UTF-16BE form of valid UTF-8 `text` to `out` and returns the number of code units written.
std::size_t appendUtf8AsUtf16Be(std::string_view text, std::vector<std::byte>& out);

// The number of UTF-16 code units of valid UTF-8 `text`.
[[nodiscard]] std::size_t utf16Length(std::string_view text);

} // namespace platform::plist::unicode
