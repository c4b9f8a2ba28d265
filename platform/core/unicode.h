// UTF-8 validation and the conversions between UTF-8 and UTF-16 that values, property lists and archives
// share: each rule of the two encodings is written here once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform::unicode {

inline constexpr char32_t kFirstSurrogate = 0xD800;
inline constexpr char32_t kFirstLowSurrogate = 0xDC00;
inline constexpr char32_t kLastSurrogate = 0xDFFF;
inline constexpr char32_t kFirstSupplementary = 0x10000;
inline constexpr char32_t kLastCodePoint = 0x10FFFF;

[[nodiscard]] constexpr bool isSurrogate(char32_t unit) noexcept {
    return unit >= kFirstSurrogate && unit <= kLastSurrogate;
}
[[nodiscard]] constexpr bool isHighSurrogate(char32_t unit) noexcept {
    return unit >= kFirstSurrogate && unit < kFirstLowSurrogate;
}
[[nodiscard]] constexpr bool isLowSurrogate(char32_t unit) noexcept {
    return unit >= kFirstLowSurrogate && unit <= kLastSurrogate;
}
[[nodiscard]] constexpr char32_t combineSurrogates(char32_t high, char32_t low) noexcept {
    return kFirstSupplementary + ((high - kFirstSurrogate) << 10) + (low - kFirstLowSurrogate);
}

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

// Whether every byte is below 0x80. Runs for every text an archive or property list reads or writes, so it
// looks at eight bytes at a time: the high bits of all words are gathered, the last word overlapping the one
// before it.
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

// Bytes of the UTF-8 sequence a lead byte of valid UTF-8 starts (1 to 4).
[[nodiscard]] constexpr std::size_t sequenceLength(std::uint8_t lead) noexcept {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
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
            minimum = kFirstSupplementary;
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
        if (codePoint < minimum || codePoint > kLastCodePoint || isSurrogate(codePoint)) {
            return false;
        }
        i += length;
    }
    return true;
}

// The code point that starts at `index` of text that isValidUtf8 accepts; `index` moves past it. A sequence
// cut short by the end of `validUtf8` (only in invalid text) ends at the end: nothing past it is read.
[[nodiscard]] constexpr char32_t nextCodePoint(std::string_view validUtf8, std::size_t& index) noexcept {
    const auto lead = static_cast<std::uint8_t>(validUtf8[index]);
    const std::size_t length = sequenceLength(lead);
    if (length == 1) {
        ++index;
        return lead;
    }
    char32_t codePoint = lead & (0x7Fu >> length);
    const std::size_t end = validUtf8.size() - index < length ? validUtf8.size() : index + length;
    for (std::size_t k = index + 1; k < end; ++k) {
        codePoint = (codePoint << 6) | (static_cast<std::uint8_t>(validUtf8[k]) & 0x3Fu);
    }
    index = end;
    return codePoint;
}

// Appends the UTF-8 form of `codePoint` (at most U+10FFFF, not a surrogate) to `out`, a string or a vector
// of char.
template <typename Bytes> void appendUtf8(Bytes& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < kFirstSupplementary) {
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

// Hands `put` the UTF-16 code units of `codePoint`: one, or a surrogate pair above U+FFFF.
template <typename PutUnit> constexpr void forEachUtf16Unit(char32_t codePoint, PutUnit&& put) {
    if (codePoint < kFirstSupplementary) {
        put(static_cast<char16_t>(codePoint));
        return;
    }
    const char32_t offset = codePoint - kFirstSupplementary;
    put(static_cast<char16_t>(kFirstSurrogate + (offset >> 10)));
    put(static_cast<char16_t>(kFirstLowSurrogate + (offset & 0x3FF)));
}

// Decodes `units` UTF-16 code units, `unitAt(k)` giving the k-th, into UTF-8 appended to `out`. False, with
// `out` unspecified, when a surrogate is unpaired.
template <typename UnitAt, typename Bytes>
[[nodiscard]] bool appendUtf16AsUtf8(std::size_t units, UnitAt&& unitAt, Bytes& out) {
    for (std::size_t k = 0; k < units; ++k) {
        const char32_t unit = unitAt(k);
        if (!isSurrogate(unit)) {
            appendUtf8(out, unit);
            continue;
        }
        if (!isHighSurrogate(unit) || k + 1 == units) {
            return false;
        }
        const char32_t low = unitAt(k + 1);
        if (!isLowSurrogate(low)) {
            return false;
        }
        appendUtf8(out, combineSurrogates(unit, low));
        ++k;
    }
    return true;
}

// The number of UTF-16 code units of valid UTF-8 `text`.
[[nodiscard]] std::size_t utf16Length(std::string_view validUtf8) noexcept;

// Writes the UTF-16BE form of valid UTF-8 `text` at `out`, which has room for 2 * utf16Length(text) bytes;
// returns the end of what was written.
std::byte* putUtf8AsUtf16Be(std::string_view validUtf8, std::byte* out) noexcept;

// Appends the UTF-16BE form of valid UTF-8 `text` to `out` and returns the number of code units written.
std::size_t appendUtf8AsUtf16Be(std::string_view validUtf8, std::vector<std::byte>& out);

// Appends the UTF-8 form of `units` UTF-16 code units read big-endian from `source` to `out`. Returns false,
// leaving `out` in an unspecified state, when a surrogate is unpaired.
[[nodiscard]] bool appendUtf16BeAsUtf8(const std::byte* source, std::size_t units, std::vector<char>& out);

// The UTF-8 form of UTF-16 code units; nothing when they hold an unpaired surrogate.
[[nodiscard]] std::optional<std::string> utf16ToUtf8(std::u16string_view units);

// The UTF-16 form of text that isValidUtf8 accepts.
[[nodiscard]] std::u16string utf8ToUtf16(std::string_view validUtf8);

} // namespace platform::unicode

namespace platform::plist {
// The name property-list and archive code has long used for these (before values shared them).
namespace unicode = platform::unicode;
} // namespace platform::plist
