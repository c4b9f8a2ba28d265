// equalBytes: equality of two short byte runs without a library call, for the archiver's hot comparisons.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {

// Whether the `size` bytes at `a` and at `b` are the same. Runs up to 16 bytes (keys, class names, most
// record texts) are compared in at most two overlapping word loads from each side; longer ones go to
// memcmp. Reads no byte outside either run.
inline bool equalBytes(const char* a, const char* b, std::size_t size) {
    const auto load64 = [](const char* p) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, 8);
        return word;
    };
    const auto load32 = [](const char* p) {
        std::uint32_t word = 0;
        std::memcpy(&word, p, 4);
        return word;
    };
    if (size >= 8) {
        if (size > 16) {
            return std::memcmp(a, b, size) == 0;
        }
        return ((load64(a) ^ load64(b)) | (load64(a + size - 8) ^ load64(b + size - 8))) == 0;
    }
    if (size >= 4) {
        return ((load32(a) ^ load32(b)) | (load32(a + size - 4) ^ load32(b + size - 4))) == 0;
    }
    for (std::size_t i = 0; i < size; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

} // namespace platform
