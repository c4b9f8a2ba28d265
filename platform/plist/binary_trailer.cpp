// The bplist00 header and trailer checks shared by the eager and the lazy readers.
#include "platform/plist/binary_trailer.h"

#include <string>

namespace platform::plist::detail {
namespace {

std::string at(std::uint64_t offset) {
    return "at offset " + std::to_string(offset);
}

// Smallest width in bytes (1-8) that can hold `value`.
unsigned widthOf(std::uint64_t value) {
    unsigned width = 1;
    while (width < 8 && (value >> (8 * width)) != 0) {
        ++width;
    }
    return width;
}

} // namespace

Expected<Trailer> checkTrailer(std::span<const std::byte> bytes, const ReaderLimits& limits) {
    const std::uint64_t length = bytes.size();
    // Stops inputs larger than the caller is prepared to hold.
    if (length > limits.maxInputBytes) {
        return makeError("bplist.limit.input-size", "the input holds " + std::to_string(length) +
                                                        " bytes, above the limit of " +
                                                        std::to_string(limits.maxInputBytes));
    }
    // Stops reading a header, one object and a trailer from a buffer too short to hold them.
    if (length < kHeaderSize + 1 + kTrailerSize) {
        return makeError("bplist.header.length", "the input holds " + std::to_string(length) +
                                                     " bytes, fewer than the 41 of the "
                                                     "smallest property list");
    }
    // Stops other formats (and bplist1x, whose markers differ) from being read as this one.
    if (std::memcmp(bytes.data(), "bplist00", kHeaderSize) != 0) {
        return makeError("bplist.header.magic", "the input does not start with \"bplist00\"");
    }
    const std::uint64_t trailer = length - kTrailerSize;
    const std::byte* fields = bytes.data() + trailer;
    Trailer t;
    t.offsetSize = static_cast<unsigned>(readBigEndian(fields + 6, 1));
    t.refSize = static_cast<unsigned>(readBigEndian(fields + 7, 1));
    t.numObjects = readBigEndian(fields + 8, 8);
    t.topObject = readBigEndian(fields + 16, 8);
    t.tableOffset = readBigEndian(fields + 24, 8);

    // Stops zero-width reads (every entry would be 0) and widths our 64-bit reads cannot hold.
    if (t.offsetSize < 1 || t.offsetSize > 8) {
        return makeError("bplist.trailer.offset-size", "offset size " + std::to_string(t.offsetSize) + " " +
                                                           at(trailer + 6) + " is not 1 to 8 bytes");
    }
    if (t.refSize < 1 || t.refSize > 8) {
        return makeError("bplist.trailer.ref-size", "object reference size " + std::to_string(t.refSize) +
                                                        " " + at(trailer + 7) + " is not 1 to 8 bytes");
    }
    // Stops an empty object table, in which no top object can exist.
    if (t.numObjects == 0) {
        return makeError("bplist.trailer.object-count", "the trailer declares 0 objects");
    }
    // Stops a declared object count beyond what the caller allows.
    if (t.numObjects > limits.maxObjects) {
        return makeError("bplist.limit.objects", "the trailer declares " + std::to_string(t.numObjects) +
                                                     " objects, above the limit of " +
                                                     std::to_string(limits.maxObjects));
    }
    // Stops a root outside the offset table.
    if (t.topObject >= t.numObjects) {
        return makeError("bplist.trailer.top-object", "top object " + std::to_string(t.topObject) +
                                                          " is not among the " +
                                                          std::to_string(t.numObjects) + " objects");
    }
    // Stops an offset table placed over the header or the trailer.
    if (t.tableOffset < kHeaderSize + 1 || t.tableOffset >= trailer) {
        return makeError("bplist.trailer.table-offset",
                         "offset table offset " + std::to_string(t.tableOffset) +
                             " is outside the object area [9, " + std::to_string(trailer) + ")");
    }
    // Stops a table that runs past the trailer or leaves unexplained bytes; the product is checked for
    // overflow first (it would wrap and pass the comparison).
    const std::uint64_t room = trailer - t.tableOffset;
    if (t.numObjects > room / t.offsetSize || t.numObjects * t.offsetSize != room) {
        return makeError("bplist.trailer.length",
                         std::to_string(t.numObjects) + " offsets of " + std::to_string(t.offsetSize) +
                             " bytes do not fill the " + std::to_string(room) + " bytes between offset " +
                             std::to_string(t.tableOffset) + " and the trailer");
    }
    // Stops a file whose references could not name every object (a writer bug or a crafted table).
    if (widthOf(t.numObjects - 1) > t.refSize) {
        return makeError("bplist.trailer.ref-size", "object reference size " + std::to_string(t.refSize) +
                                                        " cannot address " + std::to_string(t.numObjects) +
                                                        " objects");
    }
    // Stops the same for offsets: a width that cannot reach the end of the object table.
    if (widthOf(t.tableOffset) > t.offsetSize) {
        return makeError("bplist.trailer.offset-size", "offset size " + std::to_string(t.offsetSize) +
                                                           " cannot address the offset table at " +
                                                           std::to_string(t.tableOffset));
    }
    return t;
}

} // namespace platform::plist::detail
