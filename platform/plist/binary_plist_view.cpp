// BinaryPlistView: the per-object checks of the binary property-list format, applied when an object is read.
#include "platform/plist/binary_plist_view.h"

#include "platform/plist/unicode.h"

#include <bit>
#include <vector>

namespace platform::plist {
namespace {

std::string at(std::uint64_t offset) {
    return "at offset " + std::to_string(offset);
}

std::string object(std::uint64_t index) {
    return "object " + std::to_string(index);
}

std::string hex(unsigned byte) {
    constexpr char digits[] = "0123456789ABCDEF";
    return {digits[(byte >> 4) & 0xF], digits[byte & 0xF]};
}

[[gnu::cold, gnu::noinline]] Unexpected truncated(std::uint64_t index, std::uint64_t start) {
    return makeError("bplist.object.truncated",
                     object(index) + " " + at(start) + " needs bytes past the end of the object table");
}

[[gnu::cold, gnu::noinline]] Unexpected unknownMarker(std::uint64_t index, std::uint64_t start,
                                                      std::uint8_t marker) {
    const bool newer =
        marker == 0x0C || marker == 0x0D || marker == 0x0E || (marker >> 4) == 0x7 || (marker >> 4) == 0xB;
    return makeError("bplist.object.marker", object(index) + " " + at(start) + " has the marker 0x" +
                                                 hex(marker) +
                                                 (newer            ? ", which only bplist1x files use"
                                                  : marker == 0x0F ? " (fill), which holds no value"
                                                                   : ", which is not a property-list type"));
}

[[gnu::cold, gnu::noinline]] Unexpected badReference(std::uint64_t container, std::uint64_t ref,
                                                     std::uint64_t position, std::uint64_t objects) {
    return makeError("bplist.object.reference", object(container) + " refers to object " +
                                                    std::to_string(ref) + " " + at(position) +
                                                    ", but the file holds " + std::to_string(objects));
}

} // namespace

Expected<BinaryPlistView> BinaryPlistView::create(std::span<const std::byte> bytes,
                                                  const ReaderLimits& limits) {
    auto trailer = detail::checkTrailer(bytes, limits);
    if (!trailer) {
        return Unexpected{trailer.error()};
    }
    // Objects are named by 32-bit indices (FileRef); only a limit raised past 4 GiB of input could exceed
    // them.
    if (trailer->numObjects > UINT32_MAX) {
        return makeError("bplist.limit.objects", "the trailer declares " +
                                                     std::to_string(trailer->numObjects) +
                                                     " objects, more than 32-bit indices can name");
    }
    return BinaryPlistView(bytes, *trailer, limits);
}

Expected<ViewItem> BinaryPlistView::checkedItem(FileRef ref) const {
    if (ref >= m_trailer.numObjects) [[unlikely]] {
        return makeError("bplist.object.reference", "object " + std::to_string(ref) + " is not among the " +
                                                        std::to_string(m_trailer.numObjects) + " objects");
    }
    const std::uint64_t slot = m_trailer.tableOffset + std::uint64_t{ref} * m_trailer.offsetSize;
    const std::uint64_t start = detail::readBigEndian(m_bytes.data() + slot, m_trailer.offsetSize);
    // Stops offsets into the header, the offset table or the trailer.
    if (start < detail::kHeaderSize || start >= m_trailer.tableOffset) [[unlikely]] {
        return makeError("bplist.offset.range", "offset " + std::to_string(start) + " of " + object(ref) +
                                                    " " + at(slot) + " is outside the object table [8, " +
                                                    std::to_string(m_trailer.tableOffset) + ")");
    }
    return parse(ref, start);
}

Expected<std::uint64_t> BinaryPlistView::readCount(FileRef ref, std::uint64_t start,
                                                   std::uint64_t& payload) const {
    const unsigned nibble = std::to_integer<unsigned>(m_bytes[start]) & 0x0F;
    if (nibble != 0x0F) {
        payload = start + 1;
        return std::uint64_t{nibble};
    }
    const std::uint64_t end = m_trailer.tableOffset;
    if (start + 1 >= end) {
        return truncated(ref, start);
    }
    const std::uint8_t marker = std::to_integer<std::uint8_t>(m_bytes[start + 1]);
    // Only 1-, 2-, 4- and 8-byte integers give a count; anything else is not a length at all.
    if ((marker >> 4) != 0x1 || (marker & 0x0F) > 3) {
        return makeError("bplist.object.count", object(ref) + " " + at(start) + " has a count marker 0x" +
                                                    hex(marker) + " that is not an integer of 1 to 8 bytes");
    }
    const unsigned width = 1U << (marker & 0x0F);
    if (width > end - (start + 2)) {
        return truncated(ref, start);
    }
    payload = start + 2 + width;
    return detail::readBigEndian(m_bytes.data() + start + 2, width);
}

Expected<ViewItem> BinaryPlistView::parse(FileRef ref, std::uint64_t start) const {
    const std::uint64_t end = m_trailer.tableOffset; // start < end, checked by the caller
    const std::uint8_t marker = std::to_integer<std::uint8_t>(m_bytes[start]);
    const unsigned nibble = marker & 0x0F;
    const std::byte* base = m_bytes.data();
    ViewItem result;
    result.offset = start;
    switch (marker >> 4) {
    case 0x0:
        if (marker == 0x00) {
            result.kind = Kind::Null;
        } else if (marker == 0x08 || marker == 0x09) {
            result.kind = Kind::Boolean;
            result.payload = marker == 0x09 ? 1 : 0;
        } else {
            return unknownMarker(ref, start, marker);
        }
        return result;
    case 0x1: {
        // Stops widths CF does not define (32 bytes and up); 16 is the widest an archive holds.
        if (nibble > 4) {
            return makeError("bplist.integer.size", object(ref) + " " + at(start) + " is an integer of " +
                                                        std::to_string(1ULL << nibble) +
                                                        " bytes; at most 16 are allowed");
        }
        const unsigned width = 1U << nibble;
        if (width > end - (start + 1)) {
            return truncated(ref, start);
        }
        result.kind = Kind::Integer;
        if (width < 8) {
            result.payload = detail::readBigEndian(base + start + 1, width); // unsigned below 8 bytes
        } else if (width == 8) {
            result.payload = detail::readBigEndian(base + start + 1, 8);
            result.isNegative = (result.payload >> 63) != 0;
        } else {
            // High half zero: an unsigned value; all ones over a low half with its top bit set: a negative
            // 64-bit value; anything else is outside the 64-bit ranges.
            const std::uint64_t high = detail::readBigEndian(base + start + 1, 8);
            const std::uint64_t low = detail::readBigEndian(base + start + 9, 8);
            if (high == 0) {
                result.payload = low;
            } else if (high == UINT64_MAX && (low >> 63) != 0) {
                result.payload = low;
                result.isNegative = true;
            } else {
                return makeError("bplist.integer.range",
                                 object(ref) + " " + at(start) +
                                     " is a 16-byte integer outside the 64-bit ranges");
            }
            result.isWide = true;
        }
        return result;
    }
    case 0x2: {
        if (nibble != 2 && nibble != 3) {
            return makeError("bplist.real.size", object(ref) + " " + at(start) + " is a real of " +
                                                     std::to_string(1ULL << nibble) +
                                                     " bytes; only 4 and 8 exist");
        }
        const unsigned width = 1U << nibble;
        if (width > end - (start + 1)) {
            return truncated(ref, start);
        }
        result.kind = Kind::Real;
        result.payload = detail::readBigEndian(base + start + 1, width);
        result.isFloat32 = width == 4;
        return result;
    }
    case 0x3:
        if (marker != 0x33) {
            return makeError("bplist.date.size", object(ref) + " " + at(start) + " has the date marker 0x" +
                                                     hex(marker) + "; dates are 8-byte reals (0x33)");
        }
        if (8 > end - (start + 1)) {
            return truncated(ref, start);
        }
        result.kind = Kind::Date;
        result.payload = detail::readBigEndian(base + start + 1, 8);
        return result;
    case 0x4:
    case 0x5:
    case 0x6: {
        std::uint64_t payload = 0;
        auto count = readCount(ref, start, payload);
        if (!count) {
            return Unexpected{count.error()};
        }
        const bool isUtf16 = (marker >> 4) == 0x6;
        // Checked before doubling so that the unit count cannot wrap.
        if (payload > end || (isUtf16 ? *count > (end - payload) / 2 : *count > end - payload)) {
            if (isUtf16 && payload <= end) {
                return makeError("bplist.object.truncated",
                                 object(ref) + " " + at(start) + " claims " + std::to_string(*count) +
                                     " UTF-16 units, past the end of the object table");
            }
            return truncated(ref, start);
        }
        result.kind = (marker >> 4) == 0x4 ? Kind::Data : Kind::String;
        result.isUtf16 = isUtf16;
        result.payload = payload;
        result.count = *count;
        return result;
    }
    case 0x8: {
        const unsigned width = nibble + 1;
        if (width > end - (start + 1)) {
            return truncated(ref, start);
        }
        // Any width from 1 to 16 bytes is accepted, as CF does, but the value must fit 32 bits: leading
        // bytes beyond the last four must be zero.
        for (unsigned i = 0; i + 4 < width; ++i) {
            if (m_bytes[start + 1 + i] != std::byte{0}) {
                return makeError("bplist.uid.range",
                                 object(ref) + " " + at(start) + " is a UID above 2^32-1");
            }
        }
        const unsigned low = width < 4 ? width : 4;
        result.kind = Kind::Uid;
        result.payload = detail::readBigEndian(base + start + 1 + (width - low), low);
        return result;
    }
    case 0xA:
    case 0xC:
    case 0xD: {
        result.kind = (marker >> 4) == 0xA   ? Kind::Array
                      : (marker >> 4) == 0xC ? Kind::Set
                                             : Kind::Dictionary;
        std::uint64_t payload = 0;
        auto count = readCount(ref, start, payload);
        if (!count) {
            return Unexpected{count.error()};
        }
        // Stops huge declared counts before anything uses them: the references must exist in the file.
        const std::uint64_t perElement =
            result.kind == Kind::Dictionary ? 2ULL * m_trailer.refSize : m_trailer.refSize;
        if (payload > end || *count > (end - payload) / perElement) {
            return makeError("bplist.object.truncated", object(ref) + " " + at(start) + " claims " +
                                                            std::to_string(*count) +
                                                            " elements, past the end of the object table");
        }
        if (*count > m_maxContainerCount || *count > UINT32_MAX / 2) {
            return makeError("bplist.limit.container",
                             object(ref) + " " + at(start) + " holds " + std::to_string(*count) +
                                 " elements, above the limit of " + std::to_string(m_maxContainerCount));
        }
        result.payload = payload;
        result.count = *count;
        return result;
    }
    default:
        return unknownMarker(ref, start, marker);
    }
}

Unexpected BinaryPlistView::referenceError(const ViewItem& container, std::uint64_t index) const {
    if (index >= referenceCount(container)) {
        return makeError("bplist.object.reference", "element " + std::to_string(index) +
                                                        " of the container " + at(container.offset) +
                                                        " does not exist");
    }
    return badReference(container.offset, rawReference(container, index),
                        container.payload + index * m_trailer.refSize, m_trailer.numObjects);
}

Expected<std::string_view> BinaryPlistView::asciiText(const ViewItem& item) const {
    const auto bytes = payloadBytes(item);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (item.kind != Kind::String || item.isUtf16 || !unicode::isAscii(text)) [[unlikely]] {
        return makeError("bplist.string.non-ascii",
                         "the string " + at(item.offset) + " is an ASCII string holding a byte above 0x7F");
    }
    return text;
}

Expected<void> BinaryPlistView::appendText(const ViewItem& item, std::string& out) const {
    if (!item.isUtf16) {
        auto text = asciiText(item);
        if (!text) {
            return Unexpected{text.error()};
        }
        out.append(*text);
        return {};
    }
    std::vector<char> converted;
    if (!unicode::appendUtf16BeAsUtf8(payloadBytes(item).data(), static_cast<std::size_t>(item.count),
                                      converted)) {
        return makeError("bplist.string.surrogate",
                         "the string " + at(item.offset) + " is a UTF-16 string with an unpaired surrogate");
    }
    out.append(converted.data(), converted.size());
    return {};
}

Real BinaryPlistView::real(const ViewItem& item) noexcept {
    if (item.isFloat32) {
        return Real{static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(item.payload))),
                    true};
    }
    return Real{std::bit_cast<double>(item.payload), false};
}

} // namespace platform::plist
