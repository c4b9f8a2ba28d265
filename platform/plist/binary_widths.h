// Sizes the binary property-list writers choose, shared by every writer of the format.
#pragma once

#include <cstdint>

namespace platform::plist {

// The width the format's own writer picks for an object count or a byte offset: the smallest of 1, 2, 4 or 8
// bytes that holds the value itself (so 256 objects take 2-byte references).
[[nodiscard]] constexpr unsigned widthFor(std::uint64_t value) {
    if (value <= 0xFF) {
        return 1;
    }
    if (value <= 0xFFFF) {
        return 2;
    }
    if (value <= 0xFFFFFFFF) {
        return 4;
    }
    return 8;
}

// Finishes a 64-bit hash so that every input bit reaches every output bit (the writers' uniquing tables take
// their buckets from its low bits).
[[nodiscard]] constexpr std::uint64_t mixHash(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

} // namespace platform::plist
