// BinaryEmitter: the bytes of bplist00 objects, offset table and trailer, for every writer of the format.
#pragma once

#include "platform/core/unicode.h"
#include "platform/plist/binary_markers.h"
#include "platform/plist/binary_trailer.h"
#include "platform/plist/binary_widths.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace platform::plist::detail {

// Writes into a buffer it owns. The put calls do not check for room, so that a writer pays for the check once
// per object: ensure() the object's largest size first (kMaxScalarBytes for a number, date, UID or Boolean;
// see maxTextBytes and the container calls). Everything is inline: the writers call it once or more per
// object, and a call would cost more than most puts.
class BinaryEmitter {
public:
    // The most bytes a marker with an extended count takes: the marker, the count's marker, 8 count bytes.
    static constexpr std::size_t kMaxCountedHeadBytes = 10;
    // The most bytes a number, date, UID or Boolean takes: a 16-byte integer and its marker.
    static constexpr std::size_t kMaxScalarBytes = 17;
    // The most bytes a string of `utf8Bytes` takes, whichever form it is written in (UTF-16 takes at most two
    // bytes per byte of UTF-8).
    [[nodiscard]] static constexpr std::size_t maxTextBytes(std::size_t utf8Bytes) {
        return kMaxCountedHeadBytes + 2 * utf8Bytes;
    }

    // Starts the file (the header) in a buffer of `expectedBytes`, grown when an ensure() needs it.
    explicit BinaryEmitter(std::size_t expectedBytes)
        : m_out(std::max<std::size_t>(expectedBytes, kHeaderSize)), m_at(kHeaderSize) {
        std::memcpy(m_out.data(), "bplist00", kHeaderSize);
    }

    [[gnu::always_inline]] void ensure(std::size_t bytes) {
        if (m_at + bytes > m_out.size()) [[unlikely]] {
            m_out.resize(std::max(m_out.size() * 2, m_at + bytes));
        }
    }
    // Where the next byte goes: an object's offset, or a container's references.
    [[nodiscard]] std::size_t position() const noexcept { return m_at; }

    void putMarker(std::uint8_t marker) { m_out[m_at++] = static_cast<std::byte>(marker); }

    // `value` in `width` (1, 2, 4 or 8) bytes, big-endian.
    [[gnu::always_inline]] void putBigEndian(std::uint64_t value, unsigned width) {
        storeBigEndian(m_out.data() + m_at, value, width);
        m_at += width;
    }

    void putUnsignedInteger(std::uint64_t value) {
        const unsigned width = widthFor(value);
        putMarker(marker::make(marker::Type::Integer, static_cast<unsigned>(std::countr_zero(width))));
        putBigEndian(value, width);
    }

    // A marker with its count: in the low nibble below 15, else kCountFollows and an integer object.
    [[gnu::always_inline]] void putCounted(marker::Type type, std::uint64_t count) {
        if (count < marker::kCountFollows) {
            putMarker(marker::make(type, static_cast<unsigned>(count)));
            return;
        }
        putMarker(marker::make(type, marker::kCountFollows));
        putUnsignedInteger(count);
    }

    void putNull() { putMarker(marker::kNull); }
    void putBoolean(bool value) { putMarker(value ? marker::kTrue : marker::kFalse); }

    // The narrowest form CF writes: 1, 2 or 4 bytes (unsigned) up to 2^32-1, 8 bytes (signed) for negative
    // and larger values, 16 bytes for those above INT64_MAX or kept wide.
    void putInteger(std::uint64_t bits, bool isNegative, bool isWide) {
        if (isWide || (!isNegative && (bits >> 63) != 0)) {
            putMarker(marker::kInteger16);
            putBigEndian(isNegative ? UINT64_MAX : 0, 8);
            putBigEndian(bits, 8);
        } else if (isNegative || bits > 0xFFFFFFFF) {
            putMarker(marker::kInteger8);
            putBigEndian(bits, 8);
        } else {
            putUnsignedInteger(bits);
        }
    }

    void putReal(double value, bool isFloat32) {
        if (isFloat32) {
            putMarker(marker::kReal4);
            putBigEndian(std::bit_cast<std::uint32_t>(static_cast<float>(value)), 4);
        } else {
            putMarker(marker::kReal8);
            putBigEndian(std::bit_cast<std::uint64_t>(value), 8);
        }
    }

