// The bplist00 header and trailer checks and the big-endian reads shared by the eager and the lazy readers.
#pragma once

#include "platform/core/expected.h"
#include "platform/plist/reader_limits.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace platform::plist::detail {

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kTrailerSize = 32;

// What the trailer of a checked file says. After checkTrailer succeeds: both widths are 1 to 8 bytes, the
// offset table [tableOffset, tableOffset + numObjects * offsetSize) ends exactly at the trailer, the object
// area is [8, tableOffset), topObject < numObjects, and the widths can address the objects and the table.
struct Trailer {
    unsigned offsetSize = 0;
    unsigned refSize = 0;
    std::uint64_t numObjects = 0;
    std::uint64_t topObject = 0;
    std::uint64_t tableOffset = 0;
};

// Big-endian unsigned integer of `width` (1-8) bytes at `at`; the caller has checked the bytes exist.
// Always inlined: it runs for every offset and reference read, and a call costs more than the read.
[[nodiscard, gnu::always_inline]] inline std::uint64_t readBigEndian(const std::byte* at, unsigned width) {
    switch (width) {
    case 1:
        return std::to_integer<std::uint64_t>(at[0]);
    case 2: {
        std::uint16_t value = 0;
        std::memcpy(&value, at, 2);
        return std::endian::native == std::endian::little ? __builtin_bswap16(value) : value;
    }
    case 4: {
        std::uint32_t value = 0;
        std::memcpy(&value, at, 4);
        return std::endian::native == std::endian::little ? __builtin_bswap32(value) : value;
    }
    case 8: {
        std::uint64_t value = 0;
        std::memcpy(&value, at, 8);
        return std::endian::native == std::endian::little ? __builtin_bswap64(value) : value;
    }
    default: {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            value = (value << 8) | std::to_integer<std::uint64_t>(at[i]);
        }
        return value;
    }
    }
}

// The same read as one 8-byte load, without a branch on the width: only where the 8 bytes from `at` lie
// inside the file, as they do for any field that ends before the 32-byte trailer (object references and the
// offset table), which is what the hot reads of references and offsets are.
[[nodiscard, gnu::always_inline]] inline std::uint64_t readBigEndianBeforeTrailer(const std::byte* at,
                                                                                  unsigned width) {
    std::uint64_t value = 0;
    std::memcpy(&value, at, 8);
    if constexpr (std::endian::native == std::endian::little) {
        value = __builtin_bswap64(value);
    }
    return value >> (64 - 8 * width); // width 1-8: the field's bytes are the high ones
}

// Checks the header and the trailer of `bytes` against `limits`. Fails with "bplist.limit.input-size",
// "bplist.header.*", "bplist.trailer.*" or "bplist.limit.objects", the message naming the field and offset.
[[nodiscard]] Expected<Trailer> checkTrailer(std::span<const std::byte> bytes, const ReaderLimits& limits);

} // namespace platform::plist::detail
