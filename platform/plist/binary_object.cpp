// The errors of the per-object rules: built only when an object is refused, so nothing here is hot.
#include "platform/plist/binary_object.h"

#include <string>

namespace platform::plist::detail {
namespace {

std::string at(std::uint64_t offset) {
    return "at offset " + std::to_string(offset);
}

std::string hex(unsigned byte) {
    static constexpr std::string_view digits = "0123456789abcdef";
    return {digits[(byte >> 4) & 0xF], digits[byte & 0xF]};
}

std::string markerMessage(std::uint8_t markerByte) {
    const marker::Type type = marker::typeOf(markerByte);
    const bool newer = markerByte == marker::kUrlBase || markerByte == marker::kUrl ||
                       markerByte == marker::kUuid || static_cast<unsigned>(type) == 0x7 ||
                       static_cast<unsigned>(type) == 0xB;
    return " has the marker 0x" + hex(markerByte) +
           (newer                         ? ", which only bplist1x files use"
            : markerByte == marker::kFill ? " (fill), which holds no value"
                                          : ", which is not a property-list type");
}

} // namespace

Unexpected objectError(ObjectFault fault, const ObjectArea& area, std::uint64_t index, std::uint64_t start,
                       const ObjectHead& head) {
    const std::string where = "object " + std::to_string(index) + " " + at(start);
    const unsigned nibble = marker::lowNibble(head.marker);
    switch (fault) {
    case ObjectFault::None:
    case ObjectFault::Marker:
        break;
    case ObjectFault::IntegerSize:
        return makeError("bplist.integer.size", where + " is an integer of " +
                                                    std::to_string(1ULL << nibble) +
                                                    " bytes; at most 16 are allowed");
    case ObjectFault::IntegerRange:
        return makeError("bplist.integer.range", where + " is a 16-byte integer outside the 64-bit ranges");
    case ObjectFault::RealSize:
        return makeError("bplist.real.size", where + " is a real of " + std::to_string(1ULL << nibble) +
                                                 " bytes; only 4 and 8 exist");
    case ObjectFault::DateSize:
        return makeError("bplist.date.size", where + " has the date marker 0x" + hex(head.marker) +
                                                 "; dates are 8-byte reals (0x33)");
    case ObjectFault::CountMarker:
        return makeError("bplist.object.count", where + " has a count marker 0x" +
                                                    hex(std::to_integer<unsigned>(area.bytes[start + 1])) +
                                                    " that is not an integer of 1 to 8 bytes");
    case ObjectFault::Truncated:
        return makeError("bplist.object.truncated", where + " needs bytes past the end of the object table");
    case ObjectFault::UnitsTruncated:
        return makeError("bplist.object.truncated", where + " claims " + std::to_string(head.item.count) +
                                                        " UTF-16 units, past the end of the object table");
    case ObjectFault::ElementsTruncated:
        return makeError("bplist.object.truncated", where + " claims " + std::to_string(head.item.count) +
                                                        " elements, past the end of the object table");
    case ObjectFault::ContainerLimit:
        return makeError("bplist.limit.container", where + " holds " + std::to_string(head.item.count) +
                                                       " elements, above the limit of " +
                                                       std::to_string(area.maxContainerCount));
    case ObjectFault::UidRange:
        return makeError("bplist.uid.range", where + " is a UID above 2^32-1");
    }
    return makeError("bplist.object.marker", where + markerMessage(head.marker));
}

} // namespace platform::plist::detail