    void putDate(double secondsSince2001) {
        putMarker(marker::kDate);
        putBigEndian(std::bit_cast<std::uint64_t>(secondsSince2001), 8);
    }

    void putUid(std::uint32_t value) {
        const unsigned width = widthFor(value);
        putMarker(marker::make(marker::Type::Uid, width - 1));
        putBigEndian(value, width);
    }

    void putData(const void* bytes, std::size_t size) {
        putCounted(marker::Type::Data, size);
        putRaw(bytes, size);
    }
    // `text` as an ASCII string: only for text whose every byte is below 0x80.
    void putAsciiString(std::string_view text) {
        putCounted(marker::Type::AsciiString, text.size());
        putRaw(text.data(), text.size());
    }
    // `text`, valid UTF-8, as a UTF-16 string.
    void putUtf16String(std::string_view text) {
        putCounted(marker::Type::Utf16String, unicode::utf16Length(text));
        m_at = static_cast<std::size_t>(unicode::putUtf8AsUtf16Be(text, m_out.data() + m_at) - m_out.data());
    }
    // `text`, valid UTF-8, in the form CF picks: ASCII when it is, else UTF-16.
    void putString(std::string_view text) {
        if (unicode::isAscii(text)) {
            putAsciiString(text);
        } else {
            putUtf16String(text);
        }
    }

    // A container's marker, with room left for `references` references of `refWidth` bytes, filled in later
    // by putReferenceAt. Ensures its own room. Returns where the references start.
    [[gnu::always_inline]] std::size_t openContainer(marker::Type type, std::uint64_t count,
                                                     std::uint64_t references, unsigned refWidth) {
        const std::size_t referenceBytes = static_cast<std::size_t>(references) * refWidth;
        ensure(kMaxCountedHeadBytes + referenceBytes);
        putCounted(type, count);
        const std::size_t at = m_at;
        m_at += referenceBytes;
        return at;
    }
    // Stores reference `index` at `at` (inside room an openContainer left) in RefWidth bytes.
    template <unsigned RefWidth>
    [[gnu::always_inline]] void putReferenceAt(std::size_t at, std::uint64_t index) {
        storeBigEndian(m_out.data() + at, index, RefWidth);
    }
    void putReferenceAt(std::size_t at, std::uint64_t index, unsigned refWidth) {
        storeBigEndian(m_out.data() + at, index, refWidth);
    }

    // Writes the offset table of `offsets` and the trailer (the root is object 0), and hands over the file.
    [[nodiscard]] std::vector<std::byte> finish(std::span<const std::uint64_t> offsets, unsigned refWidth) {
        const std::uint64_t tableOffset = m_at;
        const unsigned offsetWidth = widthFor(tableOffset);
        ensure(offsets.size() * offsetWidth + kTrailerSize);
        for (const std::uint64_t offset : offsets) {
            putBigEndian(offset, offsetWidth);
        }
        std::byte* trailer = m_out.data() + m_at; // 5 unused bytes and sortVersion 0
        std::memset(trailer, 0, 6);
        trailer[6] = static_cast<std::byte>(offsetWidth);
        trailer[7] = static_cast<std::byte>(refWidth);
        m_at += 8;
        putBigEndian(offsets.size(), 8);
        putBigEndian(0, 8);
        putBigEndian(tableOffset, 8);
        m_out.resize(m_at);
        return std::move(m_out);
    }

private:
    [[gnu::always_inline]] static void storeBigEndian(std::byte* at, std::uint64_t value, unsigned width) {
        switch (width) {
        case 1:
            at[0] = static_cast<std::byte>(value);
            break;
        case 2: {
            const auto v = __builtin_bswap16(static_cast<std::uint16_t>(value));
            std::memcpy(at, &v, 2);
            break;
        }
        case 4: {
            const auto v = __builtin_bswap32(static_cast<std::uint32_t>(value));
            std::memcpy(at, &v, 4);
            break;
        }
        default: {
            const auto v = __builtin_bswap64(value);
            std::memcpy(at, &v, 8);
            break;
        }
        }
    }

    void putRaw(const void* bytes, std::size_t size) {
        if (size != 0) {
            std::memcpy(m_out.data() + m_at, bytes, size);
            m_at += size;
        }
    }

    std::vector<std::byte> m_out;
    std::size_t m_at = 0;
};

} // namespace platform::plist::detail
