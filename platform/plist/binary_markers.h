// The marker bytes of the bplist00 format, named once for its readers and writers. A marker's high nibble
// is the object's type; the low nibble is a size (integers, reals: log2 of the bytes; UIDs: bytes - 1) or a
// count (data, strings, containers: kCountFollows when an integer object after the marker holds it).
#pragma once

#include <cstdint>

namespace platform::plist::marker {

// High nibbles.
enum class Type : std::uint8_t {
    Simple = 0x0, // null, false, true, fill
    Integer = 0x1,
    Real = 0x2,
    Date = 0x3,
    Data = 0x4,
    AsciiString = 0x5,
    Utf16String = 0x6,
    Uid = 0x8,
    Array = 0xA,
    Set = 0xC,
    Dictionary = 0xD,
};

[[nodiscard]] constexpr Type typeOf(std::uint8_t marker) noexcept {
    return static_cast<Type>(marker >> 4);
}
[[nodiscard]] constexpr unsigned lowNibble(std::uint8_t marker) noexcept {
    return marker & 0x0Fu;
}
// The marker of `type` with `low` in its low nibble.
[[nodiscard]] constexpr std::uint8_t make(Type type, unsigned low) noexcept {
    return static_cast<std::uint8_t>((static_cast<unsigned>(type) << 4) | low);
}

// Whole markers.
inline constexpr std::uint8_t kNull = 0x00;
inline constexpr std::uint8_t kFalse = 0x08;
inline constexpr std::uint8_t kTrue = 0x09;
inline constexpr std::uint8_t kFill = 0x0F;
inline constexpr std::uint8_t kInteger8 = 0x13;  // a signed 8-byte integer
inline constexpr std::uint8_t kInteger16 = 0x14; // a 16-byte integer (the 64-bit ranges only)
inline constexpr std::uint8_t kReal4 = 0x22;
inline constexpr std::uint8_t kReal8 = 0x23;
inline constexpr std::uint8_t kDate = 0x33; // an 8-byte real: seconds since 2001-01-01
// Markers of later format versions (bplist1x), which a bplist00 file does not hold.
inline constexpr std::uint8_t kUrlBase = 0x0C;
inline constexpr std::uint8_t kUrl = 0x0D;
inline constexpr std::uint8_t kUuid = 0x0E;

// A low nibble that says the count follows as an integer object.
inline constexpr unsigned kCountFollows = 0x0F;
// The widest integer a count may be given in: 8 bytes (low nibble 3).
inline constexpr unsigned kMaxCountNibble = 3;
// The widest integer the format defines: 16 bytes (low nibble 4).
inline constexpr unsigned kMaxIntegerNibble = 4;

} // namespace platform::plist::marker
