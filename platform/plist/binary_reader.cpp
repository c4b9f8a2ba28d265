// The bplist00 parser: validates the trailer, then walks the object graph from the top object with an
// explicit stack, checking every offset, count and reference against the bytes that exist.
#include "platform/plist/binary_reader.h"

#include "platform/plist/binary_trailer.h"
#include "platform/plist/document_access.h"
#include "platform/plist/unicode.h"

#include <bit>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace platform::plist {

namespace {

using detail::Entry;

using detail::kHeaderSize;
constexpr ObjectIndex kNotRead = UINT32_MAX;

std::string at(std::uint64_t offset) {
    return "at offset " + std::to_string(offset);
}

std::string object(std::uint64_t index) {
    return "object " + std::to_string(index);
}

class Reader {
public:
    Reader(std::span<const std::byte> bytes, const ReaderLimits& limits) : m_bytes(bytes), m_limits(limits) {}

    Expected<Document> read() {
        if (auto trailer = readTrailer(); !trailer) {
            return Unexpected{trailer.error()};
        }
        // Every object read claims at least one byte of the object table (see claim()), so this bounds the
        // table whatever numObjects says.
        const std::uint64_t tableBytes = m_tableOffset - kHeaderSize;
        m_entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(m_numObjects, tableBytes)));
        // Upper bounds from the same rule, so the arenas never move while they fill: payload bytes come from
        // the table (UTF-16 text shrinks or grows by half at most), references take m_refSize bytes each.
        m_payload.reserve(
            static_cast<std::size_t>(std::min<std::uint64_t>(tableBytes, m_limits.maxPayloadBytes)));
        m_refs.reserve(static_cast<std::size_t>(tableBytes / m_refSize));
        m_docOf.assign(static_cast<std::size_t>(m_numObjects), kNotRead);

        auto root = resolve(m_topObject, false);
        if (!root) {
            return Unexpected{root.error()};
        }
        while (!m_stack.empty()) {
            Frame& frame = m_stack.back();
            if (frame.next == frame.total) {
                m_entries[frame.doc].flags = 0;
                m_stack.pop_back();
                continue;
            }
            const std::uint64_t position = frame.refsAt + std::uint64_t{frame.next} * m_refSize;
            const std::uint64_t ref = readUnsigned(position, m_refSize);
            // Stops references past the offset table, which would read outside it.
            if (ref >= m_numObjects) {
                return makeError("bplist.object.reference",
                                 object(frame.index) + " refers to object " + std::to_string(ref) + " " +
                                     at(position) + ", but the file holds " + std::to_string(m_numObjects));
            }
            const bool isKey = frame.isDictionary && frame.next < frame.total / 2;
            const std::uint64_t slot = frame.arenaAt + frame.next;
            ++frame.next;
            // `frame` may dangle from here: resolve() can push onto m_stack.
            auto child = resolve(ref, isKey);
            if (!child) {
                return Unexpected{child.error()};
            }
            m_refs[slot] = *child;
        }
        return detail::DocumentAccess::make(std::move(m_entries), std::move(m_payload), std::move(m_refs),
                                            *root);
    }

