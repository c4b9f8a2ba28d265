// Conversions between the UTF-8 of a Document and the ASCII and UTF-16BE strings of a binary property list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::plist::unicode {

// Whether every byte is below 0x80.
[[nodiscard]] bool isAscii(std::string_view text);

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
