// The per-object rules of the bplist00 format, for the eager reader and the lazy view alike: what a marker
// means, how long the object is, where its payload starts, and that all of it lies in the object area.
#pragma once

#include "platform/core/expected.h"
#include "platform/plist/binary_markers.h"
#include "platform/plist/binary_trailer.h"
#include "platform/plist/plist_document.h"

#include <cstddef>
#include <cstdint>

namespace platform::plist {

// One object as its marker describes it. Nothing is copied: strings, data and containers are located in
// the file's bytes, and every location has been checked against the object area.
struct ViewItem {
    Kind kind = Kind::Null;
    // Strings only: stored as UTF-16BE (else ASCII).
    bool isUtf16 = false;
    // Integers: negative / stored in 16 bytes. Reals: a 4-byte real.
    bool isNegative = false;
    bool isWide = false;
    bool isFloat32 = false;
    // Where the object starts in the file (for messages).
    std::uint64_t offset = 0;
    // Booleans, integers, reals, dates and UIDs: the value (reals and dates as IEEE bits). Data, strings
    // and containers: the file offset of the first byte or reference.
    std::uint64_t payload = 0;
    // Bytes of data or an ASCII string, UTF-16 units, elements of an array or set, entries of a dictionary.
    std::uint64_t count = 0;
};

namespace detail {

// What the object decoder needs of the file: its bytes, the end of the object area, the reference width and
// the container limit.
struct ObjectArea {
    const std::byte* bytes = nullptr;
    std::uint64_t end = 0; // the offset table's start
    unsigned refSize = 1;
    std::uint64_t maxContainerCount = 0;
};

// Why an object was refused; None when it was not. Plain values, so that the decoder stays a few inlined
// instructions per object and the error (and its message) is built only on the failure path.
enum class ObjectFault : std::uint8_t {
    None,
    Marker,            // bplist.object.marker
    IntegerSize,       // bplist.integer.size
    IntegerRange,      // bplist.integer.range
    RealSize,          // bplist.real.size
    DateSize,          // bplist.date.size
    CountMarker,       // bplist.object.count
    Truncated,         // bplist.object.truncated: bytes past the object area
    UnitsTruncated,    // bplist.object.truncated: a UTF-16 unit count past it
    ElementsTruncated, // bplist.object.truncated: an element count past it
    ContainerLimit,    // bplist.limit.container
    UidRange,          // bplist.uid.range
};

// The head of one object: the item as far as the marker and count say (kind, isUtf16, offset, and for data,
// strings and containers payload and count), the raw size of a number or UID, and where the object ends.
struct ObjectHead {
    ViewItem item;
    std::uint8_t marker = 0;
    unsigned width = 0;    // bytes of an integer, real, date or UID after the marker
    std::uint64_t end = 0; // first byte past the object, its references included
};

[[nodiscard]] constexpr bool isContainerMarker(std::uint8_t marker) noexcept {
    const marker::Type type = marker::typeOf(marker);
    return type == marker::Type::Array || type == marker::Type::Set || type == marker::Type::Dictionary;
}

// The count of the counted object at `start` and where its elements start: the marker's low nibble, or the
// integer object of 1 to 8 bytes that follows when the nibble is kCountFollows.
[[gnu::always_inline]] inline ObjectFault decodeCount(const ObjectArea& area, std::uint64_t start,
                                                      std::uint64_t& count, std::uint64_t& payload) {
    const unsigned nibble = marker::lowNibble(std::to_integer<std::uint8_t>(area.bytes[start]));
    if (nibble != marker::kCountFollows) [[likely]] {
        count = nibble;
        payload = start + 1;
        return ObjectFault::None;
    }
    if (start + 1 >= area.end) {
        return ObjectFault::Truncated;
    }
    const auto countMarker = std::to_integer<std::uint8_t>(area.bytes[start + 1]);
    if (marker::typeOf(countMarker) != marker::Type::Integer ||
        marker::lowNibble(countMarker) > marker::kMaxCountNibble) {
        return ObjectFault::CountMarker;
    }
    const unsigned width = 1U << marker::lowNibble(countMarker);
    if (width > area.end - (start + 2)) {
        return ObjectFault::Truncated;
    }
    count = readBigEndian(area.bytes + start + 2, width);
    payload = start + 2 + width;
    return ObjectFault::None;
}

// A number, date or UID of `width` bytes after the marker: they must lie in the object area.
[[gnu::always_inline]] inline ObjectFault fixedWidth(const ObjectArea& area, std::uint64_t start,
                                                     unsigned width, ObjectHead& head) {
    if (width > area.end - (start + 1)) {
        return ObjectFault::Truncated;
    }
    head.width = width;
    head.end = start + 1 + width;
    return ObjectFault::None;
}

// Decodes the head of the object at `start` (8 <= start < area.end) into `head`: its marker is known, its
// size is one the format defines, its count is readable and it ends inside the object area; a container holds
// no more than area.maxContainerCount elements. Values are read by decodeValue.
[[gnu::always_inline]] inline ObjectFault decodeHead(const ObjectArea& area, std::uint64_t start,
                                                     ObjectHead& head) {
    const auto markerByte = std::to_integer<std::uint8_t>(area.bytes[start]);
    const unsigned nibble = marker::lowNibble(markerByte);
    head.marker = markerByte;
    head.item = ViewItem{};
    head.item.offset = start;
    switch (marker::typeOf(markerByte)) {
    case marker::Type::Simple:
        if (markerByte == marker::kNull) {
            head.item.kind = Kind::Null;
        } else if (markerByte == marker::kFalse || markerByte == marker::kTrue) {
            head.item.kind = Kind::Boolean;
        } else {
            return ObjectFault::Marker;
        }
        head.width = 0;
        head.end = start + 1;
        return ObjectFault::None;
    case marker::Type::Integer:
        // Stops widths CF does not define (32 bytes and up); 16 is the widest an archive holds.
        if (nibble > marker::kMaxIntegerNibble) {
            return ObjectFault::IntegerSize;
        }
        head.item.kind = Kind::Integer;
        return fixedWidth(area, start, 1U << nibble, head);
    case marker::Type::Real:
        if (nibble != 2 && nibble != 3) {
            return ObjectFault::RealSize;
        }
        head.item.kind = Kind::Real;
        return fixedWidth(area, start, 1U << nibble, head);
    case marker::Type::Date:
        if (markerByte != marker::kDate) {
            return ObjectFault::DateSize;
        }
        head.item.kind = Kind::Date;
        return fixedWidth(area, start, 8, head);
    case marker::Type::Uid:
        // Any width from 1 to 16 bytes, as CF accepts; decodeValue checks that the value fits 32 bits.
        head.item.kind = Kind::Uid;
        return fixedWidth(area, start, nibble + 1, head);
    case marker::Type::Data:
    case marker::Type::AsciiString:
    case marker::Type::Utf16String: {
        std::uint64_t count = 0;
        std::uint64_t payload = 0;
        if (const ObjectFault fault = decodeCount(area, start, count, payload); fault != ObjectFault::None) {
            return fault;
        }
        head.item.count = count;
        const bool isUtf16 = marker::typeOf(markerByte) == marker::Type::Utf16String;
        // Checked before doubling so that the unit count cannot wrap (payload <= end: decodeCount saw to it).
        if (isUtf16 && count > (area.end - payload) / 2) {
            return ObjectFault::UnitsTruncated;
        }
        const std::uint64_t length = isUtf16 ? count * 2 : count;
        if (length > area.end - payload) {
            return ObjectFault::Truncated;
        }
        head.item.kind = marker::typeOf(markerByte) == marker::Type::Data ? Kind::Data : Kind::String;
        head.item.isUtf16 = isUtf16;
        head.item.payload = payload;
        head.end = payload + length;
        return ObjectFault::None;
    }
    case marker::Type::Array:
    case marker::Type::Set:
    case marker::Type::Dictionary: {
        const marker::Type type = marker::typeOf(markerByte);
        head.item.kind = type == marker::Type::Array ? Kind::Array
                         : type == marker::Type::Set ? Kind::Set
                                                     : Kind::Dictionary;
        std::uint64_t count = 0;
        std::uint64_t payload = 0;
        if (const ObjectFault fault = decodeCount(area, start, count, payload); fault != ObjectFault::None) {
            return fault;
        }
        head.item.count = count;
        // Stops huge declared counts before anything uses them: the references must exist in the file.
        const std::uint64_t perElement =
            type == marker::Type::Dictionary ? 2ULL * area.refSize : area.refSize;
        if (count > (area.end - payload) / perElement) {
            return ObjectFault::ElementsTruncated;
        }
        if (count > area.maxContainerCount || count > UINT32_MAX / 2) {
            return ObjectFault::ContainerLimit;
        }
        head.item.payload = payload;
        head.end = payload + count * perElement;
        return ObjectFault::None;
    }
    default:
        return ObjectFault::Marker;
    }
}

// The value of an integer whose head decodeHead accepted, into head.item: a 16-byte integer must lie in the
// 64-bit ranges.
[[gnu::always_inline]] inline ObjectFault decodeInteger(const std::byte* bytes, ObjectHead& head) {
    ViewItem& item = head.item;
    const std::byte* value = bytes + item.offset + 1;
    if (head.width < 8) {
        item.payload = readBigEndian(value, head.width); // 1-, 2- and 4-byte integers are unsigned
    } else if (head.width == 8) {
        item.payload = readBigEndian(value, 8);
        item.isNegative = (item.payload >> 63) != 0;
    } else {
        // A 16-byte integer is read as the 128-bit two's complement number it is. We keep those in the
        // 64-bit ranges: high half zero (an unsigned value, which is what Apple writes above INT64_MAX), or
        // high half all ones over a low half with its top bit set (a negative 64-bit value). Anything else
        // is out of range; CF would silently drop the high half, which changes the value.
        const std::uint64_t high = readBigEndian(value, 8);
        const std::uint64_t low = readBigEndian(value + 8, 8);
        if (high == 0) {
            item.payload = low;
        } else if (high == UINT64_MAX && (low >> 63) != 0) {
            item.payload = low;
            item.isNegative = true;
        } else {
            return ObjectFault::IntegerRange;
        }
        item.isWide = true;
    }
    return ObjectFault::None;
}

// The value of a UID whose head decodeHead accepted, into head.item: it must fit 32 bits, so leading bytes
// beyond the last four must be zero.
[[gnu::always_inline]] inline ObjectFault decodeUid(const std::byte* bytes, ObjectHead& head) {
    const std::byte* value = bytes + head.item.offset + 1;
    for (unsigned i = 0; i + 4 < head.width; ++i) {
        if (value[i] != std::byte{0}) {
            return ObjectFault::UidRange;
        }
    }
    const unsigned low = head.width < 4 ? head.width : 4;
    head.item.payload = readBigEndian(value + (head.width - low), low);
    return ObjectFault::None;
}

// The value of a real or date whose head decodeHead accepted, into head.item (as IEEE bits).
[[gnu::always_inline]] inline void decodeRealBits(const std::byte* bytes, ObjectHead& head) {
    head.item.payload = readBigEndian(bytes + head.item.offset + 1, head.width);
    head.item.isFloat32 = head.item.kind == Kind::Real && head.width == 4;
}

// Reads the value of a Boolean, number, date or UID whose head decodeHead accepted into head.item. Other
// kinds are left as they are.
[[gnu::always_inline]] inline ObjectFault decodeValue(const std::byte* bytes, ObjectHead& head) {
    switch (head.item.kind) {
    case Kind::Boolean:
        head.item.payload = head.marker == marker::kTrue ? 1 : 0;
        return ObjectFault::None;
    case Kind::Integer:
        return decodeInteger(bytes, head);
    case Kind::Real:
    case Kind::Date:
        decodeRealBits(bytes, head);
        return ObjectFault::None;
    case Kind::Uid:
        return decodeUid(bytes, head);
    default:
        return ObjectFault::None;
    }
}

// The error of `fault` for object `index` at `start`, with the code and message both readers give.
[[gnu::cold, gnu::noinline]] Unexpected objectError(ObjectFault fault, const ObjectArea& area,
                                                    std::uint64_t index, std::uint64_t start,
                                                    const ObjectHead& head);

} // namespace detail
} // namespace platform::plist