private:
    struct Frame {
        std::uint64_t refsAt;  // file offset of the first reference
        std::uint64_t arenaAt; // first slot in m_refs
        std::uint64_t index;   // object index in the file, for messages
        ObjectIndex doc;
        std::uint32_t total; // references to read (a dictionary's keys and values)
        std::uint32_t next;
        bool isDictionary;
    };

    [[nodiscard]] std::uint8_t byteAt(std::uint64_t offset) const {
        return std::to_integer<std::uint8_t>(m_bytes[static_cast<std::size_t>(offset)]);
    }

    // Big-endian unsigned integer of `width` (1-8) bytes; the caller has checked the bytes exist.
    [[nodiscard]] std::uint64_t readUnsigned(std::uint64_t offset, unsigned width) const {
        return detail::readBigEndian(m_bytes.data() + offset, width);
    }

    Expected<void> readTrailer() {
        auto trailer = detail::checkTrailer(m_bytes, m_limits);
        if (!trailer) {
            return Unexpected{trailer.error()};
        }
        m_offsetSize = trailer->offsetSize;
        m_refSize = trailer->refSize;
        m_numObjects = trailer->numObjects;
        m_topObject = trailer->topObject;
        m_tableOffset = trailer->tableOffset;
        return {};
    }

    // Records that an object occupies [start, end). In a well-formed file objects do not overlap, so the
    // bytes claimed by distinct objects never exceed the object table; crafted offsets that alias or overlap
    // objects would otherwise multiply the memory a small file costs.
    Expected<void> claim(std::uint64_t index, std::uint64_t start, std::uint64_t end) {
        m_claimed += end - start;
        if (m_claimed > m_tableOffset - kHeaderSize) [[unlikely]] {
            return overlapError(index, start);
        }
        return {};
    }

    [[gnu::cold, gnu::noinline]] static Unexpected overlapError(std::uint64_t index, std::uint64_t start) {
        return makeError("bplist.object.overlap", object(index) + " " + at(start) +
                                                      " overlaps other objects: the objects read claim more "
                                                      "bytes than the object table holds");
    }

    Expected<void> needBytes(std::uint64_t index, std::uint64_t start, std::uint64_t from,
                             std::uint64_t count) const {
        // Written as a subtraction so that a huge count cannot wrap the sum.
        if (from > m_tableOffset || count > m_tableOffset - from) [[unlikely]] {
            return truncatedError(index, start);
        }
        return {};
    }

    [[gnu::cold, gnu::noinline]] static Unexpected truncatedError(std::uint64_t index, std::uint64_t start) {
        return makeError("bplist.object.truncated",
                         object(index) + " " + at(start) + " needs bytes past the end of the object table");
    }

    // Reads the element count of a data, string or container object: the marker's low nibble, or the integer
    // object that follows when the nibble is 0xF. Returns the count and sets `payload` to where the elements
    // start.
    Expected<std::uint64_t> readCount(std::uint64_t index, std::uint64_t start, std::uint64_t& payload) {
        const unsigned nibble = byteAt(start) & 0x0F;
        if (nibble != 0x0F) {
            payload = start + 1;
            return std::uint64_t{nibble};
        }
        if (auto ok = needBytes(index, start, start + 1, 1); !ok) {
            return Unexpected{ok.error()};
        }
        const std::uint8_t marker = byteAt(start + 1);
        // Only 1-, 2-, 4- and 8-byte integers give a count; anything else is not a length at all.
        if ((marker >> 4) != 0x1 || (marker & 0x0F) > 3) {
            return makeError("bplist.object.count", object(index) + " " + at(start) +
                                                        " has a count marker 0x" + hex(marker) +
                                                        " that is not an integer of 1 to 8 bytes");
        }
        const unsigned width = 1U << (marker & 0x0F);
        if (auto ok = needBytes(index, start, start + 2, width); !ok) {
            return Unexpected{ok.error()};
        }
        payload = start + 2 + width;
        return readUnsigned(start + 2, width);
    }

    static std::string hex(unsigned byte) {
        static constexpr std::string_view digits = "0123456789abcdef";
        return {digits[(byte >> 4) & 0xF], digits[byte & 0xF]};
    }

    ObjectIndex append(const Entry& entry) {
        m_entries.push_back(entry);
        return static_cast<ObjectIndex>(m_entries.size() - 1);
    }

    Expected<void> addPayload(std::uint64_t index, std::uint64_t start, std::uint64_t bytes) {
        m_payloadBytes += bytes;
        if (m_payloadBytes > m_limits.maxPayloadBytes || bytes > UINT32_MAX) {
            return makeError("bplist.limit.payload",
                             object(index) + " " + at(start) +
                                 " takes the string and data payload above the limit of " +
                                 std::to_string(m_limits.maxPayloadBytes) + " bytes");
        }
        return {};
    }

    // The document index of file object `index`, parsing it on first use. A container is appended at once and
    // its references are read later by the loop in read(), which is what keeps the walk free of recursion.
    Expected<ObjectIndex> resolve(std::uint64_t index, bool isKey) {
        const ObjectIndex cached = m_docOf[static_cast<std::size_t>(index)];
        if (cached != kNotRead) {
            const Entry& entry = m_entries[cached];
            // A container still open is on the path from the root to here: the graph loops through it.
            if ((entry.flags & detail::kContainerOpen) != 0) {
                return makeError("bplist.cycle", object(index) + " contains itself");
            }
            if (isKey && isContainerKind(entry.kind)) {
                return makeError("bplist.dictionary.key", object(index) + ", a container, is used as a "
                                                                          "dictionary key");
            }
            return cached;
        }
        const std::uint64_t slot = m_tableOffset + index * m_offsetSize;
        const std::uint64_t start = readUnsigned(slot, m_offsetSize);
        // Stops offsets into the header, the offset table or the trailer.
        if (start < kHeaderSize || start >= m_tableOffset) {
            return makeError("bplist.offset.range",
                             "offset " + std::to_string(start) + " of " + object(index) + " " + at(slot) +
                                 " is outside the object table [8, " + std::to_string(m_tableOffset) + ")");
        }
        auto doc = parse(index, start, isKey);
        if (!doc) {
            return doc;
        }
        m_docOf[static_cast<std::size_t>(index)] = *doc;
        return doc;
    }

    static bool isContainerKind(Kind kind) {
        return kind == Kind::Array || kind == Kind::Set || kind == Kind::Dictionary;
    }

    Expected<ObjectIndex> parse(std::uint64_t index, std::uint64_t start, bool isKey) {
        const std::uint8_t marker = byteAt(start);
        const unsigned nibble = marker & 0x0F;
        switch (marker >> 4) {
        case 0x0:
            return parseSimple(index, start, marker);
        case 0x1:
            return parseInteger(index, start, nibble);
        case 0x2:
            return parseReal(index, start, nibble);
        case 0x3:
            return parseDate(index, start, marker);
        case 0x4:
        case 0x5:
        case 0x6:
            return parseBytes(index, start, marker);
        case 0x8:
            return parseUid(index, start, nibble);
        case 0xA:
        case 0xC:
        case 0xD:
            return parseContainer(index, start, marker, isKey);
        default:
            return unknownMarker(index, start, marker);
        }
    }

    [[nodiscard]] static Unexpected unknownMarker(std::uint64_t index, std::uint64_t start,
                                                  std::uint8_t marker) {
        const bool newer = marker == 0x0C || marker == 0x0D || marker == 0x0E || (marker >> 4) == 0x7 ||
                           (marker >> 4) == 0xB;
        return makeError("bplist.object.marker",
                         object(index) + " " + at(start) + " has the marker 0x" + hex(marker) +
                             (newer            ? ", which only bplist1x files use"
                              : marker == 0x0F ? " (fill), which holds no value"
                                               : ", which is not a property-list type"));
    }

    Expected<ObjectIndex> parseSimple(std::uint64_t index, std::uint64_t start, std::uint8_t marker) {
        Entry entry;
        if (marker == 0x00) {
            entry.kind = Kind::Null;
        } else if (marker == 0x08 || marker == 0x09) {
            entry.kind = Kind::Boolean;
            entry.payload = marker == 0x09 ? 1 : 0;
        } else {
            return unknownMarker(index, start, marker);
        }
        if (auto ok = claim(index, start, start + 1); !ok) {
            return Unexpected{ok.error()};
        }
        return append(entry);
    }

    Expected<ObjectIndex> parseInteger(std::uint64_t index, std::uint64_t start, unsigned nibble) {
        // Stops widths CF does not define (32 bytes and up); 16 is the widest an archive holds.
        if (nibble > 4) {
            return makeError("bplist.integer.size", object(index) + " " + at(start) + " is an integer of " +
                                                        std::to_string(1ULL << nibble) +
                                                        " bytes; at most 16 are allowed");
        }
        const unsigned width = 1U << nibble;
        if (auto ok = needBytes(index, start, start + 1, width); !ok) {
            return Unexpected{ok.error()};
        }
        if (auto ok = claim(index, start, start + 1 + width); !ok) {
            return Unexpected{ok.error()};
        }
        Integer value;
        if (width < 8) {
            value.bits = readUnsigned(start + 1, width); // 1-, 2- and 4-byte integers are unsigned
        } else if (width == 8) {
            value = Integer::fromSigned(static_cast<std::int64_t>(readUnsigned(start + 1, 8)));
        } else {
            // A 16-byte integer is read as the 128-bit two's complement number it is. We keep those in the
            // 64-bit ranges: high half zero (an unsigned value, which is what Apple writes above INT64_MAX),
            // or high half all ones over a low half with its top bit set (a negative 64-bit value). Anything
            // else is out of range; CF would silently drop the high half, which changes the value.
            const std::uint64_t high = readUnsigned(start + 1, 8);
            const std::uint64_t low = readUnsigned(start + 9, 8);
            if (high == 0) {
                value = Integer{low, false, true};
            } else if (high == UINT64_MAX && (low >> 63) != 0) {
                value = Integer{low, true, true};
            } else {
                return makeError("bplist.integer.range",
                                 object(index) + " " + at(start) +
                                     " is a 16-byte integer outside the 64-bit ranges");
            }
        }
        return append(detail::integerEntry(value));
    }

    Expected<ObjectIndex> parseReal(std::uint64_t index, std::uint64_t start, unsigned nibble) {
        if (nibble != 2 && nibble != 3) {
            return makeError("bplist.real.size", object(index) + " " + at(start) + " is a real of " +
                                                     std::to_string(1ULL << nibble) +
                                                     " bytes; only 4 and 8 exist");
        }
        const unsigned width = 1U << nibble;
        if (auto ok = needBytes(index, start, start + 1, width); !ok) {
            return Unexpected{ok.error()};
        }
        if (auto ok = claim(index, start, start + 1 + width); !ok) {
            return Unexpected{ok.error()};
        }
        const std::uint64_t bits = readUnsigned(start + 1, width);
        if (width == 4) {
            const float value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
            return append(detail::realEntry(static_cast<double>(value), true));
        }
        return append(detail::realEntry(std::bit_cast<double>(bits), false));
    }

    Expected<ObjectIndex> parseDate(std::uint64_t index, std::uint64_t start, std::uint8_t marker) {
        if (marker != 0x33) {
            return makeError("bplist.date.size", object(index) + " " + at(start) + " has the date marker 0x" +
                                                     hex(marker) + "; dates are 8-byte reals (0x33)");
        }
        if (auto ok = needBytes(index, start, start + 1, 8); !ok) {
            return Unexpected{ok.error()};
        }
        if (auto ok = claim(index, start, start + 9); !ok) {
            return Unexpected{ok.error()};
        }
        Entry entry;
        entry.kind = Kind::Date;
        entry.payload = readUnsigned(start + 1, 8);
        return append(entry);
    }

    Expected<ObjectIndex> parseBytes(std::uint64_t index, std::uint64_t start, std::uint8_t marker) {
        std::uint64_t payload = 0;
        auto count = readCount(index, start, payload);
        if (!count) {
            return Unexpected{count.error()};
        }
        const bool isUtf16 = (marker >> 4) == 0x6;
        // Checked before doubling so that the unit count cannot wrap.
        if (isUtf16 && *count > (m_tableOffset - payload) / 2) {
            return makeError("bplist.object.truncated",
                             object(index) + " " + at(start) + " claims " + std::to_string(*count) +
                                 " UTF-16 units, past the end of the object table");
        }
        const std::uint64_t length = isUtf16 ? *count * 2 : *count;
        if (auto ok = needBytes(index, start, payload, length); !ok) {
            return Unexpected{ok.error()};
        }
        if (auto ok = claim(index, start, payload + length); !ok) {
            return Unexpected{ok.error()};
        }
        const std::byte* source = m_bytes.data() + payload;
        Entry entry;
        entry.payload = m_payload.size();
        if (!isUtf16) {
            if (auto ok = addPayload(index, start, length); !ok) {
                return Unexpected{ok.error()};
            }
            const auto* text = reinterpret_cast<const char*>(source);
            if ((marker >> 4) == 0x5 &&
                !unicode::isAscii(std::string_view(text, static_cast<std::size_t>(length)))) {
                return makeError("bplist.string.non-ascii",
                                 object(index) + " " + at(start) +
                                     " is an ASCII string holding a byte above 0x7F");
            }
            entry.kind = (marker >> 4) == 0x4 ? Kind::Data : Kind::String;
            m_payload.insert(m_payload.end(), text, text + length);
        } else {
            entry.kind = Kind::String;
            if (!unicode::appendUtf16BeAsUtf8(source, static_cast<std::size_t>(*count), m_payload)) {
                return makeError("bplist.string.surrogate",
                                 object(index) + " " + at(start) +
                                     " is a UTF-16 string with an unpaired surrogate");
            }
            if (auto ok = addPayload(index, start, m_payload.size() - entry.payload); !ok) {
                return Unexpected{ok.error()};
            }
        }
        entry.count = static_cast<std::uint32_t>(m_payload.size() - entry.payload);
        return append(entry);
    }

    Expected<ObjectIndex> parseUid(std::uint64_t index, std::uint64_t start, unsigned nibble) {
        const unsigned width = nibble + 1;
        if (auto ok = needBytes(index, start, start + 1, width); !ok) {
            return Unexpected{ok.error()};
        }
        if (auto ok = claim(index, start, start + 1 + width); !ok) {
            return Unexpected{ok.error()};
        }
        // Any width from 1 to 16 bytes is accepted, as CF does, but the value must fit 32 bits: leading bytes
        // beyond the last four must be zero.
        for (unsigned i = 0; i + 4 < width; ++i) {
            if (byteAt(start + 1 + i) != 0) {
                return makeError("bplist.uid.range",
                                 object(index) + " " + at(start) + " is a UID above 2^32-1");
            }
        }
        const unsigned low = width < 4 ? width : 4;
        Entry entry;
        entry.kind = Kind::Uid;
        entry.payload = readUnsigned(start + 1 + (width - low), low);
        return append(entry);
    }

    Expected<ObjectIndex> parseContainer(std::uint64_t index, std::uint64_t start, std::uint8_t marker,
                                         bool isKey) {
        const Kind kind = (marker >> 4) == 0xA   ? Kind::Array
                          : (marker >> 4) == 0xC ? Kind::Set
                                                 : Kind::Dictionary;
        // Stops containers as keys: nothing can hash or compare them, and libraries that assumed string keys
        // were broken by it.
        if (isKey) {
            return makeError("bplist.dictionary.key",
                             object(index) + " " + at(start) + ", a container, is used as a dictionary key");
        }
        std::uint64_t payload = 0;
        auto count = readCount(index, start, payload);
        if (!count) {
            return Unexpected{count.error()};
        }
        // Stops huge declared counts before anything is allocated: the references must exist in the file.
        const std::uint64_t perElement = kind == Kind::Dictionary ? 2ULL * m_refSize : m_refSize;
        if (*count > (m_tableOffset - payload) / perElement) {
            return makeError("bplist.object.truncated", object(index) + " " + at(start) + " claims " +
                                                            std::to_string(*count) +
                                                            " elements, past the end of the object table");
        }
        if (*count > m_limits.maxContainerCount || *count > UINT32_MAX / 2) {
            return makeError("bplist.limit.container", object(index) + " " + at(start) + " holds " +
                                                           std::to_string(*count) +
                                                           " elements, above the limit of " +
                                                           std::to_string(m_limits.maxContainerCount));
        }
        // Stops nesting deeper than the caller allows (and any stack the walk would need for it).
        if (m_stack.size() + 1 > m_limits.maxDepth) {
            return makeError("bplist.limit.depth", object(index) + " " + at(start) +
                                                       " is nested deeper than " +
                                                       std::to_string(m_limits.maxDepth) + " levels");
        }
        const std::uint64_t total = kind == Kind::Dictionary ? *count * 2 : *count;
        if (auto ok = claim(index, start, payload + total * m_refSize); !ok) {
            return Unexpected{ok.error()};
        }
        Entry entry;
        entry.kind = kind;
        entry.count = static_cast<std::uint32_t>(*count);
        entry.payload = m_refs.size();
        entry.flags = detail::kContainerOpen;
        m_refs.resize(m_refs.size() + static_cast<std::size_t>(total));
        const ObjectIndex doc = append(entry);
        m_stack.push_back(Frame{payload, entry.payload, index, doc, static_cast<std::uint32_t>(total), 0,
                                kind == Kind::Dictionary});
        return doc;
    }

    std::span<const std::byte> m_bytes;
    const ReaderLimits& m_limits;

    unsigned m_offsetSize = 0;
    unsigned m_refSize = 0;
    std::uint64_t m_numObjects = 0;
    std::uint64_t m_topObject = 0;
    std::uint64_t m_tableOffset = 0;

    std::vector<ObjectIndex> m_docOf; // per file object: its document index, or kNotRead
    std::vector<Frame> m_stack;       // containers whose references are being read, root first
    std::uint64_t m_claimed = 0;
    std::uint64_t m_payloadBytes = 0;

    std::vector<Entry> m_entries;
    std::vector<char> m_payload;
    std::vector<ObjectIndex> m_refs;
};

} // namespace

Expected<Document> readBinaryPlist(std::span<const std::byte> bytes, const ReaderLimits& limits) {
    return Reader(bytes, limits).read();
}

} // namespace platform::plist
